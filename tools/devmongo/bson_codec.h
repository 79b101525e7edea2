#pragma once
// Conversion between BSON bytes and the in-memory value model. Bytes from outside are checked
// whole first (every length and terminator, and how deeply they nest), so that malformed input
// from a client fails cleanly instead of being read; checked bytes are then read lazily (see
// Value), and walked in place where only an element or two is needed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "value.h"

namespace devmongo {

struct BsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Checks one complete BSON document occupying exactly `size` bytes, nested at most
// `maxDepth` levels below the top; returns how deeply it nests (1 without documents or
// arrays inside).
inline constexpr int kMaxClientDepth = 180;
uint16_t validateDocument(const uint8_t* data, size_t size, int maxDepth = kMaxClientDepth);
// The same document checked, copied and read lazily.
Document decodeDocument(const uint8_t* data, size_t size, int maxDepth = kMaxClientDepth);
// Reads the length prefix of a document at `data` (at most `available` bytes); throws when
// the length is not plausible.
size_t documentLength(const uint8_t* data, size_t available);

void encodeDocument(std::string& out, const Document& doc);
// The number of bytes encodeDocument would write.
size_t encodedSize(const Document& doc);
// The bytes of a value's BSON after its type byte and key (all of a document's or an array's
// encoding): what the memory limits of stages count it as. A document is measured once.
size_t valueBytes(const Value& value);
std::string encodeDocument(const Document& doc);
// The same for a document value, copying what is still as it was read.
std::string encodeDocument(const Value& document);
// The document's BSON in bytes of their own, exactly as large: the bytes it was read from
// when it is one of them, unchanged.
SharedBytes encodeToBytes(const Value& document);

// Holds documents of an answer in the least memory: as BSON, one after the other in blocks of
// bytes they share, each then read where it lies (Value::documentIn); a document still as read
// where it lies; and one made mostly of parts of stored documents, which refers to them, as it
// is, to be written when it is sent. So an answer holds at most about the bytes it sends. The
// bytes of a block past the documents handed out are written later, by the packer alone;
// nobody reads them before.
class DocumentPacker {
 public:
  Value pack(Value document);

 private:
  static constexpr size_t kBlockBytes = 256 * 1024;
  SharedBytes block_;
  char* free_ = nullptr;
  size_t room_ = 0;
};

// How deeply the document or array whose elements (checked BSON, without the length and the
// terminator) are `elements` nests.
int nestingOfElements(std::string_view elements);

// One element of checked BSON: its type, its key and its value's bytes.
struct Element {
  Type type = Type::Missing;
  std::string_view key;
  std::string_view value;
  const char* at = nullptr;  // the type byte
};
// The elements of the checked document whose BSON starts at `document`, in order, until
// `visit(element)` returns false.
template <typename Visit>
void forEachElement(const char* document, Visit&& visit);
// The element named `key` of the checked document at `document`; its type is Missing when
// there is none.
Element findElement(const char* document, std::string_view key);

// Bytes whose encoded-already documents of kSplicedBytes and more are left out and listed
// instead, to be sent from where they lie: the whole encoding is `bytes` with each part
// inserted at its offset, in order. The parts point into the encoded document's values.
struct SplicedBytes {
  static constexpr size_t kSplicedBytes = 16 * 1024;
  struct Part {
    size_t at;
    std::string_view bytes;
  };
  std::string bytes;
  std::vector<Part> parts;

  size_t size() const;
  // The whole encoding in one string.
  std::string joined() const;
};
// Appends the document to `out.bytes`, its large encoded-already documents as parts.
void encodeDocument(SplicedBytes& out, const Document& doc);

// --- walking checked BSON ----------------------------------------------------------------

namespace bson {

inline int32_t int32At(const char* p) {
  int32_t n;
  std::memcpy(&n, p, 4);
  return n;
}

inline int64_t int64At(const char* p) {
  int64_t n;
  std::memcpy(&n, p, 8);
  return n;
}

// The length of a key, most of them a few letters: counted here rather than by a library call
// (two bytes a step, a loop the compiler does not turn into one).
inline size_t keyLength(const char* key) {
  for (size_t n = 0;; n += 2) {
    if (key[n] == 0) return n;
    if (key[n + 1] == 0) return n + 1;
  }
}

// The length of the value at `v` of an element of type `type` in checked BSON.
size_t valueLength(Type type, const char* v);

}  // namespace bson

template <typename Visit>
void forEachElement(const char* document, Visit&& visit) {
  const char* at = document + 4;
  while (*at != 0) {
    Element element;
    element.at = at;
    element.type = static_cast<Type>(static_cast<uint8_t>(*at));
    size_t keySize = bson::keyLength(at + 1);
    element.key = std::string_view(at + 1, keySize);
    const char* value = at + 2 + keySize;
    element.value = std::string_view(value, bson::valueLength(element.type, value));
    if (!visit(element)) return;
    at = value + element.value.size();
  }
}

}  // namespace devmongo
