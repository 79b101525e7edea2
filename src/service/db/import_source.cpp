/*
 * Reads an import's tables either from an export file's JSON envelope or from one file per table,
 * streaming each file in fixed-size pieces through a Boost.JSON push parser. For the envelope,
 * EnvelopeReader keeps a stack of roles to tell where each value sits, takes each entry's filename
 * and contents, and passes the contents to a TableFeed, which gets a reader from the TableVisitor
 * and reports the outcome through its close. ReadObjectMembers runs a syntax-only parser over each
 * piece before MemberSplitter hands a MemberVisitor each root member and the raw text of its
 * values. Where the envelope's shape is at fault, that message replaces the parser's.
 */
#include "service/db/import_source.h"

#include <boost/json/basic_parser_impl.hpp>
#include <optional>

#include "support/files.h"

namespace db::imports {
namespace {

using boost::system::error_code;
using JsonText = boost::json::string_view;

// Pieces of 1 << 20 = 1,048,576 bytes; one buffer of this size is reused for every read of a file.
constexpr std::size_t kReadPiece = std::size_t(1) << 20;
constexpr const char* kEntriesMember = "entries";
constexpr const char* kAppVersionMember = "appVersion";
constexpr const char* kFilenameMember = "filename";
constexpr const char* kContentsMember = "contents";

// Reads the file piece by piece, handing each piece to `use` and, at the end, an empty one.
support::Status readPieces(const std::string& path, const std::function<support::Status(std::string_view piece)>& use) {
  auto file = support::files::RegularFile::Open(path);
  if (!file) return file.error();
  std::string piece(kReadPiece, '\0');
  for (;;) {
    auto got = file->Read(piece.data(), piece.size());
    if (!got) return got.error();
    // The loop ends when `use` fails or a read returns 0 bytes, and that empty piece is still
    // handed to `use` first, so every successful read ends with exactly one empty piece as its end
    // signal.
    if (support::Status used = use(std::string_view(piece.data(), *got)); !used || *got == 0) return used;
  }
}

// Feeds the piece to the parser (an empty piece ends the text); the error of the syntax.
template <class Handler>
support::Status parsePiece(boost::json::basic_parser<Handler>& parser, std::string_view piece, std::size_t& offset) {
  error_code ec;
  // The first argument is "more text follows": true for every real piece, false for the empty one,
  // so the parser then requires the value to be complete.
  const std::size_t used = parser.write_some(!piece.empty(), piece.data(), piece.size(), ec);
  // The offset counts from the file's start: after one full piece (1,048,576), an error 10
  // characters into the next is reported at 1,048,586.
  const std::string at = "invalid JSON at offset " + std::to_string(offset + used) + ": ";
  if (ec) return support::makeError(at + ec.message());
  // The parser used fewer characters than it was given, so the value ended before the piece did.
  if (used != piece.size()) return support::makeError(at + "unexpected data after the value");
  offset += used;
  return {};
}

// Feeds one table's contents to the reader the visitor gives for it, and tells how that went.
class TableFeed {
 public:
  // The reader is asked for at construction and may be null; then nothing is fed, but close still
  // reports the status to the visitor.
  TableFeed(TableVisitor& visitor, std::size_t number, std::string_view name)
      : visitor_(visitor), number_(number), reader_(visitor.open(number, name)) {}
  void feed(std::string_view piece) {
    // After the first failure the status stays failed and later pieces are dropped, so close
    // reports that first failure.
    if (reader_ && status_) status_ = reader_->feed(piece);
  }
  void close() {
    if (reader_ && status_) status_ = reader_->finish();
    // Called once per feed, and the visitor hears of every table it was told to open, whatever its
    // reader did.
    visitor_.close(number_, status_);
  }

 private:
  TableVisitor& visitor_;
  std::size_t number_;
  TableRecordReader* reader_;
  support::Status status_;
};

// The export file's envelope, read event by event. Only the entries' file names and contents
// are taken; every other value is passed over without being kept.
class EnvelopeReader {
 public:
  // Boost's parser requires these limits from its handler; at the maximum they set no bound,
  // leaving only the depth from the parse options.
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);

  explicit EnvelopeReader(TableVisitor& visitor) : visitor_(visitor) {}

