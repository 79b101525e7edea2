/*
 * Checks the archive writers (the database export, the legacy backup and the customer data
 * archive) and the ZipWriter beneath them. Each test lays out files in temporary folders, calls
 * one writer and reads the archive back with testzip::readZip. It compares entry names and order,
 * compression method, host system, mode, time and content, then has `unzip -t` confirm the archive
 * is sound. writeFile fixes each file's mode and time so those attributes can be compared exactly.
 */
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

// Parent folders are created first, so a test can name a nested picture such as "sub/c.png". chmod
// sets the mode without the umask, and utime sets both times to kFileTime, so entries can be
// expected to carry exactly that mode and time.
void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  writeBytes(path, bytes);
  ::chmod(path.c_str(), mode);
  utimbuf times{kFileTime, kFileTime};
  ::utime(path.c_str(), &times);
}

// True when `unzip -t` finds the archive sound.
bool unzipAccepts(const std::string& archive) {
  // -tqq tests every entry silently and all output is discarded, so only the exit status counts:
  // std::system gives 0 only when unzip exited 0.
  return std::system(("unzip -tqq '" + archive + "' >/dev/null 2>&1").c_str()) == 0;
}

// Top-level names only, in directory order, hence the UnorderedElementsAre checks; it shows
// whether a working or partial file remains.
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
  // Deflate would shrink this a lot, so the STORE method expected for it shows that the method
  // follows the signature, not the gain.
  const std::string jpeg = "\xFF\xD8\xFF" + std::string(4096, 'j');  // compressible, but a JPEG by its signature
  writeFile(folders.image("a.jpg"), jpeg);
  const std::string compressible(4096, 'c');
  writeFile(folders.image("sub/c.png"), compressible);
  writeFile(folders.image("unlisted.png"), "not exported");

  // Duplicates and names without a file change nothing; a picture in a sub-folder is found by
  // its own name.
  ASSERT_TRUE(file::CreateDatabaseExportZip(folders.images(), folders.archive(),
                                            {"c.png", "b.png", "a.jpg", "b.png", "missing.png"}));

  std::string error;
  auto entries = testzip::readZip(folders.archive(), &error);
  ASSERT_EQ(error, "");
  // Pictures come in the walk order of the image folder, by path, not in the order of the name
  // list, which began with c.png. Unlike the legacy backup, the archive holds no folder entries.
  EXPECT_THAT(testzip::names(entries),
              ElementsAre("database/database.json", "images/a.jpg", "images/b.png", "images/sub/c.png"));
  // The export file is deflated as the format asks, whatever it gains; a picture only when
  // it shrinks, and never when its signature shows a compressed format.
  const std::uint16_t methods[] = {ZIP_CM_DEFLATE, ZIP_CM_STORE, ZIP_CM_STORE, ZIP_CM_DEFLATE};
  // The small "png bytes" picture is stored because deflating it gains nothing.
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].method, methods[i]) << entries[i].name;
  EXPECT_EQ(entries[1].content, jpeg);
  EXPECT_EQ(entries[3].content, compressible);

  // The export file carries no file time and no mode; the pictures carry theirs.
  EXPECT_EQ(entries[0].content, R"({"entries":[]})");
  // DOS as host with zero external attributes means no Unix mode travels with the export file; the
  // picture is marked Unix so its type and 0640 mode read back.
  EXPECT_EQ(entries[0].opsys, ZIP_OPSYS_DOS);
  EXPECT_EQ(entries[0].attributes, 0u);
  EXPECT_EQ(entries[2].content, "png bytes");
  EXPECT_EQ(entries[2].opsys, ZIP_OPSYS_UNIX);
  EXPECT_EQ(entries[2].mode(), S_IFREG | 0640u);
  EXPECT_EQ(entries[2].mtime, kFileTime);
  EXPECT_TRUE(unzipAccepts(folders.archive()));
  // The archive is written in the temp folder as export.zip; only it and the export file remain.
  EXPECT_THAT(leftoversIn(folders.temp.path()), ::testing::UnorderedElementsAre("database.json", "export.zip"));
}

// The folder is passed with a trailing slash, yet the entry prefix comes from its own name,
// pictures, not a fixed images.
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

  // Both failures above, first a missing export file and then a missing image folder, leave the
  // earlier archive's bytes as they were, and no partial file stands beside it.
  EXPECT_EQ(readBytes(folders.archive()), "the previous archive");
  EXPECT_THAT(leftoversIn(folders.temp.path()), ::testing::UnorderedElementsAre("database.json", "export.zip"));
}

