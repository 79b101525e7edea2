// Buildings in the store: create, update, the reads, soft delete and restore, delete, merge.
#include <gtest/gtest.h>

#include "entity_fixture.h"
#include "support/log_capture.h"

namespace {

using storetest::EntityStoreTest;
using Strings = std::vector<std::string>;
using testlog::LogCapture;

// The mark the fixture gives its deleted places, p2 and p3; the soft-delete test expects those
// places to keep it as quoted text.
constexpr const char* kDeleted = "2024-01-01T00:00:00Z";

// Company c1 with buildings b1 (places p1 live, p2 deleted, a leakage at p1) and b2 (deleted,
// place p3); company c2 with building b3.
class BuildingStore : public EntityStoreTest {
 protected:
  // Six rows in a fixed order, which the tests index through field(): b1 is on rows 0 to 3 (no
  // place, p1, p2, and p1 with leakage l1), b2 is row 4, and c2's b3 is row 5.
  void SetUp() override {
    EntityStoreTest::SetUp();
    insertJson({
        R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "location": {"id": "b1", "name": "Hall", "deletedAt": ""}})",
        R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "location": {"id": "b1", "name": "Hall", "deletedAt": ""},
            "place": {"id": "p1", "name": "Door", "deletedAt": ""}})",
        R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "location": {"id": "b1", "name": "Hall", "deletedAt": ""},
            "place": {"id": "p2", "name": "Gate", "deletedAt": "2024-01-01T00:00:00Z"}})",
        R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "project": {"id": "pr", "name": "Audit", "deletedAt": ""},
            "leakage": {"id": "l1", "deletedAt": ""}, "location": {"id": "b1", "name": "Hall", "deletedAt": ""},
            "place": {"id": "p1", "name": "Door", "deletedAt": ""}})",
        R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "location": {"id": "b2", "name": "Annex", "deletedAt": "2024-01-01T00:00:00Z"},
            "place": {"id": "p3", "name": "Roof", "deletedAt": "2024-01-01T00:00:00Z"}})",
        R"({"company": {"id": "c2", "name": "Other", "deletedAt": ""}, "location": {"id": "b3", "name": "Depot", "deletedAt": ""}})",
    });
  }

  // "Company: Building[place,...] ..." per result row.
  static std::string render(const std::vector<mongoModel::GenericQueryResultDTO>& rows) {
    // Rows are joined by " | ", and each starts with the company name, "?" without a name or
    // "(none)" without a company. Each building adds its place names, comma-joined, in brackets.
    // Example: "Acme: Hall[Door] | Other: Depot[]". A row with no buildings ends at its colon, as
    // in "Other:".
    std::string out;
    for (const auto& row : rows) {
      if (!out.empty()) out += " | ";
      out += (row.Company ? row.Company->Name.value_or("?") : "(none)") + ":";
      for (const auto& building : row.Locations) {
        std::string places;
        for (const auto& place : building.Places.value_or(std::vector<mongoModel::Place>{}))
          places += (places.empty() ? "" : ",") + place.Name.value_or("?");
        out += " " + building.Name.value_or("?") + "[" + places + "]";
      }
    }
    return out;
  }

  // A failed read is reported by EXPECT_TRUE and gives "", so the caller's comparison also sees
  // it.
  std::string buildings(bool deleted, std::optional<std::string> company = std::nullopt,
                        std::optional<std::vector<std::optional<std::string>>> ids = std::nullopt,
                        std::optional<std::vector<std::optional<std::string>>> places = std::nullopt) {
    auto rows = db_.GetBuildings(deleted, company, ids, places);
    EXPECT_TRUE(rows) << rows.message();
    return rows ? render(*rows) : "";
  }
};

