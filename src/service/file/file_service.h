#pragma once
// File-system operations shared by the store, the exports and imports, the migrations and
// the host. Image files are addressed by their name inside the image folder; names come from
// clients and imported data, so only plain file names are joined to that folder.
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace file {

struct LineCount {
  std::int64_t count = 0;
  support::Status status;  // a read error, with the count up to it
};

// Counts newline bytes, reading 32 KiB at a time; a last line without a newline is not counted.
LineCount LineCounter(std::istream& stream);

// Creates or truncates the file (0666) and writes the text; false, after logging, when the file
// could not be created, written or closed.
bool WriteFile(const std::string& fileName, std::string_view content);

// Creates that one folder (0755, not its parents) when nothing exists at the path; an existing
// path, or one whose state cannot be read for another reason, is left alone.
support::Status CreateDirectoryIfNotExists(const std::string& path);

// Copies a regular file to the target (created or truncated, 0666).
support::Status CopyFile(const std::string& source, const std::string& target);

// Copies a picture in the image folder to a new name, a new UUID with the old extension, and
// gives that name. A failed copy is logged and returned.
support::Result<std::string> CopyLeakageImage(std::string_view imageName);

// Removes one file (or empty folder).
support::Status DeleteFile(const std::string& path);

// Renames a file, or copies it and removes the source when the two are on different file systems.
support::Status MoveFile(const std::string& from, const std::string& to);

// Removes the named pictures from the image folder in list order. A name that is absent or
// not a plain file name is skipped with an entry in the log; the first removal that fails is
// logged and returned, leaving the later names in place.
support::Status DeleteImages(const std::vector<std::optional<std::string>>& names);

// Removes every entry directly inside the folder (hidden ones too) in lexical order; the first
// failure (for example a folder that is not empty) is returned and the rest stay. A folder that
// does not exist or is empty gives no error.
support::Status RemoveGlob(const std::string& folder);

}  // namespace file
