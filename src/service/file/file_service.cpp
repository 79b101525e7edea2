/*
 * Wraps POSIX file calls as operations that return a Status built by support::files::systemError,
 * or log their failure. CopyFile opens both files through Descriptor, which closes them on every
 * early return, and streams the bytes through copyBytes. MoveFile falls back on CopyFile and
 * DeleteFile, and DeleteImages and RemoveGlob remove each entry through DeleteFile.
 * CopyLeakageImage resolves both the old and the new name through configs::imageFilePath before
 * copying.
 */
#include "service/file/file_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "configs/env_config.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"
#include "utils/utls.h"

namespace file {
namespace {

// The most LineCounter takes per sgetn; 40000 buffered bytes are read as 32768 bytes and then the
// remaining 7232.
constexpr std::size_t lineCounterChunk = 32 * 1024;
// Both modes are further reduced by the process umask.
constexpr mode_t createdFolderMode = 0755;
constexpr mode_t createdFileMode = 0666;

constexpr std::string_view createFailed = "error while creating file: ";
constexpr std::string_view writeFailed = "error while writing file: ";
constexpr std::string_view writeFailedContent = " and content: ";
constexpr std::string_view closeFailed = "error while closing file: ";
constexpr std::string_view copyFailed = "file could not be copied ";
constexpr std::string_view deleteFailed = "file could not be deleted ";
constexpr std::string_view removeFailed = "could not remove files from path: ";

// Closes the descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the result.
  int release() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

support::Status copyBytes(int from, int to, const std::string& source, const std::string& target) {
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(from, buffer, sizeof buffer);
    // A read interrupted by a signal is retried instead of failing the copy.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return support::files::systemError("read", source, errno);
    // Zero bytes means end of file, so the copy is complete.
    if (got == 0) return {};
    const std::string_view piece(buffer, static_cast<std::size_t>(got));
    // The copy stops at the first failed write and returns that status.
    if (support::Status put = support::files::writeFully(to, piece, target); !put) return put;
  }
}

}  // namespace

LineCount LineCounter(std::istream& stream) {
  // Works on the stream buffer so that a read failure (an exception from the buffer) still
  // leaves the lines read before it counted: what is buffered is taken in one go, up to a
  // chunk. A buffer that keeps nothing buffered (in_avail() stays 0 after a character was
  // peeked) is read one character at a time instead of waiting for it forever.
  using Traits = std::streambuf::traits_type;
  LineCount result;
  std::streambuf* buffer = stream.rdbuf();
  if (!buffer) return result;
  std::string chunk(lineCounterChunk, '\0');
  try {
    for (;;) {
      // in_avail gives the characters already buffered, or the buffer's own estimate when there
      // are none; sgetc then peeks one character, which may make the buffer fill itself, and
      // in_avail is asked again.
      std::streamsize available = buffer->in_avail();
      if (available == 0) {
        if (Traits::eq_int_type(buffer->sgetc(), Traits::eof())) break;
        available = buffer->in_avail();
      }
      // A negative estimate means no further characters will come.
      if (available < 0) break;
      if (available == 0) {
        if (Traits::eq_int_type(buffer->sbumpc(), Traits::to_int_type('\n'))) ++result.count;
        continue;
      }
      std::streamsize got = buffer->sgetn(chunk.data(), std::min<std::streamsize>(available, chunk.size()));
      // Counts only the `got` bytes sgetn delivered, which may be fewer than were asked for.
      result.count += std::count(chunk.data(), chunk.data() + got, '\n');
    }
  } catch (const std::exception& e) {
    result.status = support::makeError(e.what());
  }
  return result;
}

bool WriteFile(const std::string& fileName, std::string_view content) {
  auto failure = support::files::writeAll(fileName, content);
  if (!failure) return true;
  // The message names the failing step; a failed write also logs the whole content.
  switch (failure->step) {
    case support::files::WriteStep::Create:
      support::log::error(std::string(createFailed) + fileName, {{"error", failure->error}});
      break;
    case support::files::WriteStep::Write:
      support::log::error(std::string(writeFailed) + fileName + std::string(writeFailedContent) + std::string(content),
                          {{"error", failure->error}});
      break;
    case support::files::WriteStep::Close:
      support::log::error(std::string(closeFailed) + fileName, {{"error", failure->error}});
      break;
  }
  return false;
}

