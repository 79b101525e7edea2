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
constexpr std::uint16_t kNeedsDeflate = 20;
constexpr std::uint16_t kNeedsZip64 = 45;
constexpr std::uint16_t kUtf8Name = 1 << 11;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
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
  if (entry.bytes.empty() && !entry.keep_deflated) return 0;  // nothing to compress
  return entry.only_if_it_pays && !Pays(entry.bytes, entry.level) ? 0 : entry.level;
}

std::vector<Piece> Split(const Entry& entry, int level) {
  std::vector<Piece> pieces;
  std::size_t offset = 0;
  do {
    Piece piece;
    piece.offset = offset;
    piece.size = std::min(kPieceBytes, entry.bytes.size() - offset);
    piece.last = entry.last && offset + piece.size == entry.bytes.size();
    piece.level = level;
    offset += piece.size;
    pieces.push_back(std::move(piece));
  } while (offset < entry.bytes.size());
  return pieces;
}

// The window a piece continues: the bytes before it in this part, or the end of the part before.
std::string_view DictionaryOf(const Entry& entry, const Piece& piece) {
  std::string_view before = piece.offset > 0 ? entry.bytes.substr(0, piece.offset) : entry.before;
  return before.substr(before.size() - std::min(kWindowBytes, before.size()));
}

void RunPiece(const Entry& entry, Piece& piece) {
  std::string_view bytes = entry.bytes;
  piece.crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + piece.offset), static_cast<uInt>(piece.size)));
  if (piece.level == 0) return;
  auto compressed =
      ThreadDeflater().Run(bytes.substr(piece.offset, piece.size), DictionaryOf(entry, piece), piece.last, piece.level);
  if (compressed)
    piece.compressed.assign(*compressed);
  else
    piece.error = "cannot compress";
}

// Method, checksum and data of an entry once its pieces are done. Data that deflate cannot make
// smaller is stored instead, unless the entry keeps Deflate.
Result<Prepared> Settle(const Entry& entry, std::vector<Piece>& pieces) {
  std::string_view name = entry.name, bytes = entry.bytes;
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
  if (!deflated || (!entry.keep_deflated && compressed >= bytes.size())) {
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

}  // namespace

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
    pieces[e] = Split(entries[e], levels[e]);
    for (std::size_t p = 0; p < pieces[e].size(); ++p) work.emplace_back(e, p);
  }
  failures = pool.parallelFor(work.size(), [&](std::size_t i) {
    auto [e, p] = work[i];
    RunPiece(entries[e], pieces[e][p]);
  });
  for (std::size_t i = 0; i < work.size(); ++i)
    if (failures[i]) return Failure(entries[work[i].first].name, failures[i]);

  std::vector<std::optional<Prepared>> prepared(entries.size());
  for (std::size_t e : open) {
    auto settled = Settle(entries[e], pieces[e]);
    if (!settled) return Error{settled.message()};
    prepared[e] = std::move(settled.value());
  }
  return prepared;
}

DosTime ToDosTime(std::time_t when) {
  std::tm local{};
  DosTime dos;
  if (!localtime_r(&when, &local) || local.tm_year < 80) return dos;
  dos.time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  dos.date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  return dos;
}

namespace {

// Version needed, flags, method, time, date and checksum: alike in both headers.
void Common(Fields& fields, const Header& header, bool zip64) {
  fields.u16(zip64 ? kNeedsZip64 : kNeedsDeflate).u16(IsAscii(header.name) ? 0 : kUtf8Name);
  fields.u16(header.deflated ? kDeflated : kStored).u16(header.modified.time).u16(header.modified.date).u32(header.crc);
}

}  // namespace

std::string Layout::LocalHeader(const Header& header, bool zip64) const {
  Fields local;
  local.u32(kLocalHeader);
  Common(local, header, zip64);
  local.u32(zip64 ? kFull32 : header.compressed_size).u32(zip64 ? kFull32 : header.size);
  local.u16(header.name.size()).u16((zip64 ? 20 : 0) + header.extra.size()).bytes(header.name);
  if (zip64) local.u16(kZip64ExtraField).u16(16).u64(header.size).u64(header.compressed_size);
  local.bytes(header.extra);
  return local.text();
}

void Layout::Add(const Header& header, bool zip64, std::uint64_t offset) {
  // The central directory records the sizes as the local header does, and the offset when it is
  // large.
  bool far = Large(offset);
  Fields extra;
  if (zip64) extra.u64(header.size).u64(header.compressed_size);
  if (far) extra.u64(offset);
  Fields central;
  central.u32(kCentralHeader).u16(header.made_by);
  Common(central, header, zip64 || far);
  central.u32(zip64 ? kFull32 : header.compressed_size).u32(zip64 ? kFull32 : header.size);
  central.u16(header.name.size()).u16((extra.text().empty() ? 0 : extra.text().size() + 4) + header.extra.size());
  central.u16(0).u16(0).u16(0).u32(header.external_attributes).u32(far ? kFull32 : offset).bytes(header.name);
  if (!extra.text().empty()) central.u16(kZip64ExtraField).u16(extra.text().size()).bytes(extra.text());
  central.bytes(header.extra);
  central_ += central.text();
  ++count_;
}

std::string Layout::Finish(std::uint64_t offset) const {
  std::uint64_t directory_size = central_.size();
  std::uint64_t end_offset = offset + directory_size;
  bool zip64 = count_ >= std::min<std::uint64_t>(zip64_from_, kFull16) || Large(offset) || Large(directory_size);
  Fields end;
  end.bytes(central_);
  if (zip64) {
    end.u32(kZip64EndOfCentralDirectory).u64(44).u16(kMadeByUnix).u16(kNeedsZip64).u32(0).u32(0);
    end.u64(count_).u64(count_).u64(directory_size).u64(offset);
    end.u32(kZip64Locator).u32(0).u64(end_offset).u32(1);
  }
  std::uint64_t short_count = zip64 ? kFull16 : count_;
  end.u32(kEndOfCentralDirectory).u16(0).u16(0).u16(short_count).u16(short_count);
  end.u32(zip64 ? kFull32 : directory_size).u32(zip64 ? kFull32 : offset).u16(0);
  return end.text();
}

namespace {

class ArchiveWriter {
 public:
  ArchiveWriter(std::ostream& out, const WriteOptions& options)
      : out_(out), layout_(options.zip64_from), when_(ToDosTime(options.modified)) {}

  void Entry(const zip::Entry& entry, const Prepared& ready) {
    Header header{entry.name, ready.deflated, ready.crc, entry.bytes.size(), ready.compressed_size, when_};
    bool zip64 = layout_.Large(header.size) || layout_.Large(header.compressed_size);
    layout_.Add(header, zip64, written_);
    Put(layout_.LocalHeader(header, zip64));
    if (ready.deflated) {
      for (const std::string& piece : ready.pieces) Put(piece);
    } else {
      Put(entry.bytes);
    }
  }

  Status Finish() {
    Put(layout_.Finish(written_));
    out_.flush();
    if (!out_) return Error{"cannot write workbook to the stream"};
    return Status::Ok();
  }

 private:
  void Put(std::string_view bytes) {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    written_ += bytes.size();
  }

  std::ostream& out_;
  Layout layout_;
  DosTime when_;
  std::uint64_t written_ = 0;
};

}  // namespace

Result<Prepared> Prepare(std::string_view bytes, int level, bool only_if_it_pays) {
  Entry entry{"", bytes, level, only_if_it_pays};
  std::vector<Piece> pieces = Split(entry, LevelOf(entry));
  for (Piece& piece : pieces) RunPiece(entry, piece);
  return Settle(entry, pieces);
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
