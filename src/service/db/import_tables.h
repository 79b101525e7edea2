#pragma once
// Reading the tables of an export file of format version 2 and the files of the legacy file
// database, which share one line format: one JSON record after the other, separated by line
// breaks (the export writes "}\n{" where the JSON array of its records had "},{").
//
// A table is read as it arrives, in pieces of any size, record by record: no table stands in
// memory as one text or one JSON document, only the record being read. The legacy files are
// append-only logs: a later record with the "_id" of an earlier one replaces it, and a record
// {"$$deleted": true, "_id": ...} removes it; tables written by the export never repeat an
// "_id", so both read alike.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace db {

// The largest record a table may hold: no stored row can hold more (16 MB is the store's
// largest document), and a record is held whole while it is read.
inline constexpr std::size_t kMaxTableRecordBytes = std::size_t(16) << 20;
// The most JSON values one record may hold, which bounds the memory of its parsed form (a
// leakage has some sixty members and four per picture).
inline constexpr std::size_t kMaxTableRecordValues = 100'000;

// What an import may hold of the records it keeps while it reads its file, so that its memory
// follows the file whatever the sizes of its records. Each kept record is charged what holding
// it takes: its decoded form, as much again as its text for the texts it holds, and the
// bookkeeping of its table and of the maps that index it. The records kept may take
// kKeptBytesPerByteRead times the record text read so far, beyond kKeptBytesFloor. Records of
// real data take a few times their text; millions of tiny ones such as "{}" would take a
// hundred times and more, and end the reading with kTooManyRecords.
inline constexpr std::uint64_t kKeptBytesPerByteRead = 8;
inline constexpr std::uint64_t kKeptBytesFloor = std::uint64_t{64} << 20;
inline constexpr std::size_t kKeptRecordBookkeeping = 128;
inline constexpr const char* kTooManyRecords = "the file holds more records than an import keeps for its size";

class KeptRecordBudget {
 public:
  // Counts record text read.
  void read(std::size_t bytes) { read_ += bytes; }
  // Charges a record kept that takes `bytes`; fails once the records kept take more than the
  // text read allows.
  support::Status keep(std::size_t bytes) {
    kept_ += bytes;
    if (kept_ <= kKeptBytesFloor + kKeptBytesPerByteRead * read_) return {};
    return support::makeError(kTooManyRecords);
  }

 private:
  std::uint64_t read_ = 0, kept_ = 0;
};

// What holding a record decoded from `text` takes, as KeptRecordBudget charges it; of a record
// of which only a text is kept, that text.
template <class Kept>
std::size_t keptRecordBytes(const Kept&, std::string_view text) {
  return sizeof(Kept) + text.size() + kKeptRecordBookkeeping;
}
inline std::size_t keptRecordBytes(const std::string& kept, std::string_view) {
  return sizeof(std::string) + kept.size() + kKeptRecordBookkeeping;
}

// Follows a JSON text byte by byte and tells which bytes belong to a string.
class JsonStrings {
 public:
  // Reads the byte; true when it belongs to a string, its quotes included.
  bool read(char c) {
    if (!open_) return open_ = c == '"';
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      open_ = false;
    }
    return true;
  }
  // Whether the last byte read left a string open.
  bool open() const { return open_; }

 private:
  bool open_ = false, escaped_ = false;
};

// Splits the text of a table, fed in pieces, into its records and hands each record's text to
// `onRecord`. Between records only white space holding a line break, or a comma, may stand.
class TableRecordReader {
 public:
  using OnRecord = std::function<support::Status(std::string_view record)>;
  explicit TableRecordReader(OnRecord onRecord) : onRecord_(std::move(onRecord)) {}

  // Reads the next piece. The first error, of the syntax or of `onRecord`, ends the reading
  // and every later call returns it.
  support::Status feed(std::string_view piece);
  // The end of the text: a record cut off is an error.
  support::Status finish();

 private:
  support::Status fail(std::string_view what);
  std::size_t between(std::string_view piece, std::size_t at);
  std::size_t inRecord(std::string_view piece, std::size_t at);

