#pragma once
// The write-ahead journal and the snapshot of the on-disk store. Both are sequences of
// framed records: a 4-byte length, a 4-byte CRC-32 of the payload, then the payload, so a
// record torn by a crash is recognised and never mis-read.
#include <cstdint>
#include <string>
#include <vector>

namespace devmongo {

uint32_t crc32(const void* data, size_t size);

// Reads the framed records of a file. A torn or corrupt record ends the sequence; with
// `truncateBad` the file is cut back to the last good record. A missing file has no records.
std::vector<std::string> readRecords(const std::string& path, bool truncateBad, bool* wasTruncated = nullptr);

// Writes records to `path` atomically: a temporary file, flushed, renamed over the target.
void writeRecordsAtomically(const std::string& path, const std::vector<std::string>& payloads);

class Journal {
 public:
  explicit Journal(std::string path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Appends the records (never empty ones) and flushes them to stable storage; on failure
  // nothing is kept and std::runtime_error is thrown. When the file cannot be cut back after
  // a failure, every later append fails too.
  void append(const std::vector<std::string>& payloads);
  uint64_t size() const { return size_; }
  // Empties the journal once a snapshot holds everything it held.
  void reset();

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
  bool broken_ = false;
};

// Flushes a folder entry (after a rename) to stable storage.
void syncDirectory(const std::string& dir);

}  // namespace devmongo
