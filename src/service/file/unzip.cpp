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

// Closes the archive on every way out.
struct Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    if (zip) zip_discard(zip);
  }
};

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

// An entry that the import reads, as it is to be unpacked.
struct Unpacked {
  zip_uint64_t index = 0;
  std::string name;
  std::string target;
  bool folder = false;
  std::uint64_t declared = 0;  // the size its directory record gives
};

// What the import reads of the archive: the folders "database" and "images", the export file,
// and the files directly inside "images" (the picture copy looks no deeper). `relative` is
// the entry's cleaned path.
enum class Wanted { No, Folder, ExportFile, Picture };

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
    Unpacked entry{index, name, support::paths::join({destination, *relative}), wanted == Wanted::Folder};
    if (!entry.folder) {
      zip_stat_t stat;
      if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
        return archiveError(zip_get_error(archive), "cannot read entry " + name);
      entry.declared = stat.size;
      const std::uint64_t bound = wanted == Wanted::ExportFile ? settings.MaxImportFileBytes : settings.MaxPictureBytes;
      if (entry.declared > bound) return tooLarge(name, entry.declared, bound);
    }
    plan.push_back(std::move(entry));
  }
  return plan;
}

// What is unpacked must leave kFreeSpaceMargin free where it goes.
support::Status checkFreeSpace(const std::string& destination, const std::vector<Unpacked>& plan) {
  std::uint64_t needed = 0;
  for (const Unpacked& entry : plan) needed += entry.declared;
  struct statvfs space;
  if (::statvfs(destination.c_str(), &space) != 0) return support::files::systemError("statvfs", destination, errno);
  const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  if (needed <= free && free - needed >= kFreeSpaceMargin) return {};
  return support::makeError("the archive's content needs " + std::to_string(needed) + " bytes where " +
                            std::to_string(free) + " are free, of which " + std::to_string(kFreeSpaceMargin) +
                            " must stay free");
}

// Copies one entry's content into a new file at its target (mode 0666 less the umask), never
// more than the entry declares.
support::Status extractFile(zip_t* archive, const Unpacked& unpacked) {
  const std::string& target = unpacked.target;
  std::error_code made;
  fs::create_directories(fs::path(target).parent_path(), made);
  if (made) support::log::error(std::string(kNoFolder) + target, {{"error", made.message()}});

  Descriptor out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kCreatedFileMode)};
  const int openErrno = errno;
  EntryFile entry{zip_fopen_index(archive, unpacked.index, 0)};
  if (out.fd < 0 || !entry.file) {
    support::Error failure = out.fd < 0 ? support::files::systemError("open", target, openErrno)
                                        : archiveError(zip_get_error(archive), "cannot read " + unpacked.name);
    support::log::error(std::string(kNotOpened) + target, {{"error", failure}});
    return failure;
  }
  std::vector<char> buffer(64 * 1024);
  std::uint64_t written = 0;
  for (;;) {
    zip_int64_t got = zip_fread(entry.file, buffer.data(), buffer.size());
    if (got < 0) return archiveError(zip_file_get_error(entry.file), "cannot read " + unpacked.name);
    if (got == 0) break;
    written += static_cast<std::uint64_t>(got);
    if (written > unpacked.declared)
      return support::makeError("archive entry " + unpacked.name + " holds more than the " +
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

support::Status Unzip(const std::string& archivePath, const std::string& destination) {
  // Told from the archive's end records before libzip reads its directory, which takes memory
  // by the entry.
  if (auto declared = declaredEntryCount(archivePath);
      declared && *declared > configs::EnvironmentVariables().MaxArchiveEntries)
    return tooManyEntries(*declared);
  int code = 0;
  Archive archive{zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code)};
  if (!archive.zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    support::Error failure = archiveError(&error, "cannot open " + archivePath);
    zip_error_fini(&error);
    return failure;
  }
  auto plan = planUnpacking(archive.zip, destination);
  if (!plan) return plan.error();
  if (auto room = checkFreeSpace(destination, *plan); !room) return room;
  for (const Unpacked& entry : *plan) {
    if (entry.folder) {
      support::log::info(std::string(kCreatingFolder) + entry.target);
      std::error_code ignored;
      fs::create_directories(entry.target, ignored);
      continue;
    }
    if (auto extracted = extractFile(archive.zip, entry); !extracted) return extracted;
  }
  return {};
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
