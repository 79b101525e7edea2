/*
 * ImageFolderChanges moves pictures into the image folder and records each name it adds. A picture
 * already there under such a name is first moved into a replaced-pictures folder under the work
 * folder, so Undo can put it back. The destructor undoes everything unless Undo or Keep has
 * already settled the object. Keep can also remove pictures of the image folder that were neither
 * brought in nor listed as still used, through OthersInImageFolder and RemoveFromImageFolder.
 * BringInArchivePictures runs BringIn on the unpacked archive's pictures folder and then clears
 * what was unpacked.
 */
#include "service/file/import_images.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "configs/env_config.h"
#include "service/file/export_archives.h"
#include "service/file/file_service.h"
#include "service/file/unzip.h"
#include "support/clock.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"

namespace file {
namespace {

constexpr std::string_view kTaskStart = "start DatabaseImportFileTask, isProjectImport: ";
constexpr std::string_view kTaskStartTail = ", isDatabaseImport: ";
constexpr std::string_view kTaskEnd = "end DatabaseImportFileTask, took: ";
constexpr const char* kRemovalStart = "DatabaseImportFileTask: isDatabaseImport RemoveGlob start";
constexpr const char* kRemovalEnd = "DatabaseImportFileTask: isDatabaseImport RemoveGlob end";
constexpr std::string_view kNotRemovedAll = "Error while deleting image folder from ";
constexpr const char* kFolderStart = "DatabaseImportFileTask: CreateDirectoryIfNotExists start";
constexpr const char* kFolderEnd = "DatabaseImportFileTask: CreateDirectoryIfNotExists end";
constexpr std::string_view kFolderNotCreated = "Error while creating directory ";
constexpr const char* kCopyStart = "DatabaseImportFileTask: isProjectImport || isDatabaseImport start";
constexpr std::string_view kListing = "DatabaseImportFileTask: ReadDir: ";
constexpr std::string_view kReading = "DatabaseImportFileTask: read file: ";
constexpr std::string_view kCreating = "DatabaseImportFileTask: create file: ";
constexpr std::string_view kNotListed = "Error while reading directory: ";
constexpr std::string_view kNotOpened = "Error while opening file: ";
constexpr std::string_view kNotCreated = "Error while creating file: ";
constexpr std::string_view kNotCopied = "Error while copying file: ";
constexpr std::string_view kCopied = "Copied ";
constexpr std::string_view kCopiedTail = " bytes.";
constexpr const char* kCleanup = "begin cleanup temp folders";
constexpr std::string_view kUnpackedPicturesNotRemoved = "Error while removing images folder: ";
constexpr std::string_view kUnpackedDatabaseNotRemoved = "Error while removing database folder: ";
constexpr std::string_view kNotRestored = "could not restore image ";
constexpr std::string_view kNotRemoved = "file could not be deleted ";
constexpr std::string_view kNotAPicture = "skipping import entry that is not a file: ";

// The names of the entries directly inside the folder, sorted; an error when it cannot be listed.
support::Result<std::vector<std::string>> listFolder(const std::string& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return support::files::systemError("open", folder, errno);
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  // Sorted so pictures are brought in and considered for removal in a fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

bool isFolder(const std::string& path) {
  struct stat state;
  // lstat, so a link to a folder is not taken for a folder.
  return ::lstat(path.c_str(), &state) == 0 && S_ISDIR(state.st_mode);
}

std::string imagePath(const std::string& name) {
  // Joins without any check; callers pass only names they have checked as plain, recorded or
  // listed from the folder itself.
  return support::paths::join({configs::EnvironmentVariables().ImagePath, name});
}

}  // namespace

ImageFolderChanges::ImageFolderChanges(std::string workFolder)
    : replacedFolder_(support::paths::join({workFolder, kReplacedPicturesFolder})) {}

ImageFolderChanges::~ImageFolderChanges() {
  // Covers any path that leaves without settling, such as an early return or an exception: the
  // image folder goes back to its earlier state.
  if (!settled_) Undo();
}

bool ImageFolderChanges::BringIn(const std::string& sourceFolder) {
  const auto& settings = configs::EnvironmentVariables();
  support::log::info(kFolderStart);
  // Creates only the image folder itself, not its parents; a failure here stops the whole step.
  if (auto made = CreateDirectoryIfNotExists(settings.ImagePath); !made) {
    support::log::error(std::string(kFolderNotCreated) + settings.ImagePath, {{"error", made.error()}});
    return false;
  }
  support::log::info(kFolderEnd);
  support::log::info(kCopyStart);
  auto names = listFolder(sourceFolder);
  support::log::info(std::string(kListing) + sourceFolder);
  if (!names) {
    support::log::error(std::string(kNotListed) + sourceFolder, {{"error", names.error()}});
    return false;
  }
  for (const std::string& name : *names) {
    const std::string source = support::paths::join({sourceFolder, name});
    struct stat state;
    // Entries that cannot be read, and subfolders, are skipped before any log entry.
    if (::lstat(source.c_str(), &state) != 0 || S_ISDIR(state.st_mode)) continue;
    support::log::info(std::string(kReading) + source);
    if (!S_ISREG(state.st_mode)) {
      support::log::warn(std::string(kNotAPicture) + source);
      continue;
    }
    // A regular file's size is never negative, so the cast keeps its value.
    if (static_cast<std::uint64_t>(state.st_size) > settings.MaxPictureBytes) {
      support::log::error(std::string(kNotOpened) + source,
                          {{"error", "larger than " + std::to_string(settings.MaxPictureBytes) + " bytes"}});
      continue;
    }
    // A picture that fails is logged in bringInOne and the loop goes on; only the folder creation
    // or the listing makes BringIn return false.
    if (bringInOne(source, name))
      support::log::info(std::string(kCopied) + std::to_string(state.st_size) + std::string(kCopiedTail));
  }
  return true;
}

bool ImageFolderChanges::bringInOne(const std::string& source, const std::string& name) {
  const std::string target = imagePath(name);
  support::log::info(std::string(kCreating) + target);
  // The plain-name check keeps a name from reaching outside the image folder, and a folder already
  // at the target is never replaced.
  if (!support::files::isPlainFileName(name) || isFolder(target)) {
    support::log::error(std::string(kNotCreated) + target, {{"error", "not a plain picture name"}});
    return false;
  }
  Change change{name, false};
  struct stat state;
  // A picture is saved only the first time a name is brought in; the second time, the file at the
  // target is the one this object put there, so it is overwritten and the saved original stays
  // intact.
  if (names_.count(name) == 0 && ::lstat(target.c_str(), &state) == 0) {
    std::error_code made;
    // The error is ignored here; a missing folder makes the move below fail instead.
    std::filesystem::create_directories(replacedFolder_, made);
    if (auto kept = MoveFile(target, support::paths::join({replacedFolder_, name})); !kept) {
      support::log::error(std::string(kNotCreated) + target, {{"error", kept.error()}});
      return false;
    }
    change.replaced = true;
  }
  if (auto moved = MoveFile(source, target); !moved) {
    support::log::error(std::string(kNotCopied) + name, {{"error", moved.error()}});
    // Puts the saved picture back so a failed move leaves the target as it was; the result of that
    // move is ignored.
    if (change.replaced) (void)MoveFile(support::paths::join({replacedFolder_, name}), target);
    return false;
  }
  // For a repeated name the first Change is kept, with its replaced flag.
  if (names_.insert(name).second) changes_.push_back(change);
  return true;
}

void ImageFolderChanges::Created(const std::string& name) {
  // Recorded pictures made elsewhere are removed by Undo and spared by OthersInImageFolder;
  // nothing was saved for them, so replaced stays false.
  if (names_.insert(name).second) changes_.push_back(Change{name, false});
}

void ImageFolderChanges::Undo() {
  // Set first so the destructor does not undo a second time.
  settled_ = true;
  // Reverse order of the changes made.
  for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
    const std::string target = imagePath(change->name);
    // A picture that is already gone is no error.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
      support::log::error(std::string(kNotRemoved) + target, {{"error", support::files::systemError("remove", target, errno)}});
    }
    if (!change->replaced) continue;
    if (auto restored = MoveFile(support::paths::join({replacedFolder_, change->name}), target); !restored)
      support::log::error(std::string(kNotRestored) + target, {{"error", restored.error()}});
  }
  // Clearing makes a later Undo do nothing.
  changes_.clear();
  names_.clear();
}

