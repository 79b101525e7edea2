#pragma once
// Filters and aggregation pipelines over the collection "leakage". Every stage is built as a
// BSON document with its keys in the order the server is meant to see them.
//
// The generic pipeline turns the denormalised rows back into one result row per company:
// its named projects (each with its distinct leakages), the building copy of every row (each
// holding that row's place, merged later by MergeLocations) sorted by lower-cased name, and
// its distinct named places; result rows come sorted by lower-cased company name.
#include <optional>
#include <string>
#include <vector>

#include "service/db/db.h"

namespace db {

// {key: {"$in": values}}: the filter of every entity write and delete.
Bson CreateFilterWithKeyAndValuesForCreateUpdate(const std::string& key, const std::vector<std::string>& values);
// {"$match": {key: {"$in": values}}}: the same test as the first stage of a pipeline.
Bson CreateFilterWithKeyAndValues(const std::string& key, const std::vector<std::string>& values);

// The ten stages that follow a caller's "$match"; read into GenericQueryResultDTO.
Pipeline GenericQuery();
// The six stages of the description lists (run over every row); read into LeakageDescriptionDTO.
Pipeline QueryCommX();
// A stage keeping only the descriptions whose id is listed; an empty document when no list
// is given (the caller then leaves it out).
Bson QueryCommXFilterByIDs(const std::optional<std::vector<std::string>>& ids);
// One row per distinct leak-detector serial number with the first software version met.
Pipeline GetSerialNumberAndSoftwareVersionFromLeakages();
// Delete filter of rows holding a soft-deleted company, project, leakage, place or building.
Bson MatchDeletedLeakageDocuments();

}  // namespace db