TEST_F(BuildingStore, ReadsMergeLiveOrDeletedBuildingsAndNarrowByTheGivenLists) {
  using Ids = std::vector<std::optional<std::string>>;
  struct Case {
    const char* name;
    std::string actual;
    const char* expected;
  };
  // Every read runs while the array is built, before any comparison. An empty id list yields no
  // rows, while a null id inside a list is passed over so b3 still matches. The deleted read lists
  // c2 with no buildings ("Other:") rather than leaving it out.
  const Case cases[] = {
      {"live buildings with live places", buildings(false), "Acme: Hall[Door] | Other: Depot[]"},
      {"deleted buildings with deleted places", buildings(true), "Acme: Annex[Roof] | Other:"},
      {"one company", buildings(false, "c2"), "Other: Depot[]"},
      {"empty building list", buildings(false, std::nullopt, Ids{}), ""},
      {"building list with a null id", buildings(false, std::nullopt, Ids{std::nullopt, "b3"}), "Other: Depot[]"},
      {"place list", buildings(false, std::nullopt, std::nullopt, Ids{"p1"}), "Acme: Hall[Door]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;

  // Expected to equal GetBuildings(true) on the same data.
  auto deleted = db_.DeletedBuildings();
  ASSERT_TRUE(deleted);
  EXPECT_EQ(render(*deleted), "Acme: Annex[Roof] | Other:");

  // The single read gives one unmerged copy per row of the building.
  auto one = db_.GetBuilding("b1");
  ASSERT_TRUE(one && one->Company);
  EXPECT_EQ(one->Company->ID, "c1");
  // Four, because b1 stands on four fixture rows and this read does not fold them.
  EXPECT_EQ(one->Locations.size(), 4u);
  // An unknown id still reads successfully, only with no company.
  EXPECT_FALSE(db_.GetBuilding("nowhere")->Company);
}

TEST_F(BuildingStore, CreateMakesARowOfItsOwnWithANewId) {
  // The third field, an id, is given here only to show that creation does not use it.
  model::UpdateBuilding input{"New hall", "c1", "given-id"};
  auto created = db_.CreateBuilding(input);
  ASSERT_TRUE(created) << created.message();
  EXPECT_NE(created->ID, "given-id");
  EXPECT_EQ(created->Name, "New hall");
  EXPECT_EQ(created->DeletedAt, "");
  // The new building follows Hall in c1's row and has no places, hence "[]".
  EXPECT_EQ(buildings(false, "c1"), "Acme: Hall[Door] New hall[]");
  // The company name on the new row is that of stored company c1; back() is the last stored row.
  EXPECT_EQ(field("company.name").back(), R"("Acme")");

  // Without a live company of that id, the row holds no company.
  for (const char* company : {"nobody", "c2-deleted"}) {
    // This company's deletedAt is not empty, so it does not count as live.
    if (std::string(company) == "c2-deleted") insertJson({R"({"company": {"id": "c2-deleted", "name": "X", "deletedAt": "2024"}})"});
    auto orphan = db_.CreateBuilding(model::UpdateBuilding{"Orphan", company, std::nullopt});
    ASSERT_TRUE(orphan);
    // "-" is what field() gives for a row lacking that field, as for the place-less rows in the
    // soft-delete test.
    EXPECT_EQ(field("company").back(), "-") << company;
    auto read = db_.GetBuilding(orphan->ID);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->Locations.size(), 1u);
    EXPECT_EQ(read->Locations[0].Name, "Orphan");
  }
}

TEST_F(BuildingStore, UpdateRenamesEveryRowOfTheBuildingOnly) {
  // The company "ignored" does not decide which rows change: only b1's four rows are renamed, and
  // b2 and b3 keep their names.
  auto renamed = db_.UpdateBuilding(model::UpdateBuilding{"Main hall", "ignored", "b1"});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->ID, "b1");
  EXPECT_EQ(renamed->Name, "Main hall");
  EXPECT_EQ(field("location.name"),
            (Strings{R"("Main hall")", R"("Main hall")", R"("Main hall")", R"("Main hall")", R"("Annex")", R"("Depot")"}));

  // An id no row holds writes nothing; no id is refused.
  const std::size_t rows = field("location.id").size();
  // An unknown id still succeeds, while a missing id fails.
  EXPECT_TRUE(db_.UpdateBuilding(model::UpdateBuilding{"Ghost", "c1", "nowhere"}));
  EXPECT_FALSE(db_.UpdateBuilding(model::UpdateBuilding{"Ghost", "c1", std::nullopt}));
  EXPECT_EQ(field("location.id").size(), rows);
}

