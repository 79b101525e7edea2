#include "value.h"

#include <algorithm>

#include "errors.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace devmongo {

namespace {

// The random part of ObjectIds is fixed per process, as MongoDB drivers do it.
struct ObjectIdState {
  std::array<uint8_t, 5> processUnique{};
  std::atomic<uint32_t> counter{0};
  ObjectIdState() {
    std::random_device rd;
    std::mt19937_64 gen(rd() ^ (static_cast<uint64_t>(getpid()) << 20));
    for (auto& b : processUnique) b = static_cast<uint8_t>(gen());
    counter = static_cast<uint32_t>(gen());
  }
};

ObjectIdState& objectIdState() {
  static ObjectIdState state;
  return state;
}

}  // namespace

ObjectId ObjectId::generate() {
  ObjectId id;
  auto seconds = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto& state = objectIdState();
  uint32_t count = state.counter.fetch_add(1);
  for (int i = 0; i < 4; ++i) id.bytes[i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
  for (int i = 0; i < 5; ++i) id.bytes[4 + i] = state.processUnique[i];
  for (int i = 0; i < 3; ++i) id.bytes[9 + i] = static_cast<uint8_t>(count >> (16 - 8 * i));
  return id;
}

std::string ObjectId::hex() const {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

namespace {

template <typename Children, typename Get>
uint16_t deepestChildPlusOne(const Children& children, Get get) {
  int deepest = 0;
  for (const auto& child : children) deepest = std::max(deepest, get(child).nesting());
  if (deepest + 1 > Value::kMaxNesting)
    fail(code::Overflow, "a document or array would nest more than " + std::to_string(Value::kMaxNesting) + " levels deep");
  return static_cast<uint16_t>(deepest + 1);
}

}  // namespace

uint16_t Value::nestingOf(const Document& d) {
  return deepestChildPlusOne(d, [](const Field& f) -> const Value& { return f.second; });
}

uint16_t Value::nestingOf(const Array& a) {
  return deepestChildPlusOne(a, [](const Value& v) -> const Value& { return v; });
}

Value::Value(std::string_view s) {
  if (s.size() <= kInlineText) {
    kind_ = Kind::InlineText;
    textSize_ = static_cast<uint8_t>(s.size());
    std::memcpy(p_.text, s.data(), s.size());
  } else {
    kind_ = Kind::SharedText;
    p_.block = TextBlock::make(s);
  }
}

Value::Value(Document d) : kind_(Kind::Missing) {
  nesting_ = nestingOf(d);
  auto* block = new DocBlock;
  block->doc = std::move(d);
  p_.block = block;
  kind_ = Kind::Document;
}

Value::Value(Array a) : kind_(Kind::Missing) {
  nesting_ = nestingOf(a);
  auto* block = new ArrBlock;
  block->arr = std::move(a);
  p_.block = block;
  kind_ = Kind::Array;
}

Value::Value(Opaque o) : kind_(Kind::Opaque) {
  auto* block = new OpaqueBlock;
  block->opaque = std::move(o);
  p_.block = block;
}

Value::TextBlock* Value::TextBlock::make(std::string_view text) {
  void* memory = ::operator new(sizeof(TextBlock) + text.size());
  auto* block = new (memory) TextBlock;
  block->size = text.size();
  std::memcpy(reinterpret_cast<char*>(block + 1), text.data(), text.size());
  return block;
}

void Value::TextBlock::release(TextBlock* text) noexcept {
  if (lastHolder(*text)) free(text);
}

void Value::TextBlock::free(TextBlock* text) noexcept {
  text->~TextBlock();
  ::operator delete(text);
}

void Value::wrongKind() { throw std::logic_error("a value was read as a type it does not hold"); }

void Value::destroy() noexcept {
  switch (kind_) {
    case Kind::Document: delete static_cast<DocBlock*>(p_.block); break;
    case Kind::Array: {
      auto* block = static_cast<ArrBlock*>(p_.block);
      for (size_t i = 0; i < block->arr.size(); ++i) {
        prefetchAhead(block->arr, i);
        block->arr[i] = Value();
      }
      delete block;
      break;
    }
    case Kind::Opaque: delete static_cast<OpaqueBlock*>(p_.block); break;
    case Kind::SharedText: TextBlock::free(static_cast<TextBlock*>(p_.block)); break;
    default: break;
  }
}

namespace {

// The first cache lines of a document's fields.
void prefetchFields(const Document& doc) {
  const char* at = reinterpret_cast<const char*>(doc.data());
  size_t bytes = std::min<size_t>(doc.size() * sizeof(Field), 512);
  for (size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(at + offset);
}

}  // namespace

void Value::prefetch(int level) const {
  if (!isDocument()) return;
  if (level == 0) return __builtin_prefetch(p_.block);
  const Document& fields = doc();
  if (level == 1) {
    prefetchFields(fields);
    for (const auto& field : fields)
      if (field.second.isDocument()) __builtin_prefetch(field.second.p_.block);
    return;
  }
  for (const auto& field : fields)
    if (field.second.isDocument()) prefetchFields(field.second.doc());
}

double Value::asDouble() const {
  switch (kind_) {
    case Kind::Int32: return p_.i32;
    case Kind::Int64: return static_cast<double>(p_.i64);
    case Kind::Double: return p_.d;
    default: return 0;
  }
}

bool Value::asInt64(int64_t& out) const {
  switch (kind_) {
    case Kind::Int32: return out = p_.i32, true;
    case Kind::Int64: return out = p_.i64, true;
    case Kind::Double: {
      double d = p_.d;
      if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
        return false;
      out = static_cast<int64_t>(d);
      return true;
    }
    default: return false;
  }
}

bool Value::identical(const Value& other) const {
  if (isString() && other.isString()) return str() == other.str();
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Missing:
    case Kind::Null: return true;
    case Kind::Bool: return p_.b == other.p_.b;
    case Kind::Int32: return p_.i32 == other.p_.i32;
    case Kind::Int64:
    case Kind::Date: return p_.i64 == other.p_.i64;
    case Kind::Double: return std::memcmp(&p_.d, &other.p_.d, sizeof(double)) == 0;
    case Kind::ObjectId: return std::memcmp(p_.oid, other.p_.oid, sizeof p_.oid) == 0;
    case Kind::Document: {
      if (sharesContainerWith(other)) return true;
      const auto& a = doc();
      const auto& b = other.doc();
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || !a[i].second.identical(b[i].second)) return false;
      return true;
    }
    case Kind::Array: {
      if (sharesContainerWith(other)) return true;
      const auto& a = arr();
      const auto& b = other.arr();
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!a[i].identical(b[i])) return false;
      return true;
    }
    case Kind::Opaque: return opaque().type == other.opaque().type && opaque().bytes == other.opaque().bytes;
    default: return false;
  }
}