TEST_F(ExportArchivesTest, LegacyBackupSkipsLegacyNamesThatAreNoFilesAndHoldsTheWholeImageFolder) {
  // Names are looked up in the data folder: missing.db is absent, pipe.db is a FIFO and folder.db
  // is a folder, so only the three regular files are taken, empty.db as an empty entry.
  configs::EnvironmentVariables().NeDBs = {"leakage.db", "missing.db", "project.db", "pipe.db", "folder.db", "empty.db"};
  writeFile(folders.data / "leakage.db", "{\"a\":1}\n{\"a\":2}\n");
  writeFile(folders.data / "project.db", "{}\n");
  writeFile(folders.data / "empty.db", "");
  writeFile(folders.image("b.png"), "b");
  writeFile(folders.image("a.png"), "a");
  writeFile(folders.image("sub/c.png"), "c");
  ::chmod(folders.image("sub").c_str(), 0750);
  // Opening a FIFO for reading blocks until a writer opens it, so the test would hang if the
  // backup read pipe.db.
  ASSERT_EQ(::mkfifo((folders.data / "pipe.db").c_str(), 0600), 0);
  fs::create_directory(folders.data / "folder.db");

  testlog::LogCapture log;
  ASSERT_TRUE(file::CreateNeDBBackupZip(folders.archive()));
  for (const char* skipped : {"missing.db", "pipe.db", "folder.db"})
    EXPECT_THAT(log.text(), HasSubstr(folders.data / (std::string(skipped) + " could not be opened")));

  std::string error;
  auto entries = testzip::readZip(folders.archive(), &error);
  ASSERT_EQ(error, "");
  // Legacy files keep the order of NeDBs, not name order. The whole image folder follows by name,
  // folder entries included, though no list named its pictures.
  EXPECT_THAT(testzip::names(entries),
              ElementsAre("database/leakage.db", "database/project.db", "database/empty.db", "images/", "images/a.png",
                          "images/b.png", "images/sub/", "images/sub/c.png"));
  EXPECT_EQ(entries[0].content, "{\"a\":1}\n{\"a\":2}\n");
  EXPECT_EQ(entries[2].content, "");
  EXPECT_EQ(entries[0].opsys, ZIP_OPSYS_DOS);
  // Folder entries are deflated like the rest, hold no data and carry the folder's mode.
  for (std::size_t folder : {3, 6}) EXPECT_EQ(entries[folder].method, ZIP_CM_DEFLATE) << entries[folder].name;
  EXPECT_EQ(entries[6].mode(), S_IFDIR | 0750u);
  EXPECT_EQ(entries[6].content, "");
  EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
  EXPECT_TRUE(unzipAccepts(folders.archive()));
}

// The listed legacy file is absent and the image folder is empty, yet the archive holds the
// "images/" folder entry and is sound.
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
  // An older file stands at the target; the export replaces it with a single entry at a fixed path
  // holding the given XML.
  writeBytes(folders.archive("customer-data.zip"), "an older archive");
  ASSERT_TRUE(file::ExportCompanyZip("<OV_RX></OV_RX>"));
  auto entries = testzip::readZip(folders.archive("customer-data.zip"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "DEV0004/Database/Customers/customer-data.xml");
  EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
  EXPECT_EQ(entries[0].content, "<OV_RX></OV_RX>");
}

TEST_F(ExportArchivesTest, CustomerDataArchiveThatCannotBeWrittenIsLogged) {
  // TempPath now names an absent folder, so the archive cannot be created there; the call returns
  // false and logs.
  configs::EnvironmentVariables().TempPath = folders.temp / "missing";
  testlog::LogCapture log;
  EXPECT_FALSE(file::ExportCompanyZip("<OV_RX></OV_RX>"));
  EXPECT_THAT(log.text(), HasSubstr("Error creating zip file"));
}