support::Status CreateDirectoryIfNotExists(const std::string& path) {
  struct stat state;
  // Only ENOENT leads to mkdir; an existing path of any kind, or another stat error such as
  // EACCES, returns success without creating anything.
  if (::stat(path.c_str(), &state) == 0 || errno != ENOENT) return {};
  if (::mkdir(path.c_str(), createdFolderMode) != 0) return support::files::systemError("mkdir", path, errno);
  return {};
}

support::Status CopyFile(const std::string& source, const std::string& target) {
  struct stat state;
  // lstat rather than stat, so a symbolic link at the source is refused as not regular.
  if (::lstat(source.c_str(), &state) != 0) return support::files::systemError("stat", source, errno);
  if (!S_ISREG(state.st_mode)) return support::makeError(source + " is not a regular file");
  Descriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from.valid()) return support::files::systemError("open", source, errno);
  // O_TRUNC keeps an older, longer target from keeping its trailing bytes.
  Descriptor to(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, createdFileMode));
  if (!to.valid()) return support::files::systemError("open", target, errno);
  support::Status copied = copyBytes(from.get(), to.get(), source, target);
  // On a failed copy the descriptors close and the partly written target stays in place.
  if (!copied) return copied;
  if (to.release() != 0) return support::files::systemError("close", target, errno);
  return {};
}

support::Result<std::string> CopyLeakageImage(std::string_view imageName) {
  // The new name keeps the old extension as support::paths::extension gives it, so the copy stays
  // the same kind of file.
  const std::string newName = utils::GenerateUUID() + support::paths::extension(imageName);
  auto source = configs::imageFilePath(imageName);
  if (!source) {
    support::log::error(std::string(copyFailed) + std::string(imageName), {{"error", source.error()}});
    return source.error();
  }
  auto target = configs::imageFilePath(newName);
  // Unlike the source, a rejected target name is returned without a log entry.
  if (!target) return target.error();
  support::Status copied = CopyFile(*source, *target);
  if (!copied) {
    support::log::error(std::string(copyFailed) + *source, {{"error", copied.error()}});
    return copied.error();
  }
  return newName;
}

support::Status DeleteFile(const std::string& path) {
  // ::remove unlinks a file or removes an empty folder.
  if (::remove(path.c_str()) != 0) return support::files::systemError("remove", path, errno);
  return {};
}

support::Status MoveFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return {};
  // EXDEV is the only rename error that falls back on copying; if the deletion after a successful
  // copy fails, both files exist.
  if (errno != EXDEV) return support::files::systemError("rename", from, errno);
  if (auto copied = CopyFile(from, to); !copied) return copied;
  return DeleteFile(from);
}

support::Status DeleteImages(const std::vector<std::optional<std::string>>& names) {
  for (const auto& name : names) {
    // An absent name is checked as an empty string, so it passes through the same image-folder
    // check as any other name.
    auto path = configs::imageFilePath(name.value_or(""));
    if (!path) {
      // Never remove anything outside the image folder, nor the folder itself.
      support::log::error(std::string(deleteFailed) + name.value_or(""), {{"error", path.error()}});
      // A rejected name is skipped, while a failed removal below ends the loop.
      continue;
    }
    support::Status removed = DeleteFile(*path);
    if (!removed) {
      support::log::error(std::string(deleteFailed) + *path, {{"error", removed.error()}});
      return removed;
    }
  }
  return {};
}

support::Status RemoveGlob(const std::string& folder) {
  // The folder is listed as it is named; its name is not read as a pattern, so characters
  // such as * or [ in it can never reach other folders.
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) {
    // A missing path, or one that is not a folder, counts as nothing to remove.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    auto error = support::files::systemError("open", folder, errno);
    support::log::error(std::string(removeFailed) + folder, {{"error", error}});
    return error;
  }
  std::vector<std::string> entries;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(name);
  }
  ::closedir(listing);
  // readdir gives no defined order; sorting makes the removal order lexical and repeatable.
  std::sort(entries.begin(), entries.end());
  for (const std::string& name : entries) {
    // DeleteFile uses remove, so a subfolder is removed only when it is empty, and otherwise its
    // failure ends the loop.
    support::Status removed = DeleteFile(support::paths::join({folder, name}));
    if (!removed) return removed;
  }
  return {};
}

}  // namespace file
