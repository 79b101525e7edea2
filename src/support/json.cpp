/*
 * Builds Value trees from Boost.JSON's event-driven parser, writes them back as compact text, and
 * supplies the out-of-line parts of record decoding. DocumentBuilder keeps a stack of open
 * containers and a stack of pending member names. Each value is put into the innermost open
 * container, or becomes the root when none is open. When container places are asked for,
 * containers are numbered in opening order during the parse. A scan of the text afterwards finds
 * spans in that same order, and placeContainers swaps each number for its real offset and length.
 * DecodeContext carries the field path that typeError reports.
 */
#include "support/json.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <numeric>

namespace support::json {

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  // Reached only when the kind holds a value outside the named enumerators.
  return "value";
}

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}

Value Value::number(std::string text) {
  Value v;
  v.kind_ = Kind::Number;
  v.text_ = std::move(text);
  return v;
}

Value Value::number(double value) { return number(numtext::shortest(value)); }
Value Value::number(std::int64_t value) { return number(std::to_string(value)); }

Value Value::string(std::string text) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(text);
  return v;
}

Value Value::array() { return array(std::vector<Value>{}); }

Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object() {
  Value v;
  v.kind_ = Kind::Object;
  return v;
}

// Linear search that returns the first match; a parsed object has had its repeated names folded,
// so there is at most one.
const Value* Value::find(std::string_view name) const {
  for (const Member& member : members_)
    if (member.name == name) return &member.value;
  return nullptr;
}

// Keeps one member per name only when the object held none twice to begin with.
Value& Value::set(std::string name, Value value) {
  for (Member& member : members_)
    if (member.name == name) return member.value = std::move(value);
  members_.push_back(Member{std::move(name), std::move(value)});
  return members_.back().value;
}

Value& Value::push(Value value) {
  items_.push_back(std::move(value));
  return items_.back();
}

// ----- parsing -----------------------------------------------------------------------------

namespace {

// A repeated member name keeps its first position and takes the last value. Sorting the
// positions by name finds repeats in n log n, so a huge object cannot make this quadratic.
void foldRepeatedMembers(std::vector<Member>& members) {
  if (members.size() < 2) return;
  std::vector<size_t> order(members.size());
  std::iota(order.begin(), order.end(), 0);
  // A stable sort keeps equal names in their original order, so in a run order[i] is the first
  // occurrence and order[j - 1] the last. For members a=1, b=2, a=3, order becomes [0, 2, 1];
  // member 0 takes the value 3, member 2 is dropped, and compaction leaves a=3, b=2.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return members[a].name < members[b].name; });
  std::vector<bool> dropped(members.size(), false);
  bool anyDropped = false;
  for (size_t i = 0; i < order.size();) {
    size_t j = i + 1;
    while (j < order.size() && members[order[j]].name == members[order[i]].name) ++j;
    if (j - i > 1) {
      members[order[i]].value = std::move(members[order[j - 1]].value);
      for (size_t k = i + 1; k < j; ++k) dropped[order[k]] = true;
      anyDropped = true;
    }
    i = j;
  }
  if (!anyDropped) return;
  // The compaction moves survivors forward in place, keeping their relative order.
  size_t out = 0;
  for (size_t i = 0; i < members.size(); ++i)
    if (!dropped[i]) {
      if (out != i) members[out] = std::move(members[i]);
      ++out;
    }
  members.resize(out);
}

// The places of the arrays and objects of a valid JSON text (offset and length), in the order
// in which they open.
std::vector<std::pair<std::size_t, std::size_t>> containerSpans(std::string_view text) {
  // Relies on the text having parsed already. A backslash skips the escaped character, so \" does
  // not end a string and brackets inside strings are ignored. For {"a":[1]} the result is (0,9)
  // then (5,3).
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '[' || c == '{') {
      open.push_back(spans.size());
      spans.emplace_back(i, 0);
    } else if ((c == ']' || c == '}') && !open.empty()) {
      auto& span = spans[open.back()];
      span.second = i + 1 - span.first;
      open.pop_back();
    }
  }
  return spans;
}

