#pragma once
// Conversion between BSON bytes and the in-memory value model. Decoding validates every
// length and terminator, so malformed input from a client fails cleanly instead of being read.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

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
std::string encodeDocument(const Document& doc);

}  // namespace devmongo
