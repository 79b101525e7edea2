/*
 * Tests the file helpers: counting newlines over streams, writing and copying files, creating
 * folders, copying a picture under a fresh UUID name, deleting pictures by name and emptying a
 * folder. The counting tests include streams that hand out single characters or fail midway. Most
 * tests use ImageFolderTest's image folder and a folder beside it, `outside`, to show that names
 * never reach past the images. Failures are checked both through the returned status and through
 * error lines in a captured log.
 */
#include "service/file/file_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "configs/env_config.h"
#include "support/log_capture.h"
#include "support/image_folder.h"

namespace {

namespace fs = std::filesystem;
using testfs::readBytes;
using testfs::writeBytes;
using testlog::LogCapture;

// Permission bits only, so file type bits do not enter comparisons with 0666 or 0755 minus the
// umask.
mode_t modeOf(const std::string& path) {
  struct stat state;
  stat(path.c_str(), &state);
  return state.st_mode & 0777;
}

// The umask can only be read by setting it, so it is set to 0 and put back at once.
mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Gives `lines` lines and then fails, as a broken device would.
class FailingBuffer : public std::streambuf {
 public:
  // Holds twice `lines` newlines, served as one block by the first underflow; the next underflow
  // throws. With 3, six newlines are read before the failure, the count the test expects.
  explicit FailingBuffer(int lines) : text_(static_cast<std::size_t>(lines) * 2, '\n') {}

 protected:
  int_type underflow() override {
    if (served_) throw std::runtime_error("device gone");
    served_ = true;
    setg(text_.data(), text_.data(), text_.data() + text_.size());
    return traits_type::to_int_type(text_[0]);
  }

 private:
  std::string text_;
  bool served_ = false;
};

// Hands out one character at a time and keeps nothing buffered, as some device streams do.
class UnbufferedText : public std::streambuf {
 public:
  explicit UnbufferedText(std::string text) : text_(std::move(text)) {}

 protected:
  // No get area is ever set, so every read goes through these two: underflow peeks at the next
  // character, and uflow takes it and moves on.
  int_type underflow() override { return at_ < text_.size() ? traits_type::to_int_type(text_[at_]) : traits_type::eof(); }
  int_type uflow() override { return at_ < text_.size() ? traits_type::to_int_type(text_[at_++]) : traits_type::eof(); }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

TEST(LineCounter, CountsNewlineBytes) {
  struct Case {
    std::string text;
    std::int64_t count;
  };
  // Text after the last newline is not a counted line: "a\nb" gives 1, and "" gives 0.
  const Case cases[] = {{"", 0}, {"a\nb\n", 2}, {"a\nb", 1}, {"\n\n\n", 3}, {std::string(100000, '\n'), 100000}};
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    file::LineCount counted = file::LineCounter(in);
    EXPECT_EQ(counted.count, c.count);
    EXPECT_TRUE(counted.status.ok());
  }
  UnbufferedText unbuffered("a\nb\nc");
  std::istream fromDevice(&unbuffered);
  EXPECT_EQ(file::LineCounter(fromDevice).count, 2);