  // The error that ended the reading, when the envelope itself was at fault.
  const std::optional<std::string>& problem() const { return problem_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_comment_part(JsonText, error_code&) { return true; }
  bool on_comment(JsonText, error_code&) { return true; }

  // An object is accepted only as the root or as an element of the entries list; an entry's object
  // starts a fresh entry before its role is pushed.
  bool on_object_begin(error_code& ec) {
    const Place place = valuePlace();
    if (place == Place::Root || place == Place::Entry) {
      if (place == Place::Entry) beginEntry();
      roles_.push_back(place == Place::Root ? Role::Root : Role::Entry);
      return true;
    }
    if (place == Place::Skipped) {
      roles_.push_back(Role::Skipped);
      return true;
    }
    return typeError("object", ec);
  }
  // Roles are pushed and popped in step with the parser's nesting, so the top one always belongs
  // to the object being closed.
  bool on_object_end(std::size_t, error_code& ec) {
    const Role role = roles_.back();
    roles_.pop_back();
    if (role == Role::Entry) return endEntry(ec);
    return true;
  }
  bool on_array_begin(error_code& ec) {
    const Place place = valuePlace();
    if (place == Place::Entries) {
      // Keys match without regard to ASCII case, so "entries" and "Entries" in one root both land
      // here and are refused.
      if (sawEntries_) return refuse("the file holds more than one list of entries", ec);
      sawEntries_ = true;
      roles_.push_back(Role::Entries);
      return true;
    }
    if (place == Place::Skipped) {
      roles_.push_back(Role::Skipped);
      return true;
    }
    return typeError("array", ec);
  }
  bool on_array_end(std::size_t, error_code&) {
    roles_.pop_back();
    return true;
  }

  bool on_key_part(JsonText part, std::size_t, error_code&) {
    key_.append(part.data(), part.size());
    return true;
  }
  // A key may come in parts; it is matched only once whole, against the role on top of the stack,
  // and member_ holds until the next key.
  bool on_key(JsonText part, std::size_t, error_code&) {
    key_.append(part.data(), part.size());
    member_ = memberOf(key_);
    key_.clear();
    return true;
  }

  bool on_string_part(JsonText part, std::size_t, error_code& ec) { return stringPart(part, false, ec); }
  bool on_string(JsonText part, std::size_t, error_code& ec) { return stringPart(part, true, ec); }

  bool on_number_part(JsonText, error_code&) { return true; }
  bool on_int64(std::int64_t, JsonText, error_code& ec) { return scalar("number", ec); }
  bool on_uint64(std::uint64_t, JsonText, error_code& ec) { return scalar("number", ec); }
  bool on_double(double, JsonText, error_code& ec) { return scalar("number", ec); }
  bool on_bool(bool, error_code& ec) { return scalar("boolean", ec); }
  // Null in the entries place counts as an empty list; null as an entry is a table with no name
  // and no contents; null contents count as contents seen but empty.
  bool on_null(error_code& ec) {
    switch (valuePlace()) {
      case Place::Entries:
        if (sawEntries_) return refuse("the file holds more than one list of entries", ec);
        sawEntries_ = true;  // no entries
        return true;
      case Place::Entry:  // an entry of nothing: an empty table without a name
        beginEntry();
        return endEntry(ec);
      case Place::Contents:
        return contentsPart({}, true, ec);
      default:
        return true;  // null leaves any other value empty
    }
  }

 private:
  enum class Role { Root, Entries, Entry, Skipped };
  enum class Member { Entries, AppVersion, Filename, Contents, Other };
  // What the value about to begin is.
  enum class Place { Root, Entries, Entry, Filename, Contents, AppVersion, Skipped };

  // Only the root's and an entry's own members are recognised; a key inside any skipped value is
  // Other.
  Member memberOf(std::string_view key) const {
    const Role role = roles_.back();
    if (role == Role::Root) {
      if (support::json::equalFoldAscii(key, kEntriesMember)) return Member::Entries;
      if (support::json::equalFoldAscii(key, kAppVersionMember)) return Member::AppVersion;
    } else if (role == Role::Entry) {
      if (support::json::equalFoldAscii(key, kFilenameMember)) return Member::Filename;
      if (support::json::equalFoldAscii(key, kContentsMember)) return Member::Contents;
    }
    return Member::Other;
  }

  // Decides what the value about to begin is from the top role and the last key; every element of
  // the entries list is an Entry whatever key came before the list.
  Place valuePlace() const {
    if (roles_.empty()) return Place::Root;
    switch (roles_.back()) {
      case Role::Entries: return Place::Entry;
      case Role::Skipped: return Place::Skipped;
      case Role::Root:
        return member_ == Member::Entries ? Place::Entries
               : member_ == Member::AppVersion ? Place::AppVersion
                                               : Place::Skipped;
      case Role::Entry:
        return member_ == Member::Filename ? Place::Filename
               : member_ == Member::Contents ? Place::Contents
                                             : Place::Skipped;
    }
    return Place::Skipped;
  }

  // Numbers and booleans are passed over only where skipped; a number as filename, for example,
  // fails with "json: cannot decode number into field entries.filename".
  bool scalar(const char* kind, error_code& ec) {
    const Place place = valuePlace();
    if (place == Place::Skipped) return true;
    return typeError(kind, ec);
  }

  // A string appVersion is read and dropped; a string in the root, entries or entry place is a
  // type error.
  bool stringPart(JsonText part, bool last, error_code& ec) {
    switch (valuePlace()) {
      case Place::Skipped:
      case Place::AppVersion:
        return true;
      case Place::Filename:
        text_.append(part.data(), part.size());
        // The name is set only on the last part, after text_ has gathered all parts.
        if (last) return setName(ec);
        return true;
      case Place::Contents:
        return contentsPart(std::string_view(part.data(), part.size()), last, ec);
      default:
        return typeError("string", ec);
    }
  }

  void beginEntry() {
    name_.reset();
    held_.reset();
    feed_.reset();
    sawContents_ = inContents_ = false;
  }

  // text_ is cleared after the move because a moved-from string's contents are not specified;
  // repeating the same name is allowed, a different one is refused.
  bool setName(error_code& ec) {
    std::string name = std::move(text_);
    text_.clear();
    if (name_ && *name_ != name) return refuse("an entry names two tables", ec);
    name_ = std::move(name);
    return true;
  }

  // A piece of the entry's contents: fed to its table's reader once the name is known, held
  // until then.
  bool contentsPart(std::string_view part, bool last, error_code& ec) {
    // The first part of the contents decides the path: with the name already known the contents
    // stream straight to the table, otherwise they are held whole in memory until the entry ends.
    if (!inContents_) {
      if (sawContents_) return refuse("an entry holds its contents twice", ec);
      sawContents_ = inContents_ = true;
      if (name_) {
        feed_.emplace(visitor_, entries_, *name_);
      } else {
        held_.emplace();
      }
    }
    if (feed_) {
      feed_->feed(part);
    } else {
      held_->append(part);
    }
    // Only the last part closes the contents, so a second contents member of the same entry finds
    // sawContents_ set and is refused.
    if (last) inContents_ = false;
    return true;
  }

  bool endEntry(error_code&) {
    // No feed yet means the name came after the contents, or there were no contents at all; the
    // table is opened now under its name, or "" without one, and given what was held.
    if (!feed_) {
      feed_.emplace(visitor_, entries_, name_.value_or(""));
      if (held_) feed_->feed(*held_);
      held_.reset();
    }
    feed_->close();
    feed_.reset();
    // Entries are numbered from 0 in the order they end, and that number goes to the visitor with
    // each table.
    ++entries_;
    return true;
  }

  // The field named follows from where the value was; Skipped never reaches here because scalar
  // passes those over.
  bool typeError(std::string_view kind, error_code& ec) {
    std::string field;
    switch (valuePlace()) {
      case Place::Root: field = "a value"; break;
      case Place::Entries: field = "field entries"; break;
      case Place::Entry: field = "field entries"; break;
      case Place::Filename: field = "field entries.filename"; break;
      case Place::Contents: field = "field entries.contents"; break;
      case Place::AppVersion: field = "field appVersion"; break;
      case Place::Skipped: break;
    }
    return refuse("json: cannot decode " + std::string(kind) + " into " + field, ec);
  }

  // The invalid_argument code only stops the parser; the message kept in problem_ is what read
  // reports.
  bool refuse(std::string problem, error_code& ec) {
    problem_ = std::move(problem);
    ec = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
    return false;
  }

  TableVisitor& visitor_;
  std::vector<Role> roles_;
  Member member_ = Member::Other;
  std::string key_, text_;
  bool sawEntries_ = false;
  std::size_t entries_ = 0;
  // The entry being read.
  std::optional<std::string> name_;
  std::optional<std::string> held_;
  std::optional<TableFeed> feed_;
  bool sawContents_ = false, inContents_ = false;
  std::optional<std::string> problem_;
};


class ExportFileSource final : public TableSource {
 public:
  explicit ExportFileSource(std::string path) : path_(std::move(path)) {}

