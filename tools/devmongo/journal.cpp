#include "journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace devmongo {

namespace {

constexpr size_t kHeaderSize = 8;
constexpr uint32_t kMaxRecord = 64u * 1024 * 1024;
// Records are written and read in pieces of about this size.
constexpr size_t kPieceBytes = 1024 * 1024;

std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

[[noreturn]] void throwErrno(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

void writeAll(int fd, std::string_view data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("cannot write", path);
    }
    done += static_cast<size_t>(n);
  }
}

void appendFrame(std::string& out, std::string_view payload) {
  uint32_t len = static_cast<uint32_t>(payload.size());
  uint32_t crc = crc32(payload.data(), payload.size());
  out.append(reinterpret_cast<const char*>(&len), 4);
  out.append(reinterpret_cast<const char*>(&crc), 4);
  out.append(payload);
}

// The bytes of a file, read a piece at a time into a buffer that holds at least one record.
class PieceReader {
 public:
  PieceReader(int fd, const std::string& path) : fd_(fd), path_(path) {}
  // Makes `n` bytes readable at data(); false when the file ends first.
  bool fill(size_t n) {
    const size_t want = std::max(n, kPieceBytes);
    while (end_ - begin_ < n) {
      if (buffer_.size() - begin_ < want) {
        if (end_ > begin_) std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        if (buffer_.size() < want) buffer_.resize(want);
      }
      ssize_t r = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
      if (r < 0) {
        if (errno == EINTR) continue;
        throwErrno("cannot read", path_);
      }
      if (r == 0) return false;
      end_ += static_cast<size_t>(r);
    }
    return true;
  }
  const char* data() const { return buffer_.data() + begin_; }
  void consume(size_t n) { begin_ += n; }

 private:
  int fd_;
  const std::string& path_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace

uint32_t crc32(const void* data, size_t size) {
  static const std::array<uint32_t, 256> table = makeCrcTable();
  uint32_t c = 0xFFFFFFFFu;
  auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

bool forEachRecord(const std::string& path, bool truncateBad, const std::function<void(std::string_view)>& visit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throwErrno("cannot open", path);
  }
  uint64_t good = 0;
  off_t fileSize = 0;
  try {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwErrno("cannot read", path);
    fileSize = st.st_size;
    PieceReader reader(fd, path);
    while (reader.fill(kHeaderSize)) {
      uint32_t len, crc;
      std::memcpy(&len, reader.data(), 4);
      std::memcpy(&crc, reader.data() + 4, 4);
      // No record is empty: zeros where a crash left the file longer than its data are a
      // torn tail, not a run of empty records.
      if (len == 0 || len > kMaxRecord || !reader.fill(kHeaderSize + len)) break;
      std::string_view payload(reader.data() + kHeaderSize, len);
      if (crc32(payload.data(), len) != crc) break;
      visit(payload);
      reader.consume(kHeaderSize + len);
      good += kHeaderSize + len;
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  if (good >= static_cast<uint64_t>(fileSize)) return false;
  if (truncateBad && ::truncate(path.c_str(), static_cast<off_t>(good)) != 0) throwErrno("cannot truncate", path);
  return true;
}

void syncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throwErrno("cannot open folder", dir);
  if (::fsync(fd) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    throwErrno("cannot flush folder", dir);
  }
  ::close(fd);
}

RecordFile::RecordFile(std::string path) : path_(std::move(path)), tmp_(path_ + ".tmp") {
  fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) throwErrno("cannot create", tmp_);
}

RecordFile::~RecordFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(tmp_.c_str());
}

void RecordFile::add(std::string_view payload) {
  appendFrame(buffer_, payload);
  size_ += kHeaderSize + payload.size();
  if (buffer_.size() >= kPieceBytes) flush();
}

void RecordFile::flush() {
  writeAll(fd_, buffer_, tmp_);
  buffer_.clear();
}

void RecordFile::finish() {
  flush();
  if (::fsync(fd_) != 0) throwErrno("cannot flush", tmp_);
  ::close(fd_);
  fd_ = -1;
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    ::unlink(tmp_.c_str());
    throwErrno("cannot rename", tmp_);
  }
  auto slash = path_.find_last_of('/');
  syncDirectory(slash == std::string::npos ? "." : path_.substr(0, slash));
}

Journal::Journal(std::string path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) throwErrno("cannot open", path_);
  struct stat st {};
  if (::fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
}

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

Journal::Appender::Appender(Journal& journal) : journal_(journal) {
  if (journal_.broken_)
    throw std::runtime_error("the journal " + journal_.path_ +
                             " could not be repaired after a failed write; restart the server");
}

Journal::Appender::~Appender() {
  if (!committed_) cutBack();
}

void Journal::Appender::add(std::string_view payload) {
  appendFrame(buffer_, payload);
  if (buffer_.size() >= kPieceBytes) write();
}

void Journal::Appender::write() {
  // Counted before the write: a part of it may reach the file even when it fails.
  written_ += buffer_.size();
  writeAll(journal_.fd_, buffer_, journal_.path_);
  buffer_.clear();
}

void Journal::Appender::commit() {
  write();
  if (::fdatasync(journal_.fd_) != 0) throwErrno("cannot flush", journal_.path_);
  journal_.size_ += written_;
  committed_ = true;
}

// Cuts off whatever part of the records reached the file, so that a later append does not
// follow a half-written record. When even that fails, a later record could land behind
// garbage and be lost at recovery although acknowledged: every later write is refused.
void Journal::Appender::cutBack() noexcept {
  if (written_ == 0) return;
  if (::ftruncate(journal_.fd_, static_cast<off_t>(journal_.size_)) != 0 || ::fdatasync(journal_.fd_) != 0)
    journal_.broken_ = true;
}

void Journal::append(const std::vector<std::string>& payloads) {
  if (payloads.empty()) return;
  Appender appender(*this);
  for (const auto& payload : payloads) appender.add(payload);
  appender.commit();
}

void Journal::reset() {
  if (::ftruncate(fd_, 0) != 0) throwErrno("cannot truncate", path_);
  // The file is empty now even when the flush fails: a failed append must not cut it back
  // to an old, larger size (which would fill it with zeros).
  size_ = 0;
  if (::fsync(fd_) != 0) throwErrno("cannot flush", path_);
}

}  // namespace devmongo
