// The copies that writes put on rows (service/db/entity_copies.h): each is what the entity's read
// gives, taken from one row; and the writes that look one up ask the store for that row only,
// however many rows the entity has.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "conversation/conversation_helpers.h"
#include "mongoModel/bson_codec.h"
#include "own_store.h"
#include "service/db/entity_copies.h"
#include "service/db/entity_reads.h"
#include "store_fixture.h"

namespace {

namespace mm = mongoModel;
using Ids = std::vector<std::string>;

// Rows of entities a look-up must tell apart: live, deleted, and unnamed in every way the lists
// leave a copy out; companies that are not live, or live on some rows only; ids "" and shared.
const std::vector<std::string> kRows = {
    R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""},
        "location": {"id": "b1", "name": "Hall", "deletedAt": ""}, "place": {"id": "pl1", "name": "Door", "deletedAt": ""}})",
    R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""},
        "project": {"id": "p1", "name": "Audit", "deletedAt": ""}, "leakage": {"id": "l1", "deletedAt": ""},
        "location": {"id": "b1", "name": "Hall", "deletedAt": ""}, "place": {"id": "pl1", "name": "Door", "deletedAt": ""}})",
    R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""},
        "location": {"id": "b2", "name": "Store", "deletedAt": "2024-05-01"}, "place": {"id": "pl2", "name": "Gate", "deletedAt": "2024-05-02"}})",
    R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""},
        "location": {"id": "b3", "name": "", "deletedAt": ""}, "place": {"id": "pl3", "name": "", "deletedAt": ""}})",
    R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""},
        "location": {"id": "b4", "name": null, "deletedAt": ""}, "place": {"id": "pl4", "name": null}})",
    R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "location": {"id": "b5", "deletedAt": ""}, "place": {"id": "pl5"}})",
    R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""},
        "location": {"id": "b6", "name": false}, "place": {"id": "pl6", "name": 0}})",
    R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""},
        "location": {"id": "", "name": "Blank", "deletedAt": ""}, "place": {"id": "", "name": "Nook", "deletedAt": ""}})",
    R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "location": {"id": "b7", "name": "Loft", "deletedAt": null}})",
    R"({"company": {"id": "c2", "name": "Bygone", "deletedAt": "2024-01-01"},
        "location": {"id": "b8", "name": "Annex", "deletedAt": ""}, "place": {"id": "pl8", "name": "Bay", "deletedAt": ""}})",
    R"({"company": {"id": "c3", "name": "", "deletedAt": ""}, "location": {"id": "b9", "name": "Shed", "deletedAt": ""}})",
    R"({"company": {"id": "c4", "name": "Undated"}, "location": {"id": "b10", "name": "Barn", "deletedAt": ""}})",
    R"({"company": {"id": "c5", "name": "Zed", "deletedAt": "2023-01-01", "logo": "old.png"}})",
    R"({"company": {"id": "c5", "name": "Zed", "deletedAt": "", "logo": "new.png",
                    "contact": {"email": "z@example.org"}, "address": {"city": "Ulm"}},
        "location": {"id": "b11", "name": "Mill", "deletedAt": ""}})",
    R"({"company": {"id": "c5", "name": "Zed", "deletedAt": ""}, "location": {"id": "b1", "name": "Hall", "deletedAt": ""}})",
};
// Each building id the rows carry, then "" and "unknown", so every look-up also meets an empty id
// and one that no row holds; b7's row has no place, and b8 sits under the deleted company c2.
const Ids kBuildings = {"b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9", "b10", "b11", "", "unknown"};
// Each place id the rows carry (no row has a pl7), then "" and "unknown".
const Ids kPlaces = {"pl1", "pl2", "pl3", "pl4", "pl5", "pl6", "pl8", "", "unknown"};
// c5 sits on three rows, and one of them is deleted and carries another logo, so a live look-up
// must take its copy from a live row.
const Ids kCompanies = {"c1", "c2", "c3", "c4", "c5", "", "unknown"};