  enum class State { First, AfterRecord, AfterComma, InRecord };
  OnRecord onRecord_;
  support::Status status_;  // the first error
  State state_ = State::First;
  bool sawLineBreak_ = false;
  std::size_t offset_ = 0;  // of the piece being read, in the whole text
  std::string record_;      // the part of the record read from earlier pieces
  int depth_ = 0;
  JsonStrings strings_;
};

// Parses one record's text; "}" and "{" around a line break inside it are the export's "},{"
// and read as such (a line break can stand in no JSON text value).
support::Result<support::json::Value> ParseTableRecord(std::string_view record);

// The "_id" of a record, and whether the record is a deletion marker.
struct TableRecordKey {
  std::optional<std::string> id;
  bool deleted = false;
};
TableRecordKey tableRecordKey(const support::json::Value& record);

// Which records of a log survive: the latest record of each "_id" in the place of the first,
// deleted ones left out. Fed the key of every record in order; a record without "_id" always
// survives.
class TableLog {
 public:
  // Where a record goes: nowhere (a deletion marker), or into its slot, a fresh one or that of
  // an earlier record of its "_id", which it replaces.
  struct Placement {
    bool marker = false;
    std::size_t slot = 0;
    bool fresh = false;
  };
  Placement add(const TableRecordKey& key);
  // The surviving slots, in order, each with the number of the record that holds its latest
  // value (the records counted from 0 in order, markers included).
  struct Survivor {
    std::size_t slot, record;
  };
  std::vector<Survivor> survivors() const;

 private:
  struct Slot {
    std::size_t latest;
    bool removed = false;
  };
  std::vector<Slot> slots_;
  std::unordered_map<std::string, std::size_t> slotOfId_;
  std::size_t records_ = 0;
};

// The records of a table, decoded one by one with the JSON decoding rules as they are read,
// under the log rules above; of each record only what `keep` takes from it is kept (by default
// the whole record), and a record replaced by a later one is not kept. With a budget, every
// record read and kept is counted against it.
template <class Record, class Kept = Record>
class TableDecoder {
 public:
  using Keep = std::function<Kept(Record&&)>;
  TableDecoder() = default;
  explicit TableDecoder(KeptRecordBudget* budget) : budget_(budget) {}
  TableDecoder(Keep keep, KeptRecordBudget* budget) : keep_(std::move(keep)), budget_(budget) {}

  support::Status add(std::string_view text) {
    if (budget_) budget_->read(text.size());
    auto value = ParseTableRecord(text);
    if (!value) return value.error();
    const TableLog::Placement placement = log_.add(tableRecordKey(*value));
    if (placement.marker) return {};
    Record record{};
    if (support::Status read = support::json::decode(*value, record); !read) return read;
    Kept kept = keep_(std::move(record));
    if (budget_)
      if (support::Status room = budget_->keep(keptRecordBytes(kept, text)); !room) return room;
    if (placement.fresh) {
      slots_.push_back(std::move(kept));
    } else {
      slots_[placement.slot] = std::move(kept);
    }
    return {};
  }
  // Hands over what was kept of each surviving record, with the record's number (counted from
  // 0 in order, markers included); the decoder is spent.
  template <class Visit>
  void takeEach(Visit visit) {
    for (const auto& survivor : log_.survivors()) visit(survivor.record, std::move(slots_[survivor.slot]));
  }
  std::vector<Kept> take() {
    std::vector<Kept> records;
    takeEach([&](std::size_t, Kept&& kept) { records.push_back(std::move(kept)); });
    return records;
  }

 private:
  Keep keep_ = [](Record&& record) -> Kept { return std::move(record); };
  KeptRecordBudget* budget_ = nullptr;
  TableLog log_;
  std::vector<Kept> slots_;
};

// A whole table read at once. The first error fails the whole table, leaving `records` as it
// was.
template <class Record>
support::Status DecodeTable(std::string_view contents, std::vector<Record>& records) {
  TableDecoder<Record> decoder;
  TableRecordReader reader([&](std::string_view text) { return decoder.add(text); });
  if (support::Status read = reader.feed(contents); !read) return read;
  if (support::Status read = reader.finish(); !read) return read;
  records = decoder.take();
  return {};
}

}  // namespace db
