#include "bson_codec.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <type_traits>
#include <utility>

#include "errors.h"

namespace devmongo {

namespace {

// Reads bytes from outside, failing on whatever would read past them.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size, int maxDepth) : data_(data), size_(size), maxDepth_(maxDepth) {}
  int maxDepth() const { return maxDepth_; }

  size_t remaining() const { return size_ - pos_; }
  size_t position() const { return pos_; }

  const uint8_t* take(size_t n) {
    if (n > remaining()) throw BsonError("truncated BSON value");
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  uint8_t byte() { return *take(1); }
  int32_t int32() {
    int32_t v;
    std::memcpy(&v, take(4), 4);
    return v;
  }
  void cstring() {
    const void* end = std::memchr(data_ + pos_, 0, remaining());
    if (!end) throw BsonError("unterminated BSON key or string");
    pos_ = static_cast<size_t>(static_cast<const uint8_t*>(end) - data_) + 1;
  }
  void string() {
    int32_t len = int32();
    if (len < 1 || static_cast<size_t>(len) > remaining()) throw BsonError("bad BSON string length");
    const uint8_t* p = take(static_cast<size_t>(len));
    if (p[len - 1] != 0) throw BsonError("BSON string is not terminated");
  }

 private:
  const uint8_t* data_;
  size_t size_;
  int maxDepth_;
  size_t pos_ = 0;
};

int checkDocument(Reader& r, int depth);

// Checks one value; returns how deeply it nests (0 for a scalar).
int checkValue(Reader& r, uint8_t type, int depth) {
  switch (static_cast<Type>(type)) {
    case Type::Double:
    case Type::Date:
    case Type::Timestamp:
    case Type::Int64: r.take(8); return 0;
    case Type::String:
    case Type::Code:
    case Type::Symbol: r.string(); return 0;
    case Type::Document:
    case Type::Array: return checkDocument(r, depth + 1);
    case Type::Binary: {
      int32_t len = r.int32();
      if (len < 0) throw BsonError("bad BSON binary length");
      r.take(static_cast<size_t>(len) + 1);
      return 0;
    }
    case Type::Undefined:
    case Type::Null:
    case Type::MinKey:
    case Type::MaxKey: return 0;
    case Type::ObjectId: r.take(12); return 0;
    case Type::Bool:
      if (r.byte() > 1) throw BsonError("bad BSON boolean");
      return 0;
    case Type::Regex:
      r.cstring();
      r.cstring();
      return 0;
    case Type::DbPointer:
      r.string();
      r.take(12);
      return 0;
    case Type::CodeWithScope: {
      int32_t len = r.int32();
      if (len < 14) throw BsonError("bad BSON code-with-scope length");
      r.take(static_cast<size_t>(len) - 4);
      return 0;
    }
    case Type::Int32: r.take(4); return 0;
    case Type::Decimal128: r.take(16); return 0;
    default: throw BsonError("unknown BSON type " + std::to_string(type));
  }
}

int checkDocument(Reader& r, int depth) {
  if (depth > r.maxDepth()) throw BsonError("BSON document nested too deeply");
  size_t start = r.position();
  int32_t len = r.int32();
  if (len < 5 || static_cast<size_t>(len) - 4 > r.remaining()) throw BsonError("bad BSON document length");
  size_t end = start + static_cast<size_t>(len);
  int deepest = 0;
  while (true) {
    if (r.position() >= end) throw BsonError("BSON document overruns its length");
    uint8_t type = r.byte();
    if (type == 0) break;
    r.cstring();
    deepest = std::max(deepest, checkValue(r, type, depth));
  }
  if (r.position() != end) throw BsonError("BSON document length does not match its content");
  return deepest + 1;
}

size_t decimalDigits(size_t n) {
  size_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

size_t containerSize(const Value::Encoding& encoding);

// The bytes of a value after its type byte and key; missing values are not written at all.
size_t valueSize(const Value& v) {
  switch (v.type()) {
    case Type::Missing:
    case Type::Null: return 0;
    case Type::Double:
    case Type::Date:
    case Type::Int64: return 8;
    case Type::String: return 5 + v.str().size();
    case Type::Document:
    case Type::Array: {
      size_t size = v.knownEncodedSize();
      if (size == 0) {
        size = containerSize(v.encoding());
        v.rememberEncodedSize(size);
      }
      return size;
    }
    case Type::ObjectId: return 12;
    case Type::Bool: return 1;
    case Type::Int32: return 4;
    default: return v.opaque().bytes.size();
  }
}

// The elements still as read are counted by their length.
size_t containerSize(const Value::Encoding& encoding) {
  size_t size = 5 + encoding.stored.size();
  if (encoding.fields)
    for (size_t i = encoding.from; i < encoding.fields->size(); ++i) {
      const auto& [key, value] = (*encoding.fields)[i];
      if (!value.isMissing()) size += 2 + key.size() + valueSize(value);
    }
  if (encoding.elements)
    for (size_t i = 0; i < encoding.elements->size(); ++i)
      if (const Value& element = (*encoding.elements)[i]; !element.isMissing())
        size += 2 + decimalDigits(i) + valueSize(element);
  return size;
}

// Appends BSON to a string in one pass, or fills a buffer of the exact size: room is made as
// it goes, and each length prefix is filled in once its document is written (by offset, as
// the string may move when it grows). Documents still as read, of a size worth sending from
// where they lie, are listed in `parts` (when given) instead of being copied; the length
// prefixes count them all the same.
class Writer {
 public:
  explicit Writer(std::string& out, std::vector<SplicedBytes::Part>* parts = nullptr) : out_(&out), parts_(parts) {
    attach(out.data(), out.size(), out.size());
  }
  Writer(char* buffer, size_t size) { attach(buffer, 0, size); }
  ~Writer() {
    if (out_) out_->resize(static_cast<size_t>(at_ - base_));
  }

  // The elements still as read are copied as they are.
  void container(const Value::Encoding& encoding) {
    Start start = begin();
    if (!encoding.stored.empty()) bytes(encoding.stored.data(), encoding.stored.size());
    if (encoding.fields)
      for (size_t i = encoding.from; i < encoding.fields->size(); ++i)
        element((*encoding.fields)[i].first, (*encoding.fields)[i].second);
    if (encoding.elements) {
      const Array& elements = *encoding.elements;
      char key[24];
      for (size_t i = 0; i < elements.size(); ++i) {
        Value::prefetchAhead(elements, i);
        auto written = std::to_chars(key, key + sizeof key, i).ptr;
        element(std::string_view(key, static_cast<size_t>(written - key)), elements[i]);
      }
    }
    end(start);
  }

 private:
  void attach(char* base, size_t used, size_t size) {
    base_ = base;
    at_ = base_ + used;
    limit_ = base_ + size;
  }
  // Room for n more bytes, in what the string reserved or by doubling it, so that growing
  // stays linear overall.
  [[gnu::always_inline]] char* room(size_t n) {
    if (static_cast<size_t>(limit_ - at_) < n) [[unlikely]] grow(n);
    char* p = at_;
    at_ += n;
    return p;
  }
  // Takes what the string has reserved before doubling it.
  [[gnu::noinline]] void grow(size_t n) {
    if (!out_) throw std::logic_error("a document outgrew the size it was measured at");
    size_t used = static_cast<size_t>(at_ - base_);
    out_->resize(std::max({out_->capacity(), out_->size() * 2, used + n + 4096}));
    attach(out_->data(), used, out_->size());
  }
  void bytes(const void* data, size_t n) { std::memcpy(room(n), data, n); }
  void byte(char c) { *room(1) = c; }
  template <typename T>
  void number(T v) {
    bytes(&v, sizeof v);
  }
  // Where a document starts: in `out_` and in the whole encoding.
  struct Start {
    size_t written;
    size_t whole;
  };
  Start begin() {
    Start start{static_cast<size_t>(at_ - base_), static_cast<size_t>(at_ - base_) + spliced_};
    room(4);
    return start;
  }
  void end(Start start) {
    byte('\0');
    auto len = static_cast<int32_t>(static_cast<size_t>(at_ - base_) + spliced_ - start.whole);
    std::memcpy(base_ + start.written, &len, 4);
  }
  void element(std::string_view key, const Value& v) {
    Type type = v.type();
    if (type == Type::Missing) return;
    char* head = room(key.size() + 2);
    head[0] = static_cast<char>(type);
    std::memcpy(head + 1, key.data(), key.size());
    head[key.size() + 1] = '\0';
    switch (type) {
      case Type::Double: number(v.dbl()); break;
      case Type::String: {
        std::string_view text = v.str();
        char* p = room(text.size() + 5);
        auto len = static_cast<int32_t>(text.size() + 1);
        std::memcpy(p, &len, 4);
        std::memcpy(p + 4, text.data(), text.size());
        p[4 + text.size()] = '\0';
        break;
      }
      case Type::Document:
      case Type::Array: {
        if (parts_) {
          std::string_view whole = v.wholeEncoding();
          if (whole.size() >= SplicedBytes::kSplicedBytes) {
            parts_->push_back({static_cast<size_t>(at_ - base_), whole});
            spliced_ += whole.size();
            break;
          }
        }
        container(v.encoding());
        break;
      }
      case Type::ObjectId: bytes(v.oid().bytes.data(), 12); break;
      case Type::Bool: byte(v.boolean() ? 1 : 0); break;
      case Type::Date: number(v.date().millis); break;
      case Type::Null: break;
      case Type::Int32: number(v.int32()); break;
      case Type::Int64: number(v.int64()); break;
      default: bytes(v.opaque().bytes.data(), v.opaque().bytes.size()); break;
    }
  }

  std::string* out_ = nullptr;
  std::vector<SplicedBytes::Part>* parts_ = nullptr;
  size_t spliced_ = 0;  // bytes of the parts listed so far
  char* base_ = nullptr;
  char* at_ = nullptr;
  char* limit_ = nullptr;
};

Value::Encoding fieldsOf(const Document& doc) { return {{}, &doc}; }

}  // namespace

size_t encodedSize(const Document& doc) { return containerSize(fieldsOf(doc)); }

size_t valueBytes(const Value& value) { return valueSize(value); }

size_t documentLength(const uint8_t* data, size_t available) {
  if (available < 5) throw BsonError("truncated BSON document");
  int32_t len;
  std::memcpy(&len, data, 4);
  if (len < 5 || static_cast<size_t>(len) > available) throw BsonError("bad BSON document length");
  return static_cast<size_t>(len);
}

uint16_t validateDocument(const uint8_t* data, size_t size, int maxDepth) {
  Reader r(data, size, maxDepth);
  int nesting = checkDocument(r, 0);
  if (r.remaining() != 0) throw BsonError("trailing bytes after BSON document");
  return static_cast<uint16_t>(nesting);
}

Document decodeDocument(const uint8_t* data, size_t size, int maxDepth) {
  uint16_t nesting = validateDocument(data, size, maxDepth);
  return Value(SharedBytes::copyOf(std::string_view(reinterpret_cast<const char*>(data), size), nesting)).doc();
}

void encodeDocument(std::string& out, const Document& doc) { Writer(out).container(fieldsOf(doc)); }

std::string encodeDocument(const Value& document) {
  std::string out;
  Writer(out).container(document.encoding());
  return out;
}

std::string encodeDocument(const Document& doc) {
  std::string out;
  encodeDocument(out, doc);
  return out;
}

SharedBytes encodeToBytes(const Value& document) {
  if (SharedBytes whole = document.wholeBytes(); !whole.empty()) return whole;
  size_t size = valueSize(document);
  return SharedBytes::filled(size, static_cast<uint16_t>(document.nesting()),
                             [&](char* buffer) { Writer(buffer, size).container(document.encoding()); });
}

Value DocumentPacker::pack(Value document) {
  if (!document.wholeEncoding().empty()) {
    document.shed();
    return document;
  }
  const size_t size = valueSize(document);
  // A document made of parts of stored documents (as the rows a read sends) may hold less as it
  // is than as BSON, and is then written when it is sent.
  if (document.shallowBytes() < size) return document;
  const auto nesting = static_cast<uint16_t>(document.nesting());
  // A large document gets bytes of its own.
  if (size > kBlockBytes / 4) return Value(encodeToBytes(document));
  if (size > room_) {
    block_ = SharedBytes::filled(kBlockBytes, 0, [&](char* bytes) { free_ = bytes; });
    room_ = kBlockBytes;
  }
  Writer(free_, size).container(document.encoding());
  Value packed = Value::documentIn(block_, free_, nesting);
  free_ += size;
  room_ -= size;
  return packed;
}

void encodeDocument(SplicedBytes& out, const Document& doc) { Writer(out.bytes, &out.parts).container(fieldsOf(doc)); }

size_t SplicedBytes::size() const {
  size_t size = bytes.size();
  for (const Part& part : parts) size += part.bytes.size();
  return size;
}

std::string SplicedBytes::joined() const {
  std::string whole;
  whole.reserve(size());
  size_t from = 0;
  for (const Part& part : parts) {
    whole.append(bytes, from, part.at - from);
    whole.append(part.bytes);
    from = part.at;
  }
  whole.append(bytes, from);
  return whole;
}

// --- checked BSON, read in place ----------------------------------------------------------

size_t bson::valueLength(Type type, const char* v) {
  auto sized = [&](size_t before, size_t after) { return before + static_cast<size_t>(int32At(v)) + after; };
  switch (type) {
    case Type::Double:
    case Type::Date:
    case Type::Int64:
    case Type::Timestamp: return 8;
    case Type::String:
    case Type::Code:
    case Type::Symbol: return sized(4, 0);
    case Type::Document:
    case Type::Array:
    case Type::CodeWithScope: return sized(0, 0);
    case Type::Binary: return sized(5, 0);
    case Type::DbPointer: return sized(4, 12);
    case Type::ObjectId: return 12;
    case Type::Bool: return 1;
    case Type::Int32: return 4;
    case Type::Decimal128: return 16;
    case Type::Regex: {
      size_t pattern = std::strlen(v) + 1;
      return pattern + std::strlen(v + pattern) + 1;
    }
    default: return 0;  // undefined, null, min and max key
  }
}

namespace {

// Whether the value of an element refers to the bytes it is read from (see readElement).
bool needsOwner(Type type, const char* value) {
  return type == Type::Document || type == Type::Array ||
         (type == Type::String && static_cast<size_t>(bson::int32At(value)) - 1 > Value::kInlineText);
}

// The length of the element at `p` (type byte, key of `keySize` bytes and value).
size_t elementLength(const char* p, size_t keySize) {
  return 2 + keySize + bson::valueLength(static_cast<Type>(static_cast<uint8_t>(*p)), p + 2 + keySize);
}

}  // namespace

Element findElement(const char* document, std::string_view key) {
  Element found;
  forEachElement(document, [&](const Element& element) {
    if (element.key != key) return true;
    found = element;
    return false;
  });
  return found;
}

int nestingOfElements(std::string_view elements) {
  int deepest = 0;
  for (const char* at = elements.data(); at < elements.data() + elements.size();) {
    size_t keySize = bson::keyLength(at + 1);
    auto type = static_cast<Type>(static_cast<uint8_t>(*at));
    const char* value = at + 2 + keySize;
    if (type == Type::Document || type == Type::Array)
      deepest = std::max(deepest, nestingOfElements(std::string_view(value + 4, static_cast<size_t>(bson::int32At(value)) - 5)));
    at = value + bson::valueLength(type, value);
  }
  return deepest + 1;
}

void Value::DocBlock::keepFields(size_t n) noexcept {
  if (n >= stored.fields && (n > 0 || !stored.owner)) return;
  if (n == 0) return stored.forget();
  size_t length = 0;
  for (size_t i = 0; i < n; ++i)
    if (!doc[i].second.isMissing()) length += elementLength(stored.bytes + length, doc[i].first.size());
  stored.length = static_cast<uint32_t>(length);
  stored.fields = static_cast<uint32_t>(n);
}

// Made in place, into a value that holds nothing: a decoded document's fields are made one
// after the other, and nothing is moved on the way.
[[gnu::always_inline]] inline void Value::readElement(Value& out, const char* at, size_t keySize, BytesBlock* owner,
                                                      uint16_t nesting) {
  auto type = static_cast<Type>(static_cast<uint8_t>(*at));
  const char* v = at + 2 + keySize;
  auto set = [&](Kind kind, size_t bytes) {
    out.kind_ = kind;
    std::memcpy(&out.p_, v, bytes);
  };
  switch (type) {
    case Type::Double: return set(Kind::Double, 8);
    case Type::String: {
      auto size = static_cast<uint32_t>(bson::int32At(v) - 1);
      if (size <= kInlineText) {
        // Bytes have room after their end for the whole inline text to be copied at once.
        std::memcpy(out.p_.text, v + 4, kInlineText);
        out.kind_ = Kind::InlineText;
        out.textSize_ = static_cast<uint8_t>(size);
        return;
      }
      out.kind_ = Kind::ViewText;
      out.p_.shared = {owner, static_cast<uint32_t>(v + 4 - owner->chars()), size};
      return;
    }
    case Type::Document:
    case Type::Array:
      out.kind_ = type == Type::Document ? Kind::Document : Kind::Array;
      out.nesting_ = nesting;
      out.p_.shared = {readFrom(owner), static_cast<uint32_t>(v - owner->chars()), 0};
      return;
    case Type::ObjectId: return set(Kind::ObjectId, 12);
    case Type::Bool: return out.kind_ = Kind::Bool, out.p_.b = *v == 1, void();
    case Type::Date: return set(Kind::Date, 8);
    case Type::Null: return out.kind_ = Kind::Null, void();
    case Type::Int32: return set(Kind::Int32, 4);
    case Type::Int64: return set(Kind::Int64, 8);
    default: out = Value(Opaque{type, std::string(v, bson::valueLength(type, v))}); return;
  }
}

const Value* Value::field(std::string_view name, Value& scratch) const {
  expect(Kind::Document);
  Block* b = block();
  if (!isRead(b)) return findField(static_cast<const DocBlock*>(b)->doc, name);
  const char* at = bytesAt(b) + 4;
  while (*at != 0) {
    const size_t keySize = bson::keyLength(at + 1);
    const auto type = static_cast<Type>(static_cast<uint8_t>(*at));
    const char* value = at + 2 + keySize;
    if (keySize == name.size() && (keySize == 0 || (at[1] == name[0] && std::memcmp(at + 1, name.data(), keySize) == 0))) {
      BytesBlock* owner = ownerOf(b);
      if (needsOwner(type, value)) owner->refs.fetch_add(1, std::memory_order_relaxed);
      // Made before it replaces `scratch`, which may be this very value.
      Value found;
      readElement(found, at, keySize, owner, static_cast<uint16_t>(std::max(nesting_ - 1, 1)));
      scratch = std::move(found);
      return &scratch;
    }
    at = value + bson::valueLength(type, value);
  }
  return nullptr;
}

Value Value::ofElement(const SharedBytes& owner, const char* element) {
  const size_t keySize = bson::keyLength(element + 1);
  const auto type = static_cast<Type>(static_cast<uint8_t>(*element));
  if (needsOwner(type, element + 2 + keySize)) owner.block_->refs.fetch_add(1, std::memory_order_relaxed);
  Value value;
  readElement(value, element, keySize, owner.block_, owner.nesting());
  return value;
}

namespace {

// Makes the string of a key where it is to stay. Nearly every key is short, and a short string
// made in place with a length the compiler knows copies its bytes without a library call (a
// string moved or made with any other length calls one): one such maker per length.
template <size_t N>
void makeKeyOfLength(std::string* at, const char* key) {
  new (at) std::string(key, N);
}

template <size_t... N>
constexpr auto makeKeyMakers(std::index_sequence<N...>) {
  return std::array<void (*)(std::string*, const char*), sizeof...(N)>{makeKeyOfLength<N>...};
}

constexpr auto kKeyMakers = makeKeyMakers(std::make_index_sequence<16>());

// Appends a field with the key at `key`, of `keySize` bytes, and no value yet.
Field& appendField(Document& doc, const char* key, size_t keySize) {
  Field& field = doc.emplace_back();
  if (keySize >= kKeyMakers.size()) return field.first.assign(key, keySize), field;
  field.first.~basic_string();
  kKeyMakers[keySize](&field.first, key);
  return field;
}

// Where each element of a document being decoded starts, and its key's length.
struct Spot {
  const char* at;
  size_t keySize;
};

// The spots of a document's elements: most documents have a few dozen at most, kept on the
// stack.
class Spots {
 public:
  void push_back(Spot spot) {
    if (size_ < kLocal)
      local_[size_] = spot;
    else
      more_.push_back(spot);
    ++size_;
  }
  size_t size() const { return size_; }
  const Spot& operator[](size_t i) const { return i < kLocal ? local_[i] : more_[i - kLocal]; }

