#pragma once
// Merging of the building and place copies that the generic pipeline returns (one building
// copy per stored row, each holding that row's place) into distinct, name-sorted lists.
#include <vector>

#include "mongoModel/bson_document.h"
#include "mongoModel/leakage_document.h"

namespace conversation {

// Orders by name compared byte by byte (so "B" sorts before "a").
struct ByLocationName {
  bool operator()(const mongoModel::Location& a, const mongoModel::Location& b) const;
};
struct ByPlaceName {
  bool operator()(const mongoModel::Place& a, const mongoModel::Place& b) const;
};

// Folds the copies into distinct buildings (by id; the first accepted copy gives id, name and
// deletedAt), each with its distinct places (by id; the last copy of a place wins), both
// sorted by name. With `filter` set, a building passes only when its deleted state equals
// `showDeletedLocations`, a place only when its state equals `showDeletedPlaces`; without
// it everything passes. Copies and places without an id are ignored. The records returned
// are new and hold only id, name, deletedAt and (for buildings) places.
std::vector<mongoModel::Location> MergeLocations(const std::vector<mongoModel::Location>& copies,
                                                 bool showDeletedLocations, bool showDeletedPlaces, bool filter);

// The distinct places of all copies with an id (buildings are not filtered), sorted by name.
std::vector<mongoModel::Place> MergePlaces(const std::vector<mongoModel::Location>& copies, bool showDeletedPlaces,
                                           bool filter);

// The documents of a bulk insert, in list order.
std::vector<mongoModel::Bson> ConvertMongoDocumentsToInterfaces(
    const std::vector<mongoModel::LeakageDocument>& documents);

}  // namespace conversation