// A copy as text, or "none".
template <class Entity>
std::string text(const std::optional<Entity>& copy) {
  // Both sides go through the same BSON codec, so a comparison covers every stored field of a copy
  // and not only its name.
  return copy ? mm::ToBson(*copy).json() : "none";
}
template <class Entity>
std::string text(const support::Result<std::optional<Entity>>& copy) {
  // A failed Result becomes "error: " plus its message, so it never equals a copy's text or
  // "none", and a failing look-up matches only a read that fails with the same message.
  return copy ? text(*copy) : "error: " + copy.message();
}

// SetUp puts kRows into the store before each test; the helpers give the expected text of each
// look-up, built from the general reads.
class EntityCopies : public storetest::StoreTest {
 protected:
  void SetUp() override { insertJson(kRows); }

  // What the writes took from the entity reads before they looked the copies up themselves.
  std::string buildingAsRead(const std::string& id) const {
    // The first location the building read returns is reduced by storedBuilding to the shape a
    // look-up gives; an empty list means "none".
    auto read = db_.GetBuilding(id);
    if (!read) return "error: " + read.message();
    if (read->Locations.empty()) return "none";
    return text(std::optional(db::entity::storedBuilding(read->Locations.front())));
  }
  std::string placeAsRead(const std::string& id) const {
    auto read = db_.GetPlace(id);
    if (!read) return "error: " + read.message();
    // The read may return other places, so only the one whose ID equals the asked id counts; with
    // no match, as for "" and "unknown", the answer is "none".
    for (const mm::Place& place : read->Places)
      if (place.ID == id) return text(std::optional(place));
    return "none";
  }
  std::string companyAsRead(const std::string& id) const {
    auto read = db_.GetCompany(id, false, db::LeakageRecords::kNone);
    // read->Company is already optional, so a company that the read leaves out comes out as "none"
    // through the same text as an absent look-up.
    return read ? text(read->Company) : "error: " + read.message();
  }
  std::string liveBuildingAsRead(const std::string& companyId, const std::string& buildingId) const {
    auto read = db_.GetCompany(companyId, false, db::LeakageRecords::kNone);
    if (!read) return "error: " + read.message();
    // The building is searched for among the company's locations after MergeLocations with the
    // flags false, false, true, and the first match is taken, so a building of another company
    // gives "none".
    for (mm::Location& building : conversation::MergeLocations(read->Locations, false, false, true))
      if (building.ID == buildingId) return text(std::optional(db::entity::storedBuilding(building)));
    return "none";
  }
};

// For liveBuildingCopyOf every company is paired with every building, 7 × 13 = 91 pairs, including
// b1 under both c1 and c5.
TEST_F(EntityCopies, EachLookUpGivesWhatTheEntitysReadGives) {
  for (const std::string& id : kBuildings)
    EXPECT_EQ(text(db::entity::buildingCopy(db_, id)), buildingAsRead(id)) << "building " << id;
  for (const std::string& id : kPlaces) EXPECT_EQ(text(db::entity::placeCopy(db_, id)), placeAsRead(id)) << "place " << id;
  for (const std::string& id : kCompanies)
    EXPECT_EQ(text(db::entity::liveCompanyCopy(db_, id)), companyAsRead(id)) << "company " << id;
  for (const std::string& company : kCompanies)
    for (const std::string& building : kBuildings)
      EXPECT_EQ(text(db::entity::liveBuildingCopyOf(db_, company, building)), liveBuildingAsRead(company, building))
          << "company " << company << ", building " << building;
}

