// The archive imports of format versions 2 and 1 against the development server: what they
// store, and that a failed import leaves rows, profile and pictures as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "import_fixture.h"
#include "service/db/importV1_format.h"
#include "service/db/import_builders.h"
#include "support/log_capture.h"

namespace {

namespace mm = mongoModel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using storetest::kStoredPictures;
using storetest::v2File;

// A 1x1 GIF picture as a data URI.
constexpr const char* kGifDataUri = "data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==";

// An export file with every table: a company with contact and address, a soft-deleted company
// no leakage refers to, a building used and one unused, a project with a live and a deleted
// leakage (one picture name that is not a plain file name), descriptions used and unused, a
// user profile and two device records, one of them incomplete.
std::string everyTable() {
  // Besides the ten standard tables this file has updateinfo.db; of its two device records only
  // the first has a minor version.
  return storetest::v2File({
      {"building.db", R"({"name":"Hall","company":"Acme","LocationId":null,"_id":"bs1","id":"file-b1"})"
                      "\n"
                      R"({"name":"Shed","company":"Acme","LocationId":null,"_id":"bs2","id":"file-b2"})"},
      {"company.db", R"({"name":"Acme","imageName":"logo.png","contactId":"ct1","addressId":"ad1","_id":"c1"})"
                     "\n"
                     R"({"name":"Idle","contactId":null,"addressId":null,"_deleted_at":{"$$date":1700000000},"_id":"c2"})"},
      {"address.db", R"({"street":"Main","number":"1","zip":"12345","city":"Town","_id":"ad1"})"},
      {"contact.db", R"({"prename":"Erika","surname":"Muster","phone":"123","email":"e@example.com","role":"boss","_id":"ct1"})"},
      {"project.db", R"({"name":"Audit","description":"yearly","Co2Amount":0.50,"company":"Acme","_id":"p1","canEdit":true,"elPr":0.25})"},
      {"leakage.db",
       R"({"buildingId":"file-b1","place":"North","leakTag":"1","resLeakage":12.40,"commM":" Seal","commR":"Hose","projectId":"p1",)"
       R"("images":[{"src":"one.png","checked":true,"originalImage":false,"LoadedFromFilename":""})"
       "\n"
       R"({"src":"../evil.png","checked":false,"originalImage":false,"LoadedFromFilename":""}],"_id":"l1","can_edit":true})"
       "\n"
       R"({"buildingId":"file-b1","place":"North","leakTag":"2","commM":"seal","projectId":"p1","images":null,)"
       R"("_deleted_at":{"$$date":1700000000},"_id":"l2"})"},
      {"measure.db", R"({"text":"Seal","_id":"m1"})" "\n" R"({"text":"Unused measure","_id":"m2"})"},
      {"replacement.db", R"({"text":"hose ","_id":"r1"})"},
      {"failure.db", ""},
      {"user.db", R"({"prename":"Ada","email":"ada@example.com"})"},
      {"updateinfo.db", R"({"sn":"1234","major":2,"minor":5})" "\n" R"({"sn":"99","major":1})"},
  });
}

// Every test starts from the stored data of the fixture: rows, a profile whose prename is
// "Before", and the pictures of kStoredPictures.
class ImportDbTest : public storetest::ImportStoreTest {
 protected:
  void SetUp() override { storeOldData(); }
};

TEST_F(ImportDbTest, DatabaseImportReplacesRowsProfileAndPictures) {
  // This row was stored directly; a database import replaces all rows, so it is not among the six
  // below.
  insertJson({R"({"_id": "stored by hand", "company": {"id": "hand-c", "name": "Hand", "deletedAt": ""}})"});
  const storetest::Pictures archived = {{"one.png", "new one"}, {"logo.png", "logo"}};
  testlog::LogCapture log;
  // The two flags are the project-import and database-import switches, as the first expected log
  // line shows them.
  ASSERT_EQ(db_.ZipDatabaseImport(archive(everyTable(), archived), false, true), db::imports::Outcome::Complete);

  // Device rows, leakage rows, building, company and description rows, in this order.
  const auto stored = rows();
  // One device row (the record without minor is not stored), two leakages, the unused building,
  // the unused company and the unused measure.
  ASSERT_EQ(stored.size(), 6u);
  EXPECT_EQ(stored[0].Leakage->Sn, 1234);
  EXPECT_EQ(stored[0].Leakage->Sw, 2.5);
  EXPECT_FALSE(stored[0].Company);

  const mm::LeakageDocument& live = stored[1];
  const mm::LeakageDocument& deleted = stored[2];
  ASSERT_TRUE(live.Company && live.Project && live.Location && live.Place && live.Measure);
  EXPECT_EQ(live.Company->Name, "Acme");
  EXPECT_EQ(live.Company->Logo, "logo.png");
  EXPECT_EQ(live.Company->Contact->Email, "e@example.com");
  // The contact's role "boss" from the file is not carried into the stored contact.
  EXPECT_EQ(live.Company->Contact->Role, std::nullopt);
  EXPECT_EQ(live.Company->Address->City, "Town");
  EXPECT_EQ(live.Company->DeletedAt, "");
  EXPECT_EQ(live.Project->Name, "Audit");
  // The file's number 0.50 is stored as the text "0.50".
  EXPECT_EQ(live.Project->Co2Amount, "0.50");
  EXPECT_EQ(live.Project->ElPr, 0.25);
  EXPECT_EQ(live.Location->Name, "Hall");
  // A building that leakages use gets a new id; the unused Shed below keeps "file-b2".
  EXPECT_NE(live.Location->ID, "file-b1");
  EXPECT_EQ(live.Leakage->ResLeakage, "12.40");
  // The leading blank of " Seal" is trimmed.
  EXPECT_EQ(live.Leakage->CommM, "Seal");
  // The replacement row "hose " matches the leakage's "Hose" ignoring case and blanks, so it is
  // not stored again as an unused description.
  EXPECT_EQ(live.Replacement->Name, "Hose");
  ASSERT_TRUE(live.Leakage->Images);
  ASSERT_EQ(live.Leakage->Images->size(), 1u);  // "../evil.png" is dropped
  EXPECT_EQ((*live.Leakage->Images)[0].Src, "one.png");
  EXPECT_EQ(live.Leakage->DeletedAt, "");
  // One id per place name, per building and per measure text ignoring case and blanks.
  EXPECT_EQ(deleted.Company->ID, live.Company->ID);
  EXPECT_EQ(deleted.Location->ID, live.Location->ID);
  EXPECT_EQ(deleted.Place->ID, live.Place->ID);
  EXPECT_EQ(deleted.Measure->ID, live.Measure->ID);
  // The ids match, but each leakage keeps its own spelling of the measure.
  EXPECT_EQ(deleted.Measure->Name, "seal");
  EXPECT_THAT(deleted.Leakage->DeletedAt.value_or(""), Not(IsEmpty()));
  EXPECT_FALSE(deleted.Leakage->Images);
  // failure.db is empty, so a failure has no id.
  EXPECT_FALSE(deleted.Failure->ID);

  // The unused building keeps its id and its company; the unused company stays soft-deleted.
  EXPECT_EQ(stored[3].Location->ID, "file-b2");
  EXPECT_EQ(stored[3].Company->ID, live.Company->ID);
  EXPECT_EQ(stored[4].Company->Name, "Idle");
  EXPECT_THAT(stored[4].Company->DeletedAt.value_or(""), Not(IsEmpty()));
  // "hose " is the replacement the leakage uses, "Unused measure" the one description unused.
  EXPECT_EQ(stored[5].Measure->Name, "Unused measure");

  // The profile of user.db replaces the stored one; members the file lacks stay unset.
  ASSERT_EQ(profiles().size(), 1u);
  EXPECT_EQ(profiles()[0].Prename, "Ada");
  EXPECT_EQ(profiles()[0].Surname, std::nullopt);
  // The archive's pictures replace the old ones; what no row refers to any more is gone, once
  // the new rows are in: the removal of the image folder's other files comes after the copy.
  EXPECT_EQ(images(), archived);
  const std::string text = log.text();
  std::size_t at = 0;
  for (const char* line : {"start DatabaseImportFileTask, isProjectImport: false, isDatabaseImport: true",
                           "end DatabaseImportFileTask, took: ", "DatabaseImportFileTask: isDatabaseImport RemoveGlob start",
                           "DatabaseImportFileTask: isDatabaseImport RemoveGlob end"}) {
    // Each search starts where the previous line was found, so the four lines must appear in this
    // order.
    at = text.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << text;
  }
}

TEST_F(ImportDbTest, FailedImportsChangeNothing) {
  const storetest::Pictures archived = {{"one.png", "new one"}, {"new.png", "new"}};
  std::string truncated = testfs::readBytes(archive(everyTable(), archived, "whole.zip"));
  // Cutting the last 30 bytes damages the end of the zip archive, so it can no longer be opened.
  truncated.resize(truncated.size() - 30);
  testfs::writeBytes(work / "truncated.zip", truncated);
  // The tables hold no rows but a profile; its "Lost" must not replace the stored "Before".
  const std::string emptyTables = v2File({{"company.db", ""}, {"leakage.db", ""}, {"user.db", R"({"prename":"Lost"})"}});

  struct Case {
    const char* what;
    std::string archive;
    bool projectImport = false;
  };
  const Case cases[] = {
      {"truncated archive", work / "truncated.zip"},
      {"no archive", work / "missing.zip"},
      {"entry outside the folder", [&] {
         // An entry named "../x" would be unpacked outside the import folder.
         testzip::writeZip(work / "escape.zip", {{"database/database.json", everyTable(), std::nullopt}, {"../x", "x", std::nullopt}});
         return work / "escape.zip";
       }()},
      {"no database.json", archive(std::nullopt, archived, "no-file.zip")},
      {"file that does not decode", archive(R"({"entries":[{"filename":5}]})", archived, "undecodable.zip")},
      {"file cut off", archive(everyTable().substr(0, 200), archived, "cut.zip")},
      {"no entries", archive(R"({"entries":[],"appVersion":"2"})", archived, "no-entries.zip")},
      {"no rows", archive(emptyTables, archived, "no-rows.zip")},
      {"version 1 without companies", archive(R"({"companies":[]})", archived, "v1-empty.zip")},
      {"version 1 of a wrong kind", archive(R"({"companies":[{"company":5}]})", archived, "v1-kind.zip")},
      {"version 1 cut off", archive(R"({"companies":[{"company":"A"})", archived, "v1-cut.zip")},
      {"project import without company", archive(v2File({{"leakage.db", R"({"_id":"l"})"}}), archived, "project.zip"), true},
  };
  const auto rowsBefore = stored();
  const auto picturesBefore = images();
  for (const Case& c : cases) {
    // Every case must report Unchanged and leave rows, pictures and the one profile as the fixture
    // stored them.
    EXPECT_EQ(db_.ZipDatabaseImport(c.archive, c.projectImport, true), db::imports::Outcome::Unchanged) << c.what;
    EXPECT_EQ(stored(), rowsBefore) << c.what;
    EXPECT_EQ(images(), picturesBefore) << c.what;
    ASSERT_EQ(profiles().size(), 1u) << c.what;
    EXPECT_EQ(profiles()[0].Prename, "Before") << c.what;
  }
  // Nothing of an import is left in the temporary folder.
  EXPECT_TRUE(std::filesystem::is_empty(folders.temp.path()));
}

TEST_F(ImportDbTest, ProjectImportJoinsTheLiveCompanyOfTheNameAndKeepsWhatIsStored) {
  // A live company "Acme" and building "Hall" are stored, so the imported rows must use their ids.
  insertJson({R"({"company": {"id": "acme-id", "name": "Acme", "deletedAt": ""}, "location": {"id": "hall-id", "name": "Hall", "deletedAt": ""}})"});
  ASSERT_EQ(db_.ZipDatabaseImport(archive(everyTable(), {{"logo.png", "logo"}}), true, true), db::imports::Outcome::Complete);

  const auto leakageRows = rowsWith(&mm::LeakageDocument::Project);
  // rowsWith keeps only rows with a project, and the stored leakage row comes first.
  ASSERT_EQ(leakageRows.size(), 3u);  // the stored one and the two imported
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(leakageRows[i].Company->ID, "acme-id");
    EXPECT_EQ(leakageRows[i].Company->Logo, "logo.png");
    EXPECT_EQ(leakageRows[i].Location->ID, "hall-id");
  }
  EXPECT_EQ(leakageRows[0].Leakage->ID, "old-l");
  // A project import also replaces the profile.
  EXPECT_EQ(profiles()[0].Prename, "Ada");
  // Every picture stays; the archive's join them.
  auto expected = kStoredPictures;
  expected["logo.png"] = "logo";
  EXPECT_EQ(images(), expected);
}

