// Unpacking import archives (hostile names and modes stay inside the import's own folder) and
// the undoable picture changes of an import.
#include "service/file/unzip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "service/file/import_images.h"
#include "support/exchange_folders.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testfs::readBytes;
using testfs::writeBytes;

// Every path under the folder, relative to it, folders with a trailing "/".
std::vector<std::string> tree(const std::string& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string path = fs::relative(entry.path(), folder).string();
    if (entry.is_directory() && !entry.is_symlink()) path += "/";
    paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(EntryTarget, NamesLeadInsideTheFolderOrAreRefused) {
  struct Case {
    const char* name;
    const char* target;  // nullptr: refused
  };
  const Case cases[] = {
      {"database/database.json", "database/database.json"},
      {"/abs", "abs"},
      {"//abs/./x", "abs/x"},
      {"a\\..\\..\\x", "x"},
      {"a/../../../x", "x"},
      {"images\\p.png", "images/p.png"},
      {"C:\\x", "C:/x"},
      {"a/..", ""},
      {"../x", nullptr},
      {"..\\x", nullptr},
      {"./../x", nullptr},
      {"/../x", nullptr},
      {"..", nullptr},
  };
  for (const Case& c : cases) {
    auto target = file::EntryTarget(c.name);
    if (c.target) {
      ASSERT_TRUE(target) << c.name;
      EXPECT_EQ(*target, c.target) << c.name;
    } else {
      ASSERT_FALSE(target) << c.name;
      EXPECT_EQ(target.error().message, file::kInvalidFilePath) << c.name;
    }
  }
}

class UnzipTest : public ::testing::Test {
 protected:
  UnzipTest() { fs::create_directory(destination()); }
  std::string destination() const { return work / "import"; }
  std::string archive() const { return work / "in.zip"; }
  testfs::TempFolder work;
};

TEST_F(UnzipTest, HostileEntriesStayInsideWithoutLinksOrArchiveModes) {
  testzip::writeZip(archive(), {
                                   {"/abs", "absolute"},
                                   {"a\\..\\..\\x", "climbing"},
                                   {"link", "/etc/passwd", S_IFLNK | 0777},
                                   {"zero.txt", "mode zero", S_IFREG | 0},
                                   {"suid.txt", "setuid", S_IFREG | 04755},
                                   {"images/", ""},
                                   {"images/p.png", "picture"},
                               });
  ASSERT_TRUE(file::Unzip(archive(), destination()));

  EXPECT_THAT(tree(work.path()), ElementsAre("import/", "import/abs", "import/images/", "import/images/p.png",
                                             "import/suid.txt", "import/x", "import/zero.txt", "in.zip"));
  EXPECT_EQ(readBytes(destination() + "/x"), "climbing");
  EXPECT_EQ(readBytes(destination() + "/zero.txt"), "mode zero");
  for (const char* name : {"zero.txt", "suid.txt", "abs"}) {
    struct stat state;
    ASSERT_EQ(::lstat((destination() + "/" + name).c_str(), &state), 0);
    EXPECT_TRUE(S_ISREG(state.st_mode)) << name;
    EXPECT_EQ(state.st_mode & 07000, 0u) << name;
    EXPECT_EQ(state.st_mode & 0600, 0600u) << name;
  }
}

TEST_F(UnzipTest, AnEntryBeginningWithParentIsRefusedAndNothingLandsOutside) {
  testzip::writeZip(archive(), {{"images/p.png", "picture"}, {"../escaped", "out"}, {"later.txt", "later"}});
  auto unzipped = file::Unzip(archive(), destination());
  ASSERT_FALSE(unzipped);
  EXPECT_EQ(unzipped.error().message, file::kInvalidFilePath);
  EXPECT_FALSE(fs::exists(work / "escaped"));
  EXPECT_FALSE(fs::exists(destination() + "/later.txt"));
}

TEST_F(UnzipTest, ArchivesThatCannotBeReadFail) {
  testzip::writeZip(archive(), {{"database/database.json", std::string(4000, 'x')}});
  const std::string whole = readBytes(archive());
  writeBytes(archive(), whole.substr(0, whole.size() / 2));
  EXPECT_FALSE(file::Unzip(archive(), destination()));
  EXPECT_FALSE(file::Unzip(work / "missing.zip", destination()));
}

TEST_F(UnzipTest, ImportFolderIsFreshAndGoesWithEverythingInIt) {
  std::string path;
  {
    auto folder = file::ImportFolder::Create(work.path());
    ASSERT_TRUE(folder);
    path = folder->path();
    EXPECT_TRUE(fs::is_empty(path));
    auto other = file::ImportFolder::Create(work.path());
    ASSERT_TRUE(other);
    EXPECT_NE(other->path(), path);
    fs::create_directories(*folder / "images/sub");
    writeBytes(*folder / "images/sub/p.png", "picture");
  }
  EXPECT_FALSE(fs::exists(path));
}

class ImageFolderChangesTest : public ::testing::Test {
 protected:
  ImageFolderChangesTest() {
    fs::create_directories(work / "archive");
    writeBytes(folders.image("kept.png"), "old kept");
    writeBytes(folders.image("same.png"), "old same");
    writeBytes(work / "archive/same.png", "new same");
    writeBytes(work / "archive/new.png", "new");
  }
  std::map<std::string, std::string> images() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folders.images()))
      files[entry.path().filename().string()] = readBytes(entry.path().string());
    return files;
  }
  testfs::ExchangeFolders folders;
  testfs::TempFolder work;
};

TEST_F(ImageFolderChangesTest, UndoPutsEveryReplacedPictureBackAndRemovesTheNewOnes) {
  const auto before = images();
  {
    file::ImageFolderChanges changes(work.path());
    changes.BringIn(work / "archive");
    writeBytes(folders.image("written.png"), "written by the import");
    changes.Created("written.png");
    EXPECT_EQ(images().at("same.png"), "new same");
    changes.Undo();
  }
  EXPECT_EQ(images(), before);
  {
    file::ImageFolderChanges unsettled(work.path());
    writeBytes(work / "archive/other.png", "other");
    unsettled.BringIn(work / "archive");
  }
  EXPECT_EQ(images(), before);
}

TEST_F(ImageFolderChangesTest, KeepRemovesOnlyPicturesNothingUsesAnyMore) {
  writeBytes(folders.image("unused.png"), "unused");
  writeBytes(folders.image("still-used.png"), "used");
  file::ImageFolderChanges changes(work.path());
  changes.BringIn(work / "archive");
  changes.Keep(true, {"still-used.png"});
  EXPECT_THAT(images(), UnorderedElementsAre(std::pair<const std::string, std::string>{"new.png", "new"},
                                             std::pair<const std::string, std::string>{"same.png", "new same"},
                                             std::pair<const std::string, std::string>{"still-used.png", "used"}));
}

}  // namespace
