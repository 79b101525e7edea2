// The exports and the clean-ups against the development server, with pictures on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "edge_rows.h"
#include "service/db/company_rows.h"
#include "service/db/export_writer.h"
#include "service/db/queries_db.h"
#include "store_fixture.h"
#include "support/exchange_folders.h"
#include "support/log_capture.h"
#include "support/zip_listing.h"
#include "utils/utls.h"

namespace {

namespace fs = std::filesystem;
namespace mm = mongoModel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testfs::readBytes;
using testfs::writeBytes;

// The link both store exports give when the archive is written; the company export writes
// customer-data.zip instead.
constexpr const char* kExportUrl = "http://localhost:8081/static/temp/export.zip";

// Rows of one live company with a logo, a building with a place, and a project whose two
// leakages share one picture and have one each of their own. Every row carries the same
// company copy, as the store writes it.
const std::string kCompany = R"({"id": "c1", "name": "Acme", "logo": "logo.png", "deletedAt": "",
    "contact": {"email": "a@example.com"}, "address": {"city": "Town"}})";
// Four rows, all with the same company copy. Both leakages name shared.png, so the archive must
// hold that picture once.
const std::vector<std::string> kRows = {
    R"({"company": )" + kCompany + R"(})",
    R"({"company": )" + kCompany + R"(, "location": {"id": "b1", "name": "Hall", "deletedAt": ""},
        "place": {"id": "p1", "name": "North", "deletedAt": ""}})",
    R"({"company": )" + kCompany + R"(, "project": {"id": "pr1", "name": "Audit", "deletedAt": ""},
        "leakage": {"id": "l1", "leakTag": "1", "deletedAt": "", "images": [{"src": "shared.png"}, {"src": "one.png"}]},
        "location": {"id": "b1", "name": "Hall", "deletedAt": ""}, "place": {"id": "p1", "name": "North", "deletedAt": ""}})",
    R"({"company": )" + kCompany + R"(, "project": {"id": "pr1", "name": "Audit", "deletedAt": ""},
        "leakage": {"id": "l2", "leakTag": "2", "deletedAt": "", "images": [{"src": "shared.png"}, {"src": "two.png"}]}})",
};

class ExportStoreTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    // unrelated.png is named by no row, so its absence from the archive shows that only the
    // pictures the rows name go in; the clean-up tests check it on disk.
    for (const char* name : {"logo.png", "shared.png", "one.png", "two.png", "unrelated.png"})
      writeBytes(folders.image(name), std::string("picture ") + name);
  }

  std::vector<mm::GenericQueryResultDTO> companies() const {
    // The read is filtered on company.id c1; if it fails, the test fails and an empty list is
    // passed on.
    auto rows = db::ReadCompanies(db_, {db::CreateFilterWithKeyAndValues("company.id", {"c1"})});
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<mm::GenericQueryResultDTO>{};
  }

  std::vector<std::string> imageFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folders.images())) names.push_back(entry.path().filename().string());
    // Sorted, so the checks do not depend on the order the directory lists its entries.
    std::sort(names.begin(), names.end());
    return names;
  }

  testfs::ExchangeFolders folders;
};

