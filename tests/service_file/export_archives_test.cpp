#include "service/file/export_archives.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>

#include "service/file/zip.h"
#include "support/exchange_folders.h"
#include "support/log_capture.h"
#include "support/zip_listing.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testfs::readBytes;
using testfs::writeBytes;

constexpr std::time_t kFileTime = 1620284890;  // 2021-05-06T07:08:10Z, even for MS-DOS time

void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  writeBytes(path, bytes);
  ::chmod(path.c_str(), mode);
  utimbuf times{kFileTime, kFileTime};
  ::utime(path.c_str(), &times);
}

// True when `unzip -t` finds the archive sound.
bool unzipAccepts(const std::string& archive) {
  return std::system(("unzip -tqq '" + archive + "' >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> leftoversIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

class ExportArchivesTest : public ::testing::Test {
 protected:
  testfs::ExchangeFolders folders;
};

TEST_F(ExportArchivesTest, ExportArchiveHoldsTheExportFileAndTheNamedPicturesInWalkOrder) {
  writeBytes(folders.temp / "database.json", R"({"entries":[]})");
  writeFile(folders.image("b.png"), "png bytes", 0640);
  writeFile(folders.image("a.jpg"), "jpg bytes");
  writeFile(folders.image("sub/c.png"), "c bytes");
  writeFile(folders.image("unlisted.png"), "not exported");

  // Duplicates and names without a file change nothing; a picture in a sub-folder is found by
  // its own name.
  ASSERT_TRUE(file::CreateDatabaseExportZip(folders.images(), folders.archive(),
                                            {"c.png", "b.png", "a.jpg", "b.png", "missing.png"}));

  std::string error;
  auto entries = testzip::readZip(folders.archive(), &error);
  ASSERT_EQ(error, "");
  EXPECT_THAT(testzip::names(entries),
              ElementsAre("database/database.json", "images/a.jpg", "images/b.png", "images/sub/c.png"));
  for (const auto& entry : entries) EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << entry.name;

  // The export file carries no file time and no mode; the pictures carry theirs.
  EXPECT_EQ(entries[0].content, R"({"entries":[]})");
  EXPECT_EQ(entries[0].opsys, ZIP_OPSYS_DOS);
  EXPECT_EQ(entries[0].attributes, 0u);
  EXPECT_EQ(entries[2].content, "png bytes");
  EXPECT_EQ(entries[2].opsys, ZIP_OPSYS_UNIX);
  EXPECT_EQ(entries[2].mode(), S_IFREG | 0640u);
  EXPECT_EQ(entries[2].mtime, kFileTime);
  EXPECT_TRUE(unzipAccepts(folders.archive()));
  EXPECT_THAT(leftoversIn(folders.temp.path()), ::testing::UnorderedElementsAre("database.json", "export.zip"));
}

TEST_F(ExportArchivesTest, PicturesGoUnderTheImageFolderOwnName) {
  writeBytes(folders.temp / "database.json", "{}");
  const std::string pictures = folders.data / "pictures";
  writeFile(pictures + "/x.png", "x");
  ASSERT_TRUE(file::CreateDatabaseExportZip(pictures + "/", folders.archive(), {"x.png"}));
  EXPECT_THAT(testzip::names(testzip::readZip(folders.archive())), ElementsAre("database/database.json", "pictures/x.png"));
}

TEST_F(ExportArchivesTest, AFailedArchiveLeavesThePreviousOneAndNoPartialFile) {
  writeBytes(folders.archive(), "the previous archive");
  {
    testlog::LogCapture log;
    auto missingExportFile = file::CreateDatabaseExportZip(folders.images(), folders.archive(), {});
    EXPECT_FALSE(missingExportFile);
    EXPECT_THAT(log.text(), HasSubstr("database.jsoncould not be opened"));
  }
  writeBytes(folders.temp / "database.json", "{}");
  EXPECT_FALSE(file::CreateDatabaseExportZip(folders.data / "no-such-folder", folders.archive(), {}));

  EXPECT_EQ(readBytes(folders.archive()), "the previous archive");
  EXPECT_THAT(leftoversIn(folders.temp.path()), ::testing::UnorderedElementsAre("database.json", "export.zip"));
}

TEST_F(ExportArchivesTest, LegacyBackupSkipsMissingLegacyFilesAndHoldsTheWholeImageFolder) {
  configs::EnvironmentVariables().NeDBs = {"leakage.db", "missing.db", "project.db", "empty.db"};
  writeFile(folders.data / "leakage.db", "{\"a\":1}\n{\"a\":2}\n");
  writeFile(folders.data / "project.db", "{}\n");
  writeFile(folders.data / "empty.db", "");
  writeFile(folders.image("b.png"), "b");
  writeFile(folders.image("a.png"), "a");
  writeFile(folders.image("sub/c.png"), "c");
  ::chmod(folders.image("sub").c_str(), 0750);

  testlog::LogCapture log;
  ASSERT_TRUE(file::CreateNeDBBackupZip(folders.archive()));
  EXPECT_THAT(log.text(), HasSubstr(folders.data / "missing.db could not be opened"));

  std::string error;
  auto entries = testzip::readZip(folders.archive(), &error);
  ASSERT_EQ(error, "");
  EXPECT_THAT(testzip::names(entries),
              ElementsAre("database/leakage.db", "database/project.db", "database/empty.db", "images/", "images/a.png",
                          "images/b.png", "images/sub/", "images/sub/c.png"));
  EXPECT_EQ(entries[0].content, "{\"a\":1}\n{\"a\":2}\n");
  EXPECT_EQ(entries[2].content, "");
  EXPECT_EQ(entries[0].opsys, ZIP_OPSYS_DOS);
  // Folder entries hold no data and carry the folder's mode.
  EXPECT_EQ(entries[6].method, ZIP_CM_STORE);
  EXPECT_EQ(entries[6].mode(), S_IFDIR | 0750u);
  EXPECT_EQ(entries[6].content, "");
  EXPECT_EQ(entries[7].method, ZIP_CM_DEFLATE);
  EXPECT_TRUE(unzipAccepts(folders.archive()));
}

TEST_F(ExportArchivesTest, LegacyBackupWithoutLegacyFilesOrPicturesIsStillAnArchive) {
  configs::EnvironmentVariables().NeDBs = {"leakage.db"};
  ASSERT_TRUE(file::CreateNeDBBackupZip(folders.archive()));
  EXPECT_THAT(testzip::names(testzip::readZip(folders.archive())), ElementsAre("images/"));
  EXPECT_TRUE(unzipAccepts(folders.archive()));
}

TEST_F(ExportArchivesTest, APipeInTheImageFolderIsLeftOutInsteadOfRead) {
  configs::EnvironmentVariables().NeDBs = {};
  writeFile(folders.image("a.png"), "a");
  ASSERT_EQ(::mkfifo(folders.image("pipe").c_str(), 0600), 0);
  testlog::LogCapture log;
  ASSERT_TRUE(file::CreateNeDBBackupZip(folders.archive()));
  EXPECT_THAT(testzip::names(testzip::readZip(folders.archive())), ElementsAre("images/", "images/a.png"));
  EXPECT_THAT(log.text(), HasSubstr("not a file or folder"));
}

TEST_F(ExportArchivesTest, CustomerDataArchiveHoldsTheXmlAsItsOnlyEntry) {
  writeBytes(folders.archive("customer-data.zip"), "an older archive");
  ASSERT_TRUE(file::ExportCompanyZip("<OV_RX></OV_RX>"));
  auto entries = testzip::readZip(folders.archive("customer-data.zip"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "DEV0004/Database/Customers/customer-data.xml");
  EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
  EXPECT_EQ(entries[0].content, "<OV_RX></OV_RX>");
}

TEST_F(ExportArchivesTest, CustomerDataArchiveThatCannotBeWrittenIsLogged) {
  configs::EnvironmentVariables().TempPath = folders.temp / "missing";
  testlog::LogCapture log;
  EXPECT_FALSE(file::ExportCompanyZip("<OV_RX></OV_RX>"));
  EXPECT_THAT(log.text(), HasSubstr("Error writing file to zip file"));
}

TEST(ZipWriter, AnArchiveWithoutEntriesIsAnEmptyZipFile) {
  testfs::TempFolder folder;
  auto writer = file::ZipWriter::Create(folder / "empty.zip");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Close());
  std::string error;
  EXPECT_TRUE(testzip::readZip(folder / "empty.zip", &error).empty());
  EXPECT_EQ(error, "");
}

}  // namespace