// What the look-ups give, spelled out: the test above follows the reads wherever they go.
TEST_F(EntityCopies, LookUpsFindNamedCopiesDeletedOnesIncludedAndOnlyLiveCompanies) {
  // b2 and pl2 are deleted, yet their copies are still found and keep their non-empty deletedAt.
  EXPECT_EQ(text(db::entity::buildingCopy(db_, "b2")), R"({ "id" : "b2", "name" : "Store", "deletedAt" : "2024-05-01" })");
  EXPECT_EQ(text(db::entity::placeCopy(db_, "pl2")), R"({ "id" : "pl2", "name" : "Gate", "deletedAt" : "2024-05-02" })");
  // b3's name is an empty string and pl6's name is the number 0, and each gives no copy.
  EXPECT_EQ(text(db::entity::buildingCopy(db_, "b3")), "none");
  EXPECT_EQ(text(db::entity::placeCopy(db_, "pl6")), "none");
  // c2's only row is deleted, so it has no live copy.
  EXPECT_EQ(text(db::entity::liveCompanyCopy(db_, "c2")), "none");
  // The copy comes from c5's live row that carries the logo, contact and address; the deleted
  // row's logo is not used.
  EXPECT_EQ(text(db::entity::liveCompanyCopy(db_, "c5")),
            R"({ "id" : "c5", "name" : "Zed", "logo" : "new.png", "contact" : { "email" : "z@example.org" }, )"
            R"("address" : { "city" : "Ulm" }, "deletedAt" : "" })");
  // b2 is deleted, so c1 has no live building b2 even though a c1 row holds it.
  EXPECT_EQ(text(db::entity::liveBuildingCopyOf(db_, "c1", "b2")), "none");
  // b1 is also on c1's rows; under c5 the copy comes from c5's row, which has the same fields.
  EXPECT_EQ(text(db::entity::liveBuildingCopyOf(db_, "c5", "b1")), R"({ "id" : "b1", "name" : "Hall", "deletedAt" : "" })");
}

// Rows of one building that disagree (a write met a concurrent rename) give the first row's copy.
TEST_F(EntityCopies, RowsThatDisagreeGiveTheFirstRowsCopy) {
  // Both rows name b20 and pl20 but differ in name (and, for b20, in deletedAt); the first row
  // inserted supplies each copy.
  insertJson({R"({"location": {"id": "b20", "name": "Hall", "deletedAt": ""}, "place": {"id": "pl20", "name": "West"}})",
              R"({"location": {"id": "b20", "name": "Atrium", "deletedAt": "2024-01-01"}, "place": {"id": "pl20", "name": "East"}})"});
  EXPECT_EQ(db::entity::buildingCopy(db_, "b20").value()->Name, "Hall");
  EXPECT_EQ(db::entity::placeCopy(db_, "pl20").value()->Name, "West");
}

// ---- What the writes ask of the store ------------------------------------------------------------

constexpr std::size_t kLargeRows = 2'000;
// Each large row carries a 1000-byte comment, so the 2000 rows hold over 2 MB, against a per-write
// budget of 64 × 1024 = 65536 bytes.
constexpr std::size_t kCommentBytes = 1'000;
// Far below the large entity's rows (over 2 MB together), far above one row and the answers
// around it.
constexpr int64_t kSentBudget = 64 * 1024;

// The caller owns the returned bson_t and must bson_destroy it; JSON that fails to parse fails the
// test and gives nullptr.
bson_t* rowFromJson(const std::string& json) {
  bson_error_t error;
  // libbson takes the text as unsigned bytes with a signed length.
  bson_t* row = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json.data()), static_cast<ssize_t>(json.size()), &error);
  EXPECT_NE(row, nullptr) << error.message;
  return row;
}

// A company whose building, place and project hold many leakages, and a small building and place
// beside them, whose writes look up the large ones' copies.
std::vector<bson_t*> largeEntityRows() {
  const std::string company = R"("company": {"id": "big-c", "name": "Big", "deletedAt": ""})";
  const std::string inLarge = company + R"(, "project": {"id": "big-p", "name": "Survey", "deletedAt": ""},
      "location": {"id": "big-b", "name": "Hall", "deletedAt": ""}, "place": {"id": "big-pl", "name": "Door", "deletedAt": ""})";
  const std::string small = company + R"(, "location": {"id": "small-b", "name": "Shed", "deletedAt": ""})";
  const std::string smallPlace = small + R"(, "place": {"id": "small-pl", "name": "Gate", "deletedAt": ""})";
  std::vector<bson_t*> rows;
  // Rows for leakages l0 to l1999, all in project big-p, building big-b and place big-pl of
  // company big-c.
  for (std::size_t n = 0; n < kLargeRows; ++n)
    rows.push_back(rowFromJson("{" + inLarge + R"(, "leakage": {"id": "l)" + std::to_string(n) + R"(", "comment": ")" +
                               std::string(kCommentBytes, 'x') + R"(", "deletedAt": ""}})"));
  rows.push_back(rowFromJson("{" + small + "}"));
  rows.push_back(rowFromJson("{" + smallPlace + "}"));
  // The leakage small-l sits in the large project but on the small building and place, so editing
  // it into big-b and big-pl needs those large entities' copies.
  rows.push_back(rowFromJson("{" + smallPlace + R"(, "project": {"id": "big-p", "name": "Survey", "deletedAt": ""},
      "leakage": {"id": "small-l", "deletedAt": ""}})"));
  // The caller owns every returned row.
  return rows;
}

