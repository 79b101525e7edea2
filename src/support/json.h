#pragma once
// The one JSON module of the service: a small document model that keeps every number's text
// exactly as written, a parser over Boost.JSON's SAX parser, a writer, and a table-driven
// decoder of records with these rules: a member name matches a field exactly first, then
// without regard to ASCII letter case; members that match no field are ignored; null leaves a
// field empty; a member of the wrong JSON type fails the whole decoding with the first type
// error. Within one object a repeated member name keeps its first position and its last value.
#include <cstdint>
#include <cmath>
#include <concepts>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/numtext.h"
#include "support/result.h"

namespace support::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

// "null", "boolean", "number", "string", "array", "object".
std::string_view kindName(Kind kind);

struct Member;

class Value {
 public:
  Value() = default;  // null
  static Value boolean(bool b);
  static Value number(std::string text);  // the JSON text of the number, unchecked
  static Value number(double value);
  static Value number(std::int64_t value);
  static Value string(std::string text);
  static Value array();
  // Value is still incomplete here, so the empty list cannot be a default argument.
  static Value array(std::vector<Value> items);
  static Value object();

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isBool() const { return kind_ == Kind::Bool; }
  bool isNumber() const { return kind_ == Kind::Number; }
  bool isString() const { return kind_ == Kind::String; }
  bool isArray() const { return kind_ == Kind::Array; }
  bool isObject() const { return kind_ == Kind::Object; }

  bool asBool() const { return bool_; }
  // The decoded text of a string, or the text of a number as written.
  const std::string& text() const { return text_; }
  std::string& text() { return text_; }
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }

  // The member with exactly this name, or nullptr.
  const Value* find(std::string_view name) const;
  Value* find(std::string_view name) { return const_cast<Value*>(std::as_const(*this).find(name)); }
  // Sets a member: a new name is appended, an existing one keeps its place and gets the value.
  Value& set(std::string name, Value value);
  Value& push(Value value);

  // Where a parsed array or object stands in the text it was parsed from, when the parse was
  // asked to keep it (ParseOptions::keepContainerText): offset and length.
  bool hasSourceSpan() const { return sourceOffset_ != kNoSource; }
  std::size_t sourceOffset() const { return sourceOffset_; }
  std::size_t sourceLength() const { return sourceLength_; }
  void setSourceSpan(std::size_t offset, std::size_t length) {
    sourceOffset_ = offset;
    sourceLength_ = length;
  }

 private:
  static constexpr std::size_t kNoSource = static_cast<std::size_t>(-1);
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
  std::size_t sourceOffset_ = kNoSource;
  std::size_t sourceLength_ = 0;
};

struct Member {
  std::string name;
  Value value;
};

// Arrays and objects may nest this deep; deeper input is refused with an error instead of
// exhausting the stack.
constexpr std::size_t maxDepth = 2000;

struct ParseOptions {
  // Keep where every array and object stands in the text, for decoders that need a value as
  // it was written (DecodeContext::sourceText).
  bool keepContainerText = false;
  // The most values (of any kind, containers included) the text may hold; 0 for no limit. A
  // parsed value takes many times the room of its text, so a caller that takes text from
  // outside bounds what it holds.
  std::size_t maxValues = 0;
};

Result<Value> parse(std::string_view text, ParseOptions options = {});
// How the error of a text with more values than ParseOptions::maxValues begins.
inline constexpr std::string_view kTooManyValues = "JSON text holds more than ";

// The compact JSON text of a value.
std::string write(const Value& value);
// Appends the text as a JSON string literal, quotes included.
void appendQuoted(std::string& out, std::string_view text);
std::string quote(std::string_view text);

// ----- record decoding ---------------------------------------------------------------------

// Carries the path of the field being decoded, for the type error, and the text the value was
// parsed from, when it is known.
class DecodeContext {
 public:
  DecodeContext() = default;
  explicit DecodeContext(std::string_view source) : source_(source) {}
  // An array or object exactly as written in the source, when the parse kept its place.
  std::optional<std::string_view> sourceText(const Value& value) const;

  void enter(std::string_view name);
  void leave();
  // The first type error, in one wording for every decoder.
  Error typeError(const Value& value, std::string_view expected) const;

 private:
  std::vector<std::string> path_;
  std::string_view source_;
};

template <class Record>
struct Field {
  std::string_view name;
  std::function<Status(const Value&, Record&, DecodeContext&)> decode;
};

template <class Record>
struct RecordTable {
  std::string_view name;
  std::vector<Field<Record>> fields;
};

