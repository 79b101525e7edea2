#include "support/files.h"

#include <cerrno>
#include <algorithm>
#include <random>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/paths.h"

namespace support::files {

constexpr mode_t createdFileMode = 0666;

Error systemError(std::string_view operation, const std::string& path, int errorNumber) {
  return makeError(std::string(operation) + " " + path + ": " + std::strerror(errorNumber));
}

Status writeFully(int fd, std::string_view bytes, const std::string& path, std::optional<std::uint64_t> offset) {
  for (std::size_t done = 0; done < bytes.size();) {
    const char* from = bytes.data() + done;
    const std::size_t left = bytes.size() - done;
    const ssize_t put = offset ? ::pwrite(fd, from, left, static_cast<off_t>(*offset + done)) : ::write(fd, from, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return systemError("write", path, put < 0 ? errno : EIO);
    done += static_cast<std::size_t>(put);
  }
  return {};
}

std::optional<WriteFailure> writeAll(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, createdFileMode);
  if (fd < 0) return WriteFailure{WriteStep::Create, systemError("open", path, errno)};
  if (Status written = writeFully(fd, bytes, path); !written) {
    ::close(fd);
    return WriteFailure{WriteStep::Write, written.error()};
  }
  if (::close(fd) != 0) return WriteFailure{WriteStep::Close, systemError("close", path, errno)};
  return std::nullopt;
}

namespace {

// Reads from the descriptor to its end, appending to `out`; errno of a failed read, or 0.
int readRest(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// Reads a regular file of `expected` bytes straight into `out`, after the bytes `out` already
// holds, asking for one byte more so that a file that grew since shows itself. False when it
// did, with what was read kept in `out`; errno of a failed read in `failure`.
bool readSized(int fd, std::size_t expected, std::string& out, int& failure) {
  std::size_t have = out.size();
  out.resize(std::max(expected, have) + 1);
  while (have != expected) {
    ssize_t got = ::read(fd, out.data() + have, out.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = errno;
      break;
    }
    if (got == 0) break;  // shorter than it was
    have += static_cast<std::size_t>(got);
    if (have == out.size()) return false;
  }
  out.resize(have);
  return true;
}

// Reads an open file to its end, appending to `out`: a regular file of known size straight
// into place, anything else (a /proc file reports size 0) in pieces. errno of a failed read, or 0.
int readToEnd(int fd, std::string& out) {
  int failure = 0;
  struct stat state;
  const bool sized = ::fstat(fd, &state) == 0 && S_ISREG(state.st_mode) && state.st_size > 0;
  if (!sized || !readSized(fd, static_cast<std::size_t>(state.st_size), out, failure)) failure = readRest(fd, out);
  return failure;
}

}  // namespace

// Pictures are read by the thousand for one answer: open, fstat, one read into the result and
// close are all the calls a regular file takes.
Result<std::string> readAll(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno);
  std::string out;
  const int failure = readToEnd(fd, out);
  ::close(fd);
  if (failure != 0) return systemError("read", path, failure);
  return out;
}

Result<RegularFile> RegularFile::Open(const std::string& path, bool followLinks, bool* gone) {
  if (gone) *gone = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    const int failure = errno;
    if (gone) *gone = failure == ENOENT || failure == ENOTDIR || (!followLinks && failure == ELOOP);
    return systemError("open", path, failure);
  }
  struct stat state;
  if (::fstat(fd, &state) != 0) {
    const int failure = errno;
    ::close(fd);
    return systemError("fstat", path, failure);
  }
  if (!S_ISREG(state.st_mode)) {
    ::close(fd);
    if (gone) *gone = true;
    return makeError("open " + path + ": not a regular file");
  }
  return RegularFile(path, fd, state);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), state_(other.state_) {}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> RegularFile::Read(char* out, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    ssize_t got = ::read(fd_, out + have, size - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return systemError("read", path_, errno);
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return have;
}

Result<std::string> RegularFile::ReadAll(std::uint64_t limit) {
  auto tooLarge = [&] { return makeError("read " + path_ + ": larger than " + std::to_string(limit) + " bytes"); };
  if (static_cast<std::uint64_t>(state_.st_size) > limit) return tooLarge();
  // The size is a first guess only (a file may grow, a /proc file reports 0): the reading goes
  // on to the end, one byte past the limit at most.
  std::string out(static_cast<std::size_t>(state_.st_size) + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    auto got = Read(out.data() + have, out.size() - have);
    if (!got) return got.error();
    have += *got;
    if (have < out.size()) break;
    if (have > limit) return tooLarge();
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, std::max<std::uint64_t>(have * 2, 65536))));
  }
  out.resize(have);
  return out;
}

Result<std::string> readRegularFile(const std::string& path, std::uint64_t limit) {
  auto file = RegularFile::Open(path);
  if (!file) return file.error();
  return file->ReadAll(limit);
}

Folder::Folder(std::string path) : path_(std::move(path)) {
  // O_PATH: the folder opens wherever its files could be opened by path, readable or not.
  if (!path_.empty()) fd_ = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

Folder::Folder(Folder&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {
// What one read takes in: a file shorter than this is read with that one read.
constexpr std::size_t kOneReadBytes = 64 * 1024;
constexpr std::size_t kLongestName = 255;  // NAME_MAX of the usual file systems
}  // namespace

Status Folder::readFile(std::string_view name, const std::function<void(std::string_view bytes)>& use) const {
  if (fd_ < 0 || name.size() > kLongestName || !isPlainFileName(name)) {
    auto bytes = readAll(paths::join({path_, name}));
    if (!bytes) return bytes.error();
    use(*bytes);
    return {};
  }
  char terminated[kLongestName + 1];
  name.copy(terminated, name.size());
  terminated[name.size()] = '\0';
  const int fd = ::openat(fd_, terminated, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", paths::join({path_, name}), errno);
  // A read of a regular file that comes back short has reached the end of the file, so a small
  // picture needs neither fstat nor a second read; a larger one goes on as readAll reads.
  char buffer[kOneReadBytes];
  ssize_t got;
  do got = ::read(fd, buffer, sizeof buffer);
  while (got < 0 && errno == EINTR);
  int failure = got < 0 ? errno : 0;
  std::string longer;
  if (got == static_cast<ssize_t>(sizeof buffer)) {
    longer.assign(buffer, sizeof buffer);
    failure = readToEnd(fd, longer);
  }
  ::close(fd);
  if (failure != 0) return systemError("read", paths::join({path_, name}), failure);
  use(longer.empty() ? std::string_view(buffer, static_cast<std::size_t>(got)) : std::string_view(longer));
  return {};
}

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::string unfinishedName(const std::string& target) {
  return target + std::string(kUnfinishedMarker) + std::to_string(::getpid()) + "-" +
         std::to_string(std::random_device{}());
}

}  // namespace support::files