TEST(EntityCopyWrites, WritesThatLookUpALargeEntitysCopyAskTheStoreForOneRow) {
  // A store of this test's own, whose bytesOut counter is read around each write below.
  const storetest::OwnStore store;
  {
    std::vector<bson_t*> rows = largeEntityRows();
    store.insert(rows);
    // The rows are freed as soon as the store has them; the block ends the vector's scope with
    // them.
    for (bson_t* row : rows) bson_destroy(row);
  }
  const db::DB& db = store.db();
  auto succeeded = [](const auto& outcome) -> std::string {
    // Writes that return a pair keep their Result in second; any other outcome is a Result tested
    // directly; success gives "" and a failure gives its message.
    if constexpr (requires { outcome.first; }) return outcome.second ? "" : outcome.second.message();
    else return outcome ? "" : outcome.message();
  };
  struct Write {
    const char* what;
    std::function<std::string()> run;
  };
  // Each write names a large entity, so it has to look up that entity's copy while it runs.
  const Write writes[] = {
      {"leakage edit into the large building and place",
       [&] {
         // The edit moves small-l into big-b and big-pl; its stored copies are checked after the
         // loop.
         model::UpdateLeakage edit;
         edit.ID = "small-l";
         edit.BuildingID = "big-b";
         edit.PlaceID = "big-pl";
         edit.Comment = "moved";
         return succeeded(db.UpdateLeakage(edit));
       }},
      {"place moved into the large building", [&] { return succeeded(db.UpdatePlace({"small-pl", "Gate", "big-b"})); }},
      {"places merged into the large place", [&] { return succeeded(db.MergePlaces("small-pl", "big-pl", "big-b")); }},
      {"buildings merged into the large building", [&] { return succeeded(db.MergeBuildings("small-b", "big-b")); }},
      {"place created in the large building", [&] { return succeeded(db.CreatePlace({"Hatch", "big-c", "big-b"})); }},
      {"building created in the large company",
       [&] {
         model::UpdateBuilding building;
         building.Company = "big-c";
         building.Name = "Annex";
         return succeeded(db.CreateBuilding(building));
       }},
      {"project created in the large company",
       [&] {
         model::UpdateProject project;
         project.CompanyName = "big-c";
         project.Name = "Recheck";
         return succeeded(db.CreateOrUpdateProject(project));
       }},
  };
  for (const Write& write : writes) {
    // Only the bytes that travel during this one write count; staying under the budget shows that
    // the write did not fetch the large entity's 2000 rows.
    const int64_t before = store.bytesOut();
    EXPECT_EQ(write.run(), "") << write.what;
    EXPECT_LT(store.bytesOut() - before, kSentBudget) << write.what;
  }
  // After all the writes, small-l's row holds the copies of big-b and big-pl, whose names are Hall
  // and Door.
  const auto edited = db.GetLeakage("small-l");
  ASSERT_TRUE(edited && !edited->Projects.empty() && edited->Projects.front().Leakages);
  const mm::Leakage& leakage = edited->Projects.front().Leakages->front();
  EXPECT_EQ(leakage.Location->Name, "Hall");
  EXPECT_EQ(leakage.Place->Name, "Door");
}

}  // namespace