void ImageFolderChanges::Keep(bool removeOthers, const std::set<std::string>& stillUsed) {
  settled_ = true;
  if (!removeOthers) return;
  auto others = OthersInImageFolder(stillUsed);
  // A listing failure is logged in OthersInImageFolder, and then nothing is removed.
  if (others) RemoveFromImageFolder(*others);
}

std::optional<std::vector<std::string>> ImageFolderChanges::OthersInImageFolder(const std::set<std::string>& stillUsed) const {
  const std::string& folder = configs::EnvironmentVariables().ImagePath;
  auto names = listFolder(folder);
  if (!names) {
    support::log::error(std::string(kNotRemovedAll) + folder, {{"error", names.error()}});
    return std::nullopt;
  }
  std::vector<std::string> others;
  for (std::string& name : *names) {
    // The service keeps no folders there; a user's own stays.
    if (!names_.count(name) && !stillUsed.count(name) && !isFolder(imagePath(name))) others.push_back(std::move(name));
  }
  return others;
}

void RemoveFromImageFolder(const std::vector<std::string>& names) {
  support::log::info(kRemovalStart);
  const std::string& folder = configs::EnvironmentVariables().ImagePath;
  bool removedAll = true;
  for (const std::string& name : names) {
    // Non-plain names and folders are skipped without a log entry, whoever supplied the list.
    if (!support::files::isPlainFileName(name)) continue;
    const std::string path = support::paths::join({folder, name});
    if (isFolder(path)) continue;
    if (auto removed = DeleteFile(path); !removed) {
      support::log::error(std::string(kNotRemovedAll) + folder, {{"error", removed.error()}});
      removedAll = false;
    }
  }
  // The end line is logged only when every removal succeeded; a failure does not stop the loop.
  if (removedAll) support::log::info(kRemovalEnd);
}

