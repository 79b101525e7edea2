/*
 * Turns the store's company rows into arena-owned building and place records. For the building
 * list, each row first tallies in LeakageUsage what its leakages represent per building id and per
 * place id. Then every merged building, and each of its places, takes its count from that tally
 * and becomes deletable when the count is zero. The place list merges the places directly and
 * fills only id, name and deletion time. Every record is made in the given arena, and the returned
 * pointers refer into it.
 */
#include "conversation/conversation_building.h"

#include <string>
#include <unordered_map>

#include "conversation/conversation_helpers.h"

namespace conversation {
namespace {

// How many leakages of a row stand in each building and at each place, by id.
struct LeakageUsage {
  std::unordered_map<std::string, std::int64_t> byBuilding, byPlace;

  explicit LeakageUsage(const mongoModel::GenericQueryResultDTO& row) {
    for (const mongoModel::Project& project : row.Projects) {
      if (!project.Leakages) continue;
      for (const mongoModel::Leakage& leakage : *project.Leakages) {
        // Adds what the leakage represents rather than one, so a leakage standing for several adds
        // all of them; a leakage without a building or place id adds nothing.
        if (leakage.Location && leakage.Location->ID) byBuilding[*leakage.Location->ID] += leakage.Represents;
        if (leakage.Place && leakage.Place->ID) byPlace[*leakage.Place->ID] += leakage.Represents;
      }
    }
  }

  static std::int64_t of(const std::unordered_map<std::string, std::int64_t>& counts, const mongoModel::Text& id) {
    auto found = counts.find(id.value_or(""));
    // A missing id yields 0 even when counts were filed under the empty id "", which a present but
    // empty id would produce.
    return id && found != counts.end() ? found->second : 0;
  }
};

model::Place* usedPlace(model::Arena& arena, const mongoModel::Place& merged, model::Building* building,
                        const LeakageUsage& usage) {
  auto* place = arena.make<model::Place>();
  place->ID = merged.ID.value_or("");
  place->Name = merged.Name.value_or("");
  place->DeletedAt = merged.DeletedAt;
  place->Building = building;
  place->UsedLeakages = LeakageUsage::of(usage.byPlace, merged.ID);
  // UsedLeakages was set just above, so dereferencing it here is safe.
  place->Deletable = *place->UsedLeakages == 0;
  return place;
}

model::Building* usedBuilding(model::Arena& arena, const mongoModel::Location& merged, const LeakageUsage& usage) {
  auto* building = arena.make<model::Building>();
  building->ID = merged.ID.value_or("");
  building->Name = merged.Name.value_or("");
  building->DeletedAt = merged.DeletedAt;
  building->UsedLeakages = LeakageUsage::of(usage.byBuilding, merged.ID);
  building->Deletable = *building->UsedLeakages == 0;
  // Without merged places the Places field stays unset rather than becoming an empty list.
  if (merged.Places && !merged.Places->empty()) {
    std::vector<model::Place*> places;
    places.reserve(merged.Places->size());
    for (const mongoModel::Place& place : *merged.Places) places.push_back(usedPlace(arena, place, building, usage));
    building->Places = std::move(places);
  }
  return building;
}

}  // namespace

std::vector<model::Building*> ConvertMongoDeletedBuildingsDtoToBuildings(
    model::Arena& arena, const std::vector<mongoModel::GenericQueryResultDTO>& rows, bool showDeleted) {
  std::vector<model::Building*> buildings;
  for (const auto& row : rows) {
    // A row with no buildings is skipped before its leakages are tallied.
    if (row.Locations.empty()) continue;
    const LeakageUsage usage(row);
    for (const mongoModel::Location& merged : MergeLocations(row.Locations, showDeleted, showDeleted, true))
      buildings.push_back(usedBuilding(arena, merged, usage));
  }
  return buildings;
}

std::vector<model::Place*> ConvertMongoPlacesDtoToPlaces(model::Arena& arena,
                                                        const std::vector<mongoModel::GenericQueryResultDTO>& rows,
                                                        bool showDeleted) {
  std::vector<model::Place*> places;
  for (const auto& row : rows) {
    // Called for every row, even one with no buildings, which then gives no places.
    for (const mongoModel::Place& merged : MergePlaces(row.Locations, showDeleted, true)) {
      auto* place = arena.make<model::Place>();
      place->ID = merged.ID.value_or("");
      place->Name = merged.Name.value_or("");
      place->DeletedAt = merged.DeletedAt;
      places.push_back(place);
    }
  }
  return places;
}

}  // namespace conversation
