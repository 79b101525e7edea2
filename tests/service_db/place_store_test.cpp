// Places in the store: create, update, the reads, soft delete and restore, delete, merge.
#include <gtest/gtest.h>

#include <algorithm>

#include "entity_fixture.h"
#include "support/log_capture.h"

namespace {

using storetest::EntityStoreTest;
using Strings = std::vector<std::string>;
using testlog::LogCapture;

// Company c1 with buildings b1 (place p1 with a leakage, place p2 deleted) and b2 (deleted,
// no places); a place row p0 without deletedAt.
class PlaceStore : public EntityStoreTest {
 protected:
  // Rows are inserted in this order, and later tests read field() results by row position. Rows 1
  // and 2 are the two copies of p1, and row 2 also carries leakage l1. Row 3 is p2 and row 5 is
  // p0, so adding or reordering rows shifts every index below.
  void SetUp() override {
    EntityStoreTest::SetUp();
    insertJson({
        R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "location": {"id": "b1", "name": "Hall", "deletedAt": ""}})",
        R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "location": {"id": "b1", "name": "Hall", "deletedAt": ""},
            "place": {"id": "p1", "name": "Door", "deletedAt": ""}})",
        R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "project": {"id": "pr", "name": "Audit", "deletedAt": ""},
            "leakage": {"id": "l1", "deletedAt": ""}, "location": {"id": "b1", "name": "Hall", "deletedAt": ""},
            "place": {"id": "p1", "name": "Door", "deletedAt": ""}})",
        R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "location": {"id": "b1", "name": "Hall", "deletedAt": ""},
            "place": {"id": "p2", "name": "Gate", "deletedAt": "2024-01-01T00:00:00Z"}})",
        R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "location": {"id": "b2", "name": "Annex", "deletedAt": "2024-01-01T00:00:00Z"}})",
        R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "location": {"id": "b1", "name": "Hall", "deletedAt": ""},
            "place": {"id": "p0", "name": "Undated"}})",
    });
  }

  // The ids of the place copies in the rows that a read returns, per company.
  static Strings placeIds(const std::vector<mongoModel::GenericQueryResultDTO>& rows) {
    // A place can sit in several rows (p1 is in two), so the ids are sorted and deduplicated. The
    // result is a set that does not depend on row order, with "?" for a place copy that has no ID.
    Strings ids;
    for (const auto& row : rows)
      for (const auto& place : row.Places) ids.push_back(place.ID.value_or("?"));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  }
};

// The live and deleted reads split the places by their mark. An unknown company gives an empty
// list rather than a failure. GetPlace on p1, which sits in two rows, is expected to report two
// location entries.
TEST_F(PlaceStore, ReadsSelectRowsByThePlaceState) {
  auto live = db_.GetPlaces(false);
  ASSERT_TRUE(live);
  EXPECT_EQ(placeIds(*live), Strings{"p1"});  // a place without deletedAt is not live
  auto deleted = db_.DeletedPlaces();
  ASSERT_TRUE(deleted);
  EXPECT_EQ(placeIds(*deleted), (Strings{"p0", "p2"}));
  EXPECT_TRUE(db_.GetPlaces(false, "c2")->empty());

  auto one = db_.GetPlace("p1");
  ASSERT_TRUE(one && one->Company);
  ASSERT_FALSE(one->Places.empty());
  EXPECT_EQ(one->Places[0].Name, "Door");
  EXPECT_EQ(one->Locations.size(), 2u);
  // An unknown id still yields a result, only one holding no places; the dereference relies on
  // that.
  EXPECT_TRUE(db_.GetPlace("nowhere")->Places.empty());
}

// Each case adds a row for a new place. The company is stored only when it exists, and the
// building only when it is a live building of that company. "-" is what field() shows for a row
// without that path, as the delete test below also relies on.
TEST_F(PlaceStore, CreateTakesTheLiveBuildingOfTheLiveCompanyWhenThereIsOne) {
  struct Case {
    const char* name;
    const char* company;
    const char* building;
    const char* storedCompany;
    const char* storedBuilding;
  };
  const Case cases[] = {
      {"live building of the company", "c1", "b1", R"("c1")", R"({ "deletedAt" : "", "id" : "b1", "name" : "Hall" })"},
      {"deleted building", "c1", "b2", R"("c1")", "-"},
      {"unknown building", "c1", "b9", R"("c1")", "-"},
      {"unknown company", "c9", "b1", "-", "-"},
  };
  for (const auto& c : cases) {
    auto created = db_.CreatePlace(model::CreatePlace{"New", c.company, c.building});
    ASSERT_TRUE(created) << c.name;
    EXPECT_EQ(created->Name, "New");
    EXPECT_EQ(created->DeletedAt, "");
    // back() reads the row this case just added, so the cases can run one after another against
    // the same store.
    EXPECT_EQ(field("company.id").back(), c.storedCompany) << c.name;
    EXPECT_EQ(field("location").back(), c.storedBuilding) << c.name;
    EXPECT_EQ(field("place").back(), R"({ "id" : ")" + created->ID + R"(", "deletedAt" : "", "name" : "New" })")
        << c.name;
  }
}

