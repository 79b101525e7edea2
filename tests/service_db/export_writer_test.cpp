/*
 * Tests the writer that turns query rows, user profiles and leakage descriptions into the export
 * file: a JSON envelope whose entries each hold one table as JSON records, one per line. The
 * byte-for-byte test gives the writer a seeded short-id source and draws the same ids in advance,
 * so the expected text can name each generated id by its draw index. The other tests read the
 * written file back through support::json::decode and transformNeDbContentsToJsonArray, and check
 * several cases: no input, bytes that are not UTF-8, legacy value types, fresh ids per file, and
 * the real-number formatter.
 */
#include "service/db/export_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "service/db/export_format.h"
#include "support/json.h"
#include "utils/utls.h"

namespace {

namespace mm = mongoModel;
using ::testing::ElementsAre;

// Short ids from a seeded source, and the same ids drawn in advance for the expected text.
class SeededIds {
 public:
  // Draws sixteen ids and then reseeds, so the source handed to the writer yields the same
  // sequence from its start; drawn_[i] is then the id of the writer's i-th draw.
  SeededIds() : engine_(20240506) {
    for (int i = 0; i < 16; ++i) drawn_.push_back(next());
    // Without the reseed the writer's ids would continue after the sixteenth draw and match none
    // of drawn_.
    engine_.seed(20240506);
  }
  db::ShortIdSource source() {
    // The lambda captures this, so the SeededIds must outlive every use of the source; each call
    // advances the one engine that both share.
    return [this] { return next(); };
  }
  // at() throws std::out_of_range for an index past the sixteen drawn ids instead of reading
  // beyond them.
  const std::string& operator[](int i) const { return drawn_.at(i); }

