// Leakages in the store: the reads, the client's edit, soft delete, restore and delete.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "configs/env_config.h"
#include "raw_rows.h"
#include "service/db/db.h"
#include "store_fixture.h"
#include "support/base64.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace {

using mongoModel::Leakage;
using storetest::rawRows;
using testlog::LogCapture;
using Rows = std::vector<std::string>;
using Pictures = std::vector<model::UpdateLeakageImage>;
using Names = std::vector<std::optional<std::string>>;
namespace fs = std::filesystem;

// Each constant is one JSON member, a copy of an entity as a row embeds it, and row() joins such
// members into one stored row. The project copy carries "leakages": null, so it holds no list of
// its own.
constexpr const char* kAcme = R"("company": {"id": "c1", "name": "Acme", "deletedAt": ""})";
constexpr const char* kAudit = R"("project": {"id": "p1", "name": "Audit", "deletedAt": "", "leakages": null})";
constexpr const char* kHall = R"("location": {"id": "b1", "name": "Hall", "deletedAt": ""})";
constexpr const char* kShed = R"("location": {"id": "b2", "name": "Shed", "deletedAt": ""})";
constexpr const char* kDoor = R"("place": {"id": "pl1", "name": "Door", "deletedAt": ""})";
constexpr const char* kGate = R"("place": {"id": "pl2", "name": "Gate", "deletedAt": ""})";
constexpr const char* kSeal = R"("measure": {"id": "m1", "name": "Seal", "deletedAt": ""})";

// Joins the members with ", ". json.size() > 1 is false only while json is still the opening "{".
// So row({kAcme, kHall}) gives {"company": {...}, "location": {...}}, and an empty list gives
// "{}".
std::string row(std::initializer_list<std::string_view> parts) {
  std::string json = "{";
  for (auto part : parts) json += std::string(json.size() > 1 ? ", " : "") + std::string(part);
  return json + "}";
}

// Wraps the raw bytes as a base64 PNG data URL, the form in which the client sends a new picture.
// The store decodes it into a new file, as PicturesAreKeptAddedAndDeleted reads back.
std::string pngContent(const std::string& bytes) { return "data:image/png;base64," + support::base64::encode(bytes); }

