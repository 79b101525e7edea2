#include "bson_codec.h"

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
  std::string string() {
    int32_t len = int32();
    if (len < 1 || static_cast<size_t>(len) > remaining()) throw BsonError("bad BSON string length");
    const uint8_t* p = take(static_cast<size_t>(len));
    if (p[len - 1] != 0) throw BsonError("BSON string is not terminated");
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len - 1));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  int maxDepth_;
  size_t pos_ = 0;
};

Document readDocument(Reader& r, int depth);

// A string as BSON stores it: its length with the terminator, the text, the terminator.
std::string bsonString(const std::string& text) {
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

void putInt32(std::string& out, int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void putInt64(std::string& out, int64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }

void encodeArray(std::string& out, const Array& arr);

void encodeElement(std::string& out, std::string_view key, const Value& v) {
  Type type = v.type();
  if (type == Type::Missing) return;
  out.push_back(static_cast<char>(type));
  out.append(key);
  out.push_back('\0');
  switch (type) {
    case Type::Double: {
      double d = v.dbl();
      out.append(reinterpret_cast<const char*>(&d), 8);
      break;
    }
    case Type::String:
      putInt32(out, static_cast<int32_t>(v.str().size() + 1));
      out.append(v.str());
      out.push_back('\0');
      break;
    case Type::Document: encodeDocument(out, v.doc()); break;
    case Type::Array: encodeArray(out, v.arr()); break;
    case Type::ObjectId: out.append(reinterpret_cast<const char*>(v.oid().bytes.data()), 12); break;
    case Type::Bool: out.push_back(v.boolean() ? 1 : 0); break;
    case Type::Date: putInt64(out, v.date().millis); break;
    case Type::Null: break;
    case Type::Int32: putInt32(out, v.int32()); break;
    case Type::Int64: putInt64(out, v.int64()); break;
    default: out.append(v.opaque().bytes); break;
  }
}

void encodeArray(std::string& out, const Array& arr) {
  size_t start = out.size();
  putInt32(out, 0);
  for (size_t i = 0; i < arr.size(); ++i) encodeElement(out, std::to_string(i), arr[i]);
  out.push_back('\0');
  int32_t len = static_cast<int32_t>(out.size() - start);
  std::memcpy(out.data() + start, &len, 4);
}

size_t elementsSize(const Document* doc, const Array* arr);

size_t valueSize(const Value& v) {
  switch (v.type()) {
    case Type::Double:
    case Type::Date:
    case Type::Int64: return 8;
    case Type::String: return 5 + v.str().size();
    case Type::Document: return elementsSize(&v.doc(), nullptr);
    case Type::Array: return elementsSize(nullptr, &v.arr());
    case Type::ObjectId: return 12;
    case Type::Bool: return 1;
    case Type::Null: return 0;
    case Type::Int32: return 4;
    default: return v.opaque().bytes.size();
  }
}

size_t elementsSize(const Document* doc, const Array* arr) {
  size_t size = 5;
  if (doc)
    for (const auto& [key, value] : *doc) size += 2 + key.size() + valueSize(value);
  if (arr)
    for (size_t i = 0; i < arr->size(); ++i) size += 2 + std::to_string(i).size() + valueSize((*arr)[i]);
  return size;
}

}  // namespace

size_t encodedSize(const Document& doc) { return elementsSize(&doc, nullptr); }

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

void encodeDocument(std::string& out, const Document& doc) {
  size_t start = out.size();
  putInt32(out, 0);
  for (const auto& [key, value] : doc) encodeElement(out, key, value);
  out.push_back('\0');
  int32_t len = static_cast<int32_t>(out.size() - start);
  std::memcpy(out.data() + start, &len, 4);
}

std::string encodeDocument(const Document& doc) {
  std::string out;
  encodeDocument(out, doc);
  return out;
}

}  // namespace devmongo
