#pragma once
// Read conversions of the store's company rows into the building list (each building with its
// places and how many leakages use each) and the place list. They never fail.
#include <vector>

#include "graph/model/arena.h"
#include "graph/model/models_gen.h"
#include "mongoModel/leakage_document.h"

namespace conversation {

// The buildings of every row, merged and sorted by name per row: live buildings with their
// live places, or with `showDeleted` deleted buildings with their deleted places. A building
// or place counts the leakages of the row (every project, deleted leakages too) whose copy
// carries its id, and is deletable when none does; each place points back at its building.
std::vector<model::Building*> ConvertMongoDeletedBuildingsDtoToBuildings(
    model::Arena& arena, const std::vector<mongoModel::GenericQueryResultDTO>& rows, bool showDeleted);

// The places of every row, merged and sorted by name per row, live or (with `showDeleted`)
// deleted; without building, usage count or deletability.
std::vector<model::Place*> ConvertMongoPlacesDtoToPlaces(model::Arena& arena,
                                                        const std::vector<mongoModel::GenericQueryResultDTO>& rows,
                                                        bool showDeleted);

}  // namespace conversation
