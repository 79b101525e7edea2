#pragma once
// Whole-file reading and writing. Files are created or truncated with permission bits 0666
// (less the process's umask); a write reports the step that failed, so that callers can say
// whether the file could not be created or not be written.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace support::files {

enum class WriteStep { Create, Write, Close };

struct WriteFailure {
  WriteStep step;
  Error error;
};

// Creates or truncates the file and writes all bytes; the failure names its step. A file
// that could be created but not written or closed is left behind with what was written.
std::optional<WriteFailure> writeAll(const std::string& path, std::string_view bytes);

Result<std::string> readAll(const std::string& path);

// A regular file opened for reading. The open never waits (a pipe or a device under a file's
// name would hold the caller for ever) and the type is checked on the opened descriptor, so a
// file swapped for something else after an earlier look cannot slip through.
class RegularFile {
 public:
  // `followLinks` false refuses a symbolic link as the last element of the path. `gone`, when
  // given, tells a failure because nothing of the kind is there (no such file, or not a regular
  // file) from any other (no permission, an I/O error).
  static Result<RegularFile> Open(const std::string& path, bool followLinks = true, bool* gone = nullptr);
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  ~RegularFile();

  // The file's state when it was opened.
  const struct stat& state() const { return state_; }
  // Reads on to the end of the file; a file that holds more than `limit` bytes is refused
  // without reading it whole.
  Result<std::string> ReadAll(std::uint64_t limit);
  // Reads the next bytes into `out`, up to its size: fewer only at the end of the file.
  Result<std::size_t> Read(char* out, std::size_t size);

 private:
  RegularFile(std::string path, int fd, const struct stat& state) : path_(std::move(path)), fd_(fd), state_(state) {}
  std::string path_;
  int fd_ = -1;
  struct stat state_ {};
};

// The whole content of a regular file of at most `limit` bytes (see RegularFile).
Result<std::string> readRegularFile(const std::string& path, std::uint64_t limit);

// A folder held open, so that the files in it are opened without walking the folder's path
// each time (pictures are read by the thousand for one answer). Hold one for one piece of
// work only: a folder replaced meanwhile is found by the next one.
class Folder {
 public:
  // Not open when the folder cannot be opened; reads then go by path.
  explicit Folder(std::string path);
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&&) = delete;
  Folder(const Folder&) = delete;
  ~Folder();

  // Hands the whole contents of the file `name` (a plain file name, see isPlainFileName) to
  // `use`, valid while it runs. A small regular file takes open, one read and close. A failure
  // reads as readAll's for the joined path.
  Status readFile(std::string_view name, const std::function<void(std::string_view bytes)>& use) const;

 private:
  std::string path_;
  int fd_ = -1;
};

// "<operation> <path>: <reason of errno>".
Error systemError(std::string_view operation, const std::string& path, int errorNumber);

// Writes all of `bytes` to the descriptor, at `offset` when given (else where it stands), going
// on after interrupted and short writes; `path` names the file in the error.
Status writeFully(int fd, std::string_view bytes, const std::string& path,
                  std::optional<std::uint64_t> offset = std::nullopt);

// True when the name can be joined to a folder without leaving it or naming the folder
// itself: not empty, no "/", "\", ":" or NUL, not "." or "..".
bool isPlainFileName(std::string_view name);

// A file that readers may fetch is written under an unfinished name beside its final one and
// moved over it when complete, so that nobody sees half of it. Unfinished names hold the marker.
inline constexpr std::string_view kUnfinishedMarker = ".partial-";
// An unfinished name for `target` of its own: this process's id and a random number.
std::string unfinishedName(const std::string& target);

}  // namespace support::files
