#include "journal.h"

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

void writeAll(int fd, const std::string& data, const std::string& path) {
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

std::string frame(const std::vector<std::string>& payloads) {
  std::string out;
  for (const auto& p : payloads) {
    uint32_t len = static_cast<uint32_t>(p.size());
    uint32_t crc = crc32(p.data(), p.size());
    out.append(reinterpret_cast<const char*>(&len), 4);
    out.append(reinterpret_cast<const char*>(&crc), 4);
    out.append(p);
  }
  return out;
}

}  // namespace

uint32_t crc32(const void* data, size_t size) {
  static const std::array<uint32_t, 256> table = makeCrcTable();
  uint32_t c = 0xFFFFFFFFu;
  auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::vector<std::string> readRecords(const std::string& path, bool truncateBad, bool* wasTruncated) {
  std::vector<std::string> records;
  if (wasTruncated) *wasTruncated = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return records;
    throwErrno("cannot open", path);
  }
  std::string content;
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      throwErrno("cannot read", path);
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t pos = 0;
  while (pos < content.size()) {
    if (content.size() - pos < kHeaderSize) break;
    uint32_t len, crc;
    std::memcpy(&len, content.data() + pos, 4);
    std::memcpy(&crc, content.data() + pos + 4, 4);
    // No record is empty: zeros where a crash left the file longer than its data are a
    // torn tail, not a run of empty records.
    if (len == 0 || len > kMaxRecord || content.size() - pos - kHeaderSize < len) break;
    const char* payload = content.data() + pos + kHeaderSize;
    if (crc32(payload, len) != crc) break;
    records.emplace_back(payload, len);
    pos += kHeaderSize + len;
  }
  if (pos < content.size()) {
    if (wasTruncated) *wasTruncated = true;
    if (truncateBad && ::truncate(path.c_str(), static_cast<off_t>(pos)) != 0) throwErrno("cannot truncate", path);
  }
  return records;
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

void writeRecordsAtomically(const std::string& path, const std::vector<std::string>& payloads) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throwErrno("cannot create", tmp);
  try {
    writeAll(fd, frame(payloads), tmp);
    if (::fsync(fd) != 0) throwErrno("cannot flush", tmp);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) throwErrno("cannot rename", tmp);
  auto slash = path.find_last_of('/');
  syncDirectory(slash == std::string::npos ? "." : path.substr(0, slash));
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

void Journal::append(const std::vector<std::string>& payloads) {
  if (payloads.empty()) return;
  if (broken_)
    throw std::runtime_error("the journal " + path_ + " could not be repaired after a failed write; restart the server");
  std::string data = frame(payloads);
  try {
    writeAll(fd_, data, path_);
    if (::fdatasync(fd_) != 0) throwErrno("cannot flush", path_);
  } catch (...) {
    // Cut off whatever part of the records reached the file, so that a later append does
    // not follow a half-written record. When even that fails, a later record could land
    // behind garbage and be lost at recovery although acknowledged: refuse every later write.
    if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0 || ::fdatasync(fd_) != 0) broken_ = true;
    throw;
  }
  size_ += data.size();
}

void Journal::reset() {
  if (::ftruncate(fd_, 0) != 0) throwErrno("cannot truncate", path_);
  // The file is empty now even when the flush fails: a failed append must not cut it back
  // to an old, larger size (which would fill it with zeros).
  size_ = 0;
  if (::fsync(fd_) != 0) throwErrno("cannot flush", path_);
}

}  // namespace devmongo
