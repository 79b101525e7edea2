#include "support/files.h"

#include <gtest/gtest.h>

#include <string>

#include "temp_folder.h"

namespace {

// Every byte value, repeated to the length.
std::string patterned(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

TEST(Files, ReadAllGivesEveryByteOfFilesOfAnySize) {
  testfs::TempFolder folder;
  // Empty, one byte, around the old 64 KiB read size and several megabytes.
  for (std::size_t length : {0, 1, 70, 65535, 65536, 65537, 3 << 20}) {
    const std::string path = folder / ("f" + std::to_string(length));
    const std::string bytes = patterned(length);
    ASSERT_FALSE(support::files::writeAll(path, bytes)) << length;
    auto read = support::files::readAll(path);
    ASSERT_TRUE(read) << read.message();
    EXPECT_EQ(*read, bytes) << length;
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
  auto missing = support::files::readAll(folder / "absent.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "open " + (folder / "absent.png") + ": No such file or directory");
  auto directory = support::files::readAll(folder.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.message(), "read " + folder.path() + ": Is a directory");
}

}  // namespace