namespace {

// Most keys differ in length or first letter, which is checked before the bytes.
bool sameKey(const std::string& key, std::string_view name) {
  size_t n = name.size();
  return key.size() == n && (n == 0 || (key[0] == name[0] && std::memcmp(key.data(), name.data(), n) == 0));
}

}  // namespace

const Value* findField(const Document& doc, std::string_view name) {
  for (const auto& [key, value] : doc)
    if (sameKey(key, name)) return &value;
  return nullptr;
}

Value* findMutableField(Document& doc, std::string_view name) { return const_cast<Value*>(findField(doc, name)); }

size_t setField(Document& doc, std::string_view name, Value value) {
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (sameKey(it->first, name)) {
      auto index = static_cast<size_t>(it - doc.begin());
      if (value.isMissing())
        doc.erase(it);
      else
        it->second = std::move(value);
      return index;
    }
  }
  size_t size = doc.size();
  if (!value.isMissing()) doc.emplace_back(std::string(name), std::move(value));
  return size;
}

void removeField(Document& doc, std::string_view name) { setField(doc, name, Value()); }

std::vector<std::string> splitPath(std::string_view path) {
  // Paths deeper than any value can be are refused before anything recurses over them.
  if (std::count(path.begin(), path.end(), '.') >= Value::kMaxNesting)
    fail(code::BadValue, "the path '" + std::string(path.substr(0, 64)) + "...' has too many parts");
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      parts.emplace_back(path.substr(start));
      return parts;
    }
    parts.emplace_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

