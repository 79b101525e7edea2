#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "temp_folder.h"

namespace {

// Every byte value, repeated to the length.
std::string patterned(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

// The readers of a whole file: by path, and in a folder held open. Each gives the bytes or the
// error of the file at folder/name.
using Reader = std::function<support::Result<std::string>(const std::string& folder, const std::string& name)>;

support::Result<std::string> readInFolder(const support::files::Folder& folder, const std::string& name) {
  std::string bytes;
  auto read = folder.readFile(name, [&](std::string_view got) { bytes = got; });
  if (!read) return read.error();
  return bytes;
}

const std::pair<const char*, Reader> kReaders[] = {
    {"by path", [](const std::string& folder, const std::string& name) { return support::files::readAll(folder + "/" + name); }},
    {"in an open folder",
     [](const std::string& folder, const std::string& name) { return readInFolder(support::files::Folder(folder), name); }},
};

TEST(Files, ReadAllGivesEveryByteOfFilesOfAnySize) {
  testfs::TempFolder folder;
  // Empty, one byte, around the 64 KiB read size and several megabytes.
  for (std::size_t length : {0, 1, 70, 65535, 65536, 65537, 3 << 20}) {
    const std::string name = "f" + std::to_string(length);
    const std::string bytes = patterned(length);
    ASSERT_FALSE(support::files::writeAll(folder / name, bytes)) << length;
    for (const auto& [how, reader] : kReaders) {
      auto read = reader(folder.path(), name);
      ASSERT_TRUE(read) << how << ": " << read.message();
      EXPECT_EQ(*read, bytes) << how << " " << length;
    }
  }
}

TEST(Files, ReadAllOfFilesWhoseSizeTellsNothing) {
  // A regular file that reports size 0 but holds text.
  auto status = support::files::readAll("/proc/self/status");
  ASSERT_TRUE(status) << status.message();
  EXPECT_NE(status->find("VmRSS:"), std::string::npos);
}

TEST(Files, ReadAllNamesTheStepThatFailed) {
  testfs::TempFolder folder;
  std::filesystem::create_directory(folder / "sub");
  struct Case {
    std::string folder, name, error;
  };
  const Case cases[] = {
      {folder.path(), "absent.png", "open " + (folder / "absent.png") + ": No such file or directory"},
      {folder.path(), "sub", "read " + (folder / "sub") + ": Is a directory"},
      // A folder that cannot be held open: its files are read by path, with the same errors.
      {folder / "gone", "absent.png", "open " + (folder / "gone/absent.png") + ": No such file or directory"},
  };
  for (const Case& c : cases)
    for (const auto& [how, reader] : kReaders) {
      auto read = reader(c.folder, c.name);
      ASSERT_FALSE(read) << how << " " << c.name;
      EXPECT_EQ(read.message(), c.error) << how;
    }
}

TEST(Files, ReadRegularFileTakesOnlyRegularFilesWithinTheLimitAndNeverWaits) {
  testfs::TempFolder folder;
  ASSERT_FALSE(support::files::writeAll(folder / "small.jpg", "jpeg"));
  ASSERT_FALSE(support::files::writeAll(folder / "limit.jpg", std::string(100, 'x')));
  ASSERT_EQ(::truncate((folder / "limit.jpg").c_str(), 101), 0);  // one byte too many, held as a hole
  ASSERT_EQ(::mkfifo((folder / "pipe.jpg").c_str(), 0600), 0);
  std::filesystem::create_symlink(folder / "small.jpg", folder / "link.jpg");
  struct Case {
    std::string path;
    std::string result;  // the bytes, or the error
    bool ok;
    bool gone;  // nothing of the kind is there
  };
  const Case cases[] = {
      {folder / "small.jpg", "jpeg", true, false},
      {folder / "link.jpg", "jpeg", true, false},
      // A regular file whose size tells nothing is read to its end, and no further than the limit.
      {"/proc/self/status", "read /proc/self/status: larger than 100 bytes", false, false},
      {folder / "limit.jpg", "read " + (folder / "limit.jpg") + ": larger than 100 bytes", false, false},
      {folder / "pipe.jpg", "open " + (folder / "pipe.jpg") + ": not a regular file", false, true},
      {"/dev/zero", "open /dev/zero: not a regular file", false, true},
      {folder.path(), "open " + folder.path() + ": not a regular file", false, true},
      {folder / "absent.jpg", "open " + (folder / "absent.jpg") + ": No such file or directory", false, true},
  };
  for (const Case& c : cases) {
    bool gone = false;
    auto file = support::files::RegularFile::Open(c.path, true, &gone);
    EXPECT_EQ(gone, c.gone) << c.path;
    auto read = file ? file->ReadAll(100) : support::Result<std::string>(file.error());
    EXPECT_EQ(read.ok(), c.ok) << c.path;
    EXPECT_EQ(read.ok() ? *read : read.message(), c.result) << c.path;
    EXPECT_EQ(support::files::readRegularFile(c.path, 100).message(), read.message()) << c.path;
  }
  // A link as the last element is refused where links must not be followed.
  bool gone = false;
  EXPECT_FALSE(support::files::RegularFile::Open(folder / "link.jpg", false, &gone));
  EXPECT_TRUE(gone);
}

}  // namespace
