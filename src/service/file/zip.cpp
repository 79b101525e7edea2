#include "service/file/zip.h"

#include <dirent.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <list>
#include <random>
#include <vector>

#include "support/files.h"
#include "support/paths.h"

namespace file {
namespace {

// zlib's level 5: close to the default ratio at a clearly higher speed, which counts for the
// pictures that make up most of an export and hardly compress.
constexpr zip_uint32_t kDeflateLevel = 5;

// MS-DOS attribute bits of the external attributes, beside the Unix mode in the upper half.
constexpr zip_uint32_t kDosReadOnly = 0x01;
constexpr zip_uint32_t kDosFolder = 0x10;

// The extended-timestamp extra field: flag "modification time present" and Unix seconds, so
// that the time survives exactly and without the zone that the MS-DOS fields lack.
constexpr zip_uint16_t kExtendedTimestampId = 0x5455;

// An archive without entries: the end-of-central-directory record alone.
constexpr std::array<char, 22> kEmptyArchive = {'P', 'K', 5, 6};

support::Error archiveError(zip_t* archive, const std::string& what) {
  return support::makeError(what + ": " + zip_strerror(archive));
}

std::string partialName(const std::string& target) {
  return target + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}());
}

zip_uint32_t externalAttributes(const struct stat& info) {
  zip_uint32_t attributes = static_cast<zip_uint32_t>(info.st_mode & (S_IFMT | 07777)) << 16;
  if (S_ISDIR(info.st_mode)) attributes |= kDosFolder;
  if ((info.st_mode & S_IWUSR) == 0) attributes |= kDosReadOnly;
  return attributes;
}

}  // namespace

struct ZipWriter::State {
  std::string target;
  std::string partial;
  zip_t* archive = nullptr;
  std::list<std::string> buffers;  // contents of AddBytes entries, alive until the archive is closed

  ~State() {
    if (archive) zip_discard(archive);
    if (!partial.empty()) std::remove(partial.c_str());
  }

  // Adds the source under the name; the entry is compressed with Deflate.
  support::Result<zip_uint64_t> add(const std::string& name, zip_source_t* source) {
    if (!source) return archiveError(archive, "cannot read " + name);
    zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      zip_source_free(source);
      return archiveError(archive, "cannot add " + name);
    }
    auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, kDeflateLevel) != 0)
      return archiveError(archive, "cannot compress " + name);
    return entry;
  }

  // No file time (the MS-DOS date and time fields zero) and no Unix mode.
  support::Status withoutFileInfo(zip_uint64_t entry, const std::string& name) {
    if (zip_file_set_dostime(archive, entry, 0, 0, 0) != 0 ||
        zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_DOS, 0) != 0)
      return archiveError(archive, "cannot describe " + name);
    return {};
  }

  support::Status withFileInfo(zip_uint64_t entry, const std::string& name, const struct stat& info) {
    const auto seconds = static_cast<zip_uint32_t>(info.st_mtime);
    const zip_uint8_t timestamp[5] = {1, static_cast<zip_uint8_t>(seconds), static_cast<zip_uint8_t>(seconds >> 8),
                                      static_cast<zip_uint8_t>(seconds >> 16), static_cast<zip_uint8_t>(seconds >> 24)};
    if (zip_file_set_mtime(archive, entry, info.st_mtime, 0) != 0 ||
        zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, externalAttributes(info)) != 0 ||
        zip_file_extra_field_set(archive, entry, kExtendedTimestampId, ZIP_EXTRA_FIELD_NEW, timestamp,
                                 sizeof timestamp, ZIP_FL_LOCAL | ZIP_FL_CENTRAL) != 0)
      return archiveError(archive, "cannot describe " + name);
    return {};
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

support::Result<ZipWriter> ZipWriter::Create(const std::string& target) {
  auto state = std::make_unique<State>();
  state->target = target;
  std::string partial = partialName(target);
  int code = 0;
  state->archive = zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!state->archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    support::Error failure = support::makeError("cannot create " + target + ": " + zip_error_strerror(&error));
    zip_error_fini(&error);
    return failure;
  }
  state->partial = std::move(partial);
  return ZipWriter(std::move(state));
}

support::Status ZipWriter::AddBytes(const std::string& name, std::string bytes) {
  const std::string& kept = state_->buffers.emplace_back(std::move(bytes));
  auto entry = state_->add(name, zip_source_buffer(state_->archive, kept.data(), kept.size(), 0));
  if (!entry) return entry.error();
  return state_->withoutFileInfo(*entry, name);
}

support::Status ZipWriter::AddFileContent(const std::string& name, const std::string& path) {
  auto entry = state_->add(name, zip_source_file(state_->archive, path.c_str(), 0, -1));
  if (!entry) return entry.error();
  return state_->withoutFileInfo(*entry, name);
}

support::Status ZipWriter::AddFile(const std::string& name, const std::string& path, const struct stat& info) {
  auto entry = state_->add(name, zip_source_file(state_->archive, path.c_str(), 0, -1));
  if (!entry) return entry.error();
  return state_->withFileInfo(*entry, name, info);
}

support::Status ZipWriter::AddFolder(const std::string& name, const struct stat& info) {
  zip_int64_t index = zip_dir_add(state_->archive, name.c_str(), ZIP_FL_ENC_GUESS);
  if (index < 0) return archiveError(state_->archive, "cannot add " + name);
  auto entry = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(state_->archive, entry, ZIP_CM_STORE, 0) != 0)
    return archiveError(state_->archive, "cannot describe " + name);
  return state_->withFileInfo(entry, name, info);
}

support::Status ZipWriter::Close() {
  State& state = *state_;
  if (zip_get_num_entries(state.archive, 0) == 0) {
    // libzip writes no file for an archive without entries.
    zip_discard(state.archive);
    state.archive = nullptr;
    if (auto failure = support::files::writeAll(state.partial, std::string_view(kEmptyArchive.data(), kEmptyArchive.size())))
      return failure->error;
  } else {
    if (zip_close(state.archive) != 0) return archiveError(state.archive, "cannot write " + state.target);
    state.archive = nullptr;
  }
  if (std::rename(state.partial.c_str(), state.target.c_str()) != 0)
    return support::files::systemError("rename", state.target, errno);
  state.partial.clear();
  return {};
}

support::Status WalkFolder(const std::string& root, const WalkVisitor& visit) {
  struct stat info;
  if (::lstat(root.c_str(), &info) != 0) return support::files::systemError("lstat", root, errno);
  if (support::Status visited = visit(root, info); !visited) return visited;
  if (!S_ISDIR(info.st_mode)) return {};

  DIR* listing = ::opendir(root.c_str());
  if (!listing) return support::files::systemError("open", root, errno);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int listingError = errno;
  ::closedir(listing);
  if (listingError != 0) return support::files::systemError("read", root, listingError);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (support::Status walked = WalkFolder(root + "/" + name, visit); !walked) return walked;
  }
  return {};
}

std::string EntryNameUnder(const std::string& root, const std::string& path) {
  const std::string cleanRoot = support::paths::clean(root);
  const std::string cleanPath = support::paths::clean(path);
  const auto slash = cleanRoot.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "" : cleanRoot.substr(0, slash + 1);
  return cleanPath.substr(std::min(parent.size(), cleanPath.size()));
}

}  // namespace file