// A version-1 file: two leakages of one project, one of them with an embedded picture.
std::string v1File(const std::string& extraLeakage = "") {
  // extraLeakage is added at the end of the leckages array, so the tests below can add a third
  // leakage with its own fields.
  return std::string(R"({
    "companies": [{"company": "Old Co", "addressId": "a1", "contactId": "c1", "_id": "co1", "_logo": "logo.png"}],
    "addresses": [{"street": "Lane", "_id": "a1"}],
    "contacts": [{"email": "x@example.com", "role": "boss", "_id": "c1"}],
    "buildings": [{"name": "B", "_companyId": "co1", "_id": "bu1"}],
    "projects": [{"name": "P", "_id": "p1", "_companyId": "co1", "cost": "energy_cost", "electricityCost": 0.3}],
    "leckages": [
      {"_id": "l1", "_companyId": "co1", "_projectId": "p1", "_buildingId": "bu1", "place": "Pl",
       "date": "24.12.2019", "time": "13:45", "unitV": "cfm", "unitP": "bar", "priority": "mid", "status": "DONE",
       "commRup": "0001", "commM": " Seal ", "lossCosts": 12.5, "sw": "1.4", "sn": "1.000", "costBase": "0.2",
       "_images": [{"src": ")") + kGifDataUri + R"(", "checked": true}, {"src": "file.png", "_originalImage": true},
                   {"src": "/etc/passwd"}]},
      {"_id": "l2", "_companyId": "co1", "_projectId": "p1", "date": "1.2.2020", "time": "08:00", "unitV": "cfm",
       "resCost": "3", "costBase": "0.3"},
      {"_id": "orphan", "_companyId": "nobody", "_projectId": "p1"})" +
         extraLeakage + R"(
    ],
    "user": {"company": "ignored"}
  })";
}