 private:
  std::string next() {
    // The distribution's bounds are inclusive, hence size() - 1 as the last index into the
    // charset.
    std::uniform_int_distribution<std::size_t> pick(0, utils::neDbIdCharset.size() - 1);
    std::string id;
    // Each id has utils::neDbIdLength characters; the id test at the end of this file expects 12.
    for (int i = 0; i < utils::neDbIdLength; ++i) id += utils::neDbIdCharset[pick(engine_)];
    return id;
  }
  std::mt19937 engine_;
  std::vector<std::string> drawn_;
};

// The envelope as the export file holds it: each table's contents as a JSON string.
std::string envelope(const std::vector<std::pair<std::string, std::string>>& tables) {
  // Escapes only newline, quote and backslash, which are all the fixture tables need; e.g. the two
  // lines {"a":"b"} and {"c":1} become "{\"a\":\"b\"}\n{\"c\":1}".
  const auto quoted = [](const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  std::string out = R"({"entries":[)";
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // A comma goes before every entry but the first, so an empty table list gives "entries":[].
    if (i) out += ',';
    out += R"({"filename":")" + tables[i].first + R"(","contents":)" + quoted(tables[i].second) + "}";
  }
  return out + R"(],"appVersion":"2"})";
}

// Fills the Location aggregate in member order: id, name, deletion time, places.
mm::Location building(const char* id, const char* name, const char* deletedAt, std::vector<mm::Place> places) {
  return mm::Location{id, name, deletedAt, places};
}

// Every table, every optional member once present and once absent.
std::vector<mm::GenericQueryResultDTO> fixtureRows() {
  // The company is live (empty deletion text) and has a full contact and address, so its contact,
  // address and company each take one drawn id.
  mm::GenericQueryResultDTO acme;
  acme.Company = mm::Company{"c1", "Acme", "logo.png", mm::Contact{"ada@example.com", "+1", "Ada", "Lovelace", "CUSTOMER"},
                             mm::Address{"Main St", "1", "12345", "Town"}, ""};
  const mm::Location hall = building("b1", "Hall", "", {mm::Place{"p1", "North", ""}});
  // Building b1 comes in two rows with different places but is written once; the deleted Depot is
  // written before Hall, as the buildings are ordered by name.
  acme.Locations = {hall, building("b1", "Hall", "", {mm::Place{"p2", "South", ""}}),
                    building("b2", "Depot", "2024-01-02T03:04:05+01:00", {})};

  mm::Project audit;
  audit.ID = "pr1";
  audit.Name = "Audit 2024";
  audit.Description = "Yearly";
  audit.Co2Unit = "KG_KWH";
  // The decimal comma is copied into the file as written, since text members go out unchanged.
  audit.Co2Amount = "0,42";
  audit.CostBase = "0.21";
  audit.CostTime = "8760";
  audit.CostUnit = "EURO";
  audit.UnitV = "NM3";
  audit.EnergyAmount = "120.5";
  audit.EnergyUnit = "KWH_M3";
  audit.EnergyCost = "0.15";
  audit.ElPr = 0.25;
  audit.SpPw = 1e-7;
  audit.SpPwID = "sp-1";
  audit.USpPw = 1500000;
  audit.SigE3 = "sig";
  audit.Cmod = "mod";
  audit.DeletedAt = "";

  mm::Leakage full;
  full.ID = "l1";
  full.Place = mm::Place{"p1", "North", ""};
  full.Location = hall;
  full.LeakTag = "7";
  full.Level = "2";
  full.Pressure = "6,5";
  full.UnitP = "BAR";
  full.Distance = "3";
  full.UnitD = "M";
  full.CostBase = "0.21";
  full.CostUnit = "EURO";
  full.Date = "2024-05-06";
  full.Time = "07:08";
  full.CostTime = "8760";
  full.ResLeakage = "12.50";
  full.ResUnitL = "LTR_MIN";
  full.LossCosts = "99";
  full.Actions = "actions.inProgress";
  full.Status = "actions.completed";
  full.Priority = "HIGH";
  // The writer puts a line break where "},{" occurs, even inside this text and between image
  // objects, and the import's transform joins the lines back; the decode test below checks the
  // comment returns whole.
  full.Comment = "a},{b";
  full.SolvedAt = "2024-05-07";
  full.SolvedBy = "Bob";
  full.UnitV = "NM3";
  full.CommR = "Hose";
  full.CommM = "Seal";
  full.CommF = "Worn";
  full.CommRup = "rup";
  // An absent picture flag is written as false, and LoadedFromFilename as an empty text.
  full.Images = std::vector<mm::Image>{{"i1.png", true, std::nullopt}, {"i2.jpg", std::nullopt, true}};
  full.Note = "n";
  full.DeletedAt = "2024-05-06T07:08:09Z";
  // Sn does not appear anywhere in the expected leakage line.
  full.Sn = 1234;  // device values are not part of the file
  // A leakage with only an id still gets a line: buildingId and images as null, the project's id,
  // its own drawn id and can_edit.
  mm::Leakage bare;
  bare.ID = "l2";
  // A leakage with an empty id is skipped and draws no id: the project "Old" takes ids[8] right
  // after the bare leakage's ids[7].
  mm::Leakage withoutId;
  withoutId.ID = "";
  audit.Leakages = std::vector<mm::Leakage>{full, bare, withoutId};

  mm::Project old;
  old.ID = "pr2";
  old.Name = "Old";
  // An unreadable project deletion text gives no _deleted_at at all, unlike the company below.
  old.DeletedAt = "x";
  acme.Projects = {audit, old};

  mm::GenericQueryResultDTO bareCompany;
  // Without contact and address the company still draws ids for both, and their lines hold only
  // nulls; its unreadable deletion text still yields a _deleted_at value.
  bareCompany.Company = mm::Company{"c2", "Bare", std::nullopt, std::nullopt, std::nullopt, "not a time"};
  return {acme, bareCompany};
}

TEST(ExportFile, IsWrittenByteForByte) {
  SeededIds ids;
  mm::MetaDataUser user;
  user.Street = "Home 2";
  user.Email = "me@example.com";
  mm::LeakageDescriptionDTO descriptions;
  descriptions.Measures = {mm::CommX{"m1", "Seal", ""}};
  descriptions.Replacements = {mm::CommX{"r1", "Hose", ""}};
  descriptions.Failures = {mm::CommX{"f1", "Worn", ""}};

  // Draw trace: Acme contact 0, address 1, company 2, Depot 3, Hall 4, Audit 5, its leakages 6 and
  // 7, Old 8; Bare contact 9, address 10, company 11; measure 12, replacement 13, failure 14;
  // index 15 is never used.
  const std::string written = db::generateExportFile(fixtureRows(), {user}, descriptions, ids.source());

  // Draw order: per row contact, address, company, buildings by name, then each project
  // followed by its leakages; then one per description.
  const std::string expected = envelope({
      {"building.db",
       R"({"name":"Depot","company":"Acme","LocationId":null,"_id":")" + ids[3] +
           R"(","id":"b2","_deleted_at":{"$$date":1704161045}})" "\n"
           R"({"name":"Hall","company":"Acme","LocationId":null,"_id":")" + ids[4] + R"(","id":"b1"})"},
      {"company.db",
       R"({"name":"Acme","imageName":"logo.png","contactId":")" + ids[0] + R"(","addressId":")" + ids[1] +
           R"(","_id":")" + ids[2] + R"("})" "\n"
           R"({"name":"Bare","contactId":")" + ids[9] + R"(","addressId":")" + ids[10] +
           R"(","_deleted_at":{"$$date":-62135596800},"_id":")" + ids[11] + R"("})"},
      {"address.db",
       R"({"street":"Main St","number":"1","zip":"12345","city":"Town","_id":")" + ids[1] + R"("})" "\n"
           R"({"street":null,"number":null,"zip":null,"city":null,"_id":")" + ids[10] + R"("})"},
      {"contact.db",
       R"({"prename":"Ada","surname":"Lovelace","phone":"+1","email":"ada@example.com","role":"CUSTOMER","_id":")" +
           ids[0] + R"("})" "\n"
           R"({"prename":null,"surname":null,"phone":null,"email":null,"role":null,"_id":")" + ids[9] + R"("})"},
      {"project.db",
       R"({"name":"Audit 2024","description":"Yearly","costBase":"0.21","costTime":"8760","costUnit":"EURO",)"
       R"("Co2Amount":"0,42","Co2Unit":"KG_KWH","unitV":"NM3","energyAmount":"120.5","energyUnit":"KWH_M3",)"
       R"("energyCost":"0.15","company":"Acme","_id":")" + ids[5] +
           R"(","canEdit":true,"elPr":0.25,"spPw":1e-7,"uSpPw":1500000,"spPwId":"sp-1","cMod":"mod","sigE3":"sig"})" "\n"
           R"({"name":"Old","description":null,"company":"Acme","_id":")" + ids[8] + R"(","canEdit":true})"},
      {"leakage.db",
       R"({"buildingId":"b1","place":"North","leakTag":"7","level":"2","pressure":"6,5","unitP":"BAR","distance":"3",)"
       R"("unitD":"M","costBase":"0.21","costUnit":"EURO","costTime":"8760","resLeakage":"12.50","resUnitL":"LTR_MIN",)"
       R"("lossCosts":"99","date":"2024-05-06","time":"07:08","actions":"actions.inProgress",)"
       R"("status":"actions.completed","priority":"HIGH","comment":"a})" "\n" R"({b","solved_at":"2024-05-07",)"
       R"("solved_by":"Bob","projectId":")" + ids[5] +
           R"(","unitV":"NM3","commR":"Hose","commM":"Seal","commF":"Worn","commRup":"rup","note":"n",)"
           R"("_deleted_at":{"$$date":1714979289},"images":[{"src":"i1.png","checked":true,"originalImage":false,)"
           R"("LoadedFromFilename":""})" "\n"
           R"({"src":"i2.jpg","checked":false,"originalImage":true,"LoadedFromFilename":""}],"_id":")" + ids[6] +
           R"(","can_edit":true})" "\n"
           R"({"buildingId":null,"projectId":")" + ids[5] + R"(","images":null,"_id":")" + ids[7] +
           R"(","can_edit":true})"},
      {"measure.db", R"({"text":"Seal","_id":")" + ids[12] + R"("})"},
      {"replacement.db", R"({"text":"Hose","_id":")" + ids[13] + R"("})"},
      {"failure.db", R"({"text":"Worn","_id":")" + ids[14] + R"("})"},
      {"user.db", R"({"street":"Home 2","email":"me@example.com"})"},
  });
  EXPECT_EQ(written, expected);
  // rfind with start position 0 only matches at the beginning, so this checks that the file starts
  // with kExportFilePrefix.
  EXPECT_EQ(written.rfind(db::kExportFilePrefix, 0), 0u);
}

