#pragma once
// The in-memory value model of the development server: every BSON value a client can send,
// with documents, arrays and long text shared between values so that copying one is cheap.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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

// One value: scalars, an ObjectId and text of up to kInlineText bytes are held inline;
// longer text, documents, arrays and opaque payloads live in blocks that every copy of the
// value shares (counted), so that copying a value, as pipelines do all the time, copies no
// characters and no fields. A shared block never changes: editDoc/editArr copy it first
// (copy on write) and change it in place only when this value is its sole holder, as a
// pipeline's own documents are.
class Value {
 public:
  static constexpr size_t kInlineText = 16;

  Value() noexcept : kind_(Kind::Missing) {}
  static Value null() { return Value(NullTag{}); }
  Value(NullTag) noexcept : kind_(Kind::Null) {}
  Value(bool b) noexcept : kind_(Kind::Bool) { p_.b = b; }
  Value(int32_t i) noexcept : kind_(Kind::Int32) { p_.i32 = i; }
  Value(int64_t l) noexcept : kind_(Kind::Int64) { p_.i64 = l; }
  Value(double d) noexcept : kind_(Kind::Double) { p_.d = d; }
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(const char* s) : Value(std::string_view(s)) {}
  explicit Value(std::string_view s);
  // Throw CommandError when the nesting would exceed kMaxNesting.
  Value(Document d);
  Value(Array a);
  Value(ObjectId o) noexcept : kind_(Kind::ObjectId) { std::memcpy(p_.oid, o.bytes.data(), sizeof p_.oid); }
  Value(DateTime t) noexcept : kind_(Kind::Date) { p_.i64 = t.millis; }
  Value(Opaque o);

  Value(const Value& other) noexcept : kind_(other.kind_), textSize_(other.textSize_), nesting_(other.nesting_), p_(other.p_) {
    if (isShared()) p_.block->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Value(Value&& other) noexcept : kind_(other.kind_), textSize_(other.textSize_), nesting_(other.nesting_), p_(other.p_) {
    other.kind_ = Kind::Missing;
  }
  Value& operator=(const Value& other) noexcept {
    if (this != &other) *this = Value(other);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      release();
      kind_ = other.kind_;
      textSize_ = other.textSize_;
      nesting_ = other.nesting_;
      p_ = other.p_;
      other.kind_ = Kind::Missing;
    }
    return *this;
  }
  ~Value() { release(); }

  // How deeply documents and arrays nest inside this value (0 for scalars). Values never
  // nest deeper than kMaxNesting, so that recursion over them stays bounded whatever a
  // pipeline builds (for example $reduce wrapping an array once per element).
  static constexpr int kMaxNesting = 200;
  int nesting() const { return nesting_; }

