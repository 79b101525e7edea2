// Writing places: the place copy (and its building copy) on every row of one place id.
#include "service/db/entity_copies.h"
#include "service/db/entity_reads.h"
#include "utils/utls.h"

namespace db {
namespace {

constexpr const char* kPlaceKey = "place.id";
constexpr const char* kNotCreated = "place could not be created: ";
constexpr const char* kBuildingNotRead = "cannot fetch building: ";
constexpr const char* kNoSuchBuilding = "building not found";
constexpr const char* kNotUpdated = "place got not be updated: ";
constexpr const char* kNoTargetPlace = "cannot get target place";
constexpr const char* kNotMerged = "places could not be merged: from ";

// Matches every row that carries this place id, so each write, soft delete and delete below
// reaches all copies of the place at once.
Bson byPlace(const std::string& id) { return CreateFilterWithKeyAndValuesForCreateUpdate(kPlaceKey, {id}); }

// The result sent back is built from the input, not read again; DeletedAt "" is the live state
// that placeStateMatch's "$eq" "" test selects.
model::Place livePlace(const std::string& id, const std::string& name) {
  model::Place place;
  place.ID = id;
  place.Name = name;
  place.DeletedAt = "";
  return place;
}

}  // namespace

// Each call takes a fresh UUID, so calling it twice with the same input makes two places.
support::Result<model::Place> DB::CreatePlace(const model::CreatePlace& input) const {
  const std::string id = utils::GenerateUUID();
  // Only the copies of its company and building are written, so only those are read.
  auto company = entity::liveCompanyCopy(*this, input.CompanyID);
  // A failed read stops the call before anything is written; the message names the new id.
  if (!company) return entity::logged(kNotCreated + id, company.error());
  auto building = entity::liveBuildingCopyOf(*this, input.CompanyID, input.BuildingID);
  if (!building) return entity::logged(kNotCreated + id, building.error());

  mongoModel::LeakageDocument row;
  row.Company = std::move(*company);  // absent when no live company has that id
  row.Place = mongoModel::Place{id, input.Name, ""};
  row.Location = std::move(*building);  // absent when that company has no such live building
  // The filter names the fresh id, which no stored row carries yet.
  if (Status written = CreateOrUpdateLeakageDb(row, byPlace(id)); !written)
    return entity::logged(kNotCreated + input.Name, written.error());
  return livePlace(id, input.Name);
}

support::Result<model::Place> DB::UpdatePlace(const model::UpdatePlace& input) const {
  // Unlike CreatePlace, the building is read by its id alone, without a company.
  auto building = entity::buildingCopy(*this, input.BuildingID);
  if (!building) return entity::logged(kBuildingNotRead + input.BuildingID, building.error());
  // The read succeeded but found no building: this is an error here, while CreatePlace leaves the
  // building absent.
  if (!*building) return entity::logged(kBuildingNotRead + input.BuildingID, support::makeError(kNoSuchBuilding));

  mongoModel::LeakageDocument row;
  row.Location = std::move(*building);
  // Only the name is set on the place copy. The returned place is reported live whatever its
  // stored state.
  row.Place.emplace().Name = input.Name;
  if (Status written = UpdateExistingLeakageDb(row, byPlace(input.ID)); !written)
    return entity::logged(kNotUpdated + input.ID, written.error());
  return livePlace(input.ID, input.Name);
}

std::pair<model::ExecutionResultResource, Status> DB::ToggleSoftDeletePlace(const std::string& id,
                                                                            bool toDelete) const {
  // SoftDeletePlace passes true and RestorePlace passes false; only the Place part of the matched
  // rows gets the mark.
  const auto mark = entity::softDeleteMark(&mongoModel::LeakageDocument::Place, toDelete);
  return entity::executionResult(UpdateExistingLeakageDb(mark, byPlace(id)));
}

std::pair<model::ExecutionResultResource, Status> DB::SoftDeletePlace(const std::string& id) const {
  return ToggleSoftDeletePlace(id, true);
}

std::pair<model::ExecutionResultResource, Status> DB::RestorePlace(const std::string& id) const {
  return ToggleSoftDeletePlace(id, false);
}

std::pair<model::ExecutionResultResource, Status> DB::DeletePlace(const std::string& id) const {
  // Uses the same filter as the soft delete, but hands it to the final delete.
  return FinalDeleteWithExecutionResultResource(byPlace(id));
}

std::pair<model::ExecutionResultResource, Status> DB::MergePlaces(const std::string& sourcePlaceId,
                                                                  const std::string& targetPlaceId,
                                                                  const std::string& targetLocationId) const {
  // The target place and building are both read before any write; if either is missing or fails,
  // the merge is refused and nothing changes.
  auto place = entity::placeCopy(*this, targetPlaceId);
  if (!place) return entity::mergeRefused(kNoTargetPlace, place.error());
  if (!*place) return entity::mergeRefused(kNoTargetPlace);
  auto building = entity::buildingCopy(*this, targetLocationId);
  if (!building) return entity::mergeRefused(entity::kNoTargetLocation, building.error());
  if (!*building) return entity::mergeRefused(entity::kNoTargetLocation);

  // The source rows, their leakages included, take the target place and building as read.
  mongoModel::LeakageDocument row;
  // The whole target copy replaces the source's, so the source rows take the target's id and name.
  row.Place = std::move(*place);
  row.Location = std::move(*building);
  Status written = UpdateExistingLeakageDb(row, byPlace(sourcePlaceId));
  // The failure is only logged here; the caller still learns of it from written through
  // executionResult.
  if (!written) entity::logged(kNotMerged + sourcePlaceId + " to " + targetPlaceId, written.error());
  return entity::executionResult(std::move(written));
}

}  // namespace db