TEST(ExportFile, OfNothingHasTenEmptyTablesAndAProfileWithoutMembers) {
  // With no input, the ten tables still appear in the fixed order, each with empty contents; no id
  // is drawn, so the default id source is enough.
  EXPECT_EQ(db::generateExportFile({}, {}, {}),
            envelope({{"building.db", ""}, {"company.db", ""}, {"address.db", ""}, {"contact.db", ""},
                      {"project.db", ""}, {"leakage.db", ""}, {"measure.db", ""}, {"replacement.db", ""},
                      {"failure.db", ""}, {"user.db", ""}}));
  // A profile with no members set is written as the record {} rather than as empty contents.
  const std::string withProfile = db::generateExportFile({}, {mm::MetaDataUser{}}, {});
  EXPECT_NE(withProfile.find(R"({"filename":"user.db","contents":"{}"})"), std::string::npos) << withProfile;
}

// The import reads the tables back with the record decoder; texts holding "},{" and the
// lines of a leakage's pictures come back whole.
TEST(ExportFile, TablesDecodeBackIntoTheirRecords) {
  SeededIds ids;
  const std::string written = db::generateExportFile(fixtureRows(), {}, {}, ids.source());
  db::Export file;
  // The envelope must decode into db::Export; the ASSERTs stop the test before indexing entries
  // that may not exist.
  ASSERT_TRUE(support::json::decode(written, file));
  ASSERT_EQ(file.Entries.size(), 10u);
  EXPECT_EQ(file.AppVersion, "2");

  std::vector<db::Leakage> leakages;
  // Entries keep the writer's order, so leakage.db is at index 5 and building.db at index 0.
  ASSERT_EQ(file.Entries[5].Filename, "leakage.db");
  ASSERT_TRUE(support::json::decode(db::transformNeDbContentsToJsonArray(file.Entries[5].Contents), leakages));
  // Two, not three: the leakage without an id was never written.
  ASSERT_EQ(leakages.size(), 2u);
  EXPECT_EQ(leakages[0].Comment, "a},{b");
  ASSERT_TRUE(leakages[0].Images);
  EXPECT_EQ(leakages[0].Images->size(), 2u);
  // The leakage refers to its project by the project's drawn id, ids[5], not by the row's "pr1".
  EXPECT_EQ(leakages[0].ProjectId, ids[5]);
  EXPECT_TRUE(leakages[0].DeletedAt);
  // The bare leakage had no deletion time, so no _deleted_at was written for it.
  EXPECT_FALSE(leakages[1].DeletedAt);

  std::vector<db::Building> buildings;
  ASSERT_TRUE(support::json::decode(db::transformNeDbContentsToJsonArray(file.Entries[0].Contents), buildings));
  // Depot and Hall; the second row of b1 added no line.
  EXPECT_EQ(buildings.size(), 2u);
}

