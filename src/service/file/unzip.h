#pragma once
// Unpacking an import archive into a folder made for that one import.
//
// An archive comes from outside, so its entry names and modes are not trusted: an entry whose
// name begins with a ".." element refuses the whole archive; every other entry lands inside
// the folder, whatever its name says (a leading "/" and "\" separators are read as a relative
// path, ".." inside a name never climbs above the folder). Symbolic-link entries are skipped,
// and files get the service's own permission bits, never the archive's.
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace file {

inline constexpr const char* kInvalidFilePath = "invalid file path";
inline constexpr const char* kArchiveImagesFolder = "images";

// The path inside the destination that an entry name leads to, with "/" between its parts:
// "" for a name that leads to the folder itself (nothing to write), the error
// kInvalidFilePath for a name whose first element is "..".
support::Result<std::string> EntryTarget(std::string_view entryName);

// Unpacks every entry of the archive into `destination`, an existing folder that the caller
// made for this import and removes afterwards. The first entry that cannot be written ends
// the unpacking with its error; so does an archive that cannot be read.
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
