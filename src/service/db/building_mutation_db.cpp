// Writing buildings: the building copy on every row of one building id.
#include "service/db/entity_copies.h"
#include "service/db/entity_reads.h"
#include "utils/utls.h"

namespace db {
namespace {

constexpr const char* kBuildingKey = "location.id";
constexpr const char* kNotCreated = "company could not be created: ";
constexpr const char* kNotUpdated = "building got not be updated: ";
constexpr const char* kNoId = "no building id given";
constexpr const char* kNotMerged = "buildings could not be merged: from ";

// Every write in this file uses this filter on the building copy, so one call reaches all rows of
// a building, with their places and leakages.
Bson byBuilding(const std::string& id) { return CreateFilterWithKeyAndValuesForCreateUpdate(kBuildingKey, {id}); }

model::Building liveBuilding(const std::string& id, const std::string& name) {
  model::Building building;
  building.ID = id;
  building.Name = name;
  // An empty deletedAt is the live state, the same test the company reads apply to
  // company.deletedAt.
  building.DeletedAt = "";
  return building;
}

}  // namespace

support::Result<model::Building> DB::CreateBuilding(const model::UpdateBuilding& input) const {
  const std::string id = utils::GenerateUUID();  // an id in the input is not used
  // Only its company copy is written, so only that copy is read.
  auto company = entity::liveCompanyCopy(*this, input.Company);
  // The log names input.ID, which may be empty; the generated id is what gets written.
  if (!company) return entity::logged(kNotCreated + input.ID.value_or(""), company.error());

  mongoModel::LeakageDocument row;
  row.Company = std::move(*company);  // absent when no live company has that id
  // The filter uses the fresh id, so no existing row matches and a new row holds only the company
  // and building copies.
  row.Location = mongoModel::Location{id, input.Name, "", std::nullopt};
  if (Status written = CreateOrUpdateLeakageDb(row, byBuilding(id)); !written)
    return entity::logged(kNotCreated + input.ID.value_or(""), written.error());
  return liveBuilding(id, input.Name);
}

support::Result<model::Building> DB::UpdateBuilding(const model::UpdateBuilding& input) const {
  // Without an id there is nothing to filter on, so the call is refused and logged before any
  // write.
  if (!input.ID) return entity::logged(kNotUpdated, support::makeError(kNoId));
  mongoModel::LeakageDocument row;
  // Only the name is filled in, so the update carries no id and no deletedAt for the building
  // copies.
  row.Location.emplace().Name = input.Name;
  if (Status written = UpdateExistingLeakageDb(row, byBuilding(*input.ID)); !written)
    return entity::logged(kNotUpdated + *input.ID, written.error());
  // The result is built from the input and is not read back from the store.
  return liveBuilding(*input.ID, input.Name);
}

std::pair<model::ExecutionResultResource, Status> DB::ToggleSoftDeleteBuilding(const std::string& id,
                                                                               bool toDelete) const {
  // The mark row carries only the building copy's deletion state for toDelete, and it is applied
  // to every row of the building.
  const auto mark = entity::softDeleteMark(&mongoModel::LeakageDocument::Location, toDelete);
  return entity::executionResult(UpdateExistingLeakageDb(mark, byBuilding(id)));
}

std::pair<model::ExecutionResultResource, Status> DB::SoftDeleteBuilding(const std::string& id) const {
  return ToggleSoftDeleteBuilding(id, true);
}

std::pair<model::ExecutionResultResource, Status> DB::RestoreBuilding(const std::string& id) const {
  return ToggleSoftDeleteBuilding(id, false);
}

std::pair<model::ExecutionResultResource, Status> DB::DeleteBuilding(const std::string& id) const {
  // Removes the whole rows whose building copy has this id, not just the building copy.
  return FinalDeleteWithExecutionResultResource(byBuilding(id));
}

std::pair<model::ExecutionResultResource, Status> DB::MergeBuildings(const std::string& sourceId,
                                                                     const std::string& targetId) const {
  auto target = entity::buildingCopy(*this, targetId);
  if (!target) return entity::mergeRefused(entity::kNoTargetLocation, target.error());
  // There are two refusals: the read fails, or the read finds no building with the target id.
  if (!*target) return entity::mergeRefused(entity::kNoTargetLocation);

  // The source rows, their places and leakages included, take the target's id, name and deletedAt.
  mongoModel::LeakageDocument row;
  row.Location = std::move(*target);
  Status written = UpdateExistingLeakageDb(row, byBuilding(sourceId));
  // A failed write is logged here and is still returned in the result pair.
  if (!written) entity::logged(kNotMerged + sourceId + " to " + targetId, written.error());
  return entity::executionResult(std::move(written));
}

}  // namespace db