TEST_F(ImportDbTest, VersionOneAddsRowsWithTranslatedUnitsDatesAndPictures) {
  ASSERT_EQ(db_.ZipDatabaseImport(archive(v1File(), {{"file.png", "file"}}), false, true), db::imports::Outcome::Complete);
  const auto imported = rowsWith(&mm::LeakageDocument::Place);
  ASSERT_EQ(imported.size(), 2u);
  // A version-1 import adds to the stored rows instead of replacing them.
  ASSERT_EQ(rows().size(), 3u);  // the stored row stays

  const mm::LeakageDocument& first = imported[0];
  EXPECT_EQ(first.Company->Name, "Old Co");
  EXPECT_EQ(first.Company->Contact->Email, "x@example.com");
  EXPECT_EQ(first.Company->Address->Street, "Lane");
  EXPECT_EQ(first.Location->Name, "B");
  // Both leakages give unit "cfm", and it is stored upper-cased.
  EXPECT_EQ(first.Project->UnitV, "CFM");  // the one unit its leakages agree on
  EXPECT_EQ(first.Project->Co2Amount, "1.161835");
  EXPECT_EQ(first.Project->Co2Unit, "LBS_KWH");
  EXPECT_EQ(first.Project->EnergyUnit, "KWH_CF");
  EXPECT_EQ(first.Project->EnergyCost, "0.3");
  EXPECT_EQ(first.Project->Cmod, "0x01");
  // The cost bases 0.2 and 0.3 differ, so the project gets none.
  EXPECT_EQ(first.Project->CostBase, std::nullopt);  // its leakages do not agree
  // A day.month.year date and an hour:minute time become year-month-dayThh:mm.000Z, with each part
  // copied without padding, as the second leakage shows.
  EXPECT_EQ(first.Leakage->Date, "2019-12-24T13:45.000Z");
  EXPECT_EQ(imported[1].Leakage->Date, "2020-2-1T08:00.000Z");
  EXPECT_EQ(first.Leakage->UnitP, "BAR");
  EXPECT_EQ(first.Leakage->Priority, "MEDIUM");
  EXPECT_EQ(first.Leakage->Status, "actions.completed");
  // A commRup of "0001" gives actions.yes; the second leakage has none and gets actions.no.
  EXPECT_EQ(first.Leakage->ResolvableUnderPressure, "actions.yes");
  EXPECT_EQ(imported[1].Leakage->ResolvableUnderPressure, "actions.no");
  EXPECT_EQ(first.Leakage->CommM, "Seal");
  EXPECT_EQ(first.Leakage->LossCosts, "12.5");
  // Without lossCosts, the second leakage's resCost is used.
  EXPECT_EQ(imported[1].Leakage->LossCosts, "3");
  // "1.000" is read as 1000 while "1.4" is read as 1.4.
  EXPECT_EQ(first.Leakage->Sn, 1000);
  EXPECT_EQ(first.Leakage->Sw, 1.4);
  ASSERT_TRUE(first.Leakage->Images);
  ASSERT_EQ(first.Leakage->Images->size(), 2u);
  const std::string gif = (*first.Leakage->Images)[0].Src.value_or("");
  // The embedded picture is stored as a file of its own whose name ends in .gif.
  EXPECT_THAT(gif, ::testing::EndsWith(".gif"));
  EXPECT_EQ((*first.Leakage->Images)[1].Src, "file.png");
  EXPECT_EQ((*first.Leakage->Images)[1].OriginalImage, true);
  EXPECT_EQ(images().count(gif), 1u);
  EXPECT_EQ(images().at("file.png"), "file");
  // A version-1 import keeps stored pictures that no row refers to.
  EXPECT_EQ(images().at("unused.png"), "old unused");
}

