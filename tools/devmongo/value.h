#pragma once
// The in-memory value model of the development server: every BSON value a client can send,
// with documents and arrays shared between values so that copying a value is cheap. A shared
// document or array never changes: editDoc/editArr copy it first (copy on write), and change
// it in place only when this value is its sole holder, as a pipeline's own documents are.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace devmongo {

// BSON type bytes; Missing stands for "no value at all" (a field that is absent), which
// aggregation expressions keep apart from null.
enum class Type : uint8_t {
  Missing = 0x00,
  Double = 0x01,
  String = 0x02,
  Document = 0x03,
  Array = 0x04,
  Binary = 0x05,
  Undefined = 0x06,
  ObjectId = 0x07,
  Bool = 0x08,
  Date = 0x09,
  Null = 0x0A,
  Regex = 0x0B,
  DbPointer = 0x0C,
  Code = 0x0D,
  Symbol = 0x0E,
  CodeWithScope = 0x0F,
  Int32 = 0x10,
  Timestamp = 0x11,
  Int64 = 0x12,
  Decimal128 = 0x13,
  MaxKey = 0x7F,
  MinKey = 0xFF,
};

class Value;
using Field = std::pair<std::string, Value>;
using Document = std::vector<Field>;
using Array = std::vector<Value>;

struct MissingTag {};
struct NullTag {};
struct ObjectId {
  std::array<uint8_t, 12> bytes{};
  static ObjectId generate();
  std::string hex() const;
};
struct DateTime {
  int64_t millis = 0;
};
// A value of a type the server only stores and compares (binary, regex, timestamp, ...):
// kept as its exact BSON payload.
struct Opaque {
  Type type = Type::Undefined;
  std::string bytes;
};

// Text too long to fit into a std::string without allocating, kept in one block shared by
// every copy of the value, so that copying a value (as pipelines do all the time) copies no
// characters. The block ends with a NUL after the text.
struct SharedText {
  static constexpr size_t kFromSize = 16;  // shorter text stays inside a std::string
  std::shared_ptr<const char[]> chars;
  size_t size = 0;
  static SharedText of(std::string_view text);
};

class Value {
 public:
  Value() = default;
  static Value null() { return Value(NullTag{}); }
  Value(NullTag) : v_(NullTag{}) {}
  Value(bool b) : v_(b) {}
  Value(int32_t i) : v_(i) {}
  Value(int64_t l) : v_(l) {}
  Value(double d) : v_(d) {}
  Value(std::string s) {
    if (s.size() < SharedText::kFromSize)
      v_ = std::move(s);
    else
      v_ = SharedText::of(s);
  }
  Value(const char* s) : Value(std::string_view(s)) {}
  explicit Value(std::string_view s) {
    if (s.size() < SharedText::kFromSize)
      v_ = std::string(s);
    else
      v_ = SharedText::of(s);
  }
  // Throw CommandError when the nesting would exceed kMaxNesting.
  Value(Document d);
  Value(Array a);
  Value(ObjectId o) : v_(o) {}
  Value(DateTime t) : v_(t) {}
  Value(Opaque o) : v_(std::move(o)) {}

  // How deeply documents and arrays nest inside this value (0 for scalars). Values never
  // nest deeper than kMaxNesting, so that recursion over them stays bounded whatever a
  // pipeline builds (for example $reduce wrapping an array once per element).
  static constexpr int kMaxNesting = 200;
  int nesting() const { return nesting_; }

  Type type() const {
    static constexpr Type kByIndex[] = {Type::Missing, Type::Null,     Type::Bool,     Type::Int32,
                                        Type::Int64,   Type::Double,   Type::String,   Type::Document,
                                        Type::Array,   Type::ObjectId, Type::Date};
    size_t index = v_.index();
    if (index < std::size(kByIndex)) return kByIndex[index];
    return index == kOpaqueIndex ? std::get<Opaque>(v_).type : Type::String;
  }
  bool isMissing() const { return std::holds_alternative<MissingTag>(v_); }
  bool isNull() const { return std::holds_alternative<NullTag>(v_); }
  bool isNullish() const { return isMissing() || isNull() || type() == Type::Undefined; }
  bool isNumber() const;
  bool isString() const { return std::holds_alternative<std::string>(v_) || std::holds_alternative<SharedText>(v_); }
  bool isDocument() const { return std::holds_alternative<DocPtr>(v_); }
  bool isArray() const { return std::holds_alternative<ArrPtr>(v_); }
  bool isBool() const { return std::holds_alternative<bool>(v_); }

