// Reading buildings: the building copies of the rows, merged per company.
#include "conversation/conversation_helpers.h"
#include "service/db/entity_reads.h"

namespace db {

// Matches on the building copy's id, location.id, not on a row id.
support::Result<mongoModel::GenericQueryResultDTO> DB::GetBuilding(const std::string& id) const {
  return entity::readOne(*this, {entity::matchOne("location.id", id)});
}

support::Result<std::vector<mongoModel::GenericQueryResultDTO>> DB::GetBuildings(
    bool showDeleted, const std::optional<std::string>& companyId,
    const std::optional<std::vector<std::optional<std::string>>>& filterIDs,
    const std::optional<std::vector<std::optional<std::string>>>& placesFilterIDs, LeakageRecords leakages) const {
  std::vector<Bson> matches;
  if (companyId) matches.push_back(entity::matchOne("company.id", *companyId));
  // Each given filter adds one match; an absent one leaves that key unrestricted.
  if (filterIDs) matches.push_back(CreateFilterWithKeyAndValues("location.id", entity::presentIds(*filterIDs)));
  if (placesFilterIDs)
    matches.push_back(CreateFilterWithKeyAndValues("place.id", entity::presentIds(*placesFilterIDs)));
  auto rows = entity::readAll(*this, matches, leakages);
  if (!rows) return rows;
  // Deletion is not filtered in the read; MergeLocations gets showDeleted for two of its flags and
  // decides which locations remain.
  for (auto& row : *rows) row.Locations = conversation::MergeLocations(row.Locations, showDeleted, showDeleted, true);
  return rows;
}

support::Result<std::vector<mongoModel::GenericQueryResultDTO>> DB::DeletedBuildings() const {
  // Calls GetBuildings with showDeleted true and its other parameters at their declared defaults.
  return GetBuildings(true);
}

}  // namespace db