  // A fresh parser per call, so read may be repeated; the visitor is handed to EnvelopeReader's
  // constructor.
  support::Status read(TableVisitor& visitor) const override {
    boost::json::parse_options options;
    options.max_depth = support::json::maxDepth;
    boost::json::basic_parser<EnvelopeReader> parser(options, visitor);
    std::size_t offset = 0;
    return readPieces(path_, [&](std::string_view piece) -> support::Status {
      support::Status parsed = parsePiece(parser, piece, offset);
      // Where the envelope itself was at fault, that says more than the parser's error.
      if (!parsed && parser.handler().problem()) return support::makeError(*parser.handler().problem());
      return parsed;
    });
  }

 private:
  std::string path_;
};

class FilesSource final : public TableSource {
 public:
  explicit FilesSource(std::vector<std::pair<std::string, std::string>> files) : files_(std::move(files)) {}
  // Tables are numbered by their position in the list.
  support::Status read(TableVisitor& visitor) const override {
    for (std::size_t number = 0; number < files_.size(); ++number) {
      const std::string& name = files_[number].first;
      const std::string& path = files_[number].second;
      std::optional<TableFeed> feed;
      support::Status read = readPieces(path, [&](std::string_view piece) -> support::Status {
        // The feed opens on the first piece; readPieces always delivers at least the final empty
        // piece on success, so feed is set when close is reached.
        if (!feed) feed.emplace(visitor, number, name);
        feed->feed(piece);
        return {};
      });
      // A failing read returns at once without closing that table, and later files are not read.
      if (!read) return read;
      feed->close();
    }
    return {};
  }

