// The exports and the clean-ups against the development server, with pictures on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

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

constexpr const char* kExportUrl = "http://localhost:8081/static/temp/export.zip";

// Rows of one live company with a logo, a building with a place, and a project whose two
// leakages share one picture and have one each of their own.
const std::vector<std::string> kRows = {
    R"({"company": {"id": "c1", "name": "Acme", "logo": "logo.png", "deletedAt": "",
                    "contact": {"email": "a@example.com"}, "address": {"city": "Town"}}})",
    R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "location": {"id": "b1", "name": "Hall", "deletedAt": ""},
        "place": {"id": "p1", "name": "North", "deletedAt": ""}})",
    R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "project": {"id": "pr1", "name": "Audit", "deletedAt": ""},
        "leakage": {"id": "l1", "leakTag": "1", "deletedAt": "", "images": [{"src": "shared.png"}, {"src": "one.png"}]},
        "location": {"id": "b1", "name": "Hall", "deletedAt": ""}, "place": {"id": "p1", "name": "North", "deletedAt": ""}})",
    R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "project": {"id": "pr1", "name": "Audit", "deletedAt": ""},
        "leakage": {"id": "l2", "leakTag": "2", "deletedAt": "", "images": [{"src": "shared.png"}, {"src": "two.png"}]}})",
};

class ExportStoreTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    for (const char* name : {"logo.png", "shared.png", "one.png", "two.png", "unrelated.png"})
      writeBytes(folders.image(name), std::string("picture ") + name);
  }

  std::vector<mm::GenericQueryResultDTO> companies() const {
    std::vector<mm::GenericQueryResultDTO> rows;
    db::Pipeline pipeline{db::CreateFilterWithKeyAndValues("company.id", {"c1"})};
    for (auto& stage : db::GenericQuery()) pipeline.push_back(stage);
    EXPECT_TRUE(db_.GetLeakageCollectionDocuments(pipeline, rows));
    return rows;
  }

  std::vector<std::string> imageFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folders.images())) names.push_back(entry.path().filename().string());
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
  EXPECT_THAT(testzip::names(entries),
              ElementsAre("database/database.json", "images/logo.png", "images/one.png", "images/shared.png", "images/two.png"));
  EXPECT_EQ(entries[0].content, readBytes(folders.temp / "database.json"));
  EXPECT_THAT(entries[0].content, HasSubstr(R"(\"imageName\":\"logo.png\")"));

  const mm::MetaDataLastExport last = db_.LastExport();
  EXPECT_EQ(last.Type, "lastExport");
  EXPECT_TRUE(utils::GetTimeFromRFC3339String(last.LastExport)) << last.LastExport;
}

TEST_F(ExportStoreTest, AnArchiveThatCannotBeWrittenGivesNoLinkButStillCountsAsAnExport) {
  insertJson(kRows);
  configs::EnvironmentVariables().TempPath = folders.temp / "missing";
  testlog::LogCapture log;
  const db::ExportLink link = db_.GenerateExportZip(companies(), {}, {});
  EXPECT_EQ(link.url, "");
  EXPECT_TRUE(link.flag);
  EXPECT_THAT(log.text(), HasSubstr("Error creating export zip " + folders.temp / "missing/export.zip"));
  EXPECT_NE(db_.LastExport().LastExport, "");
}

TEST_F(ExportStoreTest, LegacyBackupLinksTheArchiveAndRecordsNoExport) {
  configs::EnvironmentVariables().NeDBs = {"leakage.db", "user.db"};
  writeBytes(folders.data / "leakage.db", "{}\n");
  const db::ExportLink link = db_.NeDbDatabaseExport();
  EXPECT_EQ(link.url, kExportUrl);
  EXPECT_TRUE(link.flag);
  auto names = testzip::names(testzip::readZip(folders.archive()));
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "database/leakage.db");
  EXPECT_EQ(names[1], "images/");
  EXPECT_EQ(db_.LastExport().LastExport, "");
}

TEST_F(ExportStoreTest, ClearDatabaseEmptiesRowsPicturesAndTheExportRecordButKeepsTheProfile) {
  insertJson(kRows);
  insertJson({R"({"type": "user", "email": "me@example.com"})", R"({"type": "lastExport", "lastExport": "2024-01-01T00:00:00Z"})",
              R"({"type": "migration", "id": "1670259403", "status": "SUCCESS"})"},
             db::DB::Store::MetaData);

  EXPECT_EQ(db_.ClearDatabase().Success, true);
  EXPECT_THAT(stored(), IsEmpty());
  EXPECT_THAT(imageFiles(), IsEmpty());
  EXPECT_TRUE(fs::is_directory(folders.images()));
  EXPECT_THAT(stored(db::DB::Store::MetaData),
              ElementsAre(HasSubstr(R"("type" : "user")"), HasSubstr(R"("type" : "migration")")));
  EXPECT_EQ(db_.LastExport().LastExport, "");
}

TEST_F(ExportStoreTest, ClearDatabaseReportsPicturesThatCouldNotBeRemoved) {
  insertJson(kRows);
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
  EXPECT_THAT(imageFiles(), ElementsAre("logo.png", "one.png", "shared.png", "two.png", "unrelated.png"));
}

TEST(Maintenance, ReportsFailedDeletesAsNoSuccess) {
  testfs::ExchangeFolders folders;
  testlog::LogCapture log;
  const db::DB withoutStore;
  EXPECT_EQ(withoutStore.ClearDatabase().Success, false);
  EXPECT_EQ(withoutStore.FactoryReset().Success, false);
  EXPECT_TRUE(fs::is_directory(folders.images()));
}

}  // namespace