  Type type() const {
    switch (kind_) {
      case Kind::Missing: return Type::Missing;
      case Kind::Null: return Type::Null;
      case Kind::Bool: return Type::Bool;
      case Kind::Int32: return Type::Int32;
      case Kind::Int64: return Type::Int64;
      case Kind::Double: return Type::Double;
      case Kind::InlineText:
      case Kind::SharedText: return Type::String;
      case Kind::Document: return Type::Document;
      case Kind::Array: return Type::Array;
      case Kind::ObjectId: return Type::ObjectId;
      case Kind::Date: return Type::Date;
      case Kind::Opaque: break;
    }
    return opaque().type;
  }
  bool isMissing() const { return kind_ == Kind::Missing; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isNullish() const { return isMissing() || isNull() || type() == Type::Undefined; }
  bool isNumber() const { return kind_ == Kind::Int32 || kind_ == Kind::Int64 || kind_ == Kind::Double; }
  bool isString() const { return kind_ == Kind::InlineText || kind_ == Kind::SharedText; }
  bool isDocument() const { return kind_ == Kind::Document; }
  bool isArray() const { return kind_ == Kind::Array; }
  bool isBool() const { return kind_ == Kind::Bool; }

  // Accessors; asking a value for what it does not hold throws std::logic_error.
  bool boolean() const { return expect(Kind::Bool), p_.b; }
  int32_t int32() const { return expect(Kind::Int32), p_.i32; }
  int64_t int64() const { return expect(Kind::Int64), p_.i64; }
  double dbl() const { return expect(Kind::Double), p_.d; }
  std::string_view str() const {
    if (kind_ == Kind::InlineText) return {p_.text, textSize_};
    expect(Kind::SharedText);
    const auto* text = static_cast<const TextBlock*>(p_.block);
    return {text->chars(), text->size};
  }
  const Document& doc() const { return expect(Kind::Document), static_cast<const DocBlock*>(p_.block)->doc; }
  const Array& arr() const { return expect(Kind::Array), static_cast<const ArrBlock*>(p_.block)->arr; }
  ObjectId oid() const {
    expect(Kind::ObjectId);
    ObjectId id;
    std::memcpy(id.bytes.data(), p_.oid, sizeof p_.oid);
    return id;
  }
  DateTime date() const { return expect(Kind::Date), DateTime{p_.i64}; }
  const Opaque& opaque() const { return expect(Kind::Opaque), static_cast<const OpaqueBlock*>(p_.block)->opaque; }

  // Numeric views; callers check isNumber() first.
  double asDouble() const;
  // True with the value when the number is integral and fits 64 bits.
  bool asInt64(int64_t& out) const;

  // Same value and same type, recursively (what decides whether an update changed a document).
  bool identical(const Value& other) const;
  // Whether both values hold the very same document or array (then they are equal).
  bool sharesContainerWith(const Value& other) const {
    return (kind_ == Kind::Document || kind_ == Kind::Array) && kind_ == other.kind_ && p_.block == other.p_.block;
  }

  // Asks for this value's memory ahead of its use: the block at level 0; a document's fields
  // and the blocks they point to at level 1; their fields at level 2. A pipeline walking
  // stored documents one after the other asks a few documents ahead, so that their memory,
  // spread over the heap, is on its way while earlier documents are worked on.
  void prefetch(int level) const;
  // The same for the documents that follow the i-th of `items`, when they are taken in turn.
  static void prefetchAhead(const Array& items, size_t i) {
    if (i + 4 < items.size()) items[i + 4].prefetch(0);
    if (i + 2 < items.size()) items[i + 2].prefetch(1);
  }

  // The BSON size of this document or array as last measured, 0 when unknown; and the
  // place to remember it (sizes of 4 GiB and more are not kept).
  size_t knownEncodedSize() const { return p_.block->encodedSize.load(std::memory_order_relaxed); }
  void rememberEncodedSize(size_t size) const {
    if (size <= UINT32_MAX) p_.block->encodedSize.store(static_cast<uint32_t>(size), std::memory_order_relaxed);
  }

  // Changes the document (or array) of this value through `edit(Document&)`: in place when no
  // other value shares it, otherwise on a copy of its own fields (the sub-documents stay
  // shared until they are edited in turn), so that other holders never see the change.
  // `edit` must not keep the reference. `room` is how many fields (or elements) the edit may
  // add, reserved up front. Throws CommandError when the result nests too deep.
  template <typename Edit>
  void editDoc(Edit&& edit, size_t room = 0) {
    expect(Kind::Document);
    DocBlock& block = exclusive<DocBlock>(room);
    block.keepFields(0);
    edit(block.doc);
    nesting_ = nestingOf(doc());
  }
  // The same for an edit that returns how many leading fields it left as they were (neither
  // changed, removed nor moved; fields it appends do not count), so that their stored
  // encoding is kept.
  template <typename Edit>
  void editDocFields(Edit&& edit, size_t room = 0) {
    expect(Kind::Document);
    DocBlock& block = exclusive<DocBlock>(room);
    block.keepFields(edit(block.doc));
    nesting_ = nestingOf(doc());
  }

  // The BSON of a document's leading fields as the store encoded them: the bytes of the
  // first `fields` fields (without the length in front). Empty unless the document comes
  // from the store and those fields have not changed since.
  struct StoredFields {
    std::string_view bytes;
    size_t fields = 0;
  };
  StoredFields storedFields() const {
    if (kind_ != Kind::Document) return {};
    const StoredEncoding& stored = static_cast<const DocBlock*>(p_.block)->stored;
    return {{stored.bytes, stored.length}, stored.fields};
  }
  // Keeps this document's BSON (as encodeDocument writes it) for the document and for every
  // document inside it, but for those kept whole already (which other threads may be
  // reading). Done by the store with each document it takes; a document kept whole is left
  // as it is. (Defined with the codec.)
  void keepEncoding();
  template <typename Edit>
  void editArr(Edit&& edit, size_t room = 0) {
    expect(Kind::Array);
    edit(exclusive<ArrBlock>(room).arr);
    nesting_ = nestingOf(arr());
  }

 private:
  enum class Kind : uint8_t {
    Missing, Null, Bool, Int32, Int64, Double, InlineText, SharedText, Document, Array, ObjectId, Date, Opaque
  };

  // A block shared by the values that hold it, freed with the last of them.
  struct Block {
    std::atomic<uint32_t> refs{1};
    // The BSON size of a document or array once measured (0 until then), so that a block
    // that many values share, or that stays unchanged from one command to the next, is
    // measured once; cleared whenever its contents may change.
    std::atomic<uint32_t> encodedSize{0};
  };
  struct OpaqueBlock : Block {
    Opaque opaque;
  };
  // The text follows the block in the same allocation.
  struct TextBlock : Block {
    size_t size = 0;
    const char* chars() const { return reinterpret_cast<const char*>(this + 1); }
    static TextBlock* make(std::string_view text);
    // Lets go of the text, freeing it with its last holder; free does so at once.
    static void release(TextBlock* text) noexcept;
    static void free(TextBlock* text) noexcept;
  };
  // Where the stored BSON of a document's leading fields lies: inside the encoding of the
  // stored document it came with, which `owner` keeps alive.
  struct StoredEncoding {
    const char* bytes = nullptr;
    uint32_t length = 0;
    uint32_t fields = 0;
    TextBlock* owner = nullptr;

    StoredEncoding() = default;
    StoredEncoding(const StoredEncoding&) = delete;
    StoredEncoding& operator=(const StoredEncoding&) = delete;
    ~StoredEncoding() { forget(); }
    // Takes on what `other` keeps (this one keeping nothing yet).
    void share(const StoredEncoding& other) noexcept {
      bytes = other.bytes, length = other.length, fields = other.fields, owner = other.owner;
      if (owner) owner->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void forget() noexcept {
      if (owner) TextBlock::release(owner);
      bytes = nullptr, length = 0, fields = 0, owner = nullptr;
    }
  };
  struct DocBlock : Block {
    Document doc;
    // Covers `fields` fields of `doc` (missing ones have no bytes).
    StoredEncoding stored;
    Document& contents() { return doc; }
    void inherit(const DocBlock& from) { stored.share(from.stored); }
    bool keptWhole() const { return stored.owner && stored.fields == doc.size(); }
    // Keeps the encoding of the first n fields only (n = 0 lets go of it), after an edit that
    // left them as they were. (Defined with the codec.)
    void keepFields(size_t n) noexcept;
  };
  struct ArrBlock : Block {
    Array arr;
    Array& contents() { return arr; }
    void inherit(const ArrBlock&) {}
  };

  bool isShared() const {
    return kind_ == Kind::SharedText || kind_ == Kind::Document || kind_ == Kind::Array || kind_ == Kind::Opaque;
  }
  void expect(Kind kind) const {
    if (kind_ != kind) [[unlikely]] wrongKind();
  }
  [[noreturn]] static void wrongKind();
  void release() noexcept {
    if (isShared() && lastHolder(*p_.block)) destroy();
  }
  // Lets go of a block; true when this was its last holder. A count of one is ours alone
  // (a copy can only be made by a holder), so it is dropped without a locked write.
  static bool lastHolder(Block& block) noexcept {
    return block.refs.load(std::memory_order_acquire) == 1 || block.refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }
  void destroy() noexcept;

  // The block of this value, its own: shared blocks are copied first. A count of one read
  // with acquire also orders whatever a former holder on another thread did before letting go.
  template <typename B>
  B& exclusive(size_t room) {
    auto* block = static_cast<B*>(p_.block);
    if (block->refs.load(std::memory_order_acquire) == 1) {
      block->encodedSize.store(0, std::memory_order_relaxed);
      block->contents().reserve(block->contents().size() + room);
      return *block;
    }
    auto* copy = new B;
    copy->inherit(*block);
    copy->contents().reserve(block->contents().size() + room);
    copy->contents().insert(copy->contents().end(), block->contents().begin(), block->contents().end());
    release();
    p_.block = copy;
    return *copy;
  }
  static void keepFieldsEncoding(DocBlock& block, const char* fields, TextBlock* owner);
  static void keepValueEncoding(const Value& value, const char* at, TextBlock* owner);
  static uint16_t nestingOf(const Document& d);
  static uint16_t nestingOf(const Array& a);

  Kind kind_;
  uint8_t textSize_ = 0;  // of inline text
  uint16_t nesting_ = 0;
  union Payload {
    bool b;
    int32_t i32;
    int64_t i64;
    double d;
    char text[kInlineText];
    uint8_t oid[12];
    Block* block;
  } p_{};
};

// Field lookup in a document, first match; nullptr when absent.
const Value* findField(const Document& doc, std::string_view name);
Value* findMutableField(Document& doc, std::string_view name);
// Sets a field in place when present, appends it otherwise; a missing value removes the field.
// Returns the index of the field it set or removed, or the former size when it appended (or
// had nothing to remove).
size_t setField(Document& doc, std::string_view name, Value value);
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
