#pragma once
// The MongoDB wire protocol: message headers, OP_MSG (kind-0 body, kind-1 document
// sequences), the legacy OP_QUERY handshake and its OP_REPLY answer.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "bson_codec.h"
#include "value.h"

namespace devmongo {

inline constexpr int32_t kOpReply = 1;
inline constexpr int32_t kOpQuery = 2004;
inline constexpr int32_t kOpCompressed = 2012;
inline constexpr int32_t kOpMsg = 2013;
inline constexpr size_t kHeaderSize = 16;
inline constexpr int32_t kMaxMessageSize = 48000000;

inline constexpr uint32_t kChecksumPresent = 1u << 0;
inline constexpr uint32_t kMoreToCome = 1u << 1;

struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct MessageHeader {
  int32_t length = 0;
  int32_t requestId = 0;
  int32_t responseTo = 0;
  int32_t opCode = 0;
};

// Reads and checks a header; throws ProtocolError for an impossible length.
MessageHeader parseHeader(const uint8_t* data);

struct OpMsg {
  uint32_t flags = 0;
  // The kind-0 body with every kind-1 sequence added as an array field of its identifier.
  Document command;
};
// `data` and `size` cover the message after its header.
OpMsg parseOpMsg(const uint8_t* data, size_t size);

struct OpQuery {
  std::string fullCollectionName;
  Document query;
};
OpQuery parseOpQuery(const uint8_t* data, size_t size);

std::string buildOpMsg(int32_t requestId, int32_t responseTo, const Document& body);
// The same message with the body's large encoded-already documents (cursor batches) left
// where they lie, to be sent from there: it points into `body`, which must outlive it.
// `expectedBytes`: about how many bytes are copied (the smaller documents).
SplicedBytes buildSplicedOpMsg(int32_t requestId, int32_t responseTo, const Document& body, size_t expectedBytes = 0);
std::string buildOpReply(int32_t requestId, int32_t responseTo, const Document& body);

}  // namespace devmongo