  bool boolean() const { return std::get<bool>(v_); }
  int32_t int32() const { return std::get<int32_t>(v_); }
  int64_t int64() const { return std::get<int64_t>(v_); }
  double dbl() const { return std::get<double>(v_); }
  std::string_view str() const {
    if (auto* shared = std::get_if<SharedText>(&v_)) return {shared->chars.get(), shared->size};
    return std::get<std::string>(v_);
  }
  const Document& doc() const { return *std::get<DocPtr>(v_); }
  const Array& arr() const { return *std::get<ArrPtr>(v_); }
  const ObjectId& oid() const { return std::get<ObjectId>(v_); }
  const DateTime& date() const { return std::get<DateTime>(v_); }
  const Opaque& opaque() const { return std::get<Opaque>(v_); }

  // Numeric views; callers check isNumber() first.
  double asDouble() const;
  // True with the value when the number is integral and fits 64 bits.
  bool asInt64(int64_t& out) const;

  // Same value and same type, recursively (what decides whether an update changed a document).
  bool identical(const Value& other) const;
  // Whether both values hold the very same document or array (then they are equal).
  bool sharesContainerWith(const Value& other) const {
    if (auto* d = std::get_if<DocPtr>(&v_)) return std::get_if<DocPtr>(&other.v_) && *d == std::get<DocPtr>(other.v_);
    if (auto* a = std::get_if<ArrPtr>(&v_)) return std::get_if<ArrPtr>(&other.v_) && *a == std::get<ArrPtr>(other.v_);
    return false;
  }

  // Changes the document (or array) of this value through `edit(Document&)`: in place when no
  // other value shares it, otherwise on a copy of its own fields (the sub-documents stay
  // shared until they are edited in turn), so that other holders never see the change.
  // `edit` must not keep the reference. `room` is how many fields (or elements) the edit may
  // add, reserved up front. Throws CommandError when the result nests too deep.
  template <typename Edit>
  void editDoc(Edit&& edit, size_t room = 0) {
    edit(exclusive<Document>(room));
    nesting_ = nestingOf(doc());
  }
  template <typename Edit>
  void editArr(Edit&& edit, size_t room = 0) {
    edit(exclusive<Array>(room));
    nesting_ = nestingOf(arr());
  }

 private:
  using DocPtr = std::shared_ptr<Document>;
  using ArrPtr = std::shared_ptr<Array>;

  // Whether this value is the sole holder of its document or array. The fence orders
  // everything a former holder on another thread did before letting go (its release of the
  // count) before what this value then does in place.
  template <typename T>
  static bool soleHolder(const std::shared_ptr<T>& ptr) {
    if (ptr.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
  }
  template <typename T>
  T& exclusive(size_t room) {
    auto& ptr = std::get<std::shared_ptr<T>>(v_);
    if (soleHolder(ptr)) {
      ptr->reserve(ptr->size() + room);
    } else {
      auto copy = std::make_shared<T>();
      copy->reserve(ptr->size() + room);
      copy->insert(copy->end(), ptr->begin(), ptr->end());
      ptr = std::move(copy);
    }
    return *ptr;
  }
  static uint16_t nestingOf(const Document& d);
  static uint16_t nestingOf(const Array& a);

  static constexpr size_t kOpaqueIndex = 11;
  std::variant<MissingTag, NullTag, bool, int32_t, int64_t, double, std::string, DocPtr, ArrPtr, ObjectId,
               DateTime, Opaque, SharedText>
      v_;
  uint16_t nesting_ = 0;
};

// Field lookup in a document, first match; nullptr when absent.
const Value* findField(const Document& doc, std::string_view name);
Value* findMutableField(Document& doc, std::string_view name);
// Sets a field in place when present, appends it otherwise; a missing value removes the field.
void setField(Document& doc, std::string_view name, Value value);
void removeField(Document& doc, std::string_view name);

// Splits a dotted path into its parts ("a.b" -> {"a", "b"}).
std::vector<std::string> splitPath(std::string_view path);
// Index of an array element named by a path part made only of digits; -1 otherwise.
long arrayIndexOf(std::string_view part);

// The type name MongoDB uses in messages ("string", "int", "missing", ...).
std::string typeName(Type type);
// A short, readable form of a value for error messages.
std::string toDisplayString(const Value& value);

}  // namespace devmongo
