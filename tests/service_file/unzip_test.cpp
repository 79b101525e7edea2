// Unpacking import archives (hostile names and modes stay inside the import's own folder) and
// the undoable picture changes of an import.
#include "service/file/unzip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <functional>

#include "configs/env_config.h"
#include "service/file/import_images.h"
#include "support/log_capture.h"
#include "support/exchange_folders.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using testfs::readBytes;
using testfs::writeBytes;

// Every path under the folder, relative to it, folders with a trailing "/".
std::vector<std::string> tree(const std::string& folder) {
  // Sorted so that comparisons do not depend on directory order. A symlink to a folder gets no
  // trailing "/", so a link shows apart from a real folder.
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
  // Backslashes count as separators, leading slashes and "." are dropped, and ".." removes the
  // component before it. A ".." with nothing left to remove is dropped once a component has been
  // named ("a/../../../x" gives "x"), but refused when the name begins with it after nothing but
  // "." or "/". "C:" stays an ordinary component, and "a/.." names the folder itself.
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
  // The import folder exists before each test, with the archive beside it in the same temporary
  // folder.
  UnzipTest() { fs::create_directory(destination()); }
  std::string destination() const { return work / "import"; }
  std::string archive() const { return work / "in.zip"; }
  testfs::TempFolder work;
};

TEST_F(UnzipTest, OnlyWhatTheImportReadsIsUnpackedInsideWithoutLinksOrArchiveModes) {
  // Absolute and climbing names land inside. The symlink entry is not created, and the mode 0 and
  // setuid entries become plain files. Only database/database.json and pictures directly under
  // images/ are unpacked; notes.txt, the sub-folder picture and other.json are not.
  testzip::writeZip(archive(), {
                                   {"/images/abs.png", "absolute"},
                                   {"a\\..\\..\\images\\x.png", "climbing"},
                                   {"images/link.png", "/etc/passwd", S_IFLNK | 0777},
                                   {"images/zero.png", "mode zero", S_IFREG | 0},
                                   {"images/suid.png", "setuid", S_IFREG | 04755},
                                   {"images/", ""},
                                   {"images/p.png", "picture"},
                                   {"database\\database.json", "{}"},
                                   {"notes.txt", "not read"},
                                   {"images/sub/deep.png", "not read"},
                                   {"database/other.json", "not read"},
                               });
  ASSERT_TRUE(file::Unzip(archive(), destination()));

  EXPECT_THAT(tree(work.path()),
              ElementsAre("import/", "import/database/", "import/database/database.json", "import/images/",
                          "import/images/abs.png", "import/images/p.png", "import/images/suid.png", "import/images/x.png",
                          "import/images/zero.png", "in.zip"));
  EXPECT_EQ(readBytes(destination() + "/images/x.png"), "climbing");
  EXPECT_EQ(readBytes(destination() + "/images/zero.png"), "mode zero");
  for (const char* name : {"images/zero.png", "images/suid.png", "images/abs.png"}) {
    struct stat state;
    ASSERT_EQ(::lstat((destination() + "/" + name).c_str(), &state), 0);
    EXPECT_TRUE(S_ISREG(state.st_mode)) << name;
    // The setuid, setgid and sticky bits are cleared, and the owner can read and write even where
    // the archive gave mode 0.
    EXPECT_EQ(state.st_mode & 07000, 0u) << name;
    EXPECT_EQ(state.st_mode & 0600, 0600u) << name;
  }
}

TEST_F(UnzipTest, AnEntryBeginningWithParentIsRefusedAndNothingLandsOutside) {
  // The refused entry sits between a valid entry and a later one; the empty folder below shows
  // that not even the earlier valid entry was written.
  testzip::writeZip(archive(), {{"images/p.png", "picture"}, {"../escaped", "out"}, {"later.txt", "later"}});
  testlog::LogCapture log;
  auto unzipped = file::Unzip(archive(), destination());
  ASSERT_FALSE(unzipped);
  EXPECT_EQ(unzipped.error().message, file::kInvalidFilePath);
  // Each entry's target is logged before its name is checked.
  EXPECT_THAT(log.text(), HasSubstr("unzipping file " + work / "escaped" + ": "));
  EXPECT_FALSE(fs::exists(work / "escaped"));
  EXPECT_TRUE(fs::is_empty(destination()));  // the names are checked before anything is written
}

