// Writes a ZIP archive from entries held in memory. The entries are compressed side by side on
// the shared thread pool, each in pieces that continue one another's dictionary, and written in
// the order given, so the bytes written never depend on how the work was scheduled.
#pragma once

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/result.h"

namespace xlsx::zip {

// An entry's data as the archive holds it: its checksum, and its deflated pieces unless stored.
struct Prepared {
  bool deflated = false;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::vector<std::string> pieces;
};

struct Entry {
  std::string_view name;   // UTF-8
  std::string_view bytes;  // must outlive the call to Write
  // Deflate level from 1 (fastest) to 9 (smallest); 0 stores the bytes as they are.
  int level = 6;
  // For data that is mostly compressed already: deflated only when a sample from its middle
  // shrinks by a tenth at least, else stored.
  bool only_if_it_pays = false;
  // The entry compressed ahead (Prepare with the same bytes and settings), or null.
  const Prepared* prepared = nullptr;
};

// What Write makes of the bytes, on the calling thread: to compress an entry ahead of writing.
Result<Prepared> Prepare(std::string_view bytes, int level, bool only_if_it_pays);

struct WriteOptions {
  // The modification time recorded for every entry.
  std::time_t modified = std::time(nullptr);
  // Sizes and offsets from this value up are recorded in ZIP64 fields; lower only to check the
  // ZIP64 form without writing gigabytes.
  std::uint64_t zip64_from = 0xFFFFFFFF;
};

Status Write(const std::vector<Entry>& entries, std::ostream& out, const WriteOptions& options = {});

}  // namespace xlsx::zip
