#include "bson_codec.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace devmongo {

namespace {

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
  int64_t int64() {
    int64_t v;
    std::memcpy(&v, take(8), 8);
    return v;
  }
  double dbl() {
    double v;
    std::memcpy(&v, take(8), 8);
    return v;
  }
  std::string cstring() {
    const void* end = std::memchr(data_ + pos_, 0, remaining());
    if (!end) throw BsonError("unterminated BSON key or string");
    size_t len = static_cast<const uint8_t*>(end) - (data_ + pos_);
    std::string s(reinterpret_cast<const char*>(data_ + pos_), len);
    pos_ += len + 1;
    return s;
  }
  // The text of a string, viewed in place.
  std::string_view string() {
    int32_t len = int32();
    if (len < 1 || static_cast<size_t>(len) > remaining()) throw BsonError("bad BSON string length");
    const uint8_t* p = take(static_cast<size_t>(len));
    if (p[len - 1] != 0) throw BsonError("BSON string is not terminated");
    return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(len - 1));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  int maxDepth_;
  size_t pos_ = 0;
};

Document readDocument(Reader& r, int depth);

// A string as BSON stores it: its length with the terminator, the text, the terminator.
std::string bsonString(std::string_view text) {
  std::string bytes;
  auto len = static_cast<int32_t>(text.size() + 1);
  bytes.append(reinterpret_cast<const char*>(&len), 4);
  bytes.append(text);
  bytes.push_back('\0');
  return bytes;
}

Array readArray(Reader& r, int depth) {
  Document d = readDocument(r, depth);
  Array a;
  a.reserve(d.size());
  for (auto& f : d) a.push_back(std::move(f.second));
  return a;
}

Value readValue(Reader& r, uint8_t type, int depth) {
  switch (static_cast<Type>(type)) {
    case Type::Double: return Value(r.dbl());
    case Type::String: return Value(r.string());
    case Type::Document: return Value(readDocument(r, depth + 1));
    case Type::Array: return Value(readArray(r, depth + 1));
    case Type::Binary: {
      int32_t len = r.int32();
      if (len < 0) throw BsonError("bad BSON binary length");
      std::string bytes(reinterpret_cast<const char*>(&len), 4);
      const uint8_t* p = r.take(static_cast<size_t>(len) + 1);
      bytes.append(reinterpret_cast<const char*>(p), static_cast<size_t>(len) + 1);
      return Value(Opaque{Type::Binary, std::move(bytes)});
    }
    case Type::Undefined: return Value(Opaque{Type::Undefined, {}});
    case Type::ObjectId: {
      ObjectId id;
      std::memcpy(id.bytes.data(), r.take(12), 12);
      return Value(id);
    }
    case Type::Bool: {
      uint8_t b = r.byte();
      if (b > 1) throw BsonError("bad BSON boolean");
      return Value(b == 1);
    }
    case Type::Date: return Value(DateTime{r.int64()});
    case Type::Null: return Value::null();
    case Type::Regex: {
      std::string pattern = r.cstring();
      std::string options = r.cstring();
      return Value(Opaque{Type::Regex, pattern + '\0' + options + '\0'});
    }
    case Type::DbPointer: {
      std::string bytes = bsonString(r.string());
      bytes.append(reinterpret_cast<const char*>(r.take(12)), 12);
      return Value(Opaque{Type::DbPointer, std::move(bytes)});
    }
    case Type::Code:
    case Type::Symbol: return Value(Opaque{static_cast<Type>(type), bsonString(r.string())});
    case Type::CodeWithScope: {
      int32_t len = r.int32();
      if (len < 14) throw BsonError("bad BSON code-with-scope length");
      std::string bytes(reinterpret_cast<const char*>(&len), 4);
      const uint8_t* p = r.take(static_cast<size_t>(len) - 4);
      bytes.append(reinterpret_cast<const char*>(p), static_cast<size_t>(len) - 4);
      return Value(Opaque{Type::CodeWithScope, std::move(bytes)});
    }
    case Type::Int32: return Value(r.int32());
    case Type::Timestamp: return Value(Opaque{Type::Timestamp, std::string(reinterpret_cast<const char*>(r.take(8)), 8)});
    case Type::Int64: return Value(r.int64());
    case Type::Decimal128:
      return Value(Opaque{Type::Decimal128, std::string(reinterpret_cast<const char*>(r.take(16)), 16)});
    case Type::MinKey: return Value(Opaque{Type::MinKey, {}});
    case Type::MaxKey: return Value(Opaque{Type::MaxKey, {}});
    default: throw BsonError("unknown BSON type " + std::to_string(type));
  }
}