// Gathers the leakage ids of every project in a result. A project with no leakage list counts as
// empty, and a leakage without an id counts as "". The ids are sorted so that comparisons do not
// depend on the order the store returns rows in.
std::vector<std::string> leakageIdsOf(const mongoModel::GenericQueryResultDTO& row) {
  std::vector<std::string> ids;
  for (const auto& project : row.Projects)
    for (const auto& leakage : project.Leakages.value_or(std::vector<Leakage>{})) ids.push_back(leakage.ID.value_or(""));
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Each test gets the store with nine rows and an image folder of its own that holds a.png and
// b.jpeg.
class LeakageStoreTest : public storetest::StoreTest {
 protected:
  // The configured image path is global, so it is saved here and put back in TearDown. Otherwise
  // later tests would write into a folder that no longer exists.
  void SetUp() override {
    savedImagePath_ = configs::EnvironmentVariables().ImagePath;
    configs::EnvironmentVariables().ImagePath = images_.path();
    // Each file's bytes are its own name, so a.png contains the text "a.png".
    for (const char* name : {"a.png", "b.jpeg"}) testfs::writeBytes(images_ / name, name);
    // The nine rows are four Acme location and place rows, the two measures, the failure, and the
    // leakages l1 and l2 of project p1. CountLeakages later expects exactly these nine.
    insertJson({
        row({kAcme, kHall}),
        row({kAcme, kShed}),
        row({kAcme, kHall, kDoor}),
        row({kAcme, kShed, kGate}),
        row({kSeal}),
        R"({"measure": {"id": "m2", "name": "Tape", "deletedAt": ""}})",
        R"({"failure": {"id": "f1", "name": "Crack", "deletedAt": ""}})",
        row({kAcme, kAudit, kHall, kDoor, kSeal,
             R"("leakage": {"id": "l1", "leakTag": "1", "comment": "old", "commM": "Seal", "deletedAt": "",
                "images": [{"src": "a.png", "checked": true, "originalImage": true}, {"src": "b.jpeg", "checked": false}]})"}),
        row({kAcme, kAudit, kShed, kGate, R"("leakage": {"id": "l2", "leakTag": "2", "deletedAt": ""})"}),
    });
  }
  void TearDown() override { configs::EnvironmentVariables().ImagePath = savedImagePath_; }

  // The stored row of one leakage.
  mongoModel::GenericQuerySingleResultDTO rowOf(const std::string& leakageId) {
    // The test expects exactly one row. When there is none, it returns an empty result instead of
    // reading front() of an empty vector.
    auto rows = rawRows(db_, "leakage.id", leakageId);
    EXPECT_EQ(rows.size(), 1u) << leakageId;
    return rows.empty() ? mongoModel::GenericQuerySingleResultDTO{} : rows.front();
  }

  // By default the edit names l1 and its stored building b1, so a case changes only the fields it
  // sets itself.
  static model::UpdateLeakage edit(std::string id = "l1", std::string buildingId = "b1") {
    model::UpdateLeakage leakage;
    leakage.ID = std::move(id);
    leakage.BuildingID = std::move(buildingId);
    return leakage;
  }

  // Lists the file names in the image folder, sorted, to compare them against expected lists.
  std::vector<std::string> imageFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(images_.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The leakages the trash read lists, over every company (rows that hold no leakage match as
  // well and bring their companies, or none).
  Rows deletedLeakageIds() {
    // A failed read becomes a single entry that carries the message, so the comparison fails and
    // shows why.
    auto trash = db_.DeletedLeakages();
    Rows ids;
    if (!trash) return {"read failed: " + trash.message()};
    for (const auto& company : *trash)
      for (const auto& id : leakageIdsOf(company)) ids.push_back(id);
    return ids;
  }

  testfs::TempFolder images_;

 private:
  std::string savedImagePath_;
};

// ---- Reads ------------------------------------------------------------------------------------

TEST_F(LeakageStoreTest, ReadsGiveTheLeakageWithTheCopiesOfItsRow) {
  auto one = db_.GetLeakage("l1");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Company->ID, "c1");
  EXPECT_EQ(leakageIdsOf(*one), Rows{"l1"});
  const Leakage& leakage = one->Projects[0].Leakages->front();
  EXPECT_EQ(leakage.Location->Name, "Hall");
  EXPECT_EQ(leakage.Place->Name, "Door");
  EXPECT_EQ(leakage.Measure->ID, "m1");
  EXPECT_EQ(leakage.CommM, "Seal");

  auto project = db_.LeakagesOfProject("p1");
  ASSERT_TRUE(project);
  EXPECT_EQ(leakageIdsOf(*project), (Rows{"l1", "l2"}));

  auto count = db_.CountLeakages();
  ASSERT_TRUE(count);
  // The count is of rows, so company, location, measure and failure rows without a leakage count
  // too.
  EXPECT_EQ(*count, 9);  // every row, leakage or not

  // An unknown id is not an error: the read succeeds with no company and no projects.
  auto none = db_.GetLeakage("no-such-leakage");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Company);
  EXPECT_TRUE(none->Projects.empty());
}

// ---- Soft delete, restore, delete -------------------------------------------------------------

TEST_F(LeakageStoreTest, SoftDeleteMarksSeveralWithOneTimeAndRestoreClears) {
  // Both leakages are marked in one call. The check below requires that both carry the same,
  // non-empty deletedAt.
  auto [deleted, status] = db_.ToggleSoftDeleteLeakage({"l1", "l2"}, true);
  ASSERT_TRUE(status);
  EXPECT_EQ(deleted.Success, true);
  const auto first = rowOf("l1").Leakage->DeletedAt, second = rowOf("l2").Leakage->DeletedAt;
  ASSERT_TRUE(first && !first->empty());
  EXPECT_EQ(second, first);

  EXPECT_EQ(deletedLeakageIds(), (Rows{"l1", "l2"}));
  ASSERT_TRUE(db_.RestoreLeakage("l1").second);
  EXPECT_EQ(rowOf("l1").Leakage->DeletedAt, "");
  EXPECT_EQ(deletedLeakageIds(), Rows{"l2"});
}

// Unknown ids in both directions, and an empty id list, must all report success. The snapshot
// taken by stored() must stay equal, so nothing is written.
TEST_F(LeakageStoreTest, SoftDeleteAndRestoreWriteNothingForUnknownIdsOrNone) {
  const Rows before = stored();
  for (const auto& [ids, toDelete] : std::vector<std::pair<Rows, bool>>{
           {{"no-such-leakage"}, true}, {{"no-such-leakage"}, false}, {{}, true}}) {
    auto [result, status] = db_.ToggleSoftDeleteLeakage(ids, toDelete);
    EXPECT_TRUE(status);
    EXPECT_EQ(result.Success, true);
  }
  EXPECT_EQ(stored(), before);
}

// Deleting the row leaves both picture files on disk.
TEST_F(LeakageStoreTest, DeleteRemovesTheRowButKeepsItsPictures) {
  auto [result, status] = db_.DeleteLeakage("l1");
  ASSERT_TRUE(status);
  EXPECT_EQ(result.Success, true);
  EXPECT_TRUE(rawRows(db_, "leakage.id", "l1").empty());
  EXPECT_EQ(imageFiles(), (Rows{"a.png", "b.jpeg"}));
}

// ---- The client's edit --------------------------------------------------------------------------

TEST_F(LeakageStoreTest, EditCopiesEachFieldByItsRule) {
  // Each case sets one input field and names, through a pointer to member, the stored text field
  // it must land in, with the expected text.
  struct Case {
    const char* what;
    std::function<void(model::UpdateLeakage&)> set;
    mongoModel::Text Leakage::*field;
    mongoModel::Text expected;
  };
  using U = model::UpdateLeakage;
  // The cases run in order on the same row, so each one sees the changes of those before it. That
  // is why "empty comment keeps" expects "new", left by the case just before it. Fractional
  // numbers are stored with six decimals (1.5 gives "1.500000"), while costTime and leakTag come
  // out as whole numbers. An empty note leaves the field absent, whereas an empty commRup is
  // stored as "". GasType is never stored.
  const Case cases[] = {
      {"costTime 0", [](U& u) { u.CostTime = 0; }, &Leakage::CostTime, "0"},
      {"distance", [](U& u) { u.Distance = 1.5; }, &Leakage::Distance, "1.500000"},
      {"pressure", [](U& u) { u.Pressure = 6; }, &Leakage::Pressure, "6.000000"},
      {"resLeakage", [](U& u) { u.ResLeakage = 0.125; }, &Leakage::ResLeakage, "0.125000"},
      {"lossCosts", [](U& u) { u.LossCosts = 1234.5; }, &Leakage::LossCosts, "1234.500000"},
      {"leakTag", [](U& u) { u.LeakTag = 42; }, &Leakage::LeakTag, "42"},
      {"comment", [](U& u) { u.Comment = "new"; }, &Leakage::Comment, "new"},
      {"empty comment keeps", [](U& u) { u.Comment = ""; }, &Leakage::Comment, "new"},
      {"empty note keeps", [](U& u) { u.Note = ""; }, &Leakage::Note, std::nullopt},
      {"empty commRup stored", [](U& u) { u.CommRup = ""; }, &Leakage::CommRup, ""},
      {"costBase", [](U& u) { u.CostBase = "0,19"; }, &Leakage::CostBase, "0,19"},
      {"date", [](U& u) { u.Date = "2024-05-01"; }, &Leakage::Date, "2024-05-01"},
      {"unitD", [](U& u) { u.UnitD = "M"; }, &Leakage::UnitD, "M"},
      {"unitP", [](U& u) { u.UnitP = model::UnitBar; }, &Leakage::UnitP, "BAR"},
      {"unitV", [](U& u) { u.UnitV = model::UnitCfm; }, &Leakage::UnitV, "CFM"},
      {"resUnitL", [](U& u) { u.ResUnitL = model::UnitLtrMin; }, &Leakage::ResUnitL, "LTR_MIN"},
      {"priority", [](U& u) { u.Priority = model::PriorityHigh; }, &Leakage::Priority, "HIGH"},
      {"resolvedAt", [](U& u) { u.ResolvedAt = "2024-06-01"; }, &Leakage::SolvedAt, "2024-06-01"},
      {"resolvedBy", [](U& u) { u.ResolvedBy = "Ada"; }, &Leakage::SolvedBy, "Ada"},
      {"status", [](U& u) { u.Status = "actions.completed"; }, &Leakage::Status, "actions.completed"},
      {"resolvableUnderPressure", [](U& u) { u.ResolvableUnderPressure = "actions.yes"; },
       &Leakage::ResolvableUnderPressure, "actions.yes"},
      {"not stored: gasType", [](U& u) { u.GasType = "N2"; }, &Leakage::GasType, std::nullopt},
  };
  // Each case starts from a fresh edit(), so only that case's field is sent.
  for (const Case& c : cases) {
    model::UpdateLeakage input = edit();
    c.set(input);
    auto result = db_.UpdateLeakage(input);
    ASSERT_TRUE(result) << c.what << ": " << result.message();
    EXPECT_EQ(result->ID, "l1");
    const Leakage stored = *rowOf("l1").Leakage;
    EXPECT_EQ(stored.*c.field, c.expected) << c.what;
  }
}

// The leakage moves to building b2 and place pl2. The measure and failure ids are looked up so
// that their names fill CommM and CommF: m2 gives "Tape" and f1 gives "Crack".
TEST_F(LeakageStoreTest, EditMovesToThePlaceAndBuildingAndChoosesDescriptions) {
  model::UpdateLeakage input = edit("l1", "b2");
  input.PlaceID = "pl2";
  input.CommM = "m2";
  input.CommF = "f1";
  ASSERT_TRUE(db_.UpdateLeakage(input));
  const auto stored = rowOf("l1");
  EXPECT_EQ(stored.Location->ID, "b2");
  EXPECT_EQ(stored.Location->Name, "Shed");
  // The stored copies are trimmed: the location without its places, the leakage without location
  // copies, and the project without its leakage list.
  EXPECT_FALSE(stored.Location->Places);
  EXPECT_EQ(stored.Place->ID, "pl2");
  EXPECT_EQ(stored.Measure->ID, "m2");
  EXPECT_EQ(stored.Failure->Name, "Crack");
  EXPECT_EQ(stored.Leakage->CommM, "Tape");
  EXPECT_EQ(stored.Leakage->CommF, "Crack");
  EXPECT_FALSE(stored.Leakage->Location);  // the pipeline adds the leakage's own copies
  EXPECT_FALSE(stored.Project->Leakages);
  EXPECT_EQ(stored.Company->Name, "Acme");
  // After the move, the project still lists both of its leakages.
  auto listed = db_.LeakagesOfProject("p1");
  ASSERT_TRUE(listed);
  EXPECT_EQ(leakageIdsOf(*listed), (Rows{"l1", "l2"}));
}

TEST_F(LeakageStoreTest, EditRefusesWhatItCannotFindAndWritesNothing) {
  struct Case {
    const char* what;
    model::UpdateLeakage input;
    std::string error;
  };
  auto with = [](std::function<void(model::UpdateLeakage&)> set) {
    model::UpdateLeakage input = edit();
    set(input);
    return input;
  };
  // The messages are compared exactly. "f1" is the failure's id, not a measure's, so the measure
  // lookup refuses it. Picture ids holding a path are refused, both in the new list and in the
  // deleted list.
  const Case cases[] = {
      {"no id", with([](auto& u) { u.ID.reset(); }), "no leakage id given, skipping"},
      {"empty id", with([](auto& u) { u.ID = ""; }), "no leakage id given, skipping"},
      {"unknown leakage", edit("no-such-leakage"), "leakage \"no-such-leakage\" not found"},
      {"unknown building", edit("l1", "no-such-building"), "building \"no-such-building\" not found"},
      {"unknown place", with([](auto& u) { u.PlaceID = "no-such-place"; }), "place \"no-such-place\" not found"},
      {"empty place id", with([](auto& u) { u.PlaceID = ""; }), "place \"\" not found"},
      {"unknown measure", with([](auto& u) { u.CommM = "f1"; }), "measure \"f1\" not found"},
      {"picture id with a path", with([](auto& u) { u.Images = Pictures{{"../a.png", std::nullopt, true}}; }),
       "invalid picture id \"../a.png\""},
      {"deleted picture with a path", with([](auto& u) { u.DeletedImages = Names{"/etc/passwd"}; }),
       "invalid picture id \"/etc/passwd\""},
  };
  // Every case also changes the comment and adds a new picture. The unchanged snapshot and file
  // list therefore show that a refused edit neither writes the row nor saves the picture.
  const Rows before = stored();
  for (const Case& c : cases) {
    model::UpdateLeakage input = c.input;
    input.Comment = "changed";
    // Makes sure the list exists, keeping any pictures the case gave, before the new picture is
    // appended.
    input.Images = input.Images.value_or(Pictures{});
    input.Images->push_back({std::nullopt, pngContent("new"), true});
    auto result = db_.UpdateLeakage(input);
    EXPECT_FALSE(result) << c.what;
    EXPECT_EQ(result.message(), c.error) << c.what;
  }
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(imageFiles(), (Rows{"a.png", "b.jpeg"}));
}

TEST_F(LeakageStoreTest, PicturesAreKeptAddedAndDeleted) {
  model::UpdateLeakage input = edit();
  // a.png is kept but unchecked, a new picture is added and b.jpeg is deleted. The std::nullopt
  // entry among the deleted names does not make the edit fail.
  input.Images = Pictures{{"a.png", std::nullopt, false}, {std::nullopt, pngContent("picture bytes"), true}};
  input.DeletedImages = Names{"b.jpeg", std::nullopt};
  ASSERT_TRUE(db_.UpdateLeakage(input));

  const auto images = *rowOf("l1").Leakage->Images;
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].Src, "a.png");
  EXPECT_EQ(images[0].Checked, false);
  EXPECT_FALSE(images[0].OriginalImage);  // the client's list replaces the stored one whole
  ASSERT_TRUE(images[1].Src);
  // The stored name of the new picture is expected to be 40 characters long, written as 36 plus 4.
  EXPECT_EQ(images[1].Src->size(), 36u + 4u);
  EXPECT_EQ(images[1].Checked, true);
  // The new file holds the decoded bytes, not the data URL.
  EXPECT_EQ(testfs::readBytes(images_ / *images[1].Src), "picture bytes");
  Rows expectedFiles{"a.png", *images[1].Src};
  std::sort(expectedFiles.begin(), expectedFiles.end());
  EXPECT_EQ(imageFiles(), expectedFiles);
}

