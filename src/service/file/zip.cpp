#include "service/file/zip.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/thread_pool.h"
#include "xlsx/workbook.h"
#include "xlsx/zip_writer.h"

namespace file {
namespace {

namespace zipfile = xlsx::zip;

// zlib's level 5: close to the default ratio at a clearly higher speed. Pictures, which hardly
// ever shrink, are tried (and, where it pays, deflated) at the fastest level, as in reports;
// those whose signature shows a compressed format are stored without a try.
constexpr int kDeflateLevel = 5;
constexpr int kPictureLevel = 1;

bool isCompressedPicture(std::string_view bytes) {
  const auto format = xlsx::SniffPictureFormat(bytes);
  return format == xlsx::PictureFormat::kJpeg || format == xlsx::PictureFormat::kPng || format == xlsx::PictureFormat::kGif;
}
// Entries are read, compressed and written a batch at a time: about this many bytes of content,
// or this many entries.
constexpr std::uint64_t kBatchBytes = std::uint64_t{32} << 20;
constexpr std::size_t kBatchEntries = 4096;
// A file of this size or more is read and compressed part by part, each part side by side in
// pieces, so that no file is ever held whole.
constexpr std::uint64_t kPartBytes = std::uint64_t{16} << 20;
// What a part continues: Deflate's window of the bytes before it.
constexpr std::size_t kWindowBytes = std::size_t{32} << 10;
// The bytes that one batch reads whole at the most, whatever the files grew to since they were
// added; a file beyond that is read part by part instead.
constexpr std::uint64_t kBatchReadBudget = kBatchBytes + kPartBytes;
// Room for what Deflate adds to data that does not shrink (block headers, the flush marker of
// every piece): far more than it ever needs, to choose the header form ahead of the data.
constexpr std::uint64_t kDeflateGrowthShare = 64;
constexpr std::uint64_t kDeflateGrowthBytes = std::uint64_t{1} << 16;

// MS-DOS attribute bits of the external attributes, beside the Unix mode in the upper half.
constexpr std::uint32_t kDosReadOnly = 0x01;
constexpr std::uint32_t kDosFolder = 0x10;

// The extended-timestamp extra field: flag "modification time present" and Unix seconds, so
// that the time survives exactly and without the zone that the MS-DOS fields lack.
constexpr std::uint16_t kExtendedTimestampId = 0x5455;
constexpr std::uint8_t kModificationTimePresent = 1;

constexpr std::string_view kGone = "file is gone, left out of the archive: ";

std::uint32_t externalAttributes(const struct stat& info) {
  std::uint32_t attributes = static_cast<std::uint32_t>(info.st_mode & (S_IFMT | 07777)) << 16;
  if (S_ISDIR(info.st_mode)) attributes |= kDosFolder;
  if ((info.st_mode & S_IWUSR) == 0) attributes |= kDosReadOnly;
  return attributes;
}

std::string extendedTimestamp(std::time_t modified) {
  const auto seconds = static_cast<std::uint32_t>(modified);
  return {static_cast<char>(kExtendedTimestampId & 0xFF), static_cast<char>(kExtendedTimestampId >> 8), 5, 0,
          static_cast<char>(kModificationTimePresent), static_cast<char>(seconds), static_cast<char>(seconds >> 8),
          static_cast<char>(seconds >> 16), static_cast<char>(seconds >> 24)};
}

// Writes gathered pieces with as few system calls as the descriptor takes.
class Output {
 public:
  Output(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  // The bytes must stay until the next Flush.
  void Put(std::string_view bytes) {
    if (bytes.empty()) return;
    pending_.push_back(iovec{const_cast<char*>(bytes.data()), bytes.size()});
    written_ += bytes.size();
  }

  support::Status Flush() {
    std::size_t next = 0;
    while (next < pending_.size()) {
      const int count = static_cast<int>(std::min<std::size_t>(IOV_MAX, pending_.size() - next));
      ssize_t put = ::writev(fd_, pending_.data() + next, count);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        pending_.clear();
        return support::files::systemError("write", path_, put < 0 ? errno : EIO);
      }
      for (auto left = static_cast<std::size_t>(put); left > 0;) {
        iovec& piece = pending_[next];
        const std::size_t taken = std::min(left, piece.iov_len);
        piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
        piece.iov_len -= taken;
        left -= taken;
        if (piece.iov_len == 0) ++next;
      }
    }
    pending_.clear();
    return {};
  }