namespace {

// Clears what the import unpacked once its pictures are in: the pictures left behind and the
// export file's folder. A failure is logged and the step goes on.
void removeUnpacked(const std::string& unpacked) {
  support::log::info(kCleanup);
  const std::string pictures = support::paths::join({unpacked, kArchiveImagesFolder});
  // RemoveGlob removes only direct entries, so a non-empty subfolder ends it, with later entries
  // left in place.
  if (auto removed = RemoveGlob(pictures); !removed)
    support::log::error(std::string(kUnpackedPicturesNotRemoved) + pictures, {{"error", removed.error()}});
  const std::string database = support::paths::join({unpacked, kArchiveDatabaseFolder});
  std::error_code failed;
  // The error_code overload reports a failure instead of throwing, and removes the folder with
  // everything in it.
  std::filesystem::remove_all(database, failed);
  if (failed) support::log::error(std::string(kUnpackedDatabaseNotRemoved) + database, {{"error", failed.message()}});
}

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

void BringInArchivePictures(ImageFolderChanges& pictures, const std::string& unpacked, bool isProjectImport,
                            bool isDatabaseImport) {
  support::log::info(std::string(kTaskStart) + flag(isProjectImport) + std::string(kTaskStartTail) +
                     flag(isDatabaseImport));
  // steady_clock, so the logged duration is not affected by changes to the wall clock.
  const auto start = std::chrono::steady_clock::now();
  // The unpacked files are cleared only when BringIn returned true; otherwise they stay where they
  // are.
  if (pictures.BringIn(support::paths::join({unpacked, kArchiveImagesFolder}))) removeUnpacked(unpacked);
  support::log::info(std::string(kTaskEnd) + support::clock::durationText(std::chrono::steady_clock::now() - start));
}

}  // namespace file
