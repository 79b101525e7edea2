/*
 * Reads a table file's records piece by piece and folds them into one entry per _id. The records
 * are JSON objects, separated by line breaks or commas. TableRecordReader keeps its state between
 * feed() calls, so a piece may end anywhere inside a record, and finish() must follow the last
 * piece. Each complete record goes to the callback. ParseTableRecord parses one record's text.
 * TableLog keeps, for each id, the number of its latest record and whether a deletion marker has
 * removed it.
 */
#include "service/db/import_tables.h"

namespace db {
namespace {

namespace json = support::json;

constexpr const char* kDeletedMarker = "$$deleted";
constexpr const char* kIdMember = "_id";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One record's text with every "}" + white space holding a line break + "{" read as "},{".
std::string restoreSeparators(std::string_view record) {
  std::string out;
  out.reserve(record.size());
  for (std::size_t i = 0; i < record.size(); ++i) {
    out += record[i];
    if (record[i] != '}') continue;
    std::size_t next = i + 1;
    bool sawLineBreak = false;
    for (; next < record.size() && isSpace(record[next]); ++next) sawLineBreak |= record[next] == '\n';
    if (sawLineBreak && next < record.size() && record[next] == '{') {
      out += ',';
      // The white space is dropped and the loop goes on at the '{', so "}\n  {" becomes "},{".
      i = next - 1;
    }
  }
  return out;
}

}  // namespace

support::Status TableRecordReader::fail(std::string_view what) {
  status_ = support::makeError(std::string(what) + " at offset " + std::to_string(offset_));
  return status_;
}

// Reads white space and separators from `at`; gives where a record begins (the piece's size
// when it ends first). Sets the status on a syntax error.
std::size_t TableRecordReader::between(std::string_view piece, std::size_t at) {
  for (; at < piece.size(); ++at, ++offset_) {
    const char c = piece[at];
    if (isSpace(c)) {
      sawLineBreak_ |= c == '\n';
      continue;
    }
    // Only one comma is taken after a record; a second one reaches the '{' test below and fails
    // there.
    if (c == ',' && state_ == State::AfterRecord) {
      state_ = State::AfterComma;
      continue;
    }
    // A line break is needed only between two records with no comma between them; after a comma
    // the next record may follow on the same line.
    if (state_ == State::AfterRecord && !sawLineBreak_) {
      (void)fail("records must be separated by a line break");
      return at;
    }
    if (c != '{') {
      (void)fail("a record must begin with '{'");
      return at;
    }
    // The '{' is not consumed here: inRecord counts it in both depth_ and offset_.
    state_ = State::InRecord;
    depth_ = 0;
    return at;
  }
  return at;
}

// Reads the record from `at` (its "{" or its continuation); gives where it ended, or the piece's
// size when it goes on in the next piece.
std::size_t TableRecordReader::inRecord(std::string_view piece, std::size_t at) {
  const std::size_t start = at;
  for (; at < piece.size(); ++at) {
    const char c = piece[at];
    // What strings_ takes in leaves the depth alone, so brackets inside strings do not end a
    // record.
    if (strings_.read(c)) continue;
    if (c == '{' || c == '[') {
      ++depth_;
    } else if ((c == '}' || c == ']') && --depth_ == 0) {
      ++at;
      break;
    }
  }
  const std::string_view part = piece.substr(start, at - start);
  offset_ += part.size();
  if (record_.size() + part.size() > kMaxTableRecordBytes) {
    (void)fail("a record larger than " + std::to_string(kMaxTableRecordBytes >> 20) + " MB");
    return at;
  }
  if (depth_ > 0) {
    record_.append(part);
    return at;
  }
  // The record is complete: handed over from the piece itself when it lies within it.
  support::Status handled;
  // With nothing buffered, the whole record lies in this piece and is handed over as a view,
  // without a copy.
  if (record_.empty()) {
    handled = onRecord_(part);
  } else {
    record_.append(part);
    handled = onRecord_(record_);
    record_.clear();
  }
  // A failing callback sets the status, which stops the loop in feed().
  if (!handled) status_ = handled;
  state_ = State::AfterRecord;
  sawLineBreak_ = false;
  return at;
}

support::Status TableRecordReader::feed(std::string_view piece) {
  std::size_t at = 0;
  while (status_ && at < piece.size()) {
    at = state_ == State::InRecord ? inRecord(piece, at) : between(piece, at);
  }
  return status_;
}

support::Status TableRecordReader::finish() {
  if (!status_) return status_;
  if (state_ == State::InRecord) return fail("unexpected end of a record");
  if (state_ == State::AfterComma) return fail("a record must follow ','");
  // Empty input, or input that ends right after a record, is accepted.
  return {};
}

support::Result<json::Value> ParseTableRecord(std::string_view record) {
  const json::ParseOptions options{.maxValues = kMaxTableRecordValues};
  // Only text with a line break can hold the "}", line break, "{" pattern, so a one-line record is
  // parsed as it stands.
  return record.find('\n') == std::string_view::npos ? json::parse(record, options)
                                                      : json::parse(restoreSeparators(record), options);
}

TableRecordKey tableRecordKey(const json::Value& record) {
  TableRecordKey key;
  if (!record.isObject()) return key;
  // A missing or non-string _id leaves the key without an id, and such a record always gets a slot
  // of its own.
  if (const json::Value* id = record.find(kIdMember); id && id->isString()) key.id = id->text();
  if (const json::Value* deleted = record.find(kDeletedMarker); deleted && deleted->isBool()) key.deleted = deleted->asBool();
  return key;
}

TableLog::Placement TableLog::add(const TableRecordKey& key) {
  const std::size_t number = records_++;
  const auto earlier = key.id ? slotOfId_.find(*key.id) : slotOfId_.end();
  // A deletion keeps the id's slot mapping, so a later record with that id brings back the same
  // slot; deleting an unseen id changes nothing.
  if (key.deleted) {
    if (earlier != slotOfId_.end()) slots_[earlier->second].removed = true;
    return Placement{true};
  }
  if (earlier != slotOfId_.end()) {
    slots_[earlier->second] = Slot{number, false};
    return Placement{false, earlier->second, false};
  }
  if (key.id) slotOfId_.emplace(*key.id, slots_.size());
  slots_.push_back(Slot{number, false});
  return Placement{false, slots_.size() - 1, true};
}

// For example, records x, y, "delete x", x give slot 0 with latest 3 and slot 1 with latest 1.
// Slots keep the order of each id's first appearance.
std::vector<TableLog::Survivor> TableLog::survivors() const {
  std::vector<Survivor> out;
  out.reserve(slots_.size());
  for (std::size_t slot = 0; slot < slots_.size(); ++slot)
    if (!slots_[slot].removed) out.push_back(Survivor{slot, slots_[slot].latest});
  return out;
}

}  // namespace db
