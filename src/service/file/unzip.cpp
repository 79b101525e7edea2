#include "service/file/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "configs/env_config.h"
#include "service/file/export_archives.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"

namespace file {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnzipping = "unzipping file ";
constexpr std::string_view kUnzippingTail = ": ";
constexpr std::string_view kCreatingFolder = "creating directory...";
constexpr std::string_view kSkipped = "archive entry not read by the import, skipped: ";
constexpr std::string_view kNoFolder = "could not create folder for ";
constexpr std::string_view kNotOpened = "could not open archive entry or target ";
constexpr std::string_view kFolderNotRemoved = "could not remove import folder ";
constexpr const char* kImportFolderPattern = "import-XXXXXX";
constexpr const char* kArchiveChanged = "the archive changed while it was imported";
constexpr mode_t kCreatedFileMode = 0666;

// The end records of a ZIP archive: the end of the central directory, found within its own 22
// bytes and the longest comment before the end of the file, and the ZIP64 locator and record.
constexpr std::string_view kEndOfDirectory = "PK\x05\x06";
constexpr std::string_view kZip64Locator = "PK\x06\x07";
constexpr std::string_view kZip64EndOfDirectory = "PK\x06\x06";
constexpr std::size_t kEndOfDirectoryBytes = 22;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::uint64_t kEndSearchBytes = 0xFFFF + kEndOfDirectoryBytes;

struct EntryFile {
  zip_file_t* file = nullptr;
  ~EntryFile() {
    if (file) zip_fclose(file);
  }
};

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Kept small, as the plan stays while the import builds its rows: the entry's name and target
// are found again from its index and its cleaned path.
struct ImportArchive::Unpacked {
  // What the import reads of the archive: the folders "database" and "images", the export
  // file, and the files directly inside "images" (the picture copy looks no deeper).
  enum class Wanted { No, Folder, ExportFile, Picture };
  zip_uint64_t index = 0;
  Wanted wanted = Wanted::No;
  std::uint64_t declared = 0;    // the size its directory record gives
  std::uint64_t compressed = 0;  // the size of its data in the archive, so its record says
  std::string relative;        // the entry's cleaned path inside the destination