TEST_F(ExportStoreTest, ExportArchiveHoldsTheFileThePicturesAndTheLogosAndRecordsTheTime) {
  insertJson(kRows);
  EXPECT_EQ(db_.LastExport().LastExport, "");

  const db::ExportLink link = db_.GenerateExportZip(companies(), {}, {});
  EXPECT_EQ(link.url, kExportUrl);
  EXPECT_TRUE(link.flag);

  std::string error;
  auto entries = testzip::readZip(folders.archive(), &error);
  ASSERT_EQ(error, "");
  // The JSON file comes first, then each picture once in name order; the logo is included, and
  // unrelated.png is left out.
  EXPECT_THAT(testzip::names(entries),
              ElementsAre("database/database.json", "images/logo.png", "images/one.png", "images/shared.png", "images/two.png"));
  // The archive's copy of the file is the same bytes as the database.json left in the temp folder.
  EXPECT_EQ(entries[0].content, readBytes(folders.temp / "database.json"));
  // The company rows are stored inside the file as escaped JSON text, so the logo shows with
  // backslashed quotes.
  EXPECT_THAT(entries[0].content, HasSubstr(R"(\"imageName\":\"logo.png\")"));

  const mm::MetaDataLastExport last = db_.LastExport();
  EXPECT_EQ(last.Type, "lastExport");
  // The export time is stored in the lastExport record and must parse as RFC 3339.
  EXPECT_TRUE(utils::GetTimeFromRFC3339String(last.LastExport)) << last.LastExport;
}

TEST_F(ExportStoreTest, AnArchiveThatCannotBeWrittenGivesNoLinkButStillCountsAsAnExport) {
  insertJson(kRows);
  // A temp folder that does not exist, so the archive cannot be created; the link has no url, yet
  // flag stays true and the export time is still recorded.
  configs::EnvironmentVariables().TempPath = folders.temp / "missing";
  testlog::LogCapture log;
  const db::ExportLink link = db_.GenerateExportZip(companies(), {}, {});
  EXPECT_EQ(link.url, "");
  EXPECT_TRUE(link.flag);
  EXPECT_THAT(log.text(), HasSubstr("Error creating export zip " + folders.temp / "missing/export.zip"));
  EXPECT_NE(db_.LastExport().LastExport, "");
}

TEST_F(ExportStoreTest, LegacyBackupLinksTheArchiveAndRecordsNoExport) {
  // Only leakage.db exists among the listed files; the archive's second entry is the images
  // folder, so the missing user.db gets no entry before it.
  configs::EnvironmentVariables().NeDBs = {"leakage.db", "user.db"};
  writeBytes(folders.data / "leakage.db", "{}\n");
  const db::ExportLink link = db_.NeDbDatabaseExport();
  EXPECT_EQ(link.url, kExportUrl);
  EXPECT_TRUE(link.flag);
  auto names = testzip::names(testzip::readZip(folders.archive()));
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "database/leakage.db");
  EXPECT_EQ(names[1], "images/");
  // This backup writes no lastExport record.
  EXPECT_EQ(db_.LastExport().LastExport, "");
}

TEST_F(ExportStoreTest, ClearDatabaseEmptiesRowsPicturesAndTheExportRecordButKeepsTheProfile) {
  insertJson(kRows);
  // The metadata holds a profile, an export record and a migration record, so the clear must tell
  // them apart.
  insertJson({R"({"type": "user", "email": "me@example.com"})", R"({"type": "lastExport", "lastExport": "2024-01-01T00:00:00Z"})",
              R"({"type": "migration", "id": "1670259403", "status": "SUCCESS"})"},
             db::DB::Store::MetaData);

  EXPECT_EQ(db_.ClearDatabase().Success, true);
  EXPECT_THAT(stored(), IsEmpty());
  EXPECT_THAT(imageFiles(), IsEmpty());
  // The pictures are removed, but their folder stays.
  EXPECT_TRUE(fs::is_directory(folders.images()));
  // Only the lastExport record goes; the profile and the migration stay, in their order.
  EXPECT_THAT(stored(db::DB::Store::MetaData),
              ElementsAre(HasSubstr(R"("type" : "user")"), HasSubstr(R"("type" : "migration")")));
  EXPECT_EQ(db_.LastExport().LastExport, "");
}

TEST_F(ExportStoreTest, ClearDatabaseReportsPicturesThatCouldNotBeRemoved) {
  insertJson(kRows);
  // A folder with a file inside, placed among the pictures, makes the clear report no success,
  // while the rows are still emptied.
  fs::create_directory(folders.image("folder"));
  writeBytes(folders.image("folder/inside.png"), "kept");
  EXPECT_EQ(db_.ClearDatabase().Success, false);
  EXPECT_THAT(stored(), IsEmpty());
}

