#include "xlsx/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <new>
#include <optional>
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
  std::size_t offset = 0, size = 0;
  bool last = false;
  int level = 0;  // 0: stored, only its checksum is taken
  std::string compressed;
  std::uint32_t crc = 0;
  std::string error;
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

// A deflate stream per level and a buffer for its output, kept by each thread from one piece to
// the next: setting a stream up costs more than compressing a small piece, and its memory would
// come from the system and go back to it every time.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    for (auto& [stream, ready] : streams_)
      if (ready) deflateEnd(&stream);
  }

  // Raw deflate of `data` primed with `dictionary`, or nullopt when zlib fails. The view holds
  // until the thread's next call. All but the last piece of an entry end on a byte boundary
  // without closing the stream, so the pieces read as one stream when written one after another.
  std::optional<std::string_view> Run(std::string_view data, std::string_view dictionary, bool last, int level) {
    z_stream* stream = Stream(level);
    if (!stream) return std::nullopt;
    if (!dictionary.empty() && deflateSetDictionary(stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                                                    static_cast<uInt>(dictionary.size())) != Z_OK)
      return std::nullopt;
    // Room for the worst case and the flush marker; grown should zlib ever need more.
    std::size_t bound = deflateBound(stream, static_cast<uLong>(data.size())) + 16;
    if (out_.size() < bound) out_.resize(bound);
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream->avail_in = static_cast<uInt>(data.size());
    stream->next_out = reinterpret_cast<Bytef*>(out_.data());
    stream->avail_out = static_cast<uInt>(out_.size());
    int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      int result = deflate(stream, flush);
      if (result == Z_STREAM_END) break;
      if (result != Z_OK && result != Z_BUF_ERROR) return std::nullopt;
      if (!last && stream->avail_in == 0 && stream->avail_out > 0) break;
      if (stream->avail_out == 0) {
        std::size_t used = out_.size();
        out_.resize(used * 2);
        stream->next_out = reinterpret_cast<Bytef*>(out_.data() + used);
        stream->avail_out = static_cast<uInt>(out_.size() - used);
      }
    }
    return std::string_view(out_.data(), out_.size() - stream->avail_out);
  }

 private:
  z_stream* Stream(int level) {
    auto& [stream, ready] = streams_[static_cast<std::size_t>(level)];
    if (ready) return deflateReset(&stream) == Z_OK ? &stream : nullptr;
    stream = z_stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, kRawDeflate, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
    ready = true;
    return &stream;
  }

  std::array<std::pair<z_stream, bool>, 10> streams_{};  // by level
  std::string out_;
};

Deflater& ThreadDeflater() {
  thread_local Deflater deflater;
  return deflater;
}

// Whether deflating is worth its time, from a sample of the middle of the bytes.
bool Pays(std::string_view bytes, int level) {
  std::size_t sample = std::min(kSampleBytes, bytes.size());
  auto compressed = ThreadDeflater().Run(bytes.substr((bytes.size() - sample) / 2, sample), {}, true, level);
  // A failure here is left to the entry's own compression to report.
  return !compressed || compressed->size() * 10 <= sample * 9;
}

int LevelOf(const Entry& entry) {
  if (entry.bytes.empty()) return 0;  // nothing to compress
  return entry.only_if_it_pays && !Pays(entry.bytes, entry.level) ? 0 : entry.level;
}

std::vector<Piece> Split(std::string_view bytes, int level) {
  std::vector<Piece> pieces;
  std::size_t offset = 0;
  do {
    Piece piece;
    piece.offset = offset;
    piece.size = std::min(kPieceBytes, bytes.size() - offset);
    piece.last = offset + piece.size == bytes.size();
    piece.level = level;
    offset += piece.size;
    pieces.push_back(std::move(piece));
  } while (offset < bytes.size());
  return pieces;
}

void RunPiece(std::string_view bytes, Piece& piece) {
  piece.crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + piece.offset), static_cast<uInt>(piece.size)));
  if (piece.level == 0) return;
  std::size_t dictionary = std::min(kWindowBytes, piece.offset);
  auto compressed = ThreadDeflater().Run(bytes.substr(piece.offset, piece.size),
                                         bytes.substr(piece.offset - dictionary, dictionary), piece.last, piece.level);
  if (compressed)
    piece.compressed.assign(*compressed);
  else
    piece.error = "cannot compress";
}

// Method, checksum and data of an entry once its pieces are done. Data that deflate cannot make
// smaller is stored instead.
Result<Prepared> Settle(std::string_view name, std::string_view bytes, std::vector<Piece>& pieces) {
  Prepared prepared;
  std::uint64_t compressed = 0;
  bool deflated = true;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const Piece& piece = pieces[p];
    if (!piece.error.empty()) return Error{piece.error + " " + std::string(name)};
    prepared.crc = p == 0 ? piece.crc
                          : static_cast<std::uint32_t>(crc32_combine(prepared.crc, piece.crc, static_cast<z_off_t>(piece.size)));
    compressed += piece.compressed.size();
    deflated = deflated && piece.level > 0;
  }
  if (!deflated || compressed >= bytes.size()) {
    prepared.compressed_size = bytes.size();
    return prepared;
  }
  prepared.deflated = true;
  prepared.compressed_size = compressed;
  for (Piece& piece : pieces) prepared.pieces.push_back(std::move(piece.compressed));
  return prepared;
}