  // Overwrites bytes already written (a header written ahead of its data).
  support::Status Rewrite(std::string_view bytes, std::uint64_t offset) {
    if (support::Status flushed = Flush(); !flushed) return flushed;
    return support::files::writeFully(fd_, bytes, path_, offset);
  }

  std::uint64_t written() const { return written_; }

 private:
  int fd_;
  std::string path_;
  std::vector<iovec> pending_;
  std::uint64_t written_ = 0;
};

enum class Source { Bytes, File, Folder };

// One entry waiting for its batch.
struct Pending {
  std::string name = {};
  Source source = Source::Bytes;
  std::string path = {};
  bool withFileInfo = false;  // the time and mode of the file or folder
  bool picture = false;       // stored when it does not shrink; a symbolic link is not followed
  ZipWriter::IfGone ifGone = ZipWriter::IfGone::Fail;
  std::uint64_t plannedBytes = 0;  // what it counts in its batch

  // Filled when the batch is read and compressed.
  struct stat info {};
  std::string bytes = {};  // of AddBytes
  std::unique_ptr<char[]> read = {};  // of a file read whole, left uninitialised until read
  std::size_t readSize = 0;
  bool readInParts = false;  // read part by part when it is written
  bool gone = false;
  std::optional<support::Error> failure = {};
  std::optional<zipfile::Prepared> prepared = {};
  std::string extra = {};
  std::string header = {};

  std::string_view content() const { return read ? std::string_view(read.get(), readSize) : std::string_view(bytes); }
};

}  // namespace

struct ZipWriter::State {
  std::string target;
  std::string partial;
  int fd = -1;
  std::optional<Output> out;
  zipfile::Layout layout;
  std::vector<Pending> batch;
  std::uint64_t batchBytes = 0;
  std::optional<support::Error> broken;  // a failed write spoils the archive for good

  ~State() {
    if (fd >= 0) ::close(fd);
    if (!partial.empty()) std::remove(partial.c_str());
  }

  support::Status add(Pending entry) {
    if (broken) return *broken;
    batchBytes += entry.plannedBytes;
    batch.push_back(std::move(entry));
    if (batchBytes < kBatchBytes && batch.size() < kBatchEntries) return {};
    return flush();
  }

  // Reads, compresses and writes every entry of the batch, in the order they were added.
  support::Status flush() {
    if (broken) return *broken;
    readBatch();
    support::Status written = compressBatch();
    for (std::size_t i = 0; written && i < batch.size(); ++i) written = writeEntry(batch[i]);
    if (written) written = out->Flush();
    batch.clear();
    batchBytes = 0;
    if (!written) broken = written.error();
    return written;
  }

  // Reads the batch's files side by side; a file that would take the batch past its budget is
  // left to be read part by part.
  void readBatch() {
    std::atomic<std::uint64_t> budget{kBatchReadBudget};
    auto failures = support::ThreadPool::shared().parallelFor(batch.size(), [&](std::size_t i) {
      Pending& entry = batch[i];
      if (entry.source != Source::File || entry.plannedBytes >= kPartBytes) {
        entry.readInParts = entry.source == Source::File;
        return;
      }
      auto file = open(entry);
      if (!file) return;
      const auto size = static_cast<std::uint64_t>(file->state().st_size);
      std::uint64_t left = budget.load();
      do {
        if (size >= kPartBytes || size > left) {
          entry.readInParts = true;
          return;
        }
      } while (!budget.compare_exchange_weak(left, left - size));
      entry.read.reset(new char[size]);
      auto got = file->Read(entry.read.get(), static_cast<std::size_t>(size));
      if (!got) entry.failure = got.error();
      else entry.readSize = *got;  // a file that shrank meanwhile gives what it still holds
    });
    for (std::size_t i = 0; i < batch.size(); ++i)
      if (failures[i]) batch[i].failure = support::makeError("cannot read " + batch[i].path);
  }

  // Opens the entry's file and takes its state; marks the entry gone or failed otherwise.
  std::optional<support::files::RegularFile> open(Pending& entry) {
    bool gone = false;
    auto file = support::files::RegularFile::Open(entry.path, !entry.picture, &gone);
    if (file) {
      entry.info = file->state();
      return std::move(*file);
    }
    if (gone && entry.ifGone == IfGone::LeaveOut) entry.gone = true;
    else entry.failure = file.error();
    return std::nullopt;
  }