// A record type takes part by declaring, next to it (found by argument-dependent lookup):
//   const support::json::RecordTable<T>& jsonRecord(const T*);
// A type with its own rule (for example a value that is a string or a number) declares:
//   support::Status decodeJson(const support::json::Value&, T&, support::json::DecodeContext&);
template <class T>
concept HasRecordTable = requires(const T* p) { jsonRecord(p); };
template <class T>
concept HasOwnDecoder = requires(const Value& v, T& t, DecodeContext& c) {
  { decodeJson(v, t, c) } -> std::same_as<Status>;
};

template <class T>
Status decodeValue(const Value& value, T& out, DecodeContext& context);

// The field that a member name selects: exact name first, then ASCII case-insensitive.
template <class Record>
const Field<Record>* matchField(const RecordTable<Record>& table, std::string_view memberName);
bool equalFoldAscii(std::string_view a, std::string_view b);

namespace detail {
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsStringMap : std::false_type {};
template <class T, class C, class A> struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
Status decodeRecord(const Value& value, T& out, DecodeContext& context) {
  const RecordTable<T>& table = jsonRecord(static_cast<const T*>(nullptr));
  if (!value.isObject()) return context.typeError(value, table.name);
  for (const Member& member : value.members()) {
    const Field<T>* field = matchField(table, member.name);
    if (!field) continue;
    context.enter(field->name);
    Status status = field->decode(member.value, out, context);
    context.leave();
    if (!status) return status;
  }
  return {};
}
}  // namespace detail

template <class Record>
const Field<Record>* matchField(const RecordTable<Record>& table, std::string_view memberName) {
  for (const auto& field : table.fields)
    if (field.name == memberName) return &field;
  for (const auto& field : table.fields)
    if (equalFoldAscii(field.name, memberName)) return &field;
  return nullptr;
}

template <class T>
Status decodeValue(const Value& value, T& out, DecodeContext& context) {
  if constexpr (HasOwnDecoder<T>) {
    return decodeJson(value, out, context);
  } else if constexpr (std::is_same_v<T, Value>) {
    out = value;
    return {};
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value.isNull()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    Status status = decodeValue(value, inner, context);
    if (status) out = std::move(inner);
    return status;
  } else if constexpr (detail::IsVector<T>::value) {
    if (value.isNull()) {
      out.clear();
      return {};
    }
    if (!value.isArray()) return context.typeError(value, "array");
    out.clear();
    out.reserve(value.items().size());
    for (const Value& item : value.items()) {
      typename T::value_type element{};
      Status status = decodeValue(item, element, context);
      if (!status) return status;
      out.push_back(std::move(element));
    }
    return {};
  } else if constexpr (detail::IsStringMap<T>::value) {
    if (value.isNull()) {
      out.clear();
      return {};
    }
    if (!value.isObject()) return context.typeError(value, "object");
    for (const Member& member : value.members()) {
      typename T::mapped_type element{};
      context.enter(member.name);
      Status status = decodeValue(member.value, element, context);
      context.leave();
      if (!status) return status;
      out[member.name] = std::move(element);
    }
    return {};
  } else if constexpr (HasRecordTable<T>) {
    if (value.isNull()) return {};
    return detail::decodeRecord(value, out, context);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (value.isNull()) return {};
    if (!value.isString()) return context.typeError(value, "string");
    out = value.text();
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.isNull()) return {};
    if (!value.isBool()) return context.typeError(value, "boolean");
    out = value.asBool();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    if (value.isNull()) return {};
    if (!value.isNumber()) return context.typeError(value, "integer");
    numtext::IntRead read = numtext::readInt(value.text());
    if (!read.ok() || read.value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (read.value > 0 && static_cast<std::uint64_t>(read.value) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
      return context.typeError(value, "integer");
    out = static_cast<T>(read.value);
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    if (value.isNull()) return {};
    if (!value.isNumber()) return context.typeError(value, "number");
    numtext::RealRead read = numtext::readReal(value.text());
    // A value beyond the range of the field's real type fails like a wrong type.
    if (!read.ok() || std::abs(read.value) > static_cast<double>(std::numeric_limits<T>::max()))
      return context.typeError(value, "number");
    out = static_cast<T>(read.value);
    return {};
  } else {
    static_assert(sizeof(T) == 0, "no JSON decoding for this type");
  }
}

// One field of a record table, decoded by the member's type.
template <class Record, class M>
Field<Record> field(std::string_view name, M Record::*member) {
  return {name, [member](const Value& value, Record& record, DecodeContext& context) {
            return decodeValue(value, record.*member, context);
          }};
}

template <class T>
Status decode(const Value& value, T& out) {
  DecodeContext context;
  return decodeValue(value, out, context);
}

template <class T>
Status decode(std::string_view text, T& out) {
  Result<Value> parsed = parse(text);
  if (!parsed) return parsed.error();
  return decode(*parsed, out);
}

}  // namespace support::json