  std::string_view picture() const { return std::string_view(relative).substr(std::string_view(kArchiveImagesFolder).size() + 1); }
};

struct ImportArchive::PictureOrder {
  const std::vector<Unpacked>& plan;
  bool operator()(std::size_t a, std::size_t b) const { return plan[a].picture() < plan[b].picture(); }
  bool operator()(std::size_t entry, std::string_view name) const { return plan[entry].picture() < name; }
  bool operator()(std::string_view name, std::size_t entry) const { return name < plan[entry].picture(); }
};

namespace {

using Unpacked = ImportArchive::Unpacked;
using Wanted = Unpacked::Wanted;

// `relative` is the entry's cleaned path.
Wanted wantedByTheImport(const std::string& relative, bool folder) {
  const std::string images = std::string(kArchiveImagesFolder) + "/";
  if (folder) return relative == kArchiveDatabaseFolder || relative == kArchiveImagesFolder ? Wanted::Folder : Wanted::No;
  if (relative == std::string(kArchiveDatabaseFolder) + "/" + kExportFileName) return Wanted::ExportFile;
  if (relative.starts_with(images) && relative.find('/', images.size()) == std::string::npos) return Wanted::Picture;
  return Wanted::No;
}

support::Error archiveError(zip_error_t* error, const std::string& what) {
  return support::makeError(what + ": " + zip_error_strerror(error));
}

bool isSymbolicLink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && S_ISLNK(static_cast<mode_t>(attributes >> 16));
}

bool namesFolder(std::string_view name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

std::uint64_t readLittleEndian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// `size` bytes at `offset` of the file; fewer at its end.
std::string readAt(int fd, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  ssize_t got = ::pread(fd, bytes.data(), size, static_cast<off_t>(offset));
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

// The number of entries that the archive's end records declare (the ZIP64 record's where
// there is one); none when they cannot be found, which leaves the verdict to libzip.
std::optional<std::uint64_t> declaredEntryCount(const std::string& archivePath) {
  Descriptor in{::open(archivePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  struct stat state;
  if (in.fd < 0 || ::fstat(in.fd, &state) != 0 || !S_ISREG(state.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(state.st_size);
  const std::uint64_t tailStart = size > kEndSearchBytes ? size - kEndSearchBytes : 0;
  const std::string tail = readAt(in.fd, tailStart, static_cast<std::size_t>(size - tailStart));
  const auto end = tail.rfind(kEndOfDirectory);
  if (end == std::string::npos || tail.size() - end < kEndOfDirectoryBytes) return std::nullopt;
  const std::uint64_t count = readLittleEndian(tail, end + 10, 2);
  // The ZIP64 locator sits right before the end record and points at the ZIP64 end record.
  if (end < kZip64LocatorBytes || tail.compare(end - kZip64LocatorBytes, kZip64Locator.size(), kZip64Locator) != 0)
    return count;
  const std::string record = readAt(in.fd, readLittleEndian(tail, end - kZip64LocatorBytes + 8, 8), kZip64EndBytes);
  if (record.size() < kZip64EndBytes || !record.starts_with(kZip64EndOfDirectory)) return count;
  return std::max(count, readLittleEndian(record, 32, 8));
}

support::Error tooManyEntries(std::uint64_t count) {
  return support::makeError("the archive has " + std::to_string(count) + " entries, more than the " +
                            std::to_string(configs::EnvironmentVariables().MaxArchiveEntries) + " an import takes");
}

support::Error tooLarge(const std::string& name, std::uint64_t declared, std::uint64_t bound) {
  return support::makeError("archive entry " + name + " declares " + std::to_string(declared) + " bytes, more than the " +
                            std::to_string(bound) + " an import takes");
}

// The entries to unpack, in the order of the archive's directory, each within its bound; a
// name that leads outside the destination refuses the archive.
support::Result<std::vector<Unpacked>> planUnpacking(zip_t* archive, const std::string& destination) {
  const auto& settings = configs::EnvironmentVariables();
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > settings.MaxArchiveEntries)
    return tooManyEntries(static_cast<std::uint64_t>(count));
  std::vector<Unpacked> plan;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!raw) return archiveError(zip_get_error(archive), "cannot read entry " + std::to_string(i));
    const std::string name = raw;
    support::log::info(std::string(kUnzipping) + support::paths::join({destination, name}) + std::string(kUnzippingTail));
    auto relative = EntryTarget(name);
    if (!relative) return relative.error();
    const Wanted wanted = isSymbolicLink(archive, index) ? Wanted::No : wantedByTheImport(*relative, namesFolder(name));
    if (wanted == Wanted::No) {
      support::log::info(std::string(kSkipped) + name);
      continue;
    }
    Unpacked entry;
    entry.index = index;
    entry.wanted = wanted;
    entry.relative = std::move(*relative);
    if (wanted != Wanted::Folder) {
      zip_stat_t stat;
      if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
        return archiveError(zip_get_error(archive), "cannot read entry " + name);
      entry.declared = stat.size;
      if (stat.valid & ZIP_STAT_COMP_SIZE) entry.compressed = stat.comp_size;
      const std::uint64_t bound = wanted == Wanted::ExportFile ? settings.MaxImportFileBytes : settings.MaxPictureBytes;
      if (entry.declared > bound) return tooLarge(name, entry.declared, bound);
    }
    plan.push_back(std::move(entry));
  }
  return plan;
}

std::uint64_t unpackedBytes(const std::vector<Unpacked>& plan) {
  std::uint64_t needed = 0;
  for (const Unpacked& entry : plan) needed += entry.declared;
  return needed;
}

// What is unpacked must leave kFreeSpaceMargin free where it goes.
support::Status checkFreeSpace(const std::string& destination, const std::vector<Unpacked>& plan) {
  const std::uint64_t needed = unpackedBytes(plan);
  struct statvfs space;
  if (::statvfs(destination.c_str(), &space) != 0) return support::files::systemError("statvfs", destination, errno);
  const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  if (needed <= free && free - needed >= kFreeSpaceMargin) return {};
  return support::makeError("the archive's content needs " + std::to_string(needed) + " bytes where " +
                            std::to_string(free) + " are free, of which " + std::to_string(kFreeSpaceMargin) +
                            " must stay free");
}

// The pictures unpacked may be at most kMaxExpansion times what they take in the archive,
// beyond kExpansionAllowance. The export file is left to its own bounds: the text of many
// records alike shrinks far more than any picture, and the record budget, its size bound and
// the free space already hold it. What the pictures take counts at most the archive's size, so
// that entries declared over the same bytes gain nothing.
support::Status checkExpansion(const std::string& archivePath, const std::vector<Unpacked>& plan) {
  std::uint64_t needed = 0, compressed = 0;
  for (const Unpacked& entry : plan) {
    if (entry.wanted != Wanted::Picture) continue;
    needed += entry.declared;
    compressed += entry.compressed;
  }
  if (needed <= kExpansionAllowance) return {};
  struct stat state;
  if (::stat(archivePath.c_str(), &state) != 0) return support::files::systemError("stat", archivePath, errno);
  compressed = std::min(compressed, static_cast<std::uint64_t>(state.st_size));
  if (needed / kMaxExpansion <= compressed) return {};
  return support::makeError("the archive's pictures of " + std::to_string(needed) + " bytes are more than " +
                            std::to_string(kMaxExpansion) + " times the " + std::to_string(compressed) +
                            " bytes they take in the archive: no picture shrinks that much");
}

std::string nameOf(zip_t* archive, const Unpacked& entry) {
  const char* name = zip_get_name(archive, entry.index, ZIP_FL_ENC_RAW);
  return name ? name : entry.relative;
}

// Copies one entry's content into a new file at `target` (mode 0666 less the umask), never
// more than the entry declares.
support::Status extractFile(zip_t* archive, const Unpacked& unpacked, const std::string& target) {
  const std::string name = nameOf(archive, unpacked);
  std::error_code made;
  fs::create_directories(fs::path(target).parent_path(), made);
  if (made) support::log::error(std::string(kNoFolder) + target, {{"error", made.message()}});

  Descriptor out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kCreatedFileMode)};
  const int openErrno = errno;
  EntryFile entry{zip_fopen_index(archive, unpacked.index, 0)};
  if (out.fd < 0 || !entry.file) {
    support::Error failure = out.fd < 0 ? support::files::systemError("open", target, openErrno)
                                        : archiveError(zip_get_error(archive), "cannot read " + name);
    support::log::error(std::string(kNotOpened) + target, {{"error", failure}});
    return failure;
  }
  std::vector<char> buffer(64 * 1024);
  std::uint64_t written = 0;
  for (;;) {
    zip_int64_t got = zip_fread(entry.file, buffer.data(), buffer.size());
    if (got < 0) return archiveError(zip_file_get_error(entry.file), "cannot read " + name);
    if (got == 0) break;
    written += static_cast<std::uint64_t>(got);
    if (written > unpacked.declared)
      return support::makeError("archive entry " + name + " holds more than the " +
                                std::to_string(unpacked.declared) + " bytes it declares");
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
    if (auto put = support::files::writeFully(out.fd, piece, target); !put) return put;
  }
  const int fd = std::exchange(out.fd, -1);
  if (::close(fd) != 0) return support::files::systemError("close", target, errno);
  return {};
}

}  // namespace

support::Result<std::string> EntryTarget(std::string_view entryName) {
  std::vector<std::string_view> parts;
  bool first = true;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= entryName.size(); ++i) {
    if (i < entryName.size() && entryName[i] != '/' && entryName[i] != '\\') continue;
    std::string_view part = entryName.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (first) return support::makeError(kInvalidFilePath);
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    first = false;
    parts.push_back(part);
  }
  std::string target;
  for (std::string_view part : parts) {
    if (!target.empty()) target += '/';
    target += part;
  }
  return target;
}