TEST_F(BuildingStore, SoftDeleteAndRestoreMarkTheBuildingOnEveryRowOnly) {
  auto [deleted, status] = db_.SoftDeleteBuilding("b1");
  ASSERT_TRUE(status);
  EXPECT_EQ(deleted.Success, true);
  const Strings marks = field("location.deletedAt");
  // Rows 0 to 3 are b1's. Each now holds a fresh mark longer than the quoted empty string.
  for (int row : {0, 1, 2, 3}) EXPECT_GT(marks[row].size(), 20u) << row;
  // Places and leakages keep their own marks.
  EXPECT_EQ(field("place.deletedAt"), (Strings{"-", R"("")", "\"" + std::string(kDeleted) + "\"", R"("")",
                                              "\"" + std::string(kDeleted) + "\"", "-"}));
  EXPECT_EQ(field("leakage.deletedAt")[3], R"("")");
  // With b1 deleted, the live read shows Acme with no buildings. The deleted read shows Hall with
  // only its deleted place, Gate.
  EXPECT_EQ(buildings(false), "Acme: | Other: Depot[]");
  EXPECT_EQ(buildings(true), "Acme: Annex[Roof] Hall[Gate] | Other:");

  auto [restored, restoreStatus] = db_.RestoreBuilding("b1");
  ASSERT_TRUE(restoreStatus);
  EXPECT_EQ(restored.Success, true);
  // Restoring gives back exactly the fixture's live view.
  EXPECT_EQ(buildings(false), "Acme: Hall[Door] | Other: Depot[]");

  const std::size_t rows = field("location.id").size();
  // Both directions on an unknown id report success and add no rows.
  for (bool toDelete : {true, false}) {
    auto [unknown, unknownStatus] = db_.ToggleSoftDeleteBuilding("nowhere", toDelete);
    EXPECT_TRUE(unknownStatus);
    EXPECT_EQ(unknown.Success, true);
  }
  EXPECT_EQ(field("location.id").size(), rows);
}

TEST_F(BuildingStore, DeleteRemovesTheBuildingWithItsPlacesAndLeakages) {
  auto [deleted, status] = db_.DeleteBuilding("b1");
  ASSERT_TRUE(status);
  EXPECT_EQ(deleted.Success, true);
  // All four b1 rows go, the leakage row with them, leaving only the b2 and b3 rows.
  EXPECT_EQ(field("location.id"), (Strings{R"("b2")", R"("b3")"}));
}

TEST_F(BuildingStore, MergeMovesTheSourceRowsToTheTarget) {
  // The source comes first and the target second: b2's rows move into b1.
  auto [merged, status] = db_.MergeBuildings("b2", "b1");
  ASSERT_TRUE(status) << status.message();
  EXPECT_EQ(merged.Success, true);
  // No row holds b2 any more.
  EXPECT_FALSE(db_.GetBuilding("b2")->Company);
  // The source row now carries the target's id, name and live mark; its place comes along.
  EXPECT_EQ(field("location")[4], R"({ "id" : "b1", "name" : "Hall", "deletedAt" : "" })");
  auto movedPlace = db_.GetPlace("p3");
  ASSERT_TRUE(movedPlace);
  ASSERT_FALSE(movedPlace->Locations.empty());
  EXPECT_EQ(movedPlace->Locations[0].ID, "b1");
  // b2 was the only deleted building. Now that it carries b1's live mark, the deleted read has no
  // buildings for either company.
  EXPECT_EQ(buildings(true), "Acme: | Other:");
}

TEST_F(BuildingStore, MergeIntoAnUnknownTargetOrFromAnUnknownSourceChangesNothing) {
  // A snapshot of every stored row, compared after both merges.
  const Strings before = stored();
  LogCapture log;
  // An unknown target is refused, with both the returned message and a log entry.
  auto [refused, status] = db_.MergeBuildings("b2", "nowhere");
  EXPECT_FALSE(status);
  EXPECT_EQ(status.message(), "cannot get target location");
  EXPECT_EQ(refused.Success, false);
  EXPECT_TRUE(log.contains("cannot get target location"));

  // An unknown source has nothing to move and still reports success. The final comparison covers
  // both calls.
  auto [none, noneStatus] = db_.MergeBuildings("nowhere", "b1");
  EXPECT_TRUE(noneStatus);
  EXPECT_EQ(none.Success, true);
  EXPECT_EQ(stored(), before);
}

}  // namespace