 private:
  std::vector<std::pair<std::string, std::string>> files_;
};

// Checks a JSON text's syntax as it goes and keeps nothing of it.
struct SyntaxOnly {
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t, error_code&) { return true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t, error_code&) { return true; }
  bool on_key_part(JsonText, std::size_t, error_code&) { return true; }
  bool on_key(JsonText, std::size_t, error_code&) { return true; }
  bool on_string_part(JsonText, std::size_t, error_code&) { return true; }
  bool on_string(JsonText, std::size_t, error_code&) { return true; }
  bool on_number_part(JsonText, error_code&) { return true; }
  bool on_int64(std::int64_t, JsonText, error_code&) { return true; }
  bool on_uint64(std::uint64_t, JsonText, error_code&) { return true; }
  bool on_double(double, JsonText, error_code&) { return true; }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(JsonText, error_code&) { return true; }
  bool on_comment(JsonText, error_code&) { return true; }
};

// Splits a JSON text whose syntax is checked elsewhere into the members of its root object: the
// text of every element of a member's array, and of a member's value that is no array.
class MemberSplitter {
 public:
  // Walks the text one character at a time and checks nothing itself; it relies on
  // ReadObjectMembers passing each piece through the syntax parser first.
  explicit MemberSplitter(MemberVisitor& visitor) : visitor_(visitor) {}

  support::Status feed(std::string_view piece) {
    for (const char c : piece) {
      // A failure from the visitor stops the walk; it stays in status_ for every later call.
      if (!status_) break;
      step(c);
    }
    return status_;
  }
  support::Status finish() {
    // Still at Start after the whole text means no '{' was ever seen.
    if (status_ && state_ == State::Start) status_ = support::makeError(kNoObject);
    return status_;
  }

