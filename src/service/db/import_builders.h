#pragma once
// Building the rows of the imports without touching the stored rows: the rows go to a sink
// (the import's writer, or a list) as they are built, the profile before them.
#include "service/db/db.h"
#include "service/db/export_format.h"
#include "service/db/importV1_format.h"
#include "service/db/import_source.h"
#include "service/db/import_store.h"

namespace db::imports {

// How building the rows of a file of format version 2 went.
struct BuildResult {
  support::Status source;  // the tables could not be read: the file is no export file
  std::size_t tables = 0;  // how many tables the file holds
  support::Status rows;    // the rows could not all be built and handed over
};

// Format version 2 (an export file of this system, or the legacy file database wrapped in
// the same envelope): every leakage becomes one row with copies of its company, project,
// place, building and descriptions; projects, buildings, companies and descriptions that no
// leakage row refers to get rows of their own; the leak detectors' version records become
// device rows; the first user record becomes the profile. Entities get new UUIDs, except that a
// project import attaches its rows to the live company named like the file's first company,
// with that company's id and the ids of its buildings of the same names.
//
// The tables are read twice: first every table but the leakages, which are only checked (so
// that nothing reaches `rows` before the whole file has been read), then the leakages, whose
// rows are built and handed over one by one. Nothing is handed over when the file holds no
// table or cannot be read, when a table fails to decode (a record of it cut off, of a wrong
// type, larger than kMaxTableRecordBytes, or beyond what the records kept may take, see
// KeptRecordBudget), when the machine has no room left for its tables, when a project
// import finds no company record in the file, or when it cannot read its target company.
BuildResult BuildDatabaseImport(const DB& store, const TableSource& tables, bool isProjectImport, RowSink& rows);

// Reads a file of format version 1 into `database` member by member and record by record, with
// the decoding rules of the whole file (a value of a wrong kind fails it). A record that cannot
// take part in a row (a company without name, a project without name, a leakage, contact or
// address without "_id", a building without "_companyId") is dropped as it is read; a file whose
// records the machine has no room for is refused with kNoMemoryLeft, one whose records kept go
// beyond their budget with kTooManyRecords (see KeptRecordBudget).
support::Status ReadV1File(const std::string& path, E1Database& database);

// Format version 1: one row per leakage that names a stored company and project, with units
// and statuses translated and missing project values completed from the project's leakages.
// Pictures embedded as data URIs are written into `pictureFolder` under new names, to be
// brought into the image folder with the archive's own. Fails on a leakage with only one of date
// and time, or a date of fewer than three parts.
support::Status BuildV1Import(const E1Database& database, const std::string& pictureFolder, RowSink& rows);
// A version-1 unit or status text as today's value ("ltr/min" gives "LTR_MIN"); "" and a
// warning for a text the table does not know.
std::string convertUnit(std::string_view text);

}  // namespace db::imports