TEST_F(LeakageStoreTest, DeletingWithoutANewListDropsThePictureFromTheStoredOne) {
  model::UpdateLeakage input = edit();
  // Here DeletedImages removes a.png both from the stored list and from the folder, and b.jpeg is
  // left alone.
  input.Images.emplace();  // an empty list keeps the stored pictures...
  input.DeletedImages = Names{"a.png"};
  ASSERT_TRUE(db_.UpdateLeakage(input));
  const auto images = *rowOf("l1").Leakage->Images;  // ...but none that is deleted
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].Src, "b.jpeg");
  EXPECT_EQ(imageFiles(), Rows{"b.jpeg"});
}

// New pictures are saved first, the row written next, and deleted pictures removed last: a
// failure on the way leaves the row, the old pictures and no new file behind.
TEST_F(LeakageStoreTest, AFailedPictureSaveChangesNothing) {
  // The first picture is valid but the second is not a data URL, so saving stops with "image type
  // not found". The good picture saved before it must not be left in the folder, a.png must not be
  // deleted, and the row must keep its old comment.
  const Rows before = stored();
  model::UpdateLeakage input = edit();
  input.Comment = "changed";
  input.Images = Pictures{{std::nullopt, pngContent("good"), true}, {std::nullopt, "no picture at all", true}};
  input.DeletedImages = Names{"a.png"};
  LogCapture log;
  auto result = db_.UpdateLeakage(input);
  EXPECT_FALSE(result);
  EXPECT_EQ(result.message(), "image type not found");
  EXPECT_TRUE(log.contains("image could not be saved: no picture at all")) << log.text();
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(imageFiles(), (Rows{"a.png", "b.jpeg"}));
}

