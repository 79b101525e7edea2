#include "support/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace support::files {

constexpr mode_t createdFileMode = 0666;

Error systemError(std::string_view operation, const std::string& path, int errorNumber) {
  return makeError(std::string(operation) + " " + path + ": " + std::strerror(errorNumber));
}

std::optional<WriteFailure> writeAll(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, createdFileMode);
  if (fd < 0) return WriteFailure{WriteStep::Create, systemError("open", path, errno)};
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      int failure = written < 0 ? errno : EIO;
      ::close(fd);
      return WriteFailure{WriteStep::Write, systemError("write", path, failure)};
    }
    data += written;
    left -= static_cast<std::size_t>(written);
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

// Reads a regular file of `expected` bytes straight into `out`, asking for one byte more so
// that a file that grew since shows itself. False when it did, with what was read kept in
// `out`; errno of a failed read in `failure`.
bool readSized(int fd, std::size_t expected, std::string& out, int& failure) {
  out.resize(expected + 1);
  std::size_t have = 0;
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

}  // namespace

// Pictures are read by the thousand for one answer: open, fstat, one read into the result and
// close are all the calls a regular file takes.
Result<std::string> readAll(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno);
  std::string out;
  int failure = 0;
  struct stat state;
  const bool sized = ::fstat(fd, &state) == 0 && S_ISREG(state.st_mode) && state.st_size > 0;
  if (!sized || !readSized(fd, static_cast<std::size_t>(state.st_size), out, failure)) failure = readRest(fd, out);
  ::close(fd);
  if (failure != 0) return systemError("read", path, failure);
  return out;
}

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace support::files
