#pragma once
// Writing ZIP archives for download, and the folder walk the archives are filled by.
//
// Every entry is compressed with Deflate, except folder entries, which hold no data. An entry
// made from a file on disk carries the file's modification time and mode; an entry made from
// bytes or copied without its file's information carries neither.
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
  // Starts an archive that Close() will put at `target`. Nothing exists at `target` before.
  static support::Result<ZipWriter> Create(const std::string& target);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ~ZipWriter();  // an archive that was not closed is discarded

  // An entry holding the bytes, without file time or mode.
  support::Status AddBytes(const std::string& name, std::string bytes);
  // An entry holding the file's content, without its time or mode. The file is read when the
  // archive is closed and must stay until then.
  support::Status AddFileContent(const std::string& name, const std::string& path);
  // An entry holding the file's content, with the time and mode of `info`.
  support::Status AddFile(const std::string& name, const std::string& path, const struct stat& info);
  // A folder entry: `name` ends with "/", no content, the time and mode of `info`.
  support::Status AddFolder(const std::string& name, const struct stat& info);

  // Compresses and writes every entry, then moves the archive to its target. An archive
  // without entries is written as an empty, valid ZIP file.
  support::Status Close();

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Visits the folder itself, then its entries in lexical (byte) order, depth first, each with
// its own state (links are not followed). A visit that returns an error, a path whose state
// cannot be read and a folder that cannot be listed end the walk with that error.
using WalkVisitor = std::function<support::Status(const std::string& path, const struct stat& info)>;
support::Status WalkFolder(const std::string& root, const WalkVisitor& visit);

// The entry name of `path` inside `root`'s tree: the path relative to the parent of `root`,
// parts joined by "/" (root /data/images, path /data/images/a/b.png: images/a/b.png).
std::string EntryNameUnder(const std::string& root, const std::string& path);

}  // namespace file
