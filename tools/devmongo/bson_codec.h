#pragma once
// Conversion between BSON bytes and the in-memory value model. Decoding validates every
// length and terminator, so malformed input from a client fails cleanly instead of being read.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "value.h"

namespace devmongo {

struct BsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Decodes one complete BSON document occupying exactly `size` bytes, nested at most
// `maxDepth` levels.
inline constexpr int kMaxClientDepth = 180;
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
// The same for a document value, copying what the store's encoding of it still covers.
std::string encodeDocument(const Value& document);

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

}  // namespace devmongo
