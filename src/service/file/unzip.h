#pragma once
// Unpacking an import archive into a folder made for that one import.
//
// An archive comes from outside, so nothing in it is trusted. Its entry names: an entry whose
// name begins with a ".." element refuses the whole archive; every other entry lands inside
// the folder, whatever its name says (a leading "/" and "\" separators are read as a relative
// path, ".." inside a name never climbs above the folder). Its modes: files get the service's
// own permission bits. Its sizes: only what the import reads is unpacked ("database.json" in
// the folder "database", and the files directly inside "images"), each within its bound, and
// all of it leaving kFreeSpaceMargin free on the destination's file system, the pictures
// expanding to no more than kMaxExpansion times what they take in the archive; an archive that
// would take more, or has absurdly many entries, is refused before anything is written, and an entry that holds more
// than it declares is refused as soon as it has written that much. Of the pictures, the import
// unpacks only those its rows name.
#include <zip.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace file {

inline constexpr const char* kInvalidFilePath = "invalid file path";
inline constexpr const char* kArchiveImagesFolder = "images";
// What an import leaves free on the file system of the temporary folder, for the rest of the
// service and the machine.
inline constexpr std::uint64_t kFreeSpaceMargin = std::uint64_t{256} << 20;
// How much larger than their share of the archive the pictures unpacked may be. A photo hardly
// shrinks in an archive; pictures beyond this ratio are made of runs of repeated bytes that no
// camera writes (a picture of zeros, a bomb). Pictures of up to kExpansionAllowance together
// pass whatever the ratio. The export file is held by its own bounds (its size, the record
// budget of the import, the free space), as text repeated across records shrinks further.
inline constexpr std::uint64_t kMaxExpansion = 100;
inline constexpr std::uint64_t kExpansionAllowance = std::uint64_t{1} << 20;

// The path inside the destination that an entry name leads to, with "/" between its parts:
// "" for a name that leads to the folder itself (nothing to write), the error
// kInvalidFilePath for a name whose first element is "..".
support::Result<std::string> EntryTarget(std::string_view entryName);

// An import archive, opened and checked against every bound before anything of it is unpacked
// into `destination`, an existing folder that the caller made for this import and removes
// afterwards. The bounds are the settings' (MaxArchiveEntries, MaxImportFileBytes,
// MaxPictureBytes), the free space and the expansion above; they cover every entry the import
// may read, so that no later step can break them. Entries the import does not read are skipped.
class ImportArchive {
 public:
  // An archive that cannot be read or breaks a bound gives the error.
  static support::Result<ImportArchive> Open(const std::string& archivePath, const std::string& destination);
  ImportArchive(ImportArchive&&) noexcept;
  ImportArchive& operator=(ImportArchive&&) = delete;
  ~ImportArchive();

  // Unpacks the folders "database" and "images" and the export file. The archive's directory
  // is then let go until the pictures are unpacked.
  support::Status UnpackExportFile();
  // Asks for the picture of this name, when the archive holds one directly inside "images".
  void WantPicture(std::string_view name);
  // Unpacks the pictures asked for into the folder "images" (made when the archive holds any
  // picture, so that an import that names none finds it empty). The archive is opened again
  // for them, and let go afterwards: one whose entries are no longer those planned is refused.
  support::Status UnpackWantedPictures();
  // Unpacks every entry the import may read, in the order of the archive (right after Open).
  support::Status UnpackAll() const;

  // An entry that the import reads, as it is to be unpacked (defined with the archive).
  struct Unpacked;
  struct Discard {
    void operator()(zip_t* archive) const;
  };

 private:
  using ZipHandle = std::unique_ptr<zip_t, Discard>;
  // Orders the plan's pictures by their names.
  struct PictureOrder;
  ImportArchive(std::string path, std::string destination, ZipHandle zip, std::vector<Unpacked> plan);
  support::Status unpack(const Unpacked& entry) const;

  std::string path_, destination_;
  ZipHandle zip_;
  std::vector<Unpacked> plan_;
  std::vector<std::size_t> pictures_;  // the plan's pictures, by name
  std::vector<bool> wanted_;           // by entry of the plan
};

// Unpacks every entry of the archive that the import may read (ImportArchive::UnpackAll).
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