TEST_F(UnzipTest, ArchivesBeyondABoundAreRefusedBeforeAnythingIsWritten) {
  const configs::EnvironmentVariablesStruct saved = configs::EnvironmentVariables();
  auto& settings = configs::EnvironmentVariables();
  // Sets low bounds on the entry count and on the declared sizes of the export file and a picture;
  // the settings are put back after the cases.
  settings.MaxArchiveEntries = 20;
  settings.MaxImportFileBytes = 1000;
  settings.MaxPictureBytes = 1000;
  const std::string large(64 * 1024, 'x');
  std::vector<testzip::NewEntry> many;
  // 21 entries, one more than the bound.
  for (int i = 0; i < 21; ++i) many.push_back({"images/p" + std::to_string(i) + ".png", "p"});
  struct Case {
    const char* what;
    std::function<void()> write;
    std::string error;
  };
  const Case cases[] = {
      {"too many entries", [&] { testzip::writeZip(archive(), many); }, "the archive has 21 entries, more than the 20"},
      {"a large export file", [&] { testzip::writeZip(archive(), {{"images/p.png", "p"}, {"database/database.json", large}}); },
       "archive entry database/database.json declares 65536 bytes, more than the 1000 an import takes"},
      {"a large picture", [&] { testzip::writeZip(archive(), {{"images/p.png", "p"}, {"images/large.png", large}}); },
       "archive entry images/large.png declares 65536 bytes, more than the 1000"},
      {"no room", [&] {
         // Pictures within their bound that together need more than the disk has (a few more
         // than it takes, should the disk gain room meanwhile).
         const std::uint64_t largest = UINT32_MAX - 1;  // all ones would call for a ZIP64 field
         // The entry and picture bounds are raised to the largest size, so only the free space
         // check can refuse.
         settings.MaxArchiveEntries = settings.MaxPictureBytes = largest;
         struct statvfs space;
         ASSERT_EQ(::statvfs(destination().c_str(), &space), 0);
         // Enough entries to exceed the free space plus the margin, and 16 more. With 10 GiB free
         // and the margin left aside, 10737418240 / 4294967294 gives 2, so 18 entries declaring
         // about 72 GiB.
         const std::uint64_t count = (space.f_bavail * space.f_frsize + file::kFreeSpaceMargin) / largest + 16;
         std::vector<testzip::RawEntry> filling;
         for (std::uint64_t i = 0; i < count; ++i) {
           filling.push_back(testzip::deflatedEntry("images/f" + std::to_string(i) + ".png", "f"));
           // Only the declared size is raised; each entry still holds the deflated "f", so the
           // archive itself stays small.
           filling.back().size = largest;
         }
         testzip::writeRawZip(archive(), filling);
       }, "bytes where"},
  };
  for (const Case& c : cases) {
    c.write();
    auto unzipped = file::Unzip(archive(), destination());
    ASSERT_FALSE(unzipped) << c.what;
    EXPECT_THAT(unzipped.error().message, HasSubstr(c.error)) << c.what;
    // Every bound is checked before anything is written, so the import folder stays empty.
    EXPECT_TRUE(fs::is_empty(destination())) << c.what;
  }
  configs::EnvironmentVariables() = saved;
}

TEST_F(UnzipTest, AnEntryHoldingMoreThanItDeclaresIsCutOffThere) {
  // 1 MiB of zeros declared as 10 bytes: unpacking stops at the declared size and fails, leaving
  // at most 10 bytes on disk.
  testzip::RawEntry lying = testzip::deflatedEntry("images/lie.png", std::string(1 << 20, '\0'));
  lying.size = 10;
  testzip::writeRawZip(archive(), {lying});
  auto unzipped = file::Unzip(archive(), destination());
  ASSERT_FALSE(unzipped);
  EXPECT_EQ(unzipped.error().message, "archive entry images/lie.png holds more than the 10 bytes it declares");
  EXPECT_LE(fs::file_size(destination() + "/images/lie.png"), 10u);
}

TEST_F(UnzipTest, ArchivesThatCannotBeReadFail) {
  testzip::writeZip(archive(), {{"database/database.json", std::string(4000, 'x')}});
  const std::string whole = readBytes(archive());
  // Cut in half, the archive loses its end, where the zip directory lies, so it cannot be opened;
  // a missing archive fails too.
  writeBytes(archive(), whole.substr(0, whole.size() / 2));
  EXPECT_FALSE(file::Unzip(archive(), destination()));
  EXPECT_FALSE(file::Unzip(work / "missing.zip", destination()));
}

