// Writes a ZIP archive from entries held in memory. The entries are compressed side by side on
// the shared thread pool, each in pieces that continue one another's dictionary, and written in
// the order given, so the bytes written never depend on how the work was scheduled.
#pragma once

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "xlsx/result.h"

namespace xlsx::zip {

struct Entry {
  std::string_view name;   // UTF-8
  std::string_view bytes;  // must outlive the call to Write
  bool deflate = true;     // false: stored as it is (data that is compressed already)
};

struct WriteOptions {
  // Deflate level: 6 is zlib's balance of size and speed.
  int level = 6;
  // The modification time recorded for every entry.
  std::time_t modified = std::time(nullptr);
  // Sizes and offsets from this value up are recorded in ZIP64 fields; lower only to check the
  // ZIP64 form without writing gigabytes.
  std::uint64_t zip64_from = 0xFFFFFFFF;
};

Status Write(const std::vector<Entry>& entries, std::ostream& out, const WriteOptions& options = {});

}  // namespace xlsx::zip