// AddFile only records a file; its bytes are read at Close. Files that are removed, replaced by a
// pipe or turned into a symlink in between are logged and left out, while Close still succeeds
// with the rest. The symlink leads to the very same bytes, so the writer does not follow links to
// a recorded file.
TEST(ZipWriter, FilesGoneBeforeTheArchiveReadsThemAreLeftOutAndTheArchiveStaysWhole) {
  testfs::TempFolder folder;
  const std::string large(17 << 20, 'l');  // read part by part
  for (const char* name : {"kept.png", "removed.png", "piped.png", "renamed.png"}) writeFile(folder / name, name);
  writeFile(folder / "large-removed.png", large);
  auto writer = file::ZipWriter::Create(folder / "out.zip");
  ASSERT_TRUE(writer);
  for (const char* name : {"kept.png", "removed.png", "piped.png", "renamed.png", "large-removed.png"}) {
    struct stat info;
    ASSERT_EQ(::lstat((folder / name).c_str(), &info), 0);
    ASSERT_TRUE(writer->AddFile(std::string("images/") + name, folder / name, info));
  }
  // An edit removes pictures, one is replaced by a pipe, one by a link, before the batch is read.
  fs::remove(folder / "removed.png");
  fs::remove(folder / "large-removed.png");
  fs::remove(folder / "piped.png");
  ASSERT_EQ(::mkfifo((folder / "piped.png").c_str(), 0600), 0);
  fs::rename(folder / "renamed.png", folder / "elsewhere.png");
  fs::create_symlink(folder / "elsewhere.png", folder / "renamed.png");

  testlog::LogCapture log;
  ASSERT_TRUE(writer->Close());
  std::string error;
  auto entries = testzip::readZip(folder / "out.zip", &error);
  EXPECT_EQ(error, "");
  EXPECT_THAT(testzip::names(entries), ElementsAre("images/kept.png"));
  for (const char* gone : {"removed.png", "piped.png", "renamed.png", "large-removed.png"})
    EXPECT_THAT(log.text(), HasSubstr("file is gone, left out of the archive: " + folder / gone));
  EXPECT_TRUE(unzipAccepts(folder / "out.zip"));
}

TEST(ZipWriter, LargeEntriesAreWrittenPartByPartAndReadBackWhole) {
  testfs::TempFolder folder;
  std::string text;
  for (int line = 0; text.size() < (40u << 20); ++line) text += "{\"line\":" + std::to_string(line) + "}\n";
  std::string noise(20 << 20, '\0');
  std::uint32_t state = 7;
  // Each byte is the top eight bits of a multiply-and-add generator seeded with 7, giving 20 MiB
  // that hardly shrink. Such a generator's low bits repeat quickly, so they are not used.
  for (char& byte : noise) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  writeFile(folder / "export.json", text);
  writeFile(folder / "photo.jpg", noise);
  struct stat info;
  ASSERT_EQ(::lstat((folder / "photo.jpg").c_str(), &info), 0);

  auto writer = file::ZipWriter::Create(folder / "out.zip");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->AddBytes("first.txt", "first"));
  ASSERT_TRUE(writer->AddFileContent("database/export.json", folder / "export.json"));
  ASSERT_TRUE(writer->AddFile("images/photo.jpg", folder / "photo.jpg", info));
  ASSERT_TRUE(writer->AddBytes("last.txt", "last"));
  ASSERT_TRUE(writer->Close());

  std::string error;
  auto entries = testzip::readZip(folder / "out.zip", &error);
  ASSERT_EQ(error, "");
  ASSERT_THAT(testzip::names(entries), ElementsAre("first.txt", "database/export.json", "images/photo.jpg", "last.txt"));
  // EXPECT_TRUE on a comparison, not EXPECT_EQ, so a failure does not print 40 MiB.
  EXPECT_TRUE(entries[1].content == text);
  EXPECT_EQ(entries[1].method, ZIP_CM_DEFLATE);
  EXPECT_TRUE(entries[2].content == noise);
  EXPECT_EQ(entries[2].method, ZIP_CM_STORE);
  EXPECT_EQ(entries[2].mtime, kFileTime);
  EXPECT_EQ(entries[3].content, "last");
  // The bound is the stored noise plus a quarter of the text, 20 MiB + 10 MiB here; storing the
  // text or letting the noise grow much would break it.
  EXPECT_LT(fs::file_size(folder / "out.zip"), noise.size() + text.size() / 4);
  EXPECT_TRUE(unzipAccepts(folder / "out.zip"));
}

// With no entries, Close still writes a file that reads back as a zip holding nothing, without
// error.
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