TEST_F(ExportStoreTest, FactoryResetEmptiesRowsAndMetaDataButKeepsPictures) {
  insertJson(kRows);
  insertJson({R"({"type": "user", "email": "me@example.com"})", R"({"type": "migration", "id": "1", "status": "SUCCESS"})"},
             db::DB::Store::MetaData);
  EXPECT_EQ(db_.FactoryReset().Success, true);
  EXPECT_THAT(stored(), IsEmpty());
  EXPECT_THAT(stored(db::DB::Store::MetaData), IsEmpty());
  // Every picture stays, including the unreferenced one, while all the metadata, the profile
  // included, is removed.
  EXPECT_THAT(imageFiles(), ElementsAre("logo.png", "one.png", "shared.png", "two.png", "unrelated.png"));
}

TEST_F(ExportStoreTest, DatabaseExportHoldsTheLiveCompaniesTheProfileAndEveryDescription) {
  insertJson(kRows);
  // A deleted company, and a description row that belongs to no company and no leakage.
  insertJson({R"({"company": {"id": "c2", "name": "Gone", "deletedAt": "2024-01-01T00:00:00Z"}})",
              R"({"measure": {"id": "m9", "name": "Unused measure", "deletedAt": ""}})"});
  insertJson({R"({"type": "user", "email": "me@example.com"})"}, db::DB::Store::MetaData);

  EXPECT_EQ(db_.DatabaseExport().url, kExportUrl);
  const std::string file = readBytes(folders.temp / "database.json");
  EXPECT_THAT(file, HasSubstr(R"(\"name\":\"Acme\")"));
  EXPECT_THAT(file, ::testing::Not(HasSubstr("Gone")));
  // A description that no leakage uses is still exported, under the text key.
  EXPECT_THAT(file, HasSubstr(R"({\"text\":\"Unused measure\")"));
  // user.db's entry carries the profile as its contents.
  EXPECT_THAT(file, HasSubstr(R"({"filename":"user.db","contents":"{\"email\":\"me@example.com\"}"})"));
}

TEST_F(ExportStoreTest, ProjectExportHoldsTheProjectAndNoProfile) {
  insertJson(kRows);
  insertJson({R"({"type": "user", "email": "me@example.com"})"}, db::DB::Store::MetaData);
  EXPECT_EQ(db_.ProjectExport("pr1").url, kExportUrl);
  const std::string file = readBytes(folders.temp / "database.json");
  EXPECT_THAT(file, HasSubstr(R"(\"name\":\"Audit\")"));
  // A project export leaves the profile and the description files empty.
  EXPECT_THAT(file, HasSubstr(R"({"filename":"user.db","contents":""})"));
  EXPECT_THAT(file, HasSubstr(R"({"filename":"measure.db","contents":""})"));
}

TEST_F(ExportStoreTest, ExportsThatCannotReadTheirRowsWriteNothing) {
  insertJson(kRows);
  testlog::LogCapture log;
  // An unknown project gives no url but a flag that stays true, and the log says why.
  const db::ExportLink unknown = db_.ProjectExport("no-such-project");
  EXPECT_EQ(unknown.url, "");
  EXPECT_TRUE(unknown.flag);
  EXPECT_TRUE(log.contains("no project to export with the id no-such-project"));

  // A DB that has no store: both exports fail to read their rows.
  const db::DB withoutStore;
  EXPECT_EQ(withoutStore.DatabaseExport().url, "");
  EXPECT_EQ(withoutStore.ProjectExport("pr1").url, "");
  EXPECT_TRUE(log.contains("companies could not be read for the database export"));
  // Neither failure leaves an archive or an export record.
  EXPECT_FALSE(fs::exists(folders.archive()));
  EXPECT_EQ(db_.LastExport().LastExport, "");
}

TEST_F(ExportStoreTest, CompanyExportWritesTheChosenCompaniesAndDescriptions) {
  insertJson(kRows);
  insertJson({R"({"company": {"id": "c2", "name": "Other", "deletedAt": ""}})",
              R"({"failure": {"id": "f1", "name": "Worn", "deletedAt": ""}})"});
  model::ExportCompany choice;
  choice.CompanyIDs = {"c1"};
  choice.FailureIDs = {"f1"};
  // Only c1 and the failure f1 are chosen; c2 is left out, and the building appears without its
  // place.
  choice.ExportBuildings = true;  // the places flag left out: no places

  const db::ExportLink link = db_.CompanyExportByIds(choice);
  EXPECT_EQ(link.url, "http://localhost:8081/static/temp/customer-data.zip");
  EXPECT_TRUE(link.flag);
  auto entries = testzip::readZip(folders.archive("customer-data.zip"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].content,
            "<OV_RX>\n  <COMP>\n    <INFO NAME=\"Acme\"/>\n    <LOC>\n      <INFO NAME=\"Hall\"/>\n    </LOC>\n  </COMP>\n"
            "  <PHRASES>\n    <PF NAME=\"Worn\"/>\n  </PHRASES>\n</OV_RX>");
  // A company export is not recorded as an export of the store.
  EXPECT_EQ(db_.LastExport().LastExport, "");  // no export of the store
}

// A description chosen for a leakage lives in two rows, its own and the leakage's, whose copies
// the store writes with their fields in another order; the device still gets each phrase once.
TEST_F(ExportStoreTest, CompanyExportWritesEachChosenDescriptionOnce) {
  insertJson(kRows);
  model::ExportCompany choice;
  choice.CompanyIDs = {"c1"};
  const std::pair<const char*, std::vector<std::string>> kinds[] = {
      {"measure", {"Tape", "Seal"}}, {"failure", {"Wear", "Crack"}}, {"replacement", {"Valve", "Hose"}}};
  std::map<std::string, std::vector<std::string>> ids;
  for (const auto& [kind, names] : kinds)
    for (const std::string& name : names) {
      // The descriptions are created one by one, and their ids are kept per kind in the order they
      // were made.
      auto created = db_.CreateOrUpdateCommX(name, std::nullopt, kind);
      ASSERT_TRUE(created) << created.message();
      ids[kind].push_back(created->ID);
    }
  choice.MeasureIDs = ids["measure"];
  choice.FailureIDs = ids["failure"];
  choice.ReplacementIDs = ids["replacement"];
  // l1 gets the first description of each kind and l2 the second, both in building b1, so each
  // description then sits in its own row and in a leakage's row.
  for (std::size_t i = 0; i < 2; ++i) {
    model::UpdateLeakage chosen;
    chosen.ID = i == 0 ? "l1" : "l2";
    chosen.BuildingID = "b1";
    chosen.CommM = ids["measure"][i];
    chosen.CommF = ids["failure"][i];
    chosen.CommR = ids["replacement"][i];
    ASSERT_TRUE(db_.UpdateLeakage(chosen));
  }

  ASSERT_TRUE(db_.CompanyExportByIds(choice).flag);
  auto entries = testzip::readZip(folders.archive("customer-data.zip"));
  ASSERT_EQ(entries.size(), 1u);
  // Each phrase appears once, grouped as PR, PF and then PM, and within each group in name order.
  EXPECT_EQ(entries[0].content,
            "<OV_RX>\n  <COMP>\n    <INFO NAME=\"Acme\"/>\n  </COMP>\n  <PHRASES>\n"
            "    <PR NAME=\"Hose\"/>\n    <PR NAME=\"Valve\"/>\n"
            "    <PF NAME=\"Crack\"/>\n    <PF NAME=\"Wear\"/>\n"
            "    <PM NAME=\"Seal\"/>\n    <PM NAME=\"Tape\"/>\n  </PHRASES>\n</OV_RX>");
}

TEST(CompanyExport, AStoreThatCannotBeReadGivesNoLink) {
  testfs::ExchangeFolders folders;
  testlog::LogCapture log;
  model::ExportCompany choice;
  choice.CompanyIDs = {"c1", "c2"};
  // Unlike the project export, a company export that cannot read the store returns flag false, and
  // the log lists the chosen ids in brackets.
  const db::ExportLink link = db::DB().CompanyExportByIds(choice);
  EXPECT_EQ(link.url, "");
  EXPECT_FALSE(link.flag);
  EXPECT_TRUE(log.contains("company could not be exported: [c1 c2]"));
}

TEST(Maintenance, ReportsFailedDeletesAsNoSuccess) {
  testfs::ExchangeFolders folders;
  testlog::LogCapture log;
  const db::DB withoutStore;
  EXPECT_EQ(withoutStore.ClearDatabase().Success, false);
  EXPECT_EQ(withoutStore.FactoryReset().Success, false);
  // Both failures leave the images folder in place.
  EXPECT_TRUE(fs::is_directory(folders.images()));
}

}  // namespace

