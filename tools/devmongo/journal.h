#pragma once
// The write-ahead journal and the snapshot of the on-disk store. Both are sequences of
// framed records: a 4-byte length, a 4-byte CRC-32 of the payload, then the payload, so a
// record torn by a crash is recognised and never mis-read. Files are read and written a piece
// at a time, never held whole.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace devmongo {

uint32_t crc32(const void* data, size_t size);

// Calls visit(payload) for the framed records of a file, in order; the payload lasts for the
// call only. A torn or corrupt record ends the sequence; with `truncateBad` the file is cut
// back to the last good record. Returns whether anything followed the last good record. A
// missing file has no records.
bool forEachRecord(const std::string& path, bool truncateBad, const std::function<void(std::string_view)>& visit);

// A file of records that replaces `path` atomically: written to a temporary file, flushed and
// renamed over the target by finish(). One that is not finished is removed.
class RecordFile {
 public:
  explicit RecordFile(std::string path);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  void add(std::string_view payload);
  // The bytes written so far, frames included.
  uint64_t size() const { return size_; }
  void finish();

 private:
  void flush();
  std::string path_, tmp_;
  int fd_ = -1;
  std::string buffer_;
  uint64_t size_ = 0;
};

class Journal {
 public:
  explicit Journal(std::string path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Records written as they come and made durable together by commit(): nothing of them is
  // kept when the appender ends without committing or the commit fails (std::runtime_error).
  // When the file cannot be cut back after a failure, every later append fails too. One
  // appender at a time.
  class Appender {
   public:
    explicit Appender(Journal& journal);
    ~Appender();
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;
    void add(std::string_view payload);
    void commit();

   private:
    void write();
    void cutBack() noexcept;
    Journal& journal_;
    std::string buffer_;
    uint64_t written_ = 0;
    bool committed_ = false;
  };

  // Appends the records (never empty ones) and flushes them to stable storage, as one
  // appender does.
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