 private:
  static constexpr const char* kNoObject = "json: cannot decode the file into a value: its root is no object";
  enum class State { Start, ExpectKey, Key, AfterKey, ValueStart, ListNext, Capture, Done };
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  void step(char c) {
    switch (state_) {
      case State::Start:
        if (isSpace(c)) return;
        if (c != '{') {
          status_ = support::makeError(kNoObject);
          return;
        }
        state_ = State::ExpectKey;
        return;
      // Commas and whitespace between members are passed over here; the raw key, quotes included,
      // is gathered until strings_ reports its string closed.
      case State::ExpectKey:
        if (c == '"') {
          key_ = c;
          (void)strings_.read(c);
          state_ = State::Key;
        } else if (c == '}') {
          state_ = State::Done;
        }
        return;
      case State::Key:
        key_ += c;
        (void)strings_.read(c);
        if (!strings_.open()) state_ = State::AfterKey;
        return;
      case State::AfterKey:
        if (c == ':') state_ = State::ValueStart;
        return;
      case State::ValueStart:
        if (isSpace(c)) return;
        // An array's elements go to the visitor one by one after member is told it is a list; any
        // other value is one text. An empty array gives member and no values.
        inList_ = c == '[';
        status_ = visitor_.member(keyText(), inList_);
        if (inList_) {
          state_ = State::ListNext;
          return;
        }
        beginCapture(c);
        return;
      case State::ListNext:
        if (isSpace(c) || c == ',') return;
        if (c == ']') {
          state_ = State::ExpectKey;
          return;
        }
        beginCapture(c);
        return;
      case State::Capture:
        capture(c);
        return;
      case State::Done:
        return;
    }
  }

  // Parsing the quoted key undoes its escapes, so the raw "a\"b" in quotes becomes a"b; an
  // unparsable key gives "".
  std::string keyText() const {
    auto parsed = support::json::parse(key_);
    return parsed && parsed->isString() ? parsed->text() : std::string();
  }

  void beginCapture(char c) {
    value_.clear();
    nesting_ = 0;
    state_ = State::Capture;
    capture(c);
  }

  void capture(char c) {
    // Characters strings_ reports as inside a string are kept without counting, so braces and
    // commas inside strings neither nest nor end the value.
    if (strings_.read(c)) {
      value_ += c;
      return;
    }
    // A value ends at a comma, or at the bracket closing its list or the root, only at depth zero.
    // Tracing {"a": [1, {"b":2}], "c": 3} gives member a as a list, values 1 and {"b":2}, then
    // member c with value 3, then Done.
    const bool ends = nesting_ == 0 && (c == ',' || c == (inList_ ? ']' : '}'));
    if (!ends) {
      if (c == '{' || c == '[') ++nesting_;
      if (c == '}' || c == ']') --nesting_;
      value_ += c;
      return;
    }
    while (!value_.empty() && isSpace(value_.back())) value_.pop_back();
    status_ = visitor_.value(value_);
    if (inList_) {
      state_ = c == ',' ? State::ListNext : State::ExpectKey;
    } else {
      state_ = c == ',' ? State::ExpectKey : State::Done;
    }
  }

  MemberVisitor& visitor_;
  support::Status status_;
  State state_ = State::Start;
  std::string key_, value_;
  bool inList_ = false;
  JsonStrings strings_;
  int nesting_ = 0;
};

}  // namespace

support::Status ReadObjectMembers(const std::string& path, MemberVisitor& visitor) {
  boost::json::parse_options options;
  options.max_depth = support::json::maxDepth;
  boost::json::basic_parser<SyntaxOnly> syntax(options);
  MemberSplitter members(visitor);
  std::size_t offset = 0;
  return readPieces(path, [&](std::string_view piece) -> support::Status {
    // The syntax parser sees each piece before the splitter; a piece that fails stops the walk,
    // though values from earlier pieces have already been handed over.
    if (support::Status parsed = parsePiece(syntax, piece, offset); !parsed) return parsed;
    // The empty final piece reaches the splitter only after the parser has found the text
    // complete.
    if (piece.empty()) return members.finish();
    return members.feed(piece);
  });
}

std::unique_ptr<TableSource> ExportFileTables(std::string path) {
  return std::make_unique<ExportFileSource>(std::move(path));
}
// Each pair is a table's name and the path of its file.
std::unique_ptr<TableSource> FileTables(std::vector<std::pair<std::string, std::string>> namesAndPaths) {
  return std::make_unique<FilesSource>(std::move(namesAndPaths));
}

}  // namespace db::imports
