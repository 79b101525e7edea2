#pragma once
// Whole-file reading and writing. Files are created or truncated with permission bits 0666
// (less the process's umask); a write reports the step that failed, so that callers can say
// whether the file could not be created or not be written.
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

// "<operation> <path>: <reason of errno>".
Error systemError(std::string_view operation, const std::string& path, int errorNumber);

// True when the name can be joined to a folder without leaving it or naming the folder
// itself: not empty, no "/", "\", ":" or NUL, not "." or "..".
bool isPlainFileName(std::string_view name);

}  // namespace support::files
