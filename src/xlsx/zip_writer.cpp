#include "xlsx/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include "support/thread_pool.h"

namespace xlsx::zip {
namespace {

// One task's share of an entry: large parts are compressed by several threads at once.
constexpr std::size_t kPieceBytes = std::size_t{128} << 10;
// Deflate's window; a piece starts from the last bytes of the piece before it as its dictionary,
// so that splitting costs next to nothing in size.
constexpr std::size_t kWindowBytes = std::size_t{32} << 10;
// What is deflated to see whether an entry gains from it.
constexpr std::size_t kSampleBytes = std::size_t{4} << 10;
constexpr int kRawDeflate = -15;
constexpr int kMemoryLevel = 8;

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndOfCentralDirectory = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint16_t kZip64ExtraField = 0x0001;
constexpr std::uint16_t kMadeByUnix = (3 << 8) | 63;  // Unix, format version 6.3
constexpr std::uint16_t kNeedsDeflate = 20;
constexpr std::uint16_t kNeedsZip64 = 45;
constexpr std::uint16_t kUtf8Name = 1 << 11;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint32_t kRegularFile = 0100666u << 16;
constexpr std::uint32_t kFull32 = 0xFFFFFFFF;
constexpr std::uint16_t kFull16 = 0xFFFF;

struct Piece {
  std::size_t entry = 0;
  std::size_t offset = 0, size = 0;
  bool last = false;
  int level = 0;  // 0: stored, only its checksum is taken
  std::string compressed;
  std::uint32_t crc = 0;
  std::string error;
};

struct Written {
  std::uint16_t method = kStored;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::size_t first_piece = 0, pieces = 0;
};

// Little-endian fields of the headers.
class Fields {
 public:
  Fields& u16(std::uint64_t value) { return put(value, 2); }
  Fields& u32(std::uint64_t value) { return put(value, 4); }
  Fields& u64(std::uint64_t value) { return put(value, 8); }
  Fields& bytes(std::string_view value) {
    text_.append(value);
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  Fields& put(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) text_ += static_cast<char>((value >> (8 * i)) & 0xFF);
    return *this;
  }
  std::string text_;
};

struct DosTime {
  std::uint16_t time = 0, date = (1 << 5) | 1;  // 1980-01-01 00:00, the earliest a ZIP can say
};

DosTime ToDos(std::time_t when) {
  std::tm local{};
  DosTime dos;
  if (!localtime_r(&when, &local) || local.tm_year < 80) return dos;
  dos.time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  dos.date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  return dos;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Raw deflate of `data` into `out`, primed with `dictionary`. All but the last piece of an entry
// end on a byte boundary without closing the stream, so the pieces read as one stream when
// written one after another.
bool Deflate(std::string_view data, std::string_view dictionary, bool last, int level, std::string& out) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, kRawDeflate, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&stream, deflateEnd);
  if (!dictionary.empty())
    deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size()));
  // Room for the worst case and the flush marker; grown should zlib ever need more.
  out.resize(deflateBound(&stream, static_cast<uLong>(data.size())) + 16);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    int result = deflate(&stream, flush);
    if (result == Z_STREAM_END) break;
    if (result != Z_OK && result != Z_BUF_ERROR) return false;
    if (!last && stream.avail_in == 0 && stream.avail_out > 0) break;
    if (stream.avail_out == 0) {
      std::size_t used = out.size();
      out.resize(used * 2);
      stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      stream.avail_out = static_cast<uInt>(out.size() - used);
    }
  }
  out.resize(out.size() - stream.avail_out);
  return true;
}

void DeflatePiece(std::string_view whole, Piece& piece) {
  std::size_t dictionary = std::min(kWindowBytes, piece.offset);
  if (!Deflate(whole.substr(piece.offset, piece.size), whole.substr(piece.offset - dictionary, dictionary), piece.last,
               piece.level, piece.compressed))
    piece.error = "cannot compress";
}

// Whether deflating the entry is worth its time, from a sample of its middle.
bool Pays(const Entry& entry) {
  std::size_t sample = std::min(kSampleBytes, entry.bytes.size());
  std::string compressed;
  if (!Deflate(entry.bytes.substr((entry.bytes.size() - sample) / 2, sample), {}, true, entry.level, compressed))
    return true;  // the entry's own compression reports the trouble
  return compressed.size() * 10 <= sample * 9;
}

