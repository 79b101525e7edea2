/*
 * Implements the out-of-line parts of the value model. ObjectIds are built from the clock, a
 * per-process random part and a counter. Every document or array is kept within kMaxNesting
 * levels. Long text, documents, arrays and opaque payloads go into counted blocks that destroy
 * frees with their last holder. A document still in its BSON bytes holds a hold on the owning
 * BytesBlock through a pointer tagged in its low bit, and encoding, wholeEncoding, wholeBytes and
 * shed let writers and comparisons use those bytes without decoding. Free helpers then look up and
 * set fields of a decoded Document, split dotted paths and format values for MongoDB-style error
 * messages.
 */
#include "value.h"

#include <algorithm>

#include "bson_codec.h"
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
  // Five random bytes chosen once per process; they fill bytes 4 to 8 of every generated id.
  std::array<uint8_t, 5> processUnique{};
  // Starts at a random value; fetch_add in generate gives concurrent callers distinct counts.
  std::atomic<uint32_t> counter{0};
  ObjectIdState() {
    std::random_device rd;
    // The process id is mixed into the seed alongside random_device.
    std::mt19937_64 gen(rd() ^ (static_cast<uint64_t>(getpid()) << 20));
    for (auto& b : processUnique) b = static_cast<uint8_t>(gen());
    counter = static_cast<uint32_t>(gen());
  }
};

ObjectIdState& objectIdState() {
  // A function-local static is initialised once, on the first generate, even when several threads
  // call at the same time.
  static ObjectIdState state;
  return state;
}

}  // namespace