  zipfile::Entry compressionOf(const Pending& entry, std::string_view bytes) const {
    zipfile::Entry settings{entry.name, bytes, entry.picture ? kPictureLevel : kDeflateLevel, entry.picture};
    if (entry.picture && isCompressedPicture(bytes)) settings.level = 0;
    settings.keep_deflated = !entry.picture;  // the format asks for Deflate
    return settings;
  }

  support::Status compressBatch() {
    std::vector<zipfile::Entry> entries;
    std::vector<Pending*> owners;
    for (Pending& entry : batch) {
      if (entry.gone || entry.failure || entry.readInParts) continue;
      entries.push_back(compressionOf(entry, entry.content()));
      owners.push_back(&entry);
    }
    auto prepared = zipfile::PrepareAll(entries);
    if (!prepared) return support::makeError(prepared.message());
    for (std::size_t i = 0; i < owners.size(); ++i) owners[i]->prepared = std::move(prepared.value()[i]);
    return {};
  }

  zipfile::Header headerOf(Pending& entry, std::uint64_t size, bool deflated, std::uint32_t crc,
                           std::uint64_t compressedSize) {
    zipfile::Header header{entry.name, deflated, crc, size, compressedSize};
    if (!entry.withFileInfo) {
      header.modified = zipfile::DosTime{0, 0};
      header.made_by = zipfile::kMadeByDos;
      header.external_attributes = 0;
      return header;
    }
    entry.extra = extendedTimestamp(entry.info.st_mtime);
    header.modified = zipfile::ToDosTime(entry.info.st_mtime);
    header.external_attributes = externalAttributes(entry.info);
    header.extra = entry.extra;
    return header;
  }

  // What becomes of an entry whose file could not be read: left out, or the archive's failure.
  static support::Status unread(const Pending& entry) {
    if (entry.failure) return *entry.failure;
    support::log::warn(std::string(kGone) + entry.path);
    return {};
  }

  support::Status writeEntry(Pending& entry) {
    if (entry.readInParts) return writeInParts(entry);
    if (entry.failure || entry.gone) return unread(entry);
    const zipfile::Prepared& ready = *entry.prepared;
    const auto header = headerOf(entry, entry.content().size(), ready.deflated, ready.crc, ready.compressed_size);
    const bool zip64 = layout.Large(header.size) || layout.Large(header.compressed_size);
    layout.Add(header, zip64, out->written());
    entry.header = layout.LocalHeader(header, zip64);
    out->Put(entry.header);
    if (!ready.deflated) out->Put(entry.content());
    for (const std::string& piece : ready.pieces) out->Put(piece);
    return {};
  }