// While building, a container's offset holds its opening number; this puts the real place.
void placeContainers(Value& value, const std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  if (!value.isArray() && !value.isObject()) return;
  // The index check keeps a container number with no matching span from reading past the list.
  if (value.hasSourceSpan() && value.sourceOffset() < spans.size()) {
    const auto& span = spans[value.sourceOffset()];
    value.setSourceSpan(span.first, span.second);
  }
  for (Value& item : value.items()) placeContainers(item, spans);
  for (Member& member : value.members()) placeContainers(member.value, spans);
}

class DocumentBuilder {
 public:
  // A limit of 0 becomes the largest size_t, so count never runs out in practice.
  DocumentBuilder(bool numberContainers, std::size_t maxValues)
      : numberContainers_(numberContainers), valuesLeft_(maxValues == 0 ? std::size_t(-1) : maxValues) {}

  // basic_parser reads these limits from its handler; at the maximum they leave only maxDepth and
  // the value count to bound the input.
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);

  Value takeRoot() { return std::move(root_); }
  bool tooManyValues() const { return tooMany_; }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  // Arrays and objects count against maxValues as well; member names do not count.
  bool on_array_begin(boost::system::error_code& ec) { return count(ec) && open(Value::array()); }
  bool on_array_end(std::size_t, boost::system::error_code&) { return close(); }
  bool on_object_begin(boost::system::error_code& ec) { return count(ec) && open(Value::object()); }
  bool on_object_end(std::size_t, boost::system::error_code&) {
    // Folding happens before close, so the parent receives the object with its repeats already
    // folded.
    foldRepeatedMembers(open_.back().members());
    return close();
  }
  // One buffer serves strings, names and numbers, because the parser finishes one token before it
  // begins the next.
  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
    if (!count(ec)) return false;
    text_.append(s.data(), s.size());
    return put(Value::string(takeText()));
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  // Names stack up, so an object nested inside a member pushes its own names on top. put always
  // pairs a value with the innermost pending name.
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    keys_.push_back(takeText());
    return true;
  }
  bool on_number_part(boost::json::string_view s, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  // The converted value is ignored and the text is kept as written, so 1.50 stays "1.50" and a
  // large integer loses no digits.
  bool on_int64(std::int64_t, boost::json::string_view s, boost::system::error_code& ec) { return count(ec) && number(s); }
  bool on_uint64(std::uint64_t, boost::json::string_view s, boost::system::error_code& ec) { return count(ec) && number(s); }
  bool on_double(double, boost::json::string_view s, boost::system::error_code& ec) { return count(ec) && number(s); }
  bool on_bool(bool b, boost::system::error_code& ec) { return count(ec) && put(Value::boolean(b)); }
  bool on_null(boost::system::error_code& ec) { return count(ec) && put(Value()); }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

 private:
  std::string takeText() {
    // A moved-from string is only valid, not necessarily empty, so clear readies text_ for the
    // next token.
    std::string text = std::move(text_);
    text_.clear();
    return text;
  }
  bool number(boost::json::string_view s) {
    text_.append(s.data(), s.size());
    return put(Value::number(takeText()));
  }
  // False, with the parse ended, once the text holds more values than allowed.
  bool count(boost::system::error_code& ec) {
    // With maxValues 2, [1,2] fails at the third value: the array counts once and each item once.
    if (valuesLeft_ > 0) {
      --valuesLeft_;
      return true;
    }
    tooMany_ = true;
    // Setting the error code makes the parser stop; parse tests tooMany_ before the code so it can
    // give the dedicated message.
    ec = boost::system::errc::make_error_code(boost::system::errc::value_too_large);
    return false;
  }
  bool open(Value container) {
    // The offset slot temporarily holds the opening number, with length 0, until placeContainers
    // replaces it.
    if (numberContainers_) container.setSourceSpan(opened_++, 0);
    open_.push_back(std::move(container));
    return true;
  }
  bool close() {
    Value done = std::move(open_.back());
    open_.pop_back();
    return put(std::move(done));
  }
  bool put(Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (open_.back().isArray()) {
      open_.back().items().push_back(std::move(value));
    } else {
      open_.back().members().push_back(Member{std::move(keys_.back()), std::move(value)});
      keys_.pop_back();
    }
    return true;
  }

  Value root_;
  std::vector<Value> open_;
  std::vector<std::string> keys_;
  std::string text_;
  bool numberContainers_;
  std::size_t opened_ = 0;
  std::size_t valuesLeft_;
  bool tooMany_ = false;
};

}  // namespace

