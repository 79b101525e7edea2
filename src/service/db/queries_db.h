#pragma once
// Filters and aggregation pipelines over the collection "leakage". Every stage is built as a
// BSON document with its keys in the order the server is meant to see them.
//
// A company read runs one pipeline behind its "$match" stages (see company_rows.h): one small
// document per matched row, so that no document the server builds or sends grows with the
// number of leakages (MongoDB refuses any over 16 MB, and one company or even one project of a
// large site holds more leakages than that), and one pipeline, so that the read answers what was
// stored at one moment. The reader puts the companies together from the rows.
#include <optional>
#include <string>
#include <vector>

#include "service/db/db.h"

namespace db {

// {key: {"$in": values}}: the filter of every entity write and delete.
Bson CreateFilterWithKeyAndValuesForCreateUpdate(const std::string& key, const std::vector<std::string>& values);
// {"$match": {key: {"$in": values}}}: the same test as the first stage of a pipeline.
Bson CreateFilterWithKeyAndValues(const std::string& key, const std::vector<std::string>& values);

// After a caller's "$match", in one stage, per matched row in the store's order: {"company": its
// company id, "project": its project id, "companyCopy" and "projectCopy": its company and project
// as stored, "sortname": the lower-cased company name, "leakage" when the row holds a leakage
// with an id, "building": the lower-cased name of the row's building when it is named, and the
// row's "location", "place", "failure", "replacement" and "measure" as stored}; what the row
// lacks is left out. (The reads that only count make these rows of the documents as stored:
// sent_rows.h, rowOfStored.)
Pipeline RowsOfCompaniesQuery();
// The same rows without their project copies, leakages and descriptions: what a read of the
// companies' buildings and places takes.
Pipeline BuildingCopiesOfCompaniesQuery();
// The same rows without their leakages and descriptions, and of the rows alike in company and
// project id, building and place only the first (with its company and project copies): what a
// company holds besides its leakages, in as many rows as it has such combinations.
Pipeline PartsOfCompaniesQuery();
// Per matched row: {"company": its company id, "sortname": the lower-cased company name}, the
// sort key of the rows above; what the database export reads to take the companies in order.
Pipeline CompanyIdsAndSortnamesQuery();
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