void ImportArchive::Discard::operator()(zip_t* archive) const { zip_discard(archive); }

namespace {

support::Result<std::unique_ptr<zip_t, ImportArchive::Discard>> openZip(const std::string& archivePath) {
  int code = 0;
  std::unique_ptr<zip_t, ImportArchive::Discard> archive{zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code)};
  if (archive) return archive;
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  support::Error failure = archiveError(&error, "cannot open " + archivePath);
  zip_error_fini(&error);
  return failure;
}

// Whether the entry of the archive opened again is the one planned: the same cleaned path and
// the same declared size, so that every bound checked still holds.
bool samePlannedEntry(zip_t* archive, const Unpacked& entry) {
  const char* name = zip_get_name(archive, entry.index, ZIP_FL_ENC_RAW);
  zip_stat_t stat;
  if (!name || zip_stat_index(archive, entry.index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) return false;
  auto relative = EntryTarget(name);
  return relative && *relative == entry.relative && stat.size == entry.declared;
}

}  // namespace

ImportArchive::ImportArchive(std::string path, std::string destination, ZipHandle zip, std::vector<Unpacked> plan)
    : path_(std::move(path)), destination_(std::move(destination)), zip_(std::move(zip)), plan_(std::move(plan)) {
  for (std::size_t at = 0; at < plan_.size(); ++at)
    if (plan_[at].wanted == Wanted::Picture) pictures_.push_back(at);
  std::stable_sort(pictures_.begin(), pictures_.end(), PictureOrder{plan_});
  wanted_.assign(plan_.size(), false);
}
ImportArchive::ImportArchive(ImportArchive&&) noexcept = default;
ImportArchive::~ImportArchive() = default;