// An import stores the descriptions a leakage lacks as empty embedded documents.
TEST_F(LeakageStoreTest, ALeakageStoredByTheImportCanBeEditedAgainAndAgain) {
  // The second edit moves the leakage and picks measure m1, whose name "Seal" fills CommM. It
  // leaves the comment unset, so the comment from the first edit stays. The row's measure, failure
  // and replacement are stored as empty documents, and the leakage has only an id.
  insertJson({row({kAcme, kAudit, kHall, kDoor, R"("measure": {}, "failure": {}, "replacement": {})",
                   R"("leakage": {"id": "l3", "deletedAt": ""})"})});
  model::UpdateLeakage first = edit("l3");
  first.Comment = "first";
  ASSERT_TRUE(db_.UpdateLeakage(first)) << "first edit";
  model::UpdateLeakage second = edit("l3", "b2");
  second.CommM = "m1";
  second.PlaceID = "pl2";
  auto again = db_.UpdateLeakage(second);
  ASSERT_TRUE(again) << again.message();
  const auto stored = rowOf("l3");
  EXPECT_EQ(stored.Leakage->Comment, "first");
  EXPECT_EQ(stored.Leakage->CommM, "Seal");
  EXPECT_EQ(stored.Measure->ID, "m1");
  EXPECT_EQ(stored.Location->ID, "b2");
  EXPECT_EQ(stored.Place->ID, "pl2");
}

}  // namespace