  // A large file: its header goes ahead with the sizes it expects and is written again once the
  // data is; every part is compressed side by side and written before the next is read.
  support::Status writeInParts(Pending& entry) {
    auto file = open(entry);
    if (!file) return unread(entry);
    const auto expected = static_cast<std::uint64_t>(entry.info.st_size);
    const bool zip64 = layout.Large(expected + expected / kDeflateGrowthShare + kDeflateGrowthBytes);
    const std::uint64_t offset = out->written();
    entry.header = layout.LocalHeader(headerOf(entry, 0, false, 0, 0), zip64);
    out->Put(entry.header);

    std::string part(static_cast<std::size_t>(std::min(expected, kPartBytes)), '\0');
    std::string before;
    std::uint64_t size = 0, compressedSize = 0;
    std::uint32_t crc = 0;
    std::optional<bool> deflated;  // chosen by the first part
    do {
      auto got = file->Read(part.data(), static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), expected - size)));
      if (!got) return got.error();
      zipfile::Entry settings = compressionOf(entry, std::string_view(part.data(), *got));
      settings.before = before;
      settings.last = *got < part.size() || size + *got == expected;  // the end, or a file that shrank
      settings.keep_deflated = true;
      if (deflated) settings = withMethod(settings, *deflated);
      auto prepared = zipfile::PrepareAll({settings});
      if (!prepared) return support::makeError(prepared.message());
      const zipfile::Prepared& ready = *prepared.value()[0];
      deflated = ready.deflated;
      crc = size == 0 ? ready.crc : static_cast<std::uint32_t>(crc32_combine(crc, ready.crc, static_cast<z_off_t>(*got)));
      size += *got;
      compressedSize += ready.compressed_size;
      if (!ready.deflated) out->Put(settings.bytes);
      for (const std::string& piece : ready.pieces) out->Put(piece);
      if (support::Status flushed = out->Flush(); !flushed) return flushed;
      if (settings.last) break;
      const std::size_t kept = std::min<std::size_t>(kWindowBytes, *got);
      before.assign(part.data() + *got - kept, kept);
    } while (true);

    const auto header = headerOf(entry, size, *deflated, crc, compressedSize);
    layout.Add(header, zip64, offset);
    return out->Rewrite(layout.LocalHeader(header, zip64), offset);
  }

  // The method the first part chose, for every part after it.
  static zipfile::Entry withMethod(zipfile::Entry settings, bool deflated) {
    settings.only_if_it_pays = false;
    if (!deflated) settings.level = 0;
    return settings;
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

support::Result<ZipWriter> ZipWriter::Create(const std::string& target) {
  auto state = std::make_unique<State>();
  state->target = target;
  std::string partial = support::files::unfinishedName(target);
  state->fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (state->fd < 0) return support::files::systemError("cannot create", target, errno);
  state->partial = partial;
  state->out.emplace(state->fd, partial);
  return ZipWriter(std::move(state));
}

support::Status ZipWriter::AddBytes(const std::string& name, std::string bytes) {
  Pending entry{name, Source::Bytes};
  entry.plannedBytes = bytes.size();
  entry.bytes = std::move(bytes);
  return state_->add(std::move(entry));
}

support::Status ZipWriter::AddFileContent(const std::string& name, const std::string& path, IfGone ifGone) {
  Pending entry{name, Source::File, path};
  entry.ifGone = ifGone;
  struct stat info;
  entry.plannedBytes = ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return state_->add(std::move(entry));
}

support::Status ZipWriter::AddFile(const std::string& name, const std::string& path, const struct stat& info) {
  Pending entry{name, Source::File, path, true, true, IfGone::LeaveOut, static_cast<std::uint64_t>(info.st_size)};
  return state_->add(std::move(entry));
}

support::Status ZipWriter::AddFolder(const std::string& name, const struct stat& info) {
  Pending entry{name, Source::Folder, "", true};
  entry.info = info;
  return state_->add(std::move(entry));
}

support::Status ZipWriter::Close() {
  State& state = *state_;
  if (support::Status flushed = state.flush(); !flushed) return flushed;
  const std::string end = state.layout.Finish(state.out->written());
  state.out->Put(end);
  if (support::Status written = state.out->Flush(); !written) return written;
  const int fd = std::exchange(state.fd, -1);
  if (::close(fd) != 0) return support::files::systemError("close", state.partial, errno);
  if (std::rename(state.partial.c_str(), state.target.c_str()) != 0)
    return support::files::systemError("rename", state.target, errno);
  state.partial.clear();
  return {};
}

namespace {

// The walk below its root: a path listed in its folder and gone when it is visited (removed
// by an edit meanwhile) is left out, as the archive leaves out a file gone when it is read.
support::Status walkFrom(const std::string& path, bool root, const WalkVisitor& visit) {
  auto goneOrFailed = [&](const char* operation) -> support::Status {
    if (!root && errno == ENOENT) {
      support::log::warn(std::string(kGone) + path);
      return {};
    }
    return support::files::systemError(operation, path, errno);
  };
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return goneOrFailed("lstat");
  if (support::Status visited = visit(path, info); !visited) return visited;
  if (!S_ISDIR(info.st_mode)) return {};

  DIR* listing = ::opendir(path.c_str());
  if (!listing) return goneOrFailed("open");
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int listingError = errno;
  ::closedir(listing);
  if (listingError != 0) return support::files::systemError("read", path, listingError);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (support::Status walked = walkFrom(path + "/" + name, false, visit); !walked) return walked;
  }
  return {};
}

}  // namespace

support::Status WalkFolder(const std::string& root, const WalkVisitor& visit) { return walkFrom(root, true, visit); }

std::string EntryNameUnder(const std::string& root, const std::string& path) {
  const std::string cleanRoot = support::paths::clean(root);
  const std::string cleanPath = support::paths::clean(path);
  const auto slash = cleanRoot.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "" : cleanRoot.substr(0, slash + 1);
  return cleanPath.substr(std::min(parent.size(), cleanPath.size()));
}

}  // namespace file