TEST_F(UnzipTest, ImportFolderIsFreshAndGoesWithEverythingInIt) {
  std::string path;
  {
    // Each Create makes a new empty folder under the given one, and a second differs from the
    // first. The folder and everything under it, nested folders included, go when the object is
    // destroyed.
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

TEST_F(UnzipTest, AnImportTakesTheExportFileThenOnlyThePicturesAskedForAsPlanned) {
  testzip::writeZip(archive(), {{"database/database.json", "{}"}, {"images/p.png", "p"}, {"/images/p.png", "p again"},
                                {"images/q.png", "q"}});
  // Open plans the import, UnpackExportFile writes only database/database.json, and WantPicture
  // gathers names for UnpackWantedPictures. A name with no entry and one leading outside,
  // "../q.png", unpack nothing; q.png itself is not asked for, so it stays out.
  auto opened = file::ImportArchive::Open(archive(), destination());
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->UnpackExportFile());
  EXPECT_THAT(tree(destination()), ElementsAre("database/", "database/database.json"));
  for (const char* name : {"p.png", "missing.png", "../q.png"}) opened->WantPicture(name);
  ASSERT_TRUE(opened->UnpackWantedPictures());
  EXPECT_THAT(tree(destination()), ElementsAre("database/", "database/database.json", "images/", "images/p.png"));
  EXPECT_EQ(readBytes(destination() + "/images/p.png"), "p again");  // the later entry of a name, as in the archive

  // An archive replaced meanwhile by one whose entries differ from those planned gives nothing.
  fs::remove_all(destination());
  fs::create_directory(destination());
  auto replaced = file::ImportArchive::Open(archive(), destination());
  ASSERT_TRUE(replaced && replaced->UnpackExportFile());
  // Same names in the same order, but the first p.png now holds other bytes of another size,
  // enough for the change to be noticed before anything is written.
  testzip::writeZip(archive(), {{"database/database.json", "{}"}, {"images/p.png", "a larger p"}, {"/images/p.png", "p"},
                                {"images/q.png", "q"}});
  replaced->WantPicture("p.png");
  auto changed = replaced->UnpackWantedPictures();
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "the archive changed while it was imported");
  EXPECT_FALSE(fs::exists(destination() + "/images/p.png"));
}

// Bytes that hardly shrink in an archive, as a photo's.
std::string noise(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 1;
  // Each byte is the top eight bits of a multiply-and-add generator seeded with 1.
  for (char& c : bytes) c = static_cast<char>((state = state * 1664525 + 1013904223) >> 24);
  return bytes;
}

// The expansion bound holds the pictures; the export file, whose records repeat their text,
// is left to its own bounds.
TEST_F(UnzipTest, PicturesUnpackingToFarMoreThanTheyTakeAreRefusedBeforeAnythingIsWritten) {
  // Zeros as long as the allowance, and repeated one-line records up to four times it; both
  // deflate to a small fraction of their size.
  const std::string allowance(file::kExpansionAllowance, '\0');
  std::string remarks;
  while (remarks.size() < 4 * file::kExpansionAllowance) remarks += R"({"comment":"the same long remark"})" "\n";
  struct Case {
    const char* what;
    std::vector<testzip::NewEntry> entries;
    bool refused;
  };
  // A picture of zeros up to the allowance passes at any ratio, and one byte more is refused. An
  // export file that hardly shrinks buys the pictures no room, so the third case is refused. The
  // export file alone is not held to the ratio, and pictures that hardly shrink pass at twice the
  // allowance.
  const Case cases[] = {
      {"pictures of zeros as large as the allowance, whatever the ratio",
       {{"database/database.json", "{}"}, {"images/zeros.png", allowance}}, false},
      {"more, at a ratio no picture reaches", {{"database/database.json", "{}"}, {"images/zeros.png", allowance + '\0'}}, true},
      {"the same beside an export file that hardly shrinks",
       {{"database/database.json", noise(file::kExpansionAllowance)}, {"images/zeros.png", std::string(4 * file::kExpansionAllowance, '\0')}}, true},
      {"an export file of records alike, far beyond the ratio", {{"database/database.json", remarks}}, false},
      {"pictures that hardly shrink, at any size", {{"images/noise.png", noise(2 * file::kExpansionAllowance)}}, false},
  };
  for (const Case& c : cases) {
    testzip::writeZip(archive(), c.entries);
    auto unzipped = file::Unzip(archive(), destination());
    EXPECT_EQ(!unzipped, c.refused) << c.what;
    if (c.refused) {
      EXPECT_THAT(unzipped.error().message, HasSubstr("no picture shrinks that much")) << c.what;
      EXPECT_TRUE(fs::is_empty(destination())) << c.what;
    }
    // Each case starts from an empty import folder.
    fs::remove_all(destination());
    fs::create_directory(destination());
  }
}

