#pragma once
// Whole-file reading and writing. Files are created or truncated with permission bits 0666
// (less the process's umask); a write reports the step that failed, so that callers can say
// whether the file could not be created or not be written.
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

// True when the name can be joined to a folder without leaving it or naming the folder
// itself: not empty, no "/", "\", ":" or NUL, not "." or "..".
bool isPlainFileName(std::string_view name);

}  // namespace support::files