long arrayIndexOf(std::string_view part) {
  if (part.empty() || part.size() > 9) return -1;
  long index = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return -1;
    index = index * 10 + (c - '0');
  }
  return index;
}

std::string typeName(Type type) {
  switch (type) {
    case Type::Missing: return "missing";
    case Type::Double: return "double";
    case Type::String: return "string";
    case Type::Document: return "object";
    case Type::Array: return "array";
    case Type::Binary: return "binData";
    case Type::Undefined: return "undefined";
    case Type::ObjectId: return "objectId";
    case Type::Bool: return "bool";
    case Type::Date: return "date";
    case Type::Null: return "null";
    case Type::Regex: return "regex";
    case Type::DbPointer: return "dbPointer";
    case Type::Code: return "javascript";
    case Type::Symbol: return "symbol";
    case Type::CodeWithScope: return "javascriptWithScope";
    case Type::Int32: return "int";
    case Type::Timestamp: return "timestamp";
    case Type::Int64: return "long";
    case Type::Decimal128: return "decimal";
    case Type::MaxKey: return "maxKey";
    case Type::MinKey: return "minKey";
  }
  return "unknown";
}

namespace {

std::string formatDouble(double d) {
  if (std::isnan(d)) return "nan.0";
  if (std::isinf(d)) return d > 0 ? "inf.0" : "-inf.0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  // Shortest form that reads back to the same double.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  std::string out = buf;
  if (out.find_first_of(".en") == std::string::npos) out += ".0";
  return out;
}

// "{}" when empty, else "{ a, b }" (and the same with brackets), as MongoDB's messages show them.
template <typename Items, typename AppendItem>
void appendList(std::string& out, const char* open, const char* close, const Items& items, AppendItem appendItem) {
  out += open;
  const char* separator = " ";
  for (const auto& item : items) {
    out += separator;
    separator = ", ";
    appendItem(item);
  }
  if (!items.empty()) out += ' ';
  out += close;
}

void appendDisplay(std::string& out, const Value& value) {
  switch (value.type()) {
    case Type::Missing: out += "missing"; return;
    case Type::Null: out += "null"; return;
    case Type::Undefined: out += "undefined"; return;
    case Type::Bool: out += value.boolean() ? "true" : "false"; return;
    case Type::Int32: out += std::to_string(value.int32()); return;
    case Type::Int64: out += std::to_string(value.int64()); return;
    case Type::Double: out += formatDouble(value.dbl()); return;
    case Type::String:
      out += '"';
      out += value.str();
      out += '"';
      return;
    case Type::ObjectId: out += "ObjectId('" + value.oid().hex() + "')"; return;
    case Type::Date: out += "new Date(" + std::to_string(value.date().millis) + ")"; return;
    case Type::Document:
      appendList(out, "{", "}", value.doc(), [&](const Field& f) {
        out += f.first + ": ";
        appendDisplay(out, f.second);
      });
      return;
    case Type::Array: appendList(out, "[", "]", value.arr(), [&](const Value& v) { appendDisplay(out, v); }); return;
    default: out += typeName(value.type()); return;
  }
}

}  // namespace

std::string toDisplayString(const Value& value) {
  std::string out;
  appendDisplay(out, value);
  return out;
}

}  // namespace devmongo