Result<Value> parse(std::string_view text, ParseOptions parseOptions) {
  boost::json::parse_options options;
  options.max_depth = maxDepth;
  // basic_parser forwards the last two arguments to the DocumentBuilder constructor.
  boost::json::basic_parser<DocumentBuilder> parser(options, parseOptions.keepContainerText, parseOptions.maxValues);
  boost::system::error_code ec;
  // more is false, so the whole text is one final buffer; used is how many bytes the parser
  // consumed, which is also the offset given in errors.
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (parser.handler().tooManyValues())
    return makeError(std::string(kTooManyValues) + std::to_string(parseOptions.maxValues) + " values");
  if (ec == boost::json::error::too_deep)
    return makeError("invalid JSON at offset " + std::to_string(used) + ": nested too deeply (more than " +
                     std::to_string(maxDepth) + " levels)");
  if (ec) return makeError("invalid JSON at offset " + std::to_string(used) + ": " + ec.message());
  // A complete value followed by more bytes, such as "1 2", is refused.
  if (used != text.size()) return makeError("invalid JSON at offset " + std::to_string(used) + ": unexpected data after the value");
  Value root = parser.handler().takeRoot();
  // Spans are only found after a successful parse, which containerSpans relies on.
  if (parseOptions.keepContainerText) placeContainers(root, containerSpans(text));
  return root;
}

// ----- writing -----------------------------------------------------------------------------

void appendQuoted(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += hex[(c >> 4) & 0xF];
          out += hex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

namespace {
void writeTo(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += value.asBool() ? "true" : "false"; break;
    // Number text is written exactly as stored, including text given unchecked to Value::number.
    case Kind::Number: out += value.text(); break;
    case Kind::String: appendQuoted(out, value.text()); break;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& item : value.items()) {
        if (!first) out += ',';
        first = false;
        writeTo(out, item);
      }
      out += ']';
      break;
    }
    case Kind::Object: {
      out += '{';
      bool first = true;
      // Members are written in their stored order.
      for (const Member& member : value.members()) {
        if (!first) out += ',';
        first = false;
        appendQuoted(out, member.name);
        out += ':';
        writeTo(out, member.value);
      }
      out += '}';
      break;
    }
  }
}
}  // namespace

std::string write(const Value& value) {
  std::string out;
  writeTo(out, value);
  return out;
}

// ----- decoding ----------------------------------------------------------------------------

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only A to Z are folded; every other byte must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<std::string_view> DecodeContext::sourceText(const Value& value) const {
  // The span must lie wholly inside the source text, or nothing is returned.
  if (!value.hasSourceSpan() || value.sourceOffset() + value.sourceLength() > source_.size()) return std::nullopt;
  return source_.substr(value.sourceOffset(), value.sourceLength());
}

// enter and leave must be called in pairs around each nested decode, as decodeRecord does, or
// later errors name the wrong path.
void DecodeContext::enter(std::string_view name) { path_.emplace_back(name); }
void DecodeContext::leave() { path_.pop_back(); }

// With path size, width and the number 1.5 expected as "integer", the message reads: json: cannot
// decode number 1.5 into field size.width of type integer.
Error DecodeContext::typeError(const Value& value, std::string_view expected) const {
  std::string message = "json: cannot decode ";
  message += kindName(value.kind());
  if (value.isNumber()) message += " " + value.text();
  if (path_.empty()) {
    message += " into a value";
  } else {
    message += " into field ";
    for (size_t i = 0; i < path_.size(); ++i) {
      if (i) message += '.';
      message += path_[i];
    }
  }
  message += " of type ";
  message += expected;
  return Error{std::move(message)};
}

}  // namespace support::json
