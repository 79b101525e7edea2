#pragma once
// Writing ZIP archives for download, and the folder walk the archives are filled by.
//
// Every entry is compressed with Deflate, folder entries included, except pictures that do not
// shrink, which are stored: a sample of each tells, and deflating them would cost most of the
// export's time for nothing. Entries are compressed side by side on the shared pool, a batch at
// a time, and written in the order they were added, so memory stays bounded however large the
// archive. An entry made from a file on disk carries the file's modification time and mode; an
// entry made from bytes or copied without its file's information carries neither.
//
// Files are read when their batch is written, not when they are added: a file that is gone by
// then (a picture deleted by an edit meanwhile) is left out with a log entry and the archive
// stays complete. Only regular files are read, opened without waiting.
//
// The archive is written beside its final name and moved over it only when it is complete,
// so that a download never sees half an archive and a failed write leaves the previous
// archive in place.
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

#include "support/result.h"

namespace file {

class ZipWriter {
 public:
  // What the archive should do when a file is gone by the time it is read.
  enum class IfGone { Fail, LeaveOut };

  // Starts an archive that Close() will put at `target`. Nothing exists at `target` before.
  static support::Result<ZipWriter> Create(const std::string& target);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ~ZipWriter();  // an archive that was not closed is discarded

  // An entry holding the bytes, without file time or mode.
  support::Status AddBytes(const std::string& name, std::string bytes);
  // An entry holding the file's content (a symbolic link is followed), without its time or mode.
  support::Status AddFileContent(const std::string& name, const std::string& path, IfGone ifGone = IfGone::Fail);
  // A picture or other file of a folder walk (a symbolic link is not followed): its content
  // with its time and mode, stored when it does not shrink; left out when it is gone. `walked`
  // is its state as the walk saw it, which only plans the batch: content, time and mode are
  // the file's when it is read.
  support::Status AddFile(const std::string& name, const std::string& path, const struct stat& walked);
  // A folder entry: `name` ends with "/", no content, the time and mode of `info`.
  support::Status AddFolder(const std::string& name, const struct stat& info);

  // Writes what is still waiting, then the central directory, and moves the archive to its
  // target. An archive without entries is an empty, valid ZIP file.
  support::Status Close();

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Visits the folder itself, then its entries in lexical (byte) order, depth first, each with
// its own state (links are not followed). An entry gone by the time it is visited is left out
// with a log entry. A visit that returns an error, a path whose state cannot be read otherwise
// and a folder that cannot be listed end the walk with that error.
using WalkVisitor = std::function<support::Status(const std::string& path, const struct stat& info)>;
support::Status WalkFolder(const std::string& root, const WalkVisitor& visit);

// The entry name of `path` inside `root`'s tree: the path relative to the parent of `root`,
// parts joined by "/" (root /data/images, path /data/images/a/b.png: images/a/b.png).
std::string EntryNameUnder(const std::string& root, const std::string& path);

}  // namespace file
