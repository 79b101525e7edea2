// The framing of journal and snapshot records: whatever a crash leaves at the end of the
// file, exactly the complete records are read and the rest is cut off; files read and written
// a piece at a time hold exactly the records given, however they fall across the pieces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/devmongo_fixture.h"
#include "devmongo/journal.h"

namespace {

namespace fs = std::filesystem;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / testcommon::uniqueDatabaseName("devmongo-journal");
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  fs::path folder_;
};

const std::vector<std::string> kRecords = {"first", std::string("sec\0nd", 6), std::string(300, 'x')};

// Every record of the file, as the store reads them.
std::vector<std::string> readRecords(const fs::path& path, bool truncateBad, bool* truncated = nullptr) {
  std::vector<std::string> records;
  bool cut = devmongo::forEachRecord(path.string(), truncateBad, [&](std::string_view r) { records.emplace_back(r); });
  if (truncated) *truncated = cut;
  return records;
}

void writeAtomically(const fs::path& path, const std::vector<std::string>& records) {
  devmongo::RecordFile file(path.string());
  for (const auto& r : records) file.add(r);
  file.finish();
}

TEST_F(JournalTest, EveryCutKeepsTheCompleteRecordsOnly) {
  fs::path journal = folder_ / "journal.bin";
  {
    devmongo::Journal j(journal.string());
    for (const auto& r : kRecords) j.append({r});
    EXPECT_EQ(j.size(), fs::file_size(journal));
  }
  std::string full = read(journal);
  std::vector<size_t> ends;  // where each record ends
  size_t end = 0;
  for (const auto& r : kRecords) ends.push_back(end += 8 + r.size());

  fs::path cut = folder_ / "cut.bin";
  for (size_t length = 0; length <= full.size(); ++length) {
    write(cut, full.substr(0, length));
    size_t complete = 0;
    while (complete < ends.size() && ends[complete] <= length) ++complete;
    bool truncated = false;
    auto records = readRecords(cut, true, &truncated);
    ASSERT_EQ(records, std::vector<std::string>(kRecords.begin(), kRecords.begin() + static_cast<long>(complete)))
        << "cut at " << length;
    size_t goodEnd = complete ? ends[complete - 1] : 0;
    EXPECT_EQ(truncated, length != goodEnd) << "cut at " << length;
    EXPECT_EQ(fs::file_size(cut), goodEnd) << "cut at " << length;
    // Appending after recovery continues cleanly behind the last good record.
    devmongo::Journal j(cut.string());
    j.append({"after"});
    auto again = readRecords(cut, false);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back(), "after");
  }
}

TEST_F(JournalTest, ADamagedRecordEndsTheReadableSequence) {
  fs::path journal = folder_ / "journal.bin";
  {
    devmongo::Journal j(journal.string());
    j.append(kRecords);
  }
  std::string bytes = read(journal);
  bytes[8 + kRecords[0].size() + 8 + 2] ^= 0x40;  // inside the second payload
  write(journal, bytes);
  bool truncated = false;
  EXPECT_EQ(readRecords(journal, false, &truncated), std::vector<std::string>{kRecords[0]});
  EXPECT_TRUE(truncated);
  EXPECT_EQ(fs::file_size(journal), bytes.size());  // read-only: nothing cut
  EXPECT_TRUE(readRecords(folder_ / "missing.bin", true).empty());
}

TEST_F(JournalTest, AZeroFilledTailIsTornNotEmptyRecords) {
  // After a crash the file may be longer than the data that reached the disk.
  fs::path journal = folder_ / "journal.bin";
  {
    devmongo::Journal j(journal.string());
    j.append(kRecords);
  }
  auto goodSize = fs::file_size(journal);
  write(journal, read(journal) + std::string(64, '\0'));
  bool truncated = false;
  EXPECT_EQ(readRecords(journal, true, &truncated), kRecords);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(fs::file_size(journal), goodSize);
}

TEST_F(JournalTest, AFailedWriteThatCannotBeCutBackRefusesLaterWrites) {
  // Every write to /dev/full fails, and a device cannot be truncated.
  devmongo::Journal j("/dev/full");
  try {
    j.append({"first"});
    FAIL() << "a write to a full device was acknowledged";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot write"), std::string::npos) << e.what();
  }
  try {
    j.append({"second"});
    FAIL() << "a write behind a damaged journal was acknowledged";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("restart the server"), std::string::npos) << e.what();
  }
}

TEST_F(JournalTest, AtomicWritesReplaceWholeFiles) {
  fs::path snapshot = folder_ / "snapshot.bin";
  writeAtomically(snapshot, kRecords);
  writeAtomically(snapshot, {"only"});
  EXPECT_EQ(readRecords(snapshot, false), std::vector<std::string>{"only"});
  EXPECT_FALSE(fs::exists(folder_ / "snapshot.bin.tmp"));
  // A file never finished leaves the one it was to replace.
  {
    devmongo::RecordFile abandoned(snapshot.string());
    abandoned.add("lost");
  }
  EXPECT_EQ(readRecords(snapshot, false), std::vector<std::string>{"only"});
  EXPECT_FALSE(fs::exists(folder_ / "snapshot.bin.tmp"));
}

// Records of every size around the pieces files are read and written in, one larger than a
// piece among them: written by a snapshot and by the journal, they come back as they went.
TEST_F(JournalTest, RecordsAcrossPiecesComeBackWhole) {
  std::vector<std::string> records;
  for (size_t i = 0; i < 400; ++i) records.push_back(std::string(1 + (i * 7919) % 30000, static_cast<char>('a' + i % 26)));
  records.insert(records.begin() + 150, std::string(3 * 1024 * 1024 + 5, 'L'));
  fs::path snapshot = folder_ / "snapshot.bin";
  writeAtomically(snapshot, records);
  EXPECT_EQ(readRecords(snapshot, false), records);
  fs::path journal = folder_ / "journal.bin";
  {
    devmongo::Journal j(journal.string());
    j.append(records);
    EXPECT_EQ(j.size(), fs::file_size(snapshot));
  }
  bool truncated = true;
  EXPECT_EQ(readRecords(journal, true, &truncated), records);
  EXPECT_FALSE(truncated);
}

}  // namespace