  FailingBuffer broken(3);
  std::istream in(&broken);
  file::LineCount counted = file::LineCounter(in);
  EXPECT_FALSE(counted.status.ok());
  // The newlines read before the failure are still reported beside the failing status.
  EXPECT_EQ(counted.count, 6);
}

using FileHelpers = testfs::ImageFolderTest;

// WriteFile creates with 0666 minus the umask and replaces earlier content ("x" over "{}"); a
// missing parent folder fails with a log line. /dev/full opens, but every write to it fails, and
// the log line carries the content.
TEST_F(FileHelpers, WriteFileReportsEveryFailure) {
  EXPECT_TRUE(file::WriteFile(outside / "out.json", "{}"));
  EXPECT_EQ(readBytes(outside / "out.json"), "{}");
  EXPECT_EQ(modeOf(outside / "out.json"), 0666 & ~currentUmask());
  EXPECT_TRUE(file::WriteFile(outside / "out.json", "x"));
  EXPECT_EQ(readBytes(outside / "out.json"), "x");

  LogCapture log;
  EXPECT_FALSE(file::WriteFile(outside / "missing/out.json", "{}"));
  EXPECT_TRUE(log.contains("level=error msg=\"error while creating file: " + (outside / "missing/out.json")));
  // A write that fails (the device is full) is a failure, not a success.
  EXPECT_FALSE(file::WriteFile("/dev/full", "content"));
  EXPECT_TRUE(log.contains("msg=\"error while writing file: /dev/full and content: content\" error="));
}

// An existing folder is fine, and a missing parent is a failure and is not created. An existing
// plain file also counts as success and stays a file.
TEST_F(FileHelpers, CreateDirectoryIfNotExists) {
  EXPECT_TRUE(file::CreateDirectoryIfNotExists(outside / "new").ok());
  EXPECT_TRUE(fs::is_directory(outside / "new"));
  EXPECT_EQ(modeOf(outside / "new"), 0755 & ~currentUmask());
  EXPECT_TRUE(file::CreateDirectoryIfNotExists(outside / "new").ok());
  EXPECT_FALSE(file::CreateDirectoryIfNotExists(outside / "no/parent").ok());
  EXPECT_FALSE(fs::exists(outside / "no"));
  writeBytes(outside / "plain", "x");
  EXPECT_TRUE(file::CreateDirectoryIfNotExists(outside / "plain").ok());
  EXPECT_TRUE(fs::is_regular_file(outside / "plain"));
}

TEST_F(FileHelpers, CopyFile) {
  writeBytes(outside / "a", std::string(100000, 'z'));
  EXPECT_TRUE(file::CopyFile(outside / "a", outside / "b").ok());
  EXPECT_EQ(readBytes(outside / "b"), std::string(100000, 'z'));
  fs::create_directory(outside / "dir");
  EXPECT_EQ(file::CopyFile(outside / "dir", outside / "c").message(), (outside / "dir") + " is not a regular file");
  EXPECT_FALSE(file::CopyFile(outside / "none", outside / "c").ok());
  EXPECT_FALSE(file::CopyFile(outside / "a", outside / "none/c").ok());
  EXPECT_FALSE(fs::exists(outside / "c"));
}

TEST_F(FileHelpers, CopyLeakageImage) {
  // A random version 4 UUID has 36 characters, with 4 as the version digit and 8, 9, a or b as the
  // variant digit; the original extension follows, none for bare.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  writeBytes(images / "pic.png", "png-bytes");
  writeBytes(images / "bare", "bare-bytes");
  struct Case {
    std::string name, extension, bytes;
  };
  const Case cases[] = {{"pic.png", ".png", "png-bytes"}, {"bare", "", "bare-bytes"}};
  for (const Case& c : cases) {
    auto copied = file::CopyLeakageImage(c.name);
    ASSERT_TRUE(copied.ok()) << copied.message();
    ASSERT_GE(copied->size(), 36u);
    EXPECT_TRUE(std::regex_match(copied->substr(0, 36), uuid)) << *copied;
    EXPECT_EQ(copied->substr(36), c.extension);
    EXPECT_EQ(readBytes(images / *copied), c.bytes);
  }
  // A copy that fails is reported; so is a name that is not a plain file name.
  writeBytes(outside / "secret.png", "secret");
  for (std::string name : {std::string("gone.png"), "../" + fs::path(outside.path()).filename().string() + "/secret.png",
                           std::string("")}) {
    LogCapture log;
    EXPECT_FALSE(file::CopyLeakageImage(name).ok()) << name;
    EXPECT_TRUE(log.contains("level=error msg=\"file could not be copied ")) << log.text();
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(images.path())) ++files;
  // pic.png, bare and their two copies: the failed cases, the escape to secret.png included, put
  // nothing in the image folder.
  EXPECT_EQ(files, 4u);
}

// 1.png is deleted, and 2.png is missing and stops the run, so 3.png stays; an empty list
// succeeds.
TEST_F(FileHelpers, DeleteImagesStopsAtTheFirstFailure) {
  for (const char* name : {"1.png", "3.png"}) writeBytes(images / name, "x");
  LogCapture log;
  support::Status status = file::DeleteImages({"1.png", "2.png", "3.png"});
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(fs::exists(images / "1.png"));
  EXPECT_TRUE(fs::exists(images / "3.png"));
  EXPECT_TRUE(log.contains("level=error msg=\"file could not be deleted " + (images / "2.png") + "\""));
  EXPECT_TRUE(file::DeleteImages({}).ok());
}

TEST_F(FileHelpers, DeleteImagesSkipsNamesOutsideTheImageFolder) {
  writeBytes(outside / "keep.png", "x");
  writeBytes(images / "old.png", "x");
  const std::string escape = "../" + fs::path(outside.path()).filename().string() + "/keep.png";
  LogCapture log;
  // Names that are absent, empty, ".", "..", lead outside or hold a backslash are skipped without
  // failing the call, and the escape among them is logged. The image folder itself and
  // outside/keep.png stay, while old.png is still deleted.
  EXPECT_TRUE(file::DeleteImages({std::nullopt, "", ".", "..", escape, "a\\b", "old.png"}).ok());
  EXPECT_TRUE(fs::is_directory(images.path()));
  EXPECT_TRUE(fs::exists(outside / "keep.png"));
  EXPECT_FALSE(fs::exists(images / "old.png"));
  EXPECT_TRUE(log.contains("msg=\"file could not be deleted " + escape + "\""));
}

TEST_F(FileHelpers, RemoveGlob) {
  const std::string folder = outside / "x*";
  fs::create_directories(folder + "/b-dir");
  for (const char* name : {"/.hidden", "/a.txt", "/b-dir/inner", "/c.txt"}) writeBytes(folder + name, "x");
  fs::create_directory(outside / "xy");
  writeBytes(outside / "xy/other", "x");

  // The folder's name holds "*", which as a pattern would also match xy; only the folder's own
  // entries go. They go in name order, .hidden included, until the non-empty b-dir fails, so c.txt
  // stays. Once b-dir is empty everything goes and the folder itself stays; an empty or missing
  // folder succeeds.
  EXPECT_FALSE(file::RemoveGlob(folder).ok());
  EXPECT_FALSE(fs::exists(folder + "/.hidden"));
  EXPECT_FALSE(fs::exists(folder + "/a.txt"));
  EXPECT_TRUE(fs::exists(folder + "/c.txt"));
  EXPECT_TRUE(fs::exists(outside / "xy/other"));

  fs::remove(folder + "/b-dir/inner");
  EXPECT_TRUE(file::RemoveGlob(folder).ok());
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(file::RemoveGlob(folder).ok());
  EXPECT_TRUE(file::RemoveGlob(outside / "missing").ok());
}

}  // namespace
