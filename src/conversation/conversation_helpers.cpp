/*
 * Folds the building copies that the pipeline returns into distinct buildings and places. Both
 * MergeLocations and MergePlaces feed the copies' places through PlaceSet, which removes duplicate
 * places by id. MergeLocations also removes duplicate buildings with an id-to-slot map into
 * MergedLocation entries, which point back into the caller's copies vector until the result is
 * built. Both functions finish by sorting by name with the byte-wise comparators.
 */
#include "conversation/conversation_helpers.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "mongoModel/bson_codec.h"

namespace conversation {
namespace {

using mongoModel::Location;
using mongoModel::Place;

// An absent name compares as the empty string, so unnamed records sort ahead of every named one.
const std::string& nameOf(const mongoModel::Text& name) {
  static const std::string none;
  return name ? *name : none;
}

// With filter off everything passes. With it on, the deleted state must equal the wanted one:
// showDeleted false keeps only live records, true keeps only deleted ones.
bool passesDeletedFilter(bool deleted, bool showDeleted, bool filter) {
  return !filter || deleted == showDeleted;
}

// Keeps only id, name and deletedAt, so merged places carry no other stored field.
Place bareCopy(const Place& place) { return Place{place.ID, place.Name, place.DeletedAt}; }

// Distinct places by id in first-seen order; a later copy replaces an earlier one.
class PlaceSet {
 public:
  void put(const Place& place) {
    // The caller has already checked place.ID. The slot index is recorded only for a new id; a
    // known id overwrites its slot, so a place keeps its first position but takes the last copy's
    // fields. For example, places 1:"x", 2, 1:"y" give [1:"y", 2].
    auto [entry, inserted] = indexById_.try_emplace(*place.ID, places_.size());
    if (inserted) {
      places_.push_back(bareCopy(place));
    } else {
      places_[entry->second] = bareCopy(place);
    }
  }
  void putAll(const Location& copy, bool showDeletedPlaces, bool filter) {
    if (!copy.Places) return;
    for (const Place& place : *copy.Places) {
      if (place.ID && passesDeletedFilter(mongoModel::IsDeleted(place), showDeletedPlaces, filter)) put(place);
    }
  }
  // Rvalue-qualified because it moves the vector out; the set is spent afterwards.
  std::vector<Place> sorted() && {
    std::sort(places_.begin(), places_.end(), ByPlaceName{});
    return std::move(places_);
  }

 private:
  std::unordered_map<std::string, std::size_t> indexById_;
  std::vector<Place> places_;
};

// Points into the copies vector passed to MergeLocations, so it is valid only while that call
// runs.
struct MergedLocation {
  const Location* location;  // the first accepted copy
  PlaceSet places;
};

}  // namespace

bool ByLocationName::operator()(const Location& a, const Location& b) const {
  return nameOf(a.Name) < nameOf(b.Name);
}

bool ByPlaceName::operator()(const Place& a, const Place& b) const { return nameOf(a.Name) < nameOf(b.Name); }

std::vector<Location> MergeLocations(const std::vector<Location>& copies, bool showDeletedLocations,
                                     bool showDeletedPlaces, bool filter) {
  std::unordered_map<std::string, std::size_t> indexById;
  std::vector<MergedLocation> merged;
  for (const Location& copy : copies) {
    if (!copy.ID) continue;
    auto found = indexById.find(*copy.ID);
    if (found == indexById.end()) {
      // A copy that does not pass is skipped; a later copy of the same id gets its own chance.
      if (!passesDeletedFilter(mongoModel::IsDeleted(copy), showDeletedLocations, filter)) continue;
      // The slot is the building's position in merged, which is also its position before the final
      // sort.
      found = indexById.emplace(*copy.ID, merged.size()).first;
      merged.push_back(MergedLocation{&copy, {}});
    }
    // Places of every later copy of an accepted building are merged even if that copy would fail
    // the building filter, since the filter decides only at first sighting.
    merged[found->second].places.putAll(copy, showDeletedPlaces, filter);
  }

  std::vector<Location> result;
  result.reserve(merged.size());
  for (MergedLocation& building : merged) {
    const Location& first = *building.location;
    // Only the first accepted copy's id, name and deletedAt survive; later copies contribute
    // places alone.
    result.push_back(Location{first.ID, first.Name, first.DeletedAt, std::move(building.places).sorted()});
  }
  // std::sort is not stable, so buildings with equal names may come out in any order.
  std::sort(result.begin(), result.end(), ByLocationName{});
  return result;
}

std::vector<Place> MergePlaces(const std::vector<Location>& copies, bool showDeletedPlaces, bool filter) {
  PlaceSet places;
  for (const Location& copy : copies) {
    // A building only needs an id here; its deleted state is not checked, and places from
    // different buildings merge by place id alone.
    if (copy.ID) places.putAll(copy, showDeletedPlaces, filter);
  }
  return std::move(places).sorted();
}

std::vector<mongoModel::Bson> ConvertMongoDocumentsToInterfaces(
    const std::vector<mongoModel::LeakageDocument>& documents) {
  std::vector<mongoModel::Bson> out;
  out.reserve(documents.size());
  // One BSON value per document, in input order; an empty list gives an empty result.
  for (const auto& document : documents) out.push_back(mongoModel::ToBson(document));
  return out;
}

}  // namespace conversation
