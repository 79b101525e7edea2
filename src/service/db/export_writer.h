#pragma once
// Writes the export file "database.json" (format version 2) from company rows of the store.
//
// Every record gets a short id of the legacy file format. Within one file the same building,
// company, project or leakage always gets the same short id (references use it); contacts,
// addresses and descriptions get a fresh one each.
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mongoModel/leakage_document.h"

namespace db {

// Draws one short id; the process's shared random source by default, a seeded one in tests.
using ShortIdSource = std::function<std::string()>;
// Entity id (UUID) to short id.
using NeDbIds = std::unordered_map<std::string, std::string>;

// The short id of the entity, drawn on the first request for its id.
const std::string& mapNeDbIds(const std::string& id, NeDbIds& ids, const ShortIdSource& draw);

// The whole content of "database.json": the rows in the order given (each one company with its
// projects, leakages, buildings and places), the user profiles, and the descriptions listed in
// their three tables. Rows without a company (a project whose company is gone) give no company,
// contact or address record; a company without contact or address gives records whose members
// are null; a leakage without a building copy has "buildingId" null, one without a place copy
// no "place".
std::string generateExportFile(const std::vector<mongoModel::GenericQueryResultDTO>& rows,
                               const std::vector<mongoModel::MetaDataUser>& users,
                               const mongoModel::LeakageDescriptionDTO& descriptions, const ShortIdSource& draw);
std::string generateExportFile(const std::vector<mongoModel::GenericQueryResultDTO>& rows,
                               const std::vector<mongoModel::MetaDataUser>& users,
                               const mongoModel::LeakageDescriptionDTO& descriptions);

}  // namespace db