 private:
  static constexpr size_t kLocal = 48;
  Spot local_[kLocal];
  std::vector<Spot> more_;
  size_t size_ = 0;
};

// Puts the elements of checked BSON (from `begin` to `end`) into `put(at, keySize)`. The values
// put refer to `owner`; the holds they take on it are taken together, up front.
template <typename Put>
void readElements(const char* begin, const char* end, detail::BytesBlock* owner, size_t& count, Put&& put) {
  Spots spots;
  uint32_t holds = 0;
  for (const char* at = begin; at < end;) {
    const size_t keySize = bson::keyLength(at + 1);
    const auto type = static_cast<Type>(static_cast<uint8_t>(*at));
    const char* value = at + 2 + keySize;
    holds += needsOwner(type, value);
    spots.push_back({at, keySize});
    at = value + bson::valueLength(type, value);
  }
  count = spots.size();
  owner->refs.fetch_add(holds, std::memory_order_relaxed);
  size_t done = 0;
  try {
    for (; done < spots.size(); ++done) put(spots[done].at, spots[done].keySize);
  } catch (...) {
    // The holds of the values not made go back; those made let go of theirs themselves.
    for (size_t i = done; i < spots.size(); ++i)
      if (needsOwner(static_cast<Type>(static_cast<uint8_t>(*spots[i].at)), spots[i].at + 2 + spots[i].keySize))
        detail::BytesBlock::release(owner);
    throw;
  }
}

}  // namespace

template <typename B>
const B& Value::decode(Block* read, size_t room) const {
  BytesBlock* owner = ownerOf(read);
  const char* at = bytesAt(read);
  auto* fresh = new B;
  fresh->stored.bytes = at + 4;
  fresh->stored.length = static_cast<uint32_t>(bson::int32At(at)) - 5;
  owner->refs.fetch_add(1, std::memory_order_relaxed);
  fresh->stored.owner = owner;
  const auto inner = static_cast<uint16_t>(std::max(nesting_ - 1, 1));
  try {
    size_t count = 0;
    readElements(at + 4, at + 4 + fresh->stored.length, owner, count, [&](const char* element, size_t keySize) {
      if (fresh->contents().empty()) fresh->contents().reserve(count + room);
      if constexpr (std::is_same_v<B, DocBlock>)
        readElement(appendField(fresh->doc, element + 1, keySize).second, element, keySize, owner, inner);
      else
        readElement(fresh->arr.emplace_back(), element, keySize, owner, inner);
    });
    if constexpr (std::is_same_v<B, DocBlock>) fresh->stored.fields = static_cast<uint32_t>(fresh->doc.size());
  } catch (...) {
    delete fresh;
    throw;
  }
  Block* expected = read;
  if (std::atomic_ref<Block*>(const_cast<Block*&>(p_.shared.block))
          .compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) {
    BytesBlock::release(owner);  // this value's hold on its bytes, which the block took on
    return *fresh;
  }
  // Another thread decoded it first.
  delete fresh;
  return *static_cast<const B*>(expected);
}

template const Value::DocBlock& Value::decode<Value::DocBlock>(Block*, size_t) const;
template const Value::ArrBlock& Value::decode<Value::ArrBlock>(Block*, size_t) const;

}  // namespace devmongo
