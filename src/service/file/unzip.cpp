#include "service/file/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"

namespace file {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnzipping = "unzipping file ";
constexpr std::string_view kUnzippingTail = ": ";
constexpr std::string_view kCreatingFolder = "creating directory...";
constexpr std::string_view kSkippedLink = "skipping symbolic link in archive: ";
constexpr std::string_view kNoFolder = "could not create folder for ";
constexpr std::string_view kNotOpened = "could not open archive entry or target ";
constexpr std::string_view kFolderNotRemoved = "could not remove import folder ";
constexpr const char* kImportFolderPattern = "import-XXXXXX";
constexpr mode_t kCreatedFileMode = 0666;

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

support::Status writeAll(int fd, const char* data, std::size_t size, const std::string& target) {
  for (std::size_t done = 0; done < size;) {
    ssize_t put = ::write(fd, data + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return support::files::systemError("write", target, put < 0 ? errno : EIO);
    done += static_cast<std::size_t>(put);
  }
  return {};
}

// Copies one entry's content into a new file at `target` (mode 0666 less the umask).
support::Status extractFile(zip_t* archive, zip_uint64_t index, const std::string& name, const std::string& target) {
  std::error_code made;
  fs::create_directories(fs::path(target).parent_path(), made);
  if (made) support::log::error(std::string(kNoFolder) + target, {{"error", made.message()}});

  Descriptor out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kCreatedFileMode)};
  const int openErrno = errno;
  EntryFile entry{zip_fopen_index(archive, index, 0)};
  if (out.fd < 0 || !entry.file) {
    support::Error failure = out.fd < 0 ? support::files::systemError("open", target, openErrno)
                                        : archiveError(zip_get_error(archive), "cannot read " + name);
    support::log::error(std::string(kNotOpened) + target, {{"error", failure}});
    return failure;
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    zip_int64_t got = zip_fread(entry.file, buffer.data(), buffer.size());
    if (got < 0) return archiveError(zip_file_get_error(entry.file), "cannot read " + name);
    if (got == 0) break;
    if (auto written = writeAll(out.fd, buffer.data(), static_cast<std::size_t>(got), target); !written) return written;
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
  int code = 0;
  Archive archive{zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code)};
  if (!archive.zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    support::Error failure = archiveError(&error, "cannot open " + archivePath);
    zip_error_fini(&error);
    return failure;
  }
  const zip_int64_t count = zip_get_num_entries(archive.zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive.zip, index, ZIP_FL_ENC_RAW);
    if (!raw) return archiveError(zip_get_error(archive.zip), "cannot read entry " + std::to_string(i));
    const std::string name = raw;
    auto relative = EntryTarget(name);
    if (!relative) return relative.error();
    const std::string target = relative->empty() ? destination : support::paths::join({destination, *relative});
    support::log::info(std::string(kUnzipping) + target + std::string(kUnzippingTail));
    if (isSymbolicLink(archive.zip, index)) {
      support::log::warn(std::string(kSkippedLink) + name);
      continue;
    }
    if (namesFolder(name) || relative->empty()) {
      support::log::info(std::string(kCreatingFolder) + target);
      std::error_code ignored;
      fs::create_directories(target, ignored);
      continue;
    }
    if (auto extracted = extractFile(archive.zip, index, name, target); !extracted) return extracted;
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