// Building b3 is added first so the move has a live target; both p1 rows must then show the new
// building and name, and row 2 must keep its leakage.
TEST_F(PlaceStore, UpdateRenamesAndMovesThePlaceWithItsLeakages) {
  insertJson({R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "location": {"id": "b3", "name": "Depot", "deletedAt": ""}})"});
  auto updated = db_.UpdatePlace(model::UpdatePlace{"p1", "Front door", "b3"});
  ASSERT_TRUE(updated) << updated.message();
  EXPECT_EQ(updated->ID, "p1");
  EXPECT_EQ(updated->Name, "Front door");
  const Strings locations = field("location.id"), names = field("place.name");
  for (int row : {1, 2}) {
    EXPECT_EQ(locations[row], R"("b3")") << row;
    EXPECT_EQ(names[row], R"("Front door")") << row;
  }
  EXPECT_EQ(field("leakage.id")[2], R"("l1")");
}

// The snapshot taken before both calls covers the refused move into b9 and the update of unknown
// place p9, which reports success yet must leave every row as it was.
TEST_F(PlaceStore, UpdateIntoAnUnknownBuildingIsRefusedAndWritesNothing) {
  const Strings before = stored();
  LogCapture log;
  auto refused = db_.UpdatePlace(model::UpdatePlace{"p1", "Moved", "b9"});
  EXPECT_FALSE(refused);
  EXPECT_TRUE(log.contains("cannot fetch building: b9")) << log.text();
  // An unknown place writes nothing either.
  EXPECT_TRUE(db_.UpdatePlace(model::UpdatePlace{"p9", "Ghost", "b1"}));
  EXPECT_EQ(stored(), before);
}

TEST_F(PlaceStore, SoftDeleteAndRestoreMarkThePlaceRowsOnly) {
  auto [deleted, status] = db_.SoftDeletePlace("p1");
  ASSERT_TRUE(status);
  EXPECT_EQ(deleted.Success, true);
  const Strings marks = field("place.deletedAt");
  // A quoted empty mark is two characters, so more than 20 shows a timestamp was written; both p1
  // rows must carry the same one.
  EXPECT_GT(marks[1].size(), 20u);
  EXPECT_EQ(marks[1], marks[2]);
  EXPECT_EQ(field("leakage.deletedAt")[2], R"("")");  // the leakage keeps its own mark
  // A place whose mark is set drops out of the live read, and restoring clears the mark so p1
  // comes back.
  EXPECT_TRUE(placeIds(*db_.GetPlaces(false)).empty());

  auto [restored, restoreStatus] = db_.RestorePlace("p1");
  ASSERT_TRUE(restoreStatus);
  EXPECT_EQ(restored.Success, true);
  EXPECT_EQ(placeIds(*db_.GetPlaces(false)), Strings{"p1"});

  const Strings before = stored();
  // Toggling an unknown id either way reports success and must write nothing, checked against the
  // snapshot taken just before.
  for (bool toDelete : {true, false}) {
    auto [unknown, unknownStatus] = db_.ToggleSoftDeletePlace("nowhere", toDelete);
    EXPECT_TRUE(unknownStatus);
    EXPECT_EQ(unknown.Success, true);
  }
  EXPECT_EQ(stored(), before);
}

TEST_F(PlaceStore, DeleteRemovesThePlaceRowsWithTheirLeakages) {
  auto [deleted, status] = db_.DeletePlace("p1");
  ASSERT_TRUE(status);
  EXPECT_EQ(deleted.Success, true);
  // Rows 1 and 2 both held p1, so four rows remain in order: b1's building-only row, p2, the
  // deleted building b2 and p0.
  EXPECT_EQ(field("place.id"), (Strings{"-", R"("p2")", "-", R"("p0")"}));
}

TEST_F(PlaceStore, MergeMovesTheSourceRowsToTheTargetPlaceAndBuilding) {
  insertJson({R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "location": {"id": "b3", "name": "Depot", "deletedAt": ""},
                  "place": {"id": "p3", "name": "Dock", "deletedAt": ""}})"});
  // The p1 rows take over p3's whole place copy, keys in the order of its stored row, and building
  // b3, so p1 is gone afterwards while l1 stays on its row.
  auto [merged, status] = db_.MergePlaces("p1", "p3", "b3");
  ASSERT_TRUE(status) << status.message();
  EXPECT_EQ(merged.Success, true);
  EXPECT_TRUE(db_.GetPlace("p1")->Places.empty());
  const Strings places = field("place"), buildings = field("location.id");
  for (int row : {1, 2}) {
    EXPECT_EQ(places[row], R"({ "id" : "p3", "name" : "Dock", "deletedAt" : "" })") << row;
    EXPECT_EQ(buildings[row], R"("b3")") << row;
  }
  EXPECT_EQ(field("leakage.id")[2], R"("l1")");
}

TEST_F(PlaceStore, MergeIntoAnUnknownTargetChangesNothing) {
  struct Case {
    const char* source;
    const char* place;
    const char* building;
    const char* error;  // "" when the merge succeeds without touching anything
  };
  // A missing target place or building is an error with that message, also logged; an unknown
  // source finds no rows and succeeds with an empty message.
  const Case cases[] = {
      {"p1", "p9", "b1", "cannot get target place"},
      {"p1", "p2", "b9", "cannot get target location"},
      {"p9", "p2", "b1", ""},
  };
  const Strings before = stored();
  for (const auto& c : cases) {
    LogCapture log;
    auto [result, status] = db_.MergePlaces(c.source, c.place, c.building);
    EXPECT_EQ(status.message(), c.error);
    // Success is expected exactly when the case names no error.
    EXPECT_EQ(result.Success, std::string(c.error).empty());
    if (*c.error) {
      EXPECT_TRUE(log.contains(c.error)) << log.text();
    }
  }
  // None of the three cases may touch a row.
  EXPECT_EQ(stored(), before);
}

}  // namespace