namespace {

// The database export writes the live companies one (or a few) at a time, each read with its
// leakages kept as documents: its file is byte for byte the one written from the whole read of every company,
// given the same short ids (drawn in the same order), and it names the same pictures, on the
// reference data set with the edge rows around it.
class CompanyByCompanyExportTest : public storetest::EdgeRowsTest {};

TEST_F(CompanyByCompanyExportTest, WritesTheFileTheWholeReadWrites) {
  const auto counted = [] {
    // Each call gives a fresh source counting "short1000000", "short1000001" and so on, so the
    // whole-read file and the writer draw the same ids in the same order.
    return db::ShortIdSource([n = 0]() mutable { return "short" + std::to_string(1'000'000 + n++); });
  };
  mm::MetaDataUser user;
  user.Prename = "Ada";
  auto descriptions = db_.LeakageDescriptionFields(std::nullopt);
  ASSERT_TRUE(descriptions);
  const auto rows = db_.GetCompanies(false);
  ASSERT_TRUE(rows);
  // The expected file is written from the whole read of every live company.
  const std::string expected = db::generateExportFile(*rows, {user}, *descriptions, counted());

  testfs::ExchangeFolders folders;
  const std::string path = folders.temp / "database.json";
  // Companies read alone and a few together (the reference set's hold a few hundred rows each).
  auto writer = db::ExportFileWriter::Open(folders.temp / "leakages.part", counted());
  ASSERT_TRUE(writer) << writer.message();
  ASSERT_TRUE(db::AddLiveCompanies(db_, **writer, 1'000));
  // finish writes the full file at path, adding the profile and the descriptions.
  ASSERT_TRUE((*writer)->finish(path, {user}, *descriptions));
  EXPECT_EQ(readBytes(path), expected);

  std::vector<std::string> pictures;
  // The expected list keeps the rows' order and any repeats: each company's non-empty logo, then
  // the picture of every image of every leakage in each project.
  for (const auto& row : *rows) {
    if (row.Company && row.Company->Logo && !row.Company->Logo->empty()) pictures.push_back(*row.Company->Logo);
    for (const auto& project : row.Projects)
      for (const auto& leakage : project.Leakages.value_or(std::vector<mm::Leakage>{}))
        for (const auto& image : leakage.Images.value_or(std::vector<mm::Image>{}))
          if (image.Src) pictures.push_back(*image.Src);
  }
  EXPECT_EQ((*writer)->pictures(), pictures);
  writer->reset();
  // Resetting the writer removes its part file.
  EXPECT_FALSE(fs::exists(folders.temp / "leakages.part"));
}

}  // namespace