Document readDocument(Reader& r, int depth) {
  if (depth > r.maxDepth()) throw BsonError("BSON document nested too deeply");
  size_t start = r.position();
  int32_t len = r.int32();
  if (len < 5 || static_cast<size_t>(len) - 4 > r.remaining()) throw BsonError("bad BSON document length");
  size_t end = start + static_cast<size_t>(len);
  Document doc;
  while (true) {
    if (r.position() >= end) throw BsonError("BSON document overruns its length");
    uint8_t type = r.byte();
    if (type == 0) break;
    std::string key = r.cstring();
    doc.emplace_back(std::move(key), readValue(r, type, depth));
  }
  if (r.position() != end) throw BsonError("BSON document length does not match its content");
  return doc;
}

size_t decimalDigits(size_t n) {
  size_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

size_t documentSize(const Document& doc, Value::StoredFields stored = {});
size_t arraySize(const Array& arr);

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
      if (!v.isDocument() && !v.isArray()) return v.opaque().bytes.size();  // encoded already
      size_t size = v.knownEncodedSize();
      if (size == 0) {
        size = v.isDocument() ? documentSize(v.doc(), v.storedFields()) : arraySize(v.arr());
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

// The fields the store's encoding covers are counted by its length.
size_t documentSize(const Document& doc, Value::StoredFields stored) {
  size_t size = 5 + stored.bytes.size();
  for (size_t i = stored.fields; i < doc.size(); ++i) {
    const auto& [key, value] = doc[i];
    if (!value.isMissing()) size += 2 + key.size() + valueSize(value);
  }
  return size;
}

size_t arraySize(const Array& arr) {
  size_t size = 5;
  for (size_t i = 0; i < arr.size(); ++i)
    if (!arr[i].isMissing()) size += 2 + decimalDigits(i) + valueSize(arr[i]);
  return size;
}

// Appends BSON to a string in one pass: room is made as it goes, and each length prefix is
// filled in once its document is written (by offset, as the string may move when it grows).
// Encoded-already documents of a size worth sending from where they lie are listed in
// `parts` (when given) instead of being copied; the length prefixes count them all the same.
class Writer {
 public:
  explicit Writer(std::string& out, std::vector<SplicedBytes::Part>* parts = nullptr) : out_(out), parts_(parts) {
    attach(out.size());
  }
  ~Writer() { out_.resize(static_cast<size_t>(at_ - base_)); }

  // The fields the store's encoding covers are copied as they are.
  void document(const Document& doc, Value::StoredFields stored = {}) {
    Start start = begin();
    if (!stored.bytes.empty()) bytes(stored.bytes.data(), stored.bytes.size());
    for (size_t i = stored.fields; i < doc.size(); ++i) element(doc[i].first, doc[i].second);
    end(start);
  }

 private:
  void attach(size_t used) {
    base_ = out_.data();
    at_ = base_ + used;
    limit_ = base_ + out_.size();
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
    size_t used = static_cast<size_t>(at_ - base_);
    out_.resize(std::max({out_.capacity(), out_.size() * 2, used + n + 4096}));
    attach(used);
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
  void encoded(const std::string& payload) {
    if (parts_ && payload.size() >= SplicedBytes::kSplicedBytes) {
      parts_->push_back({static_cast<size_t>(at_ - base_), payload});
      spliced_ += payload.size();
      return;
    }
    bytes(payload.data(), payload.size());
  }
  void array(const Array& arr) {
    Start start = begin();
    char key[24];
    for (size_t i = 0; i < arr.size(); ++i) {
      Value::prefetchAhead(arr, i);
      auto written = std::to_chars(key, key + sizeof key, i).ptr;
      element(std::string_view(key, static_cast<size_t>(written - key)), arr[i]);
    }
    end(start);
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
        if (v.isDocument())
          document(v.doc(), v.storedFields());
        else
          encoded(v.opaque().bytes);  // encoded already
        break;
      case Type::Array: array(v.arr()); break;
      case Type::ObjectId: bytes(v.oid().bytes.data(), 12); break;
      case Type::Bool: byte(v.boolean() ? 1 : 0); break;
      case Type::Date: number(v.date().millis); break;
      case Type::Null: break;
      case Type::Int32: number(v.int32()); break;
      case Type::Int64: number(v.int64()); break;
      default: bytes(v.opaque().bytes.data(), v.opaque().bytes.size()); break;
    }
  }

  std::string& out_;
  std::vector<SplicedBytes::Part>* parts_;
  size_t spliced_ = 0;  // bytes of the parts listed so far
  char* base_ = nullptr;
  char* at_ = nullptr;
  char* limit_ = nullptr;
};

}  // namespace

size_t encodedSize(const Document& doc) { return documentSize(doc); }

size_t valueBytes(const Value& value) { return valueSize(value); }

size_t documentLength(const uint8_t* data, size_t available) {
  if (available < 5) throw BsonError("truncated BSON document");
  int32_t len;
  std::memcpy(&len, data, 4);
  if (len < 5 || static_cast<size_t>(len) > available) throw BsonError("bad BSON document length");
  return static_cast<size_t>(len);
}

Document decodeDocument(const uint8_t* data, size_t size, int maxDepth) {
  Reader r(data, size, maxDepth);
  Document doc = readDocument(r, 0);
  if (r.remaining() != 0) throw BsonError("trailing bytes after BSON document");
  return doc;
}

void encodeDocument(std::string& out, const Document& doc) { Writer(out).document(doc); }

std::string encodeDocument(const Value& document) {
  std::string out;
  Writer(out).document(document.doc(), document.storedFields());
  return out;
}

std::string encodeDocument(const Document& doc) {
  std::string out;
  encodeDocument(out, doc);
  return out;
}

void encodeDocument(SplicedBytes& out, const Document& doc) { Writer(out.bytes, &out.parts).document(doc); }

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

// --- the store's encodings of its documents --------------------------------------------

namespace {

int32_t int32At(const char* p) {
  int32_t n;
  std::memcpy(&n, p, 4);
  return n;
}

// The length of the BSON element at `p` (type byte, key of `keySize` bytes and value) in an
// encoding this codec wrote.
size_t elementLength(const char* p, size_t keySize) {
  size_t head = 2 + keySize;
  const char* v = p + head;
  auto sized = [&](size_t before, size_t after) { return head + before + static_cast<size_t>(int32At(v)) + after; };
  switch (static_cast<Type>(static_cast<uint8_t>(*p))) {
    case Type::Double:
    case Type::Date:
    case Type::Int64:
    case Type::Timestamp: return head + 8;
    case Type::String:
    case Type::Code:
    case Type::Symbol: return sized(4, 0);
    case Type::Document:
    case Type::Array:
    case Type::CodeWithScope: return sized(0, 0);
    case Type::Binary: return sized(5, 0);
    case Type::DbPointer: return sized(4, 12);
    case Type::ObjectId: return head + 12;
    case Type::Bool: return head + 1;
    case Type::Int32: return head + 4;
    case Type::Decimal128: return head + 16;
    case Type::Regex: {
      size_t pattern = std::strlen(v) + 1;
      return head + pattern + std::strlen(v + pattern) + 1;
    }
    default: return head;  // undefined, null, min and max key
  }
}

}  // namespace

void Value::DocBlock::keepFields(size_t n) noexcept {
  if (n >= stored.fields && (n > 0 || !stored.owner)) return;
  if (n == 0) return stored.forget();
  size_t length = 0;
  for (size_t i = 0; i < n; ++i)
    if (!doc[i].second.isMissing()) length += elementLength(stored.bytes + length, doc[i].first.size());
  stored.length = static_cast<uint32_t>(length);
  stored.fields = static_cast<uint32_t>(n);
}

void Value::keepEncoding() {
  expect(Kind::Document);
  auto& block = *static_cast<DocBlock*>(p_.block);
  if (block.keptWhole()) return;
  std::string encoding = encodeDocument(*this);
  if (encoding.size() > UINT32_MAX) return;
  TextBlock* owner = TextBlock::make(encoding);
  keepFieldsEncoding(block, owner->chars() + 4, owner);
  TextBlock::release(owner);
}

void Value::keepFieldsEncoding(DocBlock& block, const char* fields, TextBlock* owner) {
  const char* at = fields;
  for (const auto& [key, value] : block.doc) {
    if (value.isMissing()) continue;
    const char* valueAt = at + 2 + key.size();
    keepValueEncoding(value, valueAt, owner);
    at = valueAt + valueSize(value);
  }
  block.stored.forget();
  owner->refs.fetch_add(1, std::memory_order_relaxed);
  block.stored.bytes = fields;
  block.stored.length = static_cast<uint32_t>(at - fields);
  block.stored.fields = static_cast<uint32_t>(block.doc.size());
  block.stored.owner = owner;
}

// A document the store takes was made by the command that stores it (decoded from the
// client's message, or built from a stored one by an update); of the documents inside it,
// only those of documents already stored may be seen by other threads, and those were kept
// when they were stored (this keeps every document inside a stored one) and have not changed
// since, so a document that is not kept whole is this thread's own to change.
void Value::keepValueEncoding(const Value& value, const char* at, TextBlock* owner) {
  if (value.isDocument()) {
    auto& block = *static_cast<DocBlock*>(value.p_.block);
    if (!block.keptWhole()) keepFieldsEncoding(block, at + 4, owner);
    return;
  }
  if (!value.isArray()) return;
  const char* element = at + 4;
  for (size_t i = 0; i < value.arr().size(); ++i) {
    const Value& item = value.arr()[i];
    if (item.isMissing()) continue;
    const char* itemAt = element + 2 + decimalDigits(i);
    keepValueEncoding(item, itemAt, owner);
    element = itemAt + valueSize(item);
  }
}

}  // namespace devmongo
