#pragma once
// The in-memory value model of the development server: every BSON value a client can send,
// with documents, arrays and long text shared between values so that copying one is cheap,
// and documents read from BSON decoded only as far as they are looked at.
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

namespace detail {

// A block shared by the values that hold it, freed with the last of them.
struct Block {
  std::atomic<uint32_t> refs{1};
  // The BSON size of a document or array once measured (0 until then), so that a block
  // that many values share, or that stays unchanged from one command to the next, is
  // measured once; cleared whenever its contents may change.
  std::atomic<uint32_t> encodedSize{0};
};

// Lets go of a block; true when this was its last holder. A count of one is ours alone
// (a copy can only be made by a holder), so it is dropped without a locked write.
inline bool lastHolder(Block& block) noexcept {
  return block.refs.load(std::memory_order_acquire) == 1 || block.refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// Bytes that never change, in the same allocation after the block: a long text, or the BSON
// of a document with how deeply it nests at most. kPadding zero bytes follow them, so that a
// short text or key inside them can be copied whole, a fixed number of bytes at once.
struct BytesBlock : Block {
  static constexpr size_t kPadding = 16;
  uint32_t size = 0;
  uint16_t nesting = 0;
  const char* chars() const { return reinterpret_cast<const char*>(this + 1); }
  static BytesBlock* make(std::string_view bytes, uint16_t nesting = 0);
  // Room for `size` bytes, to be written before anyone reads them; throws CommandError for
  // 4 GiB and more.
  static BytesBlock* allocate(size_t size, uint16_t nesting);
  // Lets go of the bytes, freeing them with their last holder; free does so at once.
  static void release(BytesBlock* bytes) noexcept {
    if (lastHolder(*bytes)) free(bytes);
  }
  static void free(BytesBlock* bytes) noexcept;
};

}  // namespace detail

// Bytes shared by counting that never change: a stored document's BSON, a result's encoding,
// a client's message. A document read from them is decoded where and when it is looked at,
// and what it holds refers to the bytes instead of copying them (see Value(SharedBytes)).
class SharedBytes {
 public:
  SharedBytes() noexcept = default;
  // A copy of `bytes`; `nesting`: how deeply the document they hold nests at most.
  // Throws CommandError for 4 GiB and more.
  static SharedBytes copyOf(std::string_view bytes, uint16_t nesting = 0);
  // `size` bytes that `fill(char*)` writes, before anyone reads them.
  template <typename Fill>
  static SharedBytes filled(size_t size, uint16_t nesting, Fill&& fill) {
    SharedBytes bytes(detail::BytesBlock::allocate(size, nesting));
    fill(const_cast<char*>(bytes.block_->chars()));
    return bytes;
  }
  SharedBytes(const SharedBytes& other) noexcept : block_(other.block_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedBytes(SharedBytes&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  SharedBytes& operator=(SharedBytes other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~SharedBytes() {
    if (block_) detail::BytesBlock::release(block_);
  }

  std::string_view view() const { return block_ ? std::string_view(block_->chars(), block_->size) : std::string_view(); }
  const char* data() const { return block_ ? block_->chars() : nullptr; }
  size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return size() == 0; }
  uint16_t nesting() const { return block_ ? block_->nesting : 0; }
  // Asks for the block's memory ahead of its use.
  void prefetch() const { __builtin_prefetch(block_); }

 private:
  friend class Value;
  explicit SharedBytes(detail::BytesBlock* adopted) noexcept : block_(adopted) {}
  detail::BytesBlock* block_ = nullptr;
};

// One value: scalars, an ObjectId and text of up to kInlineText bytes are held inline;
// longer text, documents, arrays and opaque payloads live in blocks that every copy of the
// value shares (counted), so that copying a value, as pipelines do all the time, copies no
// characters and no fields. A shared block never changes: editDoc/editArr copy it first
// (copy on write) and change it in place only when this value is its sole holder, as a
// pipeline's own documents are.
//
// A document or array read from BSON (a stored document, a client's message) is held as the
// place of its bytes only (the bytes counted as held) until its fields are first asked for;
// then one level is decoded into a block of its own, the documents and arrays inside again
// waiting in their bytes and its long text referring to them. So a read decodes only the
// parts of a document it looks at, reads single fields from the bytes (field()), and writes
// what it passes on unchanged by copying bytes. A value inside a shared block may be decoded
// by several threads at once: the first to swap its block in wins.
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
  // The document whose BSON `document` holds (checked by the codec, see validateDocument),
  // read lazily.
  explicit Value(const SharedBytes& document);
  // The same for the document whose BSON starts at `at` inside `owner`, nesting `nesting`
  // levels deep.
  static Value documentIn(const SharedBytes& owner, const char* at, uint16_t nesting);
  // The value of the checked BSON element whose type byte is at `element` inside `owner`.
  static Value ofElement(const SharedBytes& owner, const char* element);

  Value(const Value& other) noexcept : kind_(other.kind_), textSize_(other.textSize_), nesting_(other.nesting_) {
    if (!isShared()) {
      p_ = other.p_;
      return;
    }
    p_.shared = {other.block(), other.p_.shared.offset, other.p_.shared.size};
    retain(p_.shared.block);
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

  // How deeply documents and arrays nest inside this value at most (0 for scalars). Values
  // never nest deeper than kMaxNesting, so that recursion over them stays bounded whatever a
  // pipeline builds (for example $reduce wrapping an array once per element). A document not
  // decoded yet gives the bound its bytes were read under; where a bound would pass the
  // limit, the exact depth decides.
  static constexpr int kMaxNesting = 200;
  int nesting() const { return nesting_; }
  // The exact depth, looking into what is not decoded yet without decoding it.
  int exactNesting() const;

  Type type() const {
    switch (kind_) {
      case Kind::Missing: return Type::Missing;
      case Kind::Null: return Type::Null;
      case Kind::Bool: return Type::Bool;
      case Kind::Int32: return Type::Int32;
      case Kind::Int64: return Type::Int64;
      case Kind::Double: return Type::Double;
      case Kind::InlineText:
      case Kind::SharedText:
      case Kind::ViewText: return Type::String;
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
  bool isString() const { return kind_ == Kind::InlineText || kind_ == Kind::SharedText || kind_ == Kind::ViewText; }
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
    if (kind_ == Kind::ViewText)
      return {static_cast<const BytesBlock*>(p_.shared.block)->chars() + p_.shared.offset, p_.shared.size};
    expect(Kind::SharedText);
    const auto* text = static_cast<const BytesBlock*>(p_.shared.block);
    return {text->chars(), text->size};
  }
  const Document& doc() const { return expect(Kind::Document), decoded<DocBlock>().doc; }
  const Array& arr() const { return expect(Kind::Array), decoded<ArrBlock>().arr; }
  // The field `name` of this document (the first of that name), nullptr when there is none:
  // where it lies once the document is decoded; before, read from its bytes into `scratch`,
  // without decoding the document. The pointer lasts while this value and `scratch` do.
  const Value* field(std::string_view name, Value& scratch) const;
  ObjectId oid() const {
    expect(Kind::ObjectId);
    ObjectId id;
    std::memcpy(id.bytes.data(), p_.oid, sizeof p_.oid);
    return id;
  }
  DateTime date() const { return expect(Kind::Date), DateTime{p_.i64}; }
  const Opaque& opaque() const { return expect(Kind::Opaque), static_cast<const OpaqueBlock*>(p_.shared.block)->opaque; }

  // Numeric views; callers check isNumber() first.
  double asDouble() const;
  // True with the value when the number is integral and fits 64 bits.
  bool asInt64(int64_t& out) const;

  // Same value and same type, recursively (what decides whether an update changed a document).
  bool identical(const Value& other) const;
  // Whether both values hold the very same document or array (then they are equal).
  bool sharesContainerWith(const Value& other) const {
    return (kind_ == Kind::Document || kind_ == Kind::Array) && kind_ == other.kind_ && block() == other.block() &&
           (!isRead(block()) || p_.shared.offset == other.p_.shared.offset);
  }

  // Asks for this value's memory ahead of its use: the block (or the first bytes) at level 0;
  // a document's fields and the blocks they point to at level 1; their fields at level 2. A
  // pipeline walking documents one after the other asks a few documents ahead, so that their
  // memory, spread over the heap, is on its way while earlier documents are worked on.
  // Decodes nothing.
  void prefetch(int level) const;
  // The same for the documents that follow the i-th of `items`, when they are taken in turn.
  static void prefetchAhead(const Array& items, size_t i) {
    if (i + 4 < items.size()) items[i + 4].prefetch(0);
    if (i + 2 < items.size()) items[i + 2].prefetch(1);
  }

  // The BSON size of this document or array as last measured, 0 when unknown; and the
  // place to remember it (sizes of 4 GiB and more are not kept).
  size_t knownEncodedSize() const;
  void rememberEncodedSize(size_t size) const {
    if (Block* b = block(); !isRead(b) && size <= UINT32_MAX)
      b->encodedSize.store(static_cast<uint32_t>(size), std::memory_order_relaxed);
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
    nesting_ = nestingOf(block.doc);
  }
  // The same for an edit that returns how many leading fields it left as they were (neither
  // changed, removed nor moved; fields it appends do not count), so that their BSON as read
  // is kept.
  template <typename Edit>
  void editDocFields(Edit&& edit, size_t room = 0) {
    expect(Kind::Document);
    DocBlock& block = exclusive<DocBlock>(room);
    block.keepFields(edit(block.doc));
    nesting_ = nestingOf(block.doc);
  }
  template <typename Edit>
  void editArr(Edit&& edit, size_t room = 0) {
    expect(Kind::Array);
    ArrBlock& block = exclusive<ArrBlock>(room);
    block.stored.forget();
    edit(block.arr);
    nesting_ = nestingOf(block.arr);
  }

  // How a writer puts this document (or array) into BSON without decoding what is not:
  // `stored`, the BSON of its leading elements as read (all of them while it is not decoded),
  // then the decoded `fields` from `from` on, or the decoded `elements`.
  struct Encoding {
    std::string_view stored;
    const Document* fields = nullptr;
    const Array* elements = nullptr;
    size_t from = 0;
  };
  Encoding encoding() const;
  // The whole BSON of this document or array as read (length, elements, terminator) while it
  // is as it was read; empty otherwise.
  std::string_view wholeEncoding() const;
  // The bytes that hold exactly this document's BSON, when they do (a document read from them
  // and not changed since); empty otherwise.
  SharedBytes wholeBytes() const;
  // Lets go of what looking at this document decoded, when it is unchanged and no other value
  // shares it: it waits in its bytes again, as when it was read.
  void shed();
  // The memory a document holds of its own when it is a new document made of parts still as
  // read (its documents and arrays not decoded): its fields and text, not the bytes it reads
  // from, which the store or a client's message holds anyway. SIZE_MAX for any other value.
  size_t shallowBytes() const;

 private:
  enum class Kind : uint8_t {
    Missing, Null, Bool, Int32, Int64, Double, InlineText, SharedText, ViewText, Document, Array, ObjectId, Date, Opaque
  };
  using Block = detail::Block;
  using BytesBlock = detail::BytesBlock;

  struct OpaqueBlock : Block {
    Opaque opaque;
  };
  // Where the BSON of a decoded document's leading fields (or of all of an array's elements)
  // lies as read: inside the bytes it was read from, which `owner` keeps alive.
  struct StoredEncoding {
    const char* bytes = nullptr;  // the first element
    uint32_t length = 0;
    uint32_t fields = 0;
    BytesBlock* owner = nullptr;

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
      if (owner) BytesBlock::release(owner);
      bytes = nullptr, length = 0, fields = 0, owner = nullptr;
    }
  };
  struct DocBlock : Block {
    Document doc;
    StoredEncoding stored;  // covers `fields` leading fields of `doc`
    Document& contents() { return doc; }
    void inherit(const DocBlock& from) { stored.share(from.stored); }
    // Whether the stored encoding covers every field.
    bool keptWhole() const { return stored.owner && stored.fields == doc.size(); }
    // Keeps the encoding of the first n fields only (n = 0 lets go of it), after an edit that
    // left them as they were. (Defined with the codec.)
    void keepFields(size_t n) noexcept;
  };
  struct ArrBlock : Block {
    Array arr;
    StoredEncoding stored;  // all of the elements, until they are edited
    Array& contents() { return arr; }
    void inherit(const ArrBlock&) {}
  };

  bool isShared() const {
    return kind_ == Kind::SharedText || kind_ == Kind::ViewText || kind_ == Kind::Document || kind_ == Kind::Array ||
           kind_ == Kind::Opaque;
  }
  void expect(Kind kind) const {
    if (kind_ != kind) [[unlikely]] wrongKind();
  }
  [[noreturn]] static void wrongKind();

  // A document or array not decoded yet holds its owner's bytes with the lowest bit of the
  // pointer set, at p_.shared.offset; once decoded, its block.
  static bool isRead(const Block* block) { return reinterpret_cast<uintptr_t>(block) & 1; }
  static BytesBlock* ownerOf(const Block* read) {
    return reinterpret_cast<BytesBlock*>(reinterpret_cast<uintptr_t>(read) & ~uintptr_t{1});
  }
  static Block* readFrom(BytesBlock* owner) { return reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(owner) | 1); }
  // The block, read as it may be swapped by another thread decoding this value.
  Block* block() const {
    return std::atomic_ref<Block*>(const_cast<Block*&>(p_.shared.block)).load(std::memory_order_acquire);
  }
  // Where the BSON of a value not decoded yet starts.
  const char* bytesAt(const Block* read) const { return ownerOf(read)->chars() + p_.shared.offset; }
  static void retain(Block* block) noexcept {
    (isRead(block) ? ownerOf(block) : block)->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (!isShared()) return;
    Block* b = p_.shared.block;
    if (isRead(b)) return BytesBlock::release(ownerOf(b));
    if (detail::lastHolder(*b)) destroy();
  }
  void destroy() noexcept;

  template <typename B>
  const B& decoded(size_t room = 0) const {
    Block* b = block();
    if (isRead(b)) [[unlikely]] return decode<B>(b, room);
    return *static_cast<const B*>(b);
  }
  // Decodes the fields (or elements) of a value not decoded yet into a block, with room for
  // `room` more, which it swaps in unless another thread did first. (Defined with the codec.)
  template <typename B>
  const B& decode(Block* read, size_t room) const;
  // Makes `out` (holding nothing) the value of an element at `at` (its type byte) read from
  // `owner`, on a hold the caller took for it when it needs one; `nesting`: the bound for a
  // document or array. (Defined with the codec.)
  static void readElement(Value& out, const char* at, size_t keySize, BytesBlock* owner, uint16_t nesting);

  // The block of this value, its own and decoded: shared blocks are copied first. A count of
  // one read with acquire also orders whatever a former holder on another thread did before
  // letting go.
  template <typename B>
  B& exclusive(size_t room) {
    auto* block = const_cast<B*>(&decoded<B>(room));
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
    p_.shared.block = copy;
    return *copy;
  }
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
    // A shared block; text viewed inside `block` (a BytesBlock) at `offset`, of `size` bytes;
    // or a document or array not decoded yet, at `offset` inside its owner (see isRead).
    struct {
      Block* block;
      uint32_t offset;
      uint32_t size;
    } shared;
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
