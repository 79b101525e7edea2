#pragma once
// Building the rows of the imports without touching the stored rows: the rows and the
// profile that StoreImport then stores.
#include "service/db/db.h"
#include "service/db/export_format.h"
#include "service/db/importV1_format.h"
#include "service/db/import_store.h"
#include "service/file/import_images.h"

namespace db::imports {

// Format version 2 (an export file of this system, or the legacy file database wrapped in
// the same envelope): every leakage becomes one row with copies of its company, project,
// place, building and descriptions; buildings, companies and descriptions that no leakage
// refers to get rows of their own; the leak detectors' version records become device rows;
// the first user record becomes the user profile. Entities get new UUIDs, except that a
// project import attaches its rows to the live company named like the file's first company,
// with that company's id and the ids of its buildings of the same names. Tables that fail
// to decode are logged and left out. Fails when a project import finds no company record in
// the file or cannot read its target company.
support::Result<ImportPlan> BuildDatabaseImport(const DB& store, Export database, bool isProjectImport);

// Format version 1: one row per leakage that names a stored company and project, with units
// and statuses translated and missing project values completed from the project's leakages.
// Pictures embedded as data URIs are written to the image folder and recorded in `pictures`.
// Fails on a leakage with only one of date and time, or a date of fewer than three parts.
support::Result<ImportPlan> BuildV1Import(const E1Database& database, file::ImageFolderChanges& pictures);
// A version-1 unit or status text as today's value ("ltr/min" gives "LTR_MIN"); "" and a
// warning for a text the table does not know.
std::string convertUnit(std::string_view text);

enum class FileFormat { V1, V2 };

// Stores a built plan (see StoreImport) and settles the import's picture changes: kept when
// the rows are stored, and then with `removeOldPictures` every picture that no stored row
// refers to any more is removed; undone when the plan could not be built or stored. False,
// after logging, in the latter case.
bool StoreAndSettle(const DB& store, support::Result<ImportPlan> plan, bool replaceStored, bool removeOldPictures,
                    file::ImageFolderChanges& pictures, FileFormat format);

}  // namespace db::imports