Error Failure(std::string_view name, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return Error{"out of memory while compressing " + std::string(name)};
  } catch (const std::exception& e) {
    return Error{"cannot compress " + std::string(name) + ": " + e.what()};
  }
}

// Every entry not prepared yet, side by side on the shared pool: first the samples that decide
// the levels, then every piece of every entry.
Result<std::vector<std::optional<Prepared>>> PrepareAll(const std::vector<Entry>& entries) {
  auto& pool = support::ThreadPool::shared();
  std::vector<int> levels(entries.size(), 0);
  std::vector<std::size_t> open;
  for (std::size_t e = 0; e < entries.size(); ++e)
    if (!entries[e].prepared) open.push_back(e);
  auto failures = pool.parallelFor(open.size(), [&](std::size_t i) { levels[open[i]] = LevelOf(entries[open[i]]); });
  for (std::size_t i = 0; i < open.size(); ++i)
    if (failures[i]) return Failure(entries[open[i]].name, failures[i]);

  std::vector<std::vector<Piece>> pieces(entries.size());
  std::vector<std::pair<std::size_t, std::size_t>> work;  // entry, piece
  for (std::size_t e : open) {
    pieces[e] = Split(entries[e].bytes, levels[e]);
    for (std::size_t p = 0; p < pieces[e].size(); ++p) work.emplace_back(e, p);
  }
  failures = pool.parallelFor(work.size(), [&](std::size_t i) {
    auto [e, p] = work[i];
    RunPiece(entries[e].bytes, pieces[e][p]);
  });
  for (std::size_t i = 0; i < work.size(); ++i)
    if (failures[i]) return Failure(entries[work[i].first].name, failures[i]);

  std::vector<std::optional<Prepared>> prepared(entries.size());
  for (std::size_t e : open) {
    auto settled = Settle(entries[e].name, entries[e].bytes, pieces[e]);
    if (!settled) return Error{settled.message()};
    prepared[e] = std::move(settled.value());
  }
  return prepared;
}

class ArchiveWriter {
 public:
  ArchiveWriter(std::ostream& out, const WriteOptions& options) : out_(out), options_(options), when_(ToDos(options.modified)) {}

  void Entry(const zip::Entry& entry, const Prepared& ready) {
    std::uint64_t size = entry.bytes.size();
    bool large = Large(size) || Large(ready.compressed_size);
    Fields local;
    local.u32(kLocalHeader);
    Common(local, entry.name, ready, large);
    local.u32(large ? kFull32 : ready.compressed_size).u32(large ? kFull32 : size);
    local.u16(entry.name.size()).u16(large ? 20 : 0).bytes(entry.name);
    if (large) local.u16(kZip64ExtraField).u16(16).u64(size).u64(ready.compressed_size);
    std::uint64_t offset = written_;
    Put(local.text());
    if (ready.deflated) {
      for (const std::string& piece : ready.pieces) Put(piece);
    } else {
      Put(entry.bytes);
    }

    // The central directory records the same sizes the same way, and the offset when it is large.
    bool far = Large(offset);
    Fields extra;
    if (large) extra.u64(size).u64(ready.compressed_size);
    if (far) extra.u64(offset);
    central_.u32(kCentralHeader).u16(kMadeByUnix);
    Common(central_, entry.name, ready, large || far);
    central_.u32(large ? kFull32 : ready.compressed_size).u32(large ? kFull32 : size);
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
  void Common(Fields& fields, std::string_view name, const Prepared& ready, bool zip64) const {
    fields.u16(zip64 ? kNeedsZip64 : kNeedsDeflate).u16(IsAscii(name) ? 0 : kUtf8Name);
    fields.u16(ready.deflated ? kDeflated : kStored).u16(when_.time).u16(when_.date).u32(ready.crc);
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

Result<Prepared> Prepare(std::string_view bytes, int level, bool only_if_it_pays) {
  Entry entry{"", bytes, level, only_if_it_pays};
  std::vector<Piece> pieces = Split(bytes, LevelOf(entry));
  for (Piece& piece : pieces) RunPiece(bytes, piece);
  return Settle("", bytes, pieces);
}

Status Write(const std::vector<Entry>& entries, std::ostream& out, const WriteOptions& options) {
  for (const auto& entry : entries)
    if (entry.name.empty() || entry.name.size() > kFull16) return Error{"invalid archive entry name"};
  auto prepared = PrepareAll(entries);
  if (!prepared) return prepared.status();
  ArchiveWriter writer(out, options);
  for (std::size_t e = 0; e < entries.size(); ++e)
    writer.Entry(entries[e], entries[e].prepared ? *entries[e].prepared : *prepared.value()[e]);
  return writer.Finish();
}

}  // namespace xlsx::zip