// The level each entry is compressed with: 0 where it would not pay.
std::vector<int> Levels(const std::vector<Entry>& entries) {
  std::vector<int> levels;
  std::vector<std::size_t> samples;
  for (const Entry& entry : entries) {
    levels.push_back(entry.bytes.empty() ? 0 : entry.level);  // nothing to compress
    if (levels.back() > 0 && entry.only_if_it_pays) samples.push_back(levels.size() - 1);
  }
  // A failed sample (memory) leaves its entry to be deflated, where the failure is reported.
  support::ThreadPool::shared().parallelFor(samples.size(), [&](std::size_t i) {
    if (!Pays(entries[samples[i]])) levels[samples[i]] = 0;
  });
  return levels;
}

void RunPiece(const std::vector<Entry>& entries, Piece& piece) {
  std::string_view whole = entries[piece.entry].bytes;
  piece.crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(whole.data() + piece.offset), static_cast<uInt>(piece.size)));
  if (piece.level > 0) DeflatePiece(whole, piece);
}

std::vector<Piece> Split(const std::vector<Entry>& entries, const std::vector<int>& levels, std::vector<Written>& written) {
  std::vector<Piece> pieces;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const Entry& entry = entries[e];
    int level = levels[e];
    written[e].first_piece = pieces.size();
    std::size_t offset = 0;
    do {
      Piece piece;
      piece.entry = e;
      piece.offset = offset;
      piece.size = std::min(kPieceBytes, entry.bytes.size() - offset);
      piece.last = offset + piece.size == entry.bytes.size();
      piece.level = level;
      pieces.push_back(std::move(piece));
      offset += pieces.back().size;
    } while (offset < entry.bytes.size());
    written[e].pieces = pieces.size() - written[e].first_piece;
  }
  return pieces;
}

Status Compress(const std::vector<Entry>& entries, std::vector<Piece>& pieces) {
  auto failures =
      support::ThreadPool::shared().parallelFor(pieces.size(), [&](std::size_t i) { RunPiece(entries, pieces[i]); });
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (failures[i]) {
      try {
        std::rethrow_exception(failures[i]);
      } catch (const std::bad_alloc&) {
        return Error{"out of memory while compressing " + std::string(entries[pieces[i].entry].name)};
      } catch (const std::exception& failure) {
        return Error{"cannot compress " + std::string(entries[pieces[i].entry].name) + ": " + failure.what()};
      }
    }
    if (!pieces[i].error.empty()) return Error{pieces[i].error + " " + std::string(entries[pieces[i].entry].name)};
  }
  return Status::Ok();
}

// Method, checksum and size of every entry once its pieces are done. Data that deflate cannot
// make smaller is stored instead.
void Settle(const std::vector<Entry>& entries, const std::vector<Piece>& pieces, std::vector<Written>& written) {
  for (std::size_t e = 0; e < entries.size(); ++e) {
    Written& w = written[e];
    std::uint64_t compressed = 0;
    bool deflated = true;
    for (std::size_t p = w.first_piece; p < w.first_piece + w.pieces; ++p) {
      const Piece& piece = pieces[p];
      w.crc = p == w.first_piece ? piece.crc
                                 : static_cast<std::uint32_t>(crc32_combine(w.crc, piece.crc, static_cast<z_off_t>(piece.size)));
      compressed += piece.compressed.size();
      deflated = deflated && piece.level > 0;
    }
    bool smaller = deflated && compressed < entries[e].bytes.size();
    w.method = smaller ? kDeflated : kStored;
    w.compressed_size = smaller ? compressed : entries[e].bytes.size();
  }
}

class ArchiveWriter {
 public:
  ArchiveWriter(std::ostream& out, const WriteOptions& options) : out_(out), options_(options), when_(ToDos(options.modified)) {}

