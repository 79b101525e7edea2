// Writes a ZIP archive from entries held in memory. The entries are compressed side by side on
// the shared thread pool, each in pieces that continue one another's dictionary, and written in
// the order given, so the bytes written never depend on how the work was scheduled.
//
// The parts it is made of serve archives written entry by entry as well (the exchange's
// exports, too large to hold): PrepareAll compresses a batch of entries, or the next part of a
// long one, and Layout gives each entry's headers and the central directory.
#pragma once

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <optional>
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
  // Deflated even where that does not make it smaller (a format that asks for Deflate), and
  // never stored once deflating was chosen, so that its next part can continue the stream.
  bool keep_deflated = false;
  // For an entry compressed part by part: the bytes of the entry before these (the last 32 KiB
  // count), which the first piece continues, and whether these bytes end the entry.
  std::string_view before = {};
  bool last = true;
};

// What Write makes of the bytes, on the calling thread: to compress an entry ahead of writing.
Result<Prepared> Prepare(std::string_view bytes, int level, bool only_if_it_pays);
// What Write makes of every entry not compressed ahead, side by side on the shared pool (none
// for an entry compressed ahead). Of an entry given part by part, the crc covers the part.
Result<std::vector<std::optional<Prepared>>> PrepareAll(const std::vector<Entry>& entries);

// Header fields.
inline constexpr std::uint16_t kMadeByUnix = (3 << 8) | 63;  // Unix, format version 6.3
inline constexpr std::uint16_t kMadeByDos = 63;
inline constexpr std::uint32_t kRegularFileAttributes = 0100666u << 16;

struct DosTime {
  std::uint16_t time = 0, date = (1 << 5) | 1;  // 1980-01-01 00:00, the earliest a ZIP can say
};
// The local time of the instant in MS-DOS form; 1980-01-01 for anything earlier.
DosTime ToDosTime(std::time_t when);

// How the headers describe one entry.
struct Header {
  std::string_view name;  // UTF-8
  bool deflated = false;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;             // of the entry's bytes
  std::uint64_t compressed_size = 0;  // as the archive holds them
  DosTime modified = {};
  std::uint16_t made_by = kMadeByUnix;
  std::uint32_t external_attributes = kRegularFileAttributes;
  std::string_view extra = {};  // extra fields for both headers, after the ZIP64 one
};

// The layout of an archive written entry by entry: the local header that goes before each
// entry's data, and at the end the central directory with the end records.
class Layout {
 public:
  // Sizes and offsets from `zip64_from` up are recorded in ZIP64 fields (see WriteOptions).
  explicit Layout(std::uint64_t zip64_from = 0xFFFFFFFF) : zip64_from_(zip64_from) {}
  bool Large(std::uint64_t value) const { return value >= zip64_from_ || value >= 0xFFFFFFFF; }
  // With `zip64` the sizes are in a ZIP64 field. The length depends on nothing else than the
  // name, the extra fields and `zip64`, so a header written ahead of the data can be
  // overwritten in place with the final one.
  std::string LocalHeader(const Header& header, bool zip64) const;
  // Records an entry whose local header, in the form `zip64` chose, begins at `offset`.
  void Add(const Header& header, bool zip64, std::uint64_t offset);
  // The central directory and the end records, written at `offset` after the last entry.
  std::string Finish(std::uint64_t offset) const;

 private:
  std::uint64_t zip64_from_;
  std::string central_;
  std::uint64_t count_ = 0;
};

struct WriteOptions {
  // The modification time recorded for every entry.
  std::time_t modified = std::time(nullptr);
  // Sizes and offsets from this value up are recorded in ZIP64 fields; lower only to check the
  // ZIP64 form without writing gigabytes.
  std::uint64_t zip64_from = 0xFFFFFFFF;
};

Status Write(const std::vector<Entry>& entries, std::ostream& out, const WriteOptions& options = {});

}  // namespace xlsx::zip
