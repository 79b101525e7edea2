#pragma once
// Filters and aggregation pipelines over the collection "leakage". Every stage is built as a
// BSON document with its keys in the order the server is meant to see them.
//
// A company read runs two pipelines behind the same "$match" stages (see company_rows.h), so
// that no document the server builds or sends grows with the number of leakages: MongoDB
// refuses any over 16 MB, and one company or even one project of a large site holds more
// leakages than that. The first gives one row per company, sorted by lower-cased company name:
// its company copy, its named projects without their leakages, and its distinct named places.
// The second gives one small document per matched row, in the store's order: the ids of its
// company and project, its leakage and the copies of its building, place and descriptions. The
// reader puts each leakage, with the copies the company row gives it, into its project and
// gathers each company's building copies.
#include <optional>
#include <string>
#include <vector>

#include "service/db/db.h"

namespace db {

// {key: {"$in": values}}: the filter of every entity write and delete.
Bson CreateFilterWithKeyAndValuesForCreateUpdate(const std::string& key, const std::vector<std::string>& values);
// {"$match": {key: {"$in": values}}}: the same test as the first stage of a pipeline.
Bson CreateFilterWithKeyAndValues(const std::string& key, const std::vector<std::string>& values);

// After a caller's "$match": one row per company (read into GenericQueryResultDTO): "company",
// "projects" (named; each with an empty "leakages" and under "group" the key of its rows, the
// company and project ids as {"companyId", "projectId"}, an absent id left out) and "places".
Pipeline CompaniesQuery();
// After the same "$match": per matched row, in one stage, {"company": its company id, "project":
// its project id, "leakage" when the row holds a leakage with an id, "building": the lower-cased
// name of the row's building when it is named, and the row's "location", "place", "failure",
// "replacement" and "measure" as stored}; what the row lacks is left out.
Pipeline RowsOfCompaniesQuery();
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