support::Result<ImportArchive> ImportArchive::Open(const std::string& archivePath, const std::string& destination) {
  // Told from the archive's end records before libzip reads its directory, which takes memory
  // by the entry.
  if (auto declared = declaredEntryCount(archivePath);
      declared && *declared > configs::EnvironmentVariables().MaxArchiveEntries)
    return tooManyEntries(*declared);
  auto archive = openZip(archivePath);
  if (!archive) return archive.error();
  auto plan = planUnpacking(archive->get(), destination);
  if (!plan) return plan.error();
  if (auto room = checkFreeSpace(destination, *plan); !room) return room.error();
  if (auto expansion = checkExpansion(archivePath, *plan); !expansion) return expansion.error();
  return ImportArchive(archivePath, destination, std::move(*archive), std::move(*plan));
}

support::Status ImportArchive::unpack(const Unpacked& entry) const {
  const std::string target = support::paths::join({destination_, entry.relative});
  if (entry.wanted != Wanted::Folder) return extractFile(zip_.get(), entry, target);
  support::log::info(std::string(kCreatingFolder) + target);
  std::error_code ignored;
  fs::create_directories(target, ignored);
  return {};
}

support::Status ImportArchive::UnpackExportFile() {
  for (const Unpacked& entry : plan_)
    if (entry.wanted != Wanted::Picture)
      if (auto unpacked = unpack(entry); !unpacked) return unpacked;
  // The archive's directory is not held while the rows are built: the pictures open it again.
  zip_.reset();
  return {};
}

void ImportArchive::WantPicture(std::string_view name) {
  auto [first, last] = std::equal_range(pictures_.begin(), pictures_.end(), name, PictureOrder{plan_});
  for (auto at = first; at != last; ++at) wanted_[*at] = true;
}

support::Status ImportArchive::UnpackWantedPictures() {
  if (pictures_.empty()) return {};
  std::error_code ignored;
  fs::create_directories(support::paths::join({destination_, kArchiveImagesFolder}), ignored);
  if (std::find(wanted_.begin(), wanted_.end(), true) == wanted_.end()) return {};
  if (!zip_) {
    auto archive = openZip(path_);
    if (!archive) return archive.error();
    zip_ = std::move(*archive);
  }
  for (std::size_t at = 0; at < plan_.size(); ++at) {
    if (!wanted_[at]) continue;
    if (!samePlannedEntry(zip_.get(), plan_[at])) return support::makeError(kArchiveChanged);
    if (auto unpacked = unpack(plan_[at]); !unpacked) return unpacked;
  }
  zip_.reset();  // nothing more is read of it
  return {};
}

support::Status ImportArchive::UnpackAll() const {
  for (const Unpacked& entry : plan_)
    if (auto unpacked = unpack(entry); !unpacked) return unpacked;
  return {};
}

support::Status Unzip(const std::string& archivePath, const std::string& destination) {
  auto archive = ImportArchive::Open(archivePath, destination);
  if (!archive) return archive.error();
  return archive->UnpackAll();
}

support::Result<ImportFolder> ImportFolder::Create(const std::string& parent) {
  std::string pattern = support::paths::join({parent, kImportFolderPattern});
  if (!::mkdtemp(pattern.data())) return support::files::systemError("mkdtemp", pattern, errno);
  return ImportFolder(pattern);
}

ImportFolder::ImportFolder(ImportFolder&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}

ImportFolder::~ImportFolder() {
  if (path_.empty()) return;
  std::error_code failed;
  fs::remove_all(path_, failed);
  if (failed) support::log::error(std::string(kFolderNotRemoved) + path_, {{"error", failed.message()}});
}

std::string ImportFolder::operator/(std::string_view name) const { return support::paths::join({path_, name}); }

}  // namespace file