TEST_F(ImportDbTest, VersionOneWithAnUnreadableDateStoresNothing) {
  const auto rowsBefore = stored();
  const auto picturesBefore = images();
  // A date without a time, and a date without a year, each make the whole import fail.
  for (const char* leakage : {R"(, {"_id": "l3", "_companyId": "co1", "_projectId": "p1", "date": "24.12.2019"})",
                              R"(, {"_id": "l3", "_companyId": "co1", "_projectId": "p1", "date": "24.12", "time": "8:00"})"}) {
    EXPECT_EQ(db_.ZipDatabaseImport(archive(v1File(leakage), {{"file.png", "file"}}), false, true), db::imports::Outcome::Unchanged) << leakage;
    EXPECT_EQ(stored(), rowsBefore) << leakage;
    EXPECT_EQ(images(), picturesBefore) << leakage;  // the embedded picture saved first is gone again
  }
}

TEST_F(ImportDbTest, AFileTheMachineCannotHoldIsRefusedAndChangesNothing) {
  // As if every byte the machine has free were needed elsewhere.
  db::imports::SetMemoryFloor(std::numeric_limits<std::uint64_t>::max());
  testlog::LogCapture log;
  const auto rowsBefore = stored();
  const auto picturesBefore = images();
  for (const std::string& file : {everyTable(), v1File()}) {
    EXPECT_EQ(db_.ZipDatabaseImport(archive(file, {{"new.png", "new"}}), false, true), db::imports::Outcome::Unchanged) << file.substr(0, 20);
    EXPECT_EQ(stored(), rowsBefore);
    EXPECT_EQ(images(), picturesBefore);
  }
  // Reset before the log checks, so the floor does not leak into later tests; the EXPECTs above do
  // not stop the test early.
  db::imports::SetMemoryFloor(std::nullopt);
  const std::string text = log.text();
  std::size_t refusals = 0;
  // Searching again from at + 1 counts every occurrence: one refusal per file.
  for (auto at = text.find(db::imports::kNoMemoryLeft); at != std::string::npos; at = text.find(db::imports::kNoMemoryLeft, at + 1))
    ++refusals;
  EXPECT_EQ(refusals, 2u);
}

TEST(ConvertUnit, VersionOneTextsAndTheirMisencodedForms) {
  testlog::LogCapture log;
  // Each pair is an input text and its expected result; the byte sequences are wrongly encoded
  // forms that must map like their proper forms, and an unknown text gives an empty result.
  const std::pair<const char*, const char*> cases[] = {
      {"$", "USD"},      {"USD", "$"},   {"€", "EURO"},       {"\xC3\xA2\xC2\x82\xC2\xAC", "EURO"},
      {"Nm³", "NM3"},    {"Nm\xC3\x82\xC2\xB3", "NM3"},       {"SCF", "CF"},  {"kWh/m^3", "KWH_M3"},
      {"IN_PROCESS", "actions.inProgress"}, {"Bar", ""},       {"", ""},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(db::imports::convertUnit(text), value) << text;
  // The unknown "Bar" has to be logged with its text.
  EXPECT_TRUE(log.contains("Unknown unit: Bar"));
}

}  // namespace