ObjectId ObjectId::generate() {
  ObjectId id;
  // Seconds since the epoch, truncated to 32 bits.
  auto seconds = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto& state = objectIdState();
  uint32_t count = state.counter.fetch_add(1);
  // The seconds go in most significant byte first: 0x01020304 gives bytes 01 02 03 04, so ids sort
  // by creation second.
  for (int i = 0; i < 4; ++i) id.bytes[i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
  for (int i = 0; i < 5; ++i) id.bytes[4 + i] = state.processUnique[i];
  // Only the low 24 bits of the count are kept: 0x12345678 gives bytes 34 56 78, so the counter
  // wraps every 2^24 ids.
  for (int i = 0; i < 3; ++i) id.bytes[9 + i] = static_cast<uint8_t>(count >> (16 - 8 * i));
  return id;
}

std::string ObjectId::hex() const {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Each byte becomes two lowercase digits, high nibble first (0xa5 gives "a5"), so 12 bytes make
  // 24 characters.
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

namespace {

// An exact depth past the limit fails; a bound past it (a document not decoded yet gives
// the bound its bytes were read under) is measured first.
template <typename Children, typename Get>
uint16_t deepestChildPlusOne(const Children& children, Get get) {
  // The stored bounds are tried first because they are cheap. Exact depths are measured only when
  // a bound would pass the limit: children bounded at 200 give 201, so they are measured; if one
  // still nests 200 deep, the result fails with Overflow.
  int deepest = 0;
  for (const auto& child : children) deepest = std::max(deepest, get(child).nesting());
  if (deepest + 1 > Value::kMaxNesting) {
    deepest = 0;
    for (const auto& child : children) deepest = std::max(deepest, get(child).exactNesting());
  }
  if (deepest + 1 > Value::kMaxNesting)
    fail(code::Overflow, "a document or array would nest more than " + std::to_string(Value::kMaxNesting) + " levels deep");
  // Scalars nest 0, so a document of scalars, or an empty one, nests 1.
  return static_cast<uint16_t>(deepest + 1);
}

}  // namespace

uint16_t Value::nestingOf(const Document& d) {
  // Only the value of each field counts towards the depth, not its name.
  return deepestChildPlusOne(d, [](const Field& f) -> const Value& { return f.second; });
}

uint16_t Value::nestingOf(const Array& a) {
  return deepestChildPlusOne(a, [](const Value& v) -> const Value& { return v; });
}

int Value::exactNesting() const {
  if (kind_ != Kind::Document && kind_ != Kind::Array) return 0;
  Encoding encoded = encoding();
  // A container not decoded yet is measured from its stored bytes alone, without decoding it.
  if (!encoded.fields && !encoded.elements) return nestingOfElements(encoded.stored);
  int deepest = 0;
  if (encoded.fields)
    for (const auto& field : *encoded.fields) deepest = std::max(deepest, field.second.exactNesting());
  else
    for (const Value& element : *encoded.elements) deepest = std::max(deepest, element.exactNesting());
  // The +1 counts this level; an empty document or array gives 1.
  return deepest + 1;
}

Value::Value(std::string_view s) {
  // Text of up to 16 bytes lives in the value itself with no allocation; 17 bytes or more goes
  // into a BytesBlock.
  if (s.size() <= kInlineText) {
    kind_ = Kind::InlineText;
    textSize_ = static_cast<uint8_t>(s.size());
    std::memcpy(p_.text, s.data(), s.size());
  } else {
    kind_ = Kind::SharedText;
    p_.shared.block = BytesBlock::make(s);
  }
}

Value::Value(Document d) : kind_(Kind::Missing) {
  // The depth is checked before anything is allocated, so a document nesting too deep throws
  // without leaking a block.
  nesting_ = nestingOf(d);
  auto* block = new DocBlock;
  block->doc = std::move(d);
  p_.shared.block = block;
  kind_ = Kind::Document;
}

Value::Value(Array a) : kind_(Kind::Missing) {
  nesting_ = nestingOf(a);
  auto* block = new ArrBlock;
  block->arr = std::move(a);
  p_.shared.block = block;
  kind_ = Kind::Array;
}

// Opaque payloads hold no values, so nesting_ stays 0.
Value::Value(Opaque o) : kind_(Kind::Opaque) {
  auto* block = new OpaqueBlock;
  block->opaque = std::move(o);
  p_.shared.block = block;
}

// The document starts at the first byte, and its bound is the nesting recorded in the bytes'
// block.
Value::Value(const SharedBytes& document) : Value(documentIn(document, document.data(), document.nesting())) {}

Value Value::documentIn(const SharedBytes& owner, const char* at, uint16_t nesting) {
  // The new value takes its own hold on the owner; release later drops it through ownerOf.
  owner.block_->refs.fetch_add(1, std::memory_order_relaxed);
  Value document;
  document.kind_ = Kind::Document;
  document.nesting_ = nesting;
  // The owner pointer is tagged in its low bit to mark "not decoded yet". The offset locates the
  // document's length prefix within the owner; the size slot is unused here.
  document.p_.shared = {readFrom(owner.block_), static_cast<uint32_t>(at - owner.block_->chars()), 0};
  return document;
}

namespace detail {

BytesBlock* BytesBlock::allocate(size_t size, uint16_t nesting) {
  // Sizes are stored as uint32_t, so anything larger is refused before allocating.
  if (size > UINT32_MAX) fail(code::BSONObjectTooLarge, "BSONObj size: " + std::to_string(size) + " is invalid");
  // A single allocation holds the header, then the payload, then kPadding bytes; chars() finds the
  // payload just past the header.
  void* memory = ::operator new(sizeof(BytesBlock) + size + kPadding);
  auto* block = new (memory) BytesBlock;
  block->size = static_cast<uint32_t>(size);
  block->nesting = nesting;
  // Only the padding is zeroed; the payload is left for the caller to write.
  std::memset(reinterpret_cast<char*>(block + 1) + size, 0, kPadding);
  return block;
}

BytesBlock* BytesBlock::make(std::string_view bytes, uint16_t nesting) {
  BytesBlock* block = allocate(bytes.size(), nesting);
  std::memcpy(reinterpret_cast<char*>(block + 1), bytes.data(), bytes.size());
  return block;
}

void BytesBlock::free(BytesBlock* bytes) noexcept {
  // Destroyed explicitly and freed with the plain operator delete, matching the raw operator new
  // in allocate.
  bytes->~BytesBlock();
  ::operator delete(bytes);
}

}  // namespace detail

SharedBytes SharedBytes::copyOf(std::string_view bytes, uint16_t nesting) {
  // The new block starts with one hold, which the SharedBytes adopts without adding another.
  return SharedBytes(detail::BytesBlock::make(bytes, nesting));
}

void Value::wrongKind() { throw std::logic_error("a value was read as a type it does not hold"); }

void Value::destroy() noexcept {
  // Reached only through release, by the last holder of the block.
  switch (kind_) {
    case Kind::Document: delete static_cast<DocBlock*>(p_.shared.block); break;
    case Kind::Array: {
      auto* block = static_cast<ArrBlock*>(p_.shared.block);
      // Elements are emptied front to back before the vector goes. prefetchAhead requests the
      // memory of elements two and four places ahead while earlier ones are released.
      for (size_t i = 0; i < block->arr.size(); ++i) {
        prefetchAhead(block->arr, i);
        block->arr[i] = Value();
      }
      delete block;
      break;
    }
    case Kind::Opaque: delete static_cast<OpaqueBlock*>(p_.shared.block); break;
    case Kind::SharedText:
    // Both text kinds hold a counted BytesBlock, so the last holder of either frees it.
    case Kind::ViewText: BytesBlock::free(static_cast<BytesBlock*>(p_.shared.block)); break;
    default: break;
  }
}

namespace {

// The first cache lines of a document's fields.
void prefetchFields(const Document& doc) {
  const char* at = reinterpret_cast<const char*>(doc.data());
  // At most 512 bytes of the field array, in 64-byte steps, so no more than 8 prefetches.
  size_t bytes = std::min<size_t>(doc.size() * sizeof(Field), 512);
  for (size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(at + offset);
}

void prefetchBytes(std::string_view bytes) {
  // At most the first 256 bytes, which is 4 cache lines.
  for (size_t offset = 0; offset < std::min<size_t>(bytes.size(), 256); offset += 64) __builtin_prefetch(bytes.data() + offset);
}

}  // namespace

void Value::prefetch(int level) const {
  if (!isDocument()) return;
  Block* b = block();
  if (isRead(b)) {
    // A document not decoded yet lies in one piece: each level asks for the next part of it.
    constexpr size_t kPart = 256;
    const char* at = bytesAt(b);
    // Level n covers bytes n*256 to n*256+255 of the encoding; level 2, for example, asks for
    // bytes 512 to 767.
    for (size_t offset = level * kPart; offset < (level + 1) * kPart; offset += 64) __builtin_prefetch(at + offset);
    return;
  }
  // At level 0 a decoded document asks only for its block header.
  if (level == 0) return __builtin_prefetch(b);
  const Document& fields = static_cast<const DocBlock*>(b)->doc;
  if (level == 1) {
    prefetchFields(fields);
    for (const auto& field : fields)
      if (field.second.isDocument()) field.second.prefetch(0);
    return;
  }
  // At level 2 and above, each sub-document's field array is requested, or its bytes if it is not
  // decoded yet.
  for (const auto& field : fields) {
    if (!field.second.isDocument()) continue;
    Encoding inner = field.second.encoding();
    if (inner.fields)
      prefetchFields(*inner.fields);
    else
      prefetchBytes(inner.stored);
  }
}

size_t Value::knownEncodedSize() const {
  Block* b = block();
  if (isRead(b)) {
    int32_t length;
    // The BSON length prefix gives the size exactly; memcpy reads it even where it is not aligned.
    std::memcpy(&length, bytesAt(b), 4);
    return static_cast<size_t>(length);
  }
  // A decoded block gives its cached size, 0 until rememberEncodedSize stores one.
  return b->encodedSize.load(std::memory_order_relaxed);
}

Value::Encoding Value::encoding() const {
  if (kind_ != Kind::Document && kind_ != Kind::Array) return {};
  Block* b = block();
  if (isRead(b)) {
    const char* at = bytesAt(b);
    int32_t length;
    std::memcpy(&length, at, 4);
    // Skips the 4-byte length and drops the final terminator: an empty document (length 5) yields
    // an empty view.
    return {std::string_view(at + 4, static_cast<size_t>(length) - 5)};
  }
  if (kind_ == Kind::Document) {
    const auto& decodedDoc = *static_cast<const DocBlock*>(b);
    // A decoded document passes its stored leading fields along with the whole field list; `from`
    // is the number of fields stored, and a writer encodes the rest from `fields`.
    return {std::string_view(decodedDoc.stored.bytes, decodedDoc.stored.length), &decodedDoc.doc, nullptr,
            decodedDoc.stored.fields};
  }
  const auto& decodedArr = *static_cast<const ArrBlock*>(b);
  // An array still carrying its bytes is written from them alone; once editArr has forgotten them,
  // it is written element by element.
  if (decodedArr.stored.owner) return {std::string_view(decodedArr.stored.bytes, decodedArr.stored.length)};
  return {{}, nullptr, &decodedArr.arr};
}

std::string_view Value::wholeEncoding() const {
  if (kind_ != Kind::Document && kind_ != Kind::Array) return {};
  Block* b = block();
  const StoredEncoding* stored = nullptr;
  if (isRead(b)) {
    const char* at = bytesAt(b);
    int32_t length;
    std::memcpy(&length, at, 4);
    return {at, static_cast<size_t>(length)};
  }
  if (kind_ == Kind::Document) {
    // A document may keep the bytes of some of its fields only.
    const auto& decodedDoc = *static_cast<const DocBlock*>(b);
    // When the stored bytes cover only leading fields, the later ones were edited, so no whole
    // encoding exists.
    if (!decodedDoc.keptWhole()) return {};
    stored = &decodedDoc.stored;
  } else {
    stored = &static_cast<const ArrBlock*>(b)->stored;
  }
  if (!stored->owner) return {};
  // Steps back over the 4-byte length prefix and adds it and the terminator back: length + 5
  // bytes.
  return {stored->bytes - 4, stored->length + 5};
}

SharedBytes Value::wholeBytes() const {
  if (kind_ != Kind::Document) return {};
  std::string_view whole = wholeEncoding();
  if (whole.empty()) return {};
  Block* b = block();
  BytesBlock* owner = isRead(b) ? ownerOf(b) : static_cast<const DocBlock*>(b)->stored.owner;
  // Only a document spanning its owner exactly qualifies; a sub-document lying inside larger bytes
  // gets nothing.
  if (whole.data() != owner->chars() || whole.size() != owner->size) return {};
  owner->refs.fetch_add(1, std::memory_order_relaxed);
  return SharedBytes(owner);
}

void Value::shed() {
  if (kind_ != Kind::Document) return;
  Block* b = p_.shared.block;
  if (isRead(b)) return;
  auto* decodedDoc = static_cast<DocBlock*>(b);
  // Only a sole holder may swap its block, and only when the stored bytes still cover every field.
  if (decodedDoc->refs.load(std::memory_order_acquire) != 1 || !decodedDoc->keptWhole()) return;
  BytesBlock* owner = decodedDoc->stored.owner;
  // The new hold is taken before the DocBlock is deleted, because deleting it releases the hold
  // its StoredEncoding keeps on the same owner.
  owner->refs.fetch_add(1, std::memory_order_relaxed);
  // The offset points back at the document's length prefix, which is where bytesAt expects to find
  // it.
  p_.shared = {readFrom(owner), static_cast<uint32_t>(decodedDoc->stored.bytes - 4 - owner->chars()), 0};
  delete decodedDoc;
}

size_t Value::shallowBytes() const {
  if (kind_ != Kind::Document) return SIZE_MAX;
  Block* b = block();
  if (isRead(b)) return SIZE_MAX;
  const Document& fields = static_cast<const DocBlock*>(b)->doc;
  // Counts the block and the capacity of its field array, not just the fields in use.
  size_t held = sizeof(DocBlock) + fields.capacity() * sizeof(Field);
  constexpr size_t kInlineKey = 15;  // what a string holds without memory of its own
  for (const auto& [name, value] : fields) {
    // Keys longer than kInlineKey are assumed to own a heap buffer of their capacity.
    if (name.size() > kInlineKey) held += name.capacity();
    switch (value.kind_) {
      case Kind::SharedText: held += sizeof(BytesBlock) + value.str().size(); break;
      case Kind::Opaque: held += sizeof(OpaqueBlock) + value.opaque().bytes.size(); break;
      case Kind::Document:
      case Kind::Array:
        // A decoded sub-document or sub-array owns memory not counted here, so the whole answer
        // becomes SIZE_MAX. Text viewed in the bytes adds nothing.
        if (!isRead(value.block())) return SIZE_MAX;
        break;
      default: break;
    }
  }
  return held;
}

double Value::asDouble() const {
  switch (kind_) {
    case Kind::Int32: return p_.i32;
    case Kind::Int64: return static_cast<double>(p_.i64);
    case Kind::Double: return p_.d;
    // Non-numbers give 0. An Int64 above 2^53 may round to the nearest double.
    default: return 0;
  }
}

bool Value::asInt64(int64_t& out) const {
  switch (kind_) {
    case Kind::Int32: return out = p_.i32, true;
    case Kind::Int64: return out = p_.i64, true;
    case Kind::Double: {
      double d = p_.d;
      // The bounds are -2^63 and 2^63, both exact doubles. 2^63 itself does not fit in int64_t,
      // hence the >=. So 3.0 gives 3, while 1.5, NaN and infinities give false.
      if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
        return false;
      out = static_cast<int64_t>(d);
      return true;
    }
    default: return false;
  }
}

bool Value::identical(const Value& other) const {
  // Strings compare by their characters whatever kind holds them, so this check comes before the
  // kind test.
  if (isString() && other.isString()) return str() == other.str();
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Missing:
    case Kind::Null: return true;
    case Kind::Bool: return p_.b == other.p_.b;
    case Kind::Int32: return p_.i32 == other.p_.i32;
    case Kind::Int64:
    case Kind::Date: return p_.i64 == other.p_.i64;
    // Doubles compare by bits: a NaN equals the same NaN bits, and 0.0 differs from -0.0.
    case Kind::Double: return std::memcmp(&p_.d, &other.p_.d, sizeof(double)) == 0;
    case Kind::ObjectId: return std::memcmp(p_.oid, other.p_.oid, sizeof p_.oid) == 0;
    case Kind::Document: {
      // The very same block is identical without any further look.
      if (sharesContainerWith(other)) return true;
      // Two documents as read are identical exactly when their bytes are.
      if (std::string_view mine = wholeEncoding(), theirs = other.wholeEncoding(); !mine.empty() && !theirs.empty())
        return mine == theirs;
      // The fallback decodes both sides and compares field by field, so field order matters.
      const auto& a = doc();
      const auto& b = other.doc();
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || !a[i].second.identical(b[i].second)) return false;
      return true;
    }
    case Kind::Array: {
      if (sharesContainerWith(other)) return true;
      if (std::string_view mine = wholeEncoding(), theirs = other.wholeEncoding(); !mine.empty() && !theirs.empty())
        return mine == theirs;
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
  // The n == 0 test keeps name[0] from being read on an empty name.
  return key.size() == n && (n == 0 || (key[0] == name[0] && std::memcmp(key.data(), name.data(), n) == 0));
}

}  // namespace

const Value* findField(const Document& doc, std::string_view name) {
  // A linear scan that returns the first field with a matching name.
  for (const auto& [key, value] : doc)
    if (sameKey(key, name)) return &value;
  return nullptr;
}

// The const_cast only undoes the const that findField added, since doc itself is mutable.
Value* findMutableField(Document& doc, std::string_view name) { return const_cast<Value*>(findField(doc, name)); }

size_t setField(Document& doc, std::string_view name, Value value) {
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    // A present field keeps its position. Given fields {a, b, c}, setting b to a missing value
    // erases it and returns 1, while appending d returns 3.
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
  // Empty parts are kept: "a..b" gives {"a", "", "b"}, "a." gives {"a", ""} and "" gives {""}.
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
  // Allowing at most 9 digits keeps the index below 10^9, so it cannot overflow. Leading zeros are
  // accepted, so "007" gives 7, while "1a" gives -1.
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
  // Reached only by a value outside the enumerators.
  return "unknown";
}

namespace {

std::string formatDouble(double d) {
  // NaN and infinities are spelled with ".0" so that they read as doubles.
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
  // Whole numbers get ".0" so that they read as doubles: 3.0 becomes "3" and then "3.0", while
  // "1e+20" keeps its exponent form.
  if (out.find_first_of(".en") == std::string::npos) out += ".0";
  return out;
}

// "{}" when empty, else "{ a, b }" (and the same with brackets), as MongoDB's messages show them.
template <typename Items, typename AppendItem>
void appendList(std::string& out, const char* open, const char* close, const Items& items, AppendItem appendItem) {
  // Two items give "{ a: 1, b: 2 }"; no items give "{}".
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
      // Text is put between double quotes without escaping.
      out += '"';
      out += value.str();
      out += '"';
      return;
    case Type::ObjectId: out += "ObjectId('" + value.oid().hex() + "')"; return;
    case Type::Date: out += "new Date(" + std::to_string(value.date().millis) + ")"; return;
    case Type::Document:
      appendList(out, "{", "}", value.doc(), [&](const Field& f) {
        // Each field is shown as "name: value", recursing into the value.
        out += f.first + ": ";
        appendDisplay(out, f.second);
      });
      return;
    case Type::Array: appendList(out, "[", "]", value.arr(), [&](const Value& v) { appendDisplay(out, v); }); return;
    // Types with no readable form show their type name, such as "regex".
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
