#pragma once
// What the company, building and place getters share: their own "$match" stages, read as
// company rows (company_rows.h) into one row or one row per company.
#include <optional>
#include <string>
#include <vector>

#include "service/db/company_rows.h"
#include "service/db/db.h"
#include "service/db/queries_db.h"
#include "utils/utls.h"

namespace db::entity {

using GenericRows = std::vector<mongoModel::GenericQueryResultDTO>;

// The failure of a merge whose target building no row holds (or that cannot be read).
inline constexpr const char* kNoTargetLocation = "cannot get target location";

// {"$match": {key: {"$in": [value]}}}
inline Bson matchOne(const std::string& key, const std::string& value) {
  return CreateFilterWithKeyAndValues(key, {value});
}

// The rows of the "$match" stages (all rows without any) as one company row, or one per company,
// with each leakage or with the leakages counted.
inline support::Result<mongoModel::GenericQueryResultDTO> readOne(const DB& store, const Pipeline& matches,
                                                                  LeakageRecords leakages = LeakageRecords::kEach) {
  return leakages == LeakageRecords::kEach ? ReadCompany(store, matches) : TallyCompany(store, matches, leakages);
}

inline support::Result<GenericRows> readAll(const DB& store, const Pipeline& matches,
                                            LeakageRecords leakages = LeakageRecords::kEach) {
  return leakages == LeakageRecords::kEach ? ReadCompanies(store, matches) : TallyCompanies(store, matches, leakages);
}

// The ids of a list whose elements may be null; a null id can match no row, so it is skipped.
inline std::vector<std::string> presentIds(const std::vector<std::optional<std::string>>& ids) {
  std::vector<std::string> present;
  for (const auto& id : ids)
    if (id) present.push_back(*id);
  return present;
}

// A building copy as rows store it: id, name and deletedAt. The places list a read gives each
// copy is the read's own (every read fills it anew), so it is not stored.
inline mongoModel::Location storedBuilding(const mongoModel::Location& copy) {
  return mongoModel::Location{copy.ID, copy.Name, copy.DeletedAt, std::nullopt};
}

// Logs the message at level error with the cause, and hands the cause back.
inline support::Error logged(const std::string& message, support::Error cause) {
  support::log::error(message, {{"error", cause}});
  return cause;
}

// A row holding only the soft-delete mark of one part (company, location or place): the
// current time to delete it, "" to restore it.
template <class Part>
mongoModel::LeakageDocument softDeleteMark(std::optional<Part> mongoModel::LeakageDocument::*part, bool toDelete) {
  mongoModel::LeakageDocument row;
  (row.*part).emplace().DeletedAt = toDelete ? utils::GenerateCurrentTime() : "";
  return row;
}

// The outcome of a soft delete, restore, merge or delete: `success` when the store reported
// no error, with that error.
inline std::pair<model::ExecutionResultResource, Status> executionResult(Status status) {
  return {model::ExecutionResultResource{status.ok()}, std::move(status)};
}

// A merge that cannot go on: the message is logged with the cause, which is returned; nothing
// is written. Without a cause the message is the error itself.
inline std::pair<model::ExecutionResultResource, Status> mergeRefused(const char* message, support::Error cause) {
  return executionResult(logged(message, std::move(cause)));
}
inline std::pair<model::ExecutionResultResource, Status> mergeRefused(const char* message) {
  return mergeRefused(message, support::makeError(message));
}

}  // namespace db::entity