  void Entry(const zip::Entry& entry, const Written& w, const std::vector<Piece>& pieces) {
    std::uint64_t size = entry.bytes.size();
    bool large = Large(size) || Large(w.compressed_size);
    Fields local;
    local.u32(kLocalHeader);
    Common(local, entry.name, w, large);
    local.u32(large ? kFull32 : w.compressed_size).u32(large ? kFull32 : size);
    local.u16(entry.name.size()).u16(large ? 20 : 0).bytes(entry.name);
    if (large) local.u16(kZip64ExtraField).u16(16).u64(size).u64(w.compressed_size);
    std::uint64_t offset = written_;
    Put(local.text());
    if (w.method == kDeflated) {
      for (std::size_t p = w.first_piece; p < w.first_piece + w.pieces; ++p) Put(pieces[p].compressed);
    } else {
      Put(entry.bytes);
    }

    // The central directory records the same sizes the same way, and the offset when it is large.
    bool far = Large(offset);
    Fields extra;
    if (large) extra.u64(size).u64(w.compressed_size);
    if (far) extra.u64(offset);
    central_.u32(kCentralHeader).u16(kMadeByUnix);
    Common(central_, entry.name, w, large || far);
    central_.u32(large ? kFull32 : w.compressed_size).u32(large ? kFull32 : size);
    central_.u16(entry.name.size()).u16(extra.text().empty() ? 0 : extra.text().size() + 4);
    central_.u16(0).u16(0).u16(0).u32(kRegularFile).u32(far ? kFull32 : offset).bytes(entry.name);
    if (!extra.text().empty()) central_.u16(kZip64ExtraField).u16(extra.text().size()).bytes(extra.text());
    ++count_;
  }

  Status Finish() {
    std::uint64_t directory_offset = written_;
    std::uint64_t directory_size = central_.text().size();
    Put(central_.text());
    bool zip64 = count_ >= std::min<std::uint64_t>(options_.zip64_from, kFull16) || Large(directory_offset) ||
                 Large(directory_size);
    Fields end;
    if (zip64) {
      std::uint64_t record_offset = written_;
      end.u32(kZip64EndOfCentralDirectory).u64(44).u16(kMadeByUnix).u16(kNeedsZip64).u32(0).u32(0);
      end.u64(count_).u64(count_).u64(directory_size).u64(directory_offset);
      end.u32(kZip64Locator).u32(0).u64(record_offset).u32(1);
    }
    std::uint64_t short_count = zip64 ? kFull16 : count_;
    end.u32(kEndOfCentralDirectory).u16(0).u16(0).u16(short_count).u16(short_count);
    end.u32(zip64 ? kFull32 : directory_size).u32(zip64 ? kFull32 : directory_offset).u16(0);
    Put(end.text());
    out_.flush();
    if (!out_) return Error{"cannot write workbook to the stream"};
    return Status::Ok();
  }

 private:
  bool Large(std::uint64_t value) const { return value >= options_.zip64_from || value >= kFull32; }

  // Version needed, flags, method, time, date and checksum: alike in both headers.
  void Common(Fields& fields, std::string_view name, const Written& w, bool zip64) const {
    fields.u16(zip64 ? kNeedsZip64 : kNeedsDeflate).u16(IsAscii(name) ? 0 : kUtf8Name).u16(w.method);
    fields.u16(when_.time).u16(when_.date).u32(w.crc);
  }

  void Put(std::string_view bytes) {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    written_ += bytes.size();
  }

  std::ostream& out_;
  const WriteOptions& options_;
  DosTime when_;
  Fields central_;
  std::uint64_t written_ = 0;
  std::uint64_t count_ = 0;
};

}  // namespace

Status Write(const std::vector<Entry>& entries, std::ostream& out, const WriteOptions& options) {
  for (const auto& entry : entries)
    if (entry.name.empty() || entry.name.size() > kFull16) return Error{"invalid archive entry name"};
  std::vector<Written> written(entries.size());
  std::vector<Piece> pieces = Split(entries, Levels(entries), written);
  if (Status compressed = Compress(entries, pieces); !compressed) return compressed;
  Settle(entries, pieces, written);
  ArchiveWriter writer(out, options);
  for (std::size_t e = 0; e < entries.size(); ++e) writer.Entry(entries[e], written[e], pieces);
  return writer.Finish();
}

}  // namespace xlsx::zip