class ImageFolderChangesTest : public ::testing::Test {
 protected:
  // The image folder holds kept.png and same.png; the archive folder brings a replacement for
  // same.png and a new.png.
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
    // BringIn brings the archive's pictures into the image folder, replacing same.png; Created
    // records a picture the import wrote itself. Undo puts the replaced same.png back and removes
    // new.png and written.png.
    file::ImageFolderChanges changes(work.path());
    changes.BringIn(work / "archive");
    writeBytes(folders.image("written.png"), "written by the import");
    changes.Created("written.png");
    EXPECT_EQ(images().at("same.png"), "new same");
    changes.Undo();
  }
  EXPECT_EQ(images(), before);
  {
    // Destroyed with neither Keep nor Undo, the changes are undone as well.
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
  // Keep with true removes old pictures that are not in the list: kept.png and unused.png go,
  // still-used.png stays, and the brought-in new.png and same.png remain.
  changes.Keep(true, {"still-used.png"});
  EXPECT_THAT(images(), UnorderedElementsAre(std::pair<const std::string, std::string>{"new.png", "new"},
                                             std::pair<const std::string, std::string>{"same.png", "new same"},
                                             std::pair<const std::string, std::string>{"still-used.png", "used"}));
}

TEST_F(ImageFolderChangesTest, ThePictureStepOfAnArchiveImportLogsEachStepAndClearsWhatWasUnpacked) {
  const std::string unpacked = work / "unpacked";
  fs::create_directories(unpacked + "/images/folder");
  fs::create_directories(unpacked + "/database");
  writeBytes(unpacked + "/database/database.json", "{}");
  writeBytes(unpacked + "/images/a.png", "a");
  writeBytes(unpacked + "/images/large.png", "larger than the bound");
  const configs::EnvironmentVariablesStruct saved = configs::EnvironmentVariables();
  // With a 4-byte picture bound, a.png (1 byte) is taken and large.png (21 bytes) is refused with
  // an open error.
  configs::EnvironmentVariables().MaxPictureBytes = 4;

  testlog::LogCapture log;
  file::ImageFolderChanges changes(work.path());
  // No project import and a database import, as the first log line shows. The folder under images/
  // is not taken, and Keep(true) with no list then removes the pictures already in the image
  // folder.
  file::BringInArchivePictures(changes, unpacked, false, true);
  changes.Keep(true);
  configs::EnvironmentVariables() = saved;

  const std::string lines[] = {
      "start DatabaseImportFileTask, isProjectImport: false, isDatabaseImport: true",
      "DatabaseImportFileTask: CreateDirectoryIfNotExists start",
      "DatabaseImportFileTask: CreateDirectoryIfNotExists end",
      "DatabaseImportFileTask: isProjectImport || isDatabaseImport start",
      "DatabaseImportFileTask: ReadDir: " + unpacked + "/images",
      "DatabaseImportFileTask: read file: " + unpacked + "/images/a.png",
      "DatabaseImportFileTask: create file: " + folders.image("a.png"),
      "Copied 1 bytes.",
      "DatabaseImportFileTask: read file: " + unpacked + "/images/large.png",
      "Error while opening file: " + unpacked + "/images/large.png",
      "begin cleanup temp folders",
      "end DatabaseImportFileTask, took: ",
      "DatabaseImportFileTask: isDatabaseImport RemoveGlob start",
      "DatabaseImportFileTask: isDatabaseImport RemoveGlob end",
  };
  const std::string text = log.text();
  std::size_t at = 0;
  // Each line is searched from where the previous one was found, so the lines must appear in this
  // order, with other lines allowed between them.
  for (const std::string& line : lines) {
    at = text.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << text;
  }
  EXPECT_THAT(images(), UnorderedElementsAre(std::pair<const std::string, std::string>{"a.png", "a"}));
  // The import cleared the unpacked folder down to an empty images/: the export file, its folder,
  // the pictures and the sub-folder are gone.
  EXPECT_THAT(tree(unpacked), ElementsAre("images/"));
}

}  // namespace
