#pragma once
// Unpacking an import archive into a folder made for that one import.
//
// An archive comes from outside, so nothing in it is trusted. Its entry names: an entry whose
// name begins with a ".." element refuses the whole archive; every other entry lands inside
// the folder, whatever its name says (a leading "/" and "\" separators are read as a relative
// path, ".." inside a name never climbs above the folder). Its modes: files get the service's
// own permission bits. Its sizes: only what the import reads is unpacked ("database.json" in
// the folder "database", and the files directly inside "images"), each within its bound, and
// all of it leaving kFreeSpaceMargin free on the destination's file system; an archive that
// would take more, or has absurdly many entries, is refused before anything is written, and
// an entry that holds more than it declares is refused as soon as it has written that much.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace file {

inline constexpr const char* kInvalidFilePath = "invalid file path";
inline constexpr const char* kArchiveImagesFolder = "images";
// What an import leaves free on the file system of the temporary folder, for the rest of the
// service and the machine.
inline constexpr std::uint64_t kFreeSpaceMargin = std::uint64_t{256} << 20;

// The path inside the destination that an entry name leads to, with "/" between its parts:
// "" for a name that leads to the folder itself (nothing to write), the error
// kInvalidFilePath for a name whose first element is "..".
support::Result<std::string> EntryTarget(std::string_view entryName);

// Unpacks what the import reads of the archive into `destination`, an existing folder that the
// caller made for this import and removes afterwards; other entries are skipped. The bounds
// are the settings' (MaxArchiveEntries, MaxImportFileBytes, MaxPictureBytes). An archive that
// cannot be read, breaks a bound, or has an entry that cannot be written gives the error.
support::Status Unzip(const std::string& archivePath, const std::string& destination);

// A fresh folder inside `parent` for one import, removed with everything in it when the
// object goes, whatever happened.
class ImportFolder {
 public:
  static support::Result<ImportFolder> Create(const std::string& parent);
  ImportFolder(ImportFolder&& other) noexcept;
  ImportFolder& operator=(ImportFolder&&) = delete;
  ~ImportFolder();

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const;

 private:
  explicit ImportFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace file
