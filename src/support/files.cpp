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

Result<std::string> readAll(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno);
  std::string out;
  struct stat state;
  if (::fstat(fd, &state) == 0 && S_ISREG(state.st_mode)) out.reserve(static_cast<std::size_t>(state.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int failure = errno;
      ::close(fd);
      return systemError("read", path, failure);
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return out;
}

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace support::files