TEST(ExportFile, TextsThatAreNotUtf8StillGiveAFileTheImportReads) {
  mm::GenericQueryResultDTO row;
  // Each invalid byte sequence in the name has to come back as one U+FFFD, so the file still
  // decodes.
  row.Company = mm::Company{"c1", "Caf\xE9 \xC3", std::nullopt, std::nullopt, std::nullopt, ""};
  db::Export file;
  ASSERT_TRUE(support::json::decode(db::generateExportFile({row}, {}, {}), file));
  std::vector<db::Company> companies;
  ASSERT_TRUE(support::json::decode(db::transformNeDbContentsToJsonArray(file.Entries[1].Contents), companies));
  EXPECT_EQ(companies.at(0).Name, "Caf\uFFFD \uFFFD");
}

TEST(ExportFile, LegacyLinesDecodeWithTheirOwnValueTypes) {
  // Older files hold numbers where the writer writes texts, dates as milliseconds, and members
  // the writer never fills.
  const std::string legacyProject =
      "{\"name\":\"P\",\"Co2Amount\":12.50,\"created\":{\"$$date\":1.5e12},\"_deleted_at\":{\"$$date\":1670000000000},"
      "\"_id\":\"abc\"}\n";
  std::vector<db::Project> projects;
  ASSERT_TRUE(support::json::decode(db::transformNeDbContentsToJsonArray(legacyProject), projects));
  ASSERT_EQ(projects.size(), 1u);
  // A number read into a text member keeps its digits as written, trailing zero included.
  EXPECT_EQ(projects[0].Co2Amount->text, "12.50");
  EXPECT_TRUE(projects[0].DeletedAt);

  std::vector<db::Leakage> leakages;
  // The same holds for a leakage member: the number 3 reads as the text "3".
  ASSERT_TRUE(support::json::decode(db::transformNeDbContentsToJsonArray(R"({"resLeakage":3,"_id":"x"})"), leakages));
  EXPECT_EQ(leakages[0].ResLeakage->text, "3");
}

TEST(ExportFile, ShortIdsNameOneEntityAlikeWithinAFileOnly) {
  const auto rows = fixtureRows();
  // Both calls use the default id source, so the same rows get fresh ids in each file.
  const std::string first = db::generateExportFile(rows, {}, {});
  const std::string second = db::generateExportFile(rows, {}, {});
  db::Export a, b;
  ASSERT_TRUE(support::json::decode(first, a));
  ASSERT_TRUE(support::json::decode(second, b));
  std::vector<db::Contact> contactsA, contactsB;
  // Entry 3 is contact.db in both files.
  ASSERT_TRUE(support::json::decode(db::transformNeDbContentsToJsonArray(a.Entries[3].Contents), contactsA));
  ASSERT_TRUE(support::json::decode(db::transformNeDbContentsToJsonArray(b.Entries[3].Contents), contactsB));
  EXPECT_NE(contactsA[0].ShortId, contactsB[0].ShortId);
  EXPECT_EQ(contactsA[0].ShortId->size(), 12u);
}

TEST(ExportFile, RealsAreWrittenInTheirShortestJsonForm) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain notation through 1e-6, exponent notation from 1e-7 downward and at 1e21, with a sign on
  // large exponents and the fewest digits that keep the value.
  for (const Case& c : {Case{0, "0"}, Case{0.1, "0.1"}, Case{1e-6, "0.000001"}, Case{1e-7, "1e-7"},
                        Case{123456789, "123456789"}, Case{1e21, "1e+21"}, Case{-2.5e-10, "-2.5e-10"}})
    EXPECT_EQ(db::FormatJsonReal(c.value), c.text) << c.value;
}

}  // namespace
