/*
 * Tests how MergeLocations folds the copies of each building, one per place row, into single
 * records with merged places, and how MergePlaces collects places across buildings. Both ignore
 * buildings without an id, let the last copy of a place win and sort by name in byte order. Both
 * filter by deletion unless filtering is turned off. The render helpers turn results into short
 * strings so that each case fits on one line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversation/conversation_helpers.h"

namespace {

using conversation::MergeLocations;
using conversation::MergePlaces;
using mongoModel::Location;
using mongoModel::Place;
using mongoModel::Text;

// Any non-empty deletion time marks a record deleted.
constexpr const char* kDeleted = "2024-05-01T10:00:00+02:00";

Place place(Text id, Text name, Text deletedAt = "") { return Place{id, name, deletedAt}; }
Location building(Text id, Text name, std::vector<Place> places = {}, Text deletedAt = "") {
  // A building given no places gets an absent list rather than an empty one.
  return Location{id, name, deletedAt, places.empty() ? std::nullopt : mongoModel::List<Place>(places)};
}

// "name(id)" per place, with a "*" for deleted ones.
std::string render(const std::vector<Place>& places) {
  std::string out;
  for (const Place& p : places) {
    if (!out.empty()) out += ",";
    out += p.Name.value_or("?") + "(" + p.ID.value_or("?") + ")" + (mongoModel::IsDeleted(p) ? "*" : "");
  }
  return out;
}

std::string render(const std::vector<Location>& buildings) {
  std::string out;
  for (const Location& b : buildings) {
    if (!out.empty()) out += " ";
    // An absent place list prints as [].
    out += b.Name.value_or("?") + (mongoModel::IsDeleted(b) ? "*" : "") + "[" + render(b.Places.value_or(std::vector<Place>{})) + "]";
  }
  return out;
}

struct MergeCase {
  const char* name;
  std::vector<Location> copies;
  // showDeletedLocations and showDeletedPlaces pick the deleted view of buildings and places;
  // filter false turns both checks off.
  bool showDeletedLocations, showDeletedPlaces, filter;
  const char* expected;
};

TEST(MergeLocations, FoldsCopiesFiltersAndSorts) {
  // Buildings and places come out sorted by name in byte order, so uppercase sorts before
  // lowercase. The deleted view keeps only deleted buildings and, within them, only deleted
  // places, so the live building with a deleted place is absent. A building copy without an id is
  // dropped along with its places, and so is a place without an id.
  const MergeCase cases[] = {
      {"empty list", {}, false, false, true, ""},
      {"copies of one building: places merged, last copy of a place wins",
       {building("b", "Hall"), building("b", "Hall", {place("p1", "Old")}),
        building("b", "Hall", {place("p1", "New"), place("p2", "Cellar")})},
       false, false, true, "Hall[Cellar(p2),New(p1)]"},
      {"live view leaves out a deleted building with its places and deleted places",
       {building("b1", "Gone", {place("p1", "X")}, kDeleted),
        building("b2", "Live", {place("p2", "Kept"), place("p3", "Dropped", kDeleted)})},
       false, false, true, "Live[Kept(p2)]"},
      {"deleted view: a deleted building without deleted places has none",
       {building("b1", "Gone", {place("p1", "Live")}, kDeleted), building("b2", "Live", {place("p2", "X", kDeleted)})},
       true, true, true, "Gone*[]"},
      {"without filter every building and place passes",
       {building("b1", "Gone", {place("p1", "P", kDeleted)}, kDeleted), building("b2", "Live", {place("p2", "Q")})},
       false, false, false, "Gone*[P(p1)*] Live[Q(p2)]"},
      {"ids missing on buildings or places are ignored",
       {building(std::nullopt, "NoId", {place("p0", "Lost")}), building("b", "Hall", {place(std::nullopt, "NoId")}),
        building("b", "Hall")},
       false, false, true, "Hall[]"},
      {"byte order of names", {building("1", "b"), building("2", "A"), building("3", "a"), building("4", "B")},
       false, false, true, "A[] B[] a[] b[]"},
      {"a rejected first copy lets a later copy of the same id start the building",
       {building("b", "Old name", {}, kDeleted), building("b", "New name", {place("p", "P")})}, false, false, true,
       "New name[P(p)]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(MergeLocations(c.copies, c.showDeletedLocations, c.showDeletedPlaces, c.filter)), c.expected)
        << c.name;
  }
}

// The result holds copies: editing it, down to a place, leaves the input unchanged.
TEST(MergeLocations, ReturnsNewRecords) {
  std::vector<Location> copies{building("b", "Hall", {place("p", "P")})};
  auto merged = MergeLocations(copies, false, false, true);
  merged[0].Name = "Changed";
  merged[0].Places->at(0).Name = "Changed";
  EXPECT_EQ(copies[0].Name, "Hall");
  EXPECT_EQ(copies[0].Places->at(0).Name, "P");
}

TEST(MergePlaces, CollectsPlacesOfAllBuildingsWithAnId) {
  const std::vector<Location> copies{
      building("b1", "Gone", {place("p1", "zeta"), place("p2", "Old")}, kDeleted),
      building("b2", "Live", {place("p2", "Beta"), place("p3", "Deleted", kDeleted)}),
      building(std::nullopt, "NoId", {place("p4", "Lost")}),
  };
  // Places of the deleted building b1 still count, since only place deletion filters here. p2
  // takes the later name Beta, and the building without an id adds nothing.
  EXPECT_EQ(render(MergePlaces(copies, false, true)), "Beta(p2),zeta(p1)");
  EXPECT_EQ(render(MergePlaces(copies, true, true)), "Deleted(p3)*");
  EXPECT_EQ(render(MergePlaces(copies, false, false)), "Beta(p2),Deleted(p3)*,zeta(p1)");
  EXPECT_EQ(render(MergePlaces({}, false, true)), "");
}

}  // namespace
