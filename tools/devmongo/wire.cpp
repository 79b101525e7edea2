/*
 * Reads and writes MongoDB wire messages. parseHeader checks the 16-byte header. parseOpMsg then
 * takes the bytes after the header, checks each section and merges the kind-1 sequences into the
 * body as array fields. parseOpQuery reads the legacy handshake query. Every builder starts from a
 * header whose length is a zero placeholder, appends its fields and the encoded body, and writes
 * the real length last.
 */
#include "wire.h"

#include <cstring>

#include "bson_codec.h"

namespace devmongo {

namespace {

// memcpy allows reads at any alignment inside the buffer; the four bytes are taken in host order.
int32_t readInt32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void putInt32(std::string& out, int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// Overwrites the placeholder zero that header() wrote. It must run after the last append, because
// the length counts the whole message, header included.
void patchLength(std::string& message, size_t length) {
  auto len = static_cast<int32_t>(length);
  std::memcpy(message.data(), &len, 4);
}
void patchLength(std::string& message) { patchLength(message, message.size()); }

// Always 16 bytes (kHeaderSize); the leading zero is replaced by patchLength once the message is
// complete.
std::string header(int32_t requestId, int32_t responseTo, int32_t opCode) {
  std::string out;
  putInt32(out, 0);
  putInt32(out, requestId);
  putInt32(out, responseTo);
  putInt32(out, opCode);
  return out;
}

// The header, the flags and the kind of the body's section; the reply's own fields (cursor
// id, namespace, ok) take a few hundred bytes more than `expectedBytes`.
std::string opMsgHead(int32_t requestId, int32_t responseTo, size_t expectedBytes) {
  std::string out = header(requestId, responseTo, kOpMsg);
  // The 5 covers the flags and the kind byte; with expectedBytes zero nothing is reserved.
  if (expectedBytes > 0) out.reserve(out.size() + 5 + expectedBytes + 1024);
  // Flags are zero, and the kind byte 0 announces the body, which the caller must encode right
  // after.
  putInt32(out, 0);
  out.push_back(0);
  return out;
}

}  // namespace

MessageHeader parseHeader(const uint8_t* data) {
  MessageHeader h{readInt32(data), readInt32(data + 4), readInt32(data + 8), readInt32(data + 12)};
  // A length under 16 could not hold its own header.
  if (h.length < static_cast<int32_t>(kHeaderSize) || h.length > kMaxMessageSize)
    throw ProtocolError("invalid message length " + std::to_string(h.length));
  return h;
}

// The sections are checked, then read lazily from one copy of the message: the documents of
// an insert are stored from their bytes without being decoded.
OpMsg parseOpMsg(const uint8_t* data, size_t size) {
  // Four flag bytes plus at least one section kind byte.
  if (size < 5) throw ProtocolError("OP_MSG too short");
  OpMsg msg;
  msg.flags = static_cast<uint32_t>(readInt32(data));
  // Unknown required flag bits (0-15) must make the message fail, as in MongoDB.
  if (msg.flags & 0xFFFCu) throw ProtocolError("OP_MSG with unsupported required flags");
  size_t end = size;
  if (msg.flags & kChecksumPresent) {
    if (size < 9) throw ProtocolError("OP_MSG too short for its checksum");
    // The trailing 4-byte checksum is cut from the sections; its value is not read.
    end -= 4;
  }
  // Documents point into this copy at the same offsets they were validated at in `data`, so the
  // caller's buffer may be freed afterwards.
  const SharedBytes message = SharedBytes::copyOf(std::string_view(reinterpret_cast<const char*>(data), end));
  size_t pos = 4;
  bool haveBody = false;
  std::vector<std::pair<std::string, Array>> sequences;
  while (pos < end) {
    uint8_t kind = data[pos++];
    if (kind == 0) {
      if (haveBody) throw ProtocolError("OP_MSG with two bodies");
      size_t len = documentLength(data + pos, end - pos);
      msg.command = Value::documentIn(message, message.data() + pos, validateDocument(data + pos, len)).doc();
      pos += len;
      haveBody = true;
    } else if (kind == 1) {
      if (end - pos < 4) throw ProtocolError("truncated document sequence");
      int32_t len = readInt32(data + pos);
      // The length counts itself, so 5 is the minimum: four length bytes and the identifier's nul.
      // An empty sequence named "documents" is 4 + 10 = 14 bytes.
      if (len < 5 || static_cast<size_t>(len) > end - pos) throw ProtocolError("bad document sequence length");
      size_t seqEnd = pos + static_cast<size_t>(len);
      size_t p = pos + 4;
      const void* nul = std::memchr(data + p, 0, seqEnd - p);
      if (!nul) throw ProtocolError("unterminated document sequence identifier");
      std::string identifier(reinterpret_cast<const char*>(data + p), static_cast<const uint8_t*>(nul) - (data + p));
      p += identifier.size() + 1;
      Array docs;
      // The documents must fill the sequence exactly, since each length is bounded by seqEnd.
      while (p < seqEnd) {
        size_t docLen = documentLength(data + p, seqEnd - p);
        docs.push_back(Value::documentIn(message, message.data() + p, validateDocument(data + p, docLen)));
        p += docLen;
      }
      sequences.emplace_back(std::move(identifier), std::move(docs));
      pos = seqEnd;
    } else {
      throw ProtocolError("unknown OP_MSG section kind " + std::to_string(kind));
    }
  }
  if (!haveBody) throw ProtocolError("OP_MSG without a body");
  // Sequences are appended after the body's fields, in order. A second sequence with the same
  // identifier also fails, because the first one is already in the command.
  for (auto& [identifier, docs] : sequences) {
    if (findField(msg.command, identifier)) throw ProtocolError("duplicate field " + identifier + " in OP_MSG");
    msg.command.emplace_back(std::move(identifier), Value(std::move(docs)));
  }
  return msg;
}

OpQuery parseOpQuery(const uint8_t* data, size_t size) {
  if (size < 4) throw ProtocolError("OP_QUERY too short");
  size_t pos = 4;  // flags
  const void* nul = std::memchr(data + pos, 0, size - pos);
  if (!nul) throw ProtocolError("unterminated collection name");
  OpQuery q;
  q.fullCollectionName.assign(reinterpret_cast<const char*>(data + pos), static_cast<const uint8_t*>(nul) - (data + pos));
  pos += q.fullCollectionName.size() + 1;
  // numberToSkip and numberToReturn are skipped unread.
  if (size - pos < 8) throw ProtocolError("OP_QUERY too short");
  pos += 8;  // numberToSkip, numberToReturn
  size_t len = documentLength(data + pos, size - pos);
  // The query is decoded eagerly, unlike OP_MSG; any selector document after it is ignored.
  q.query = decodeDocument(data + pos, len);
  // Drivers may wrap the command: {$query: {...}, $readPreference: ...}.
  if (const Value* inner = findField(q.query, "$query"); inner && inner->isDocument()) q.query = inner->doc();
  return q;
}

std::string buildOpMsg(int32_t requestId, int32_t responseTo, const Document& body) {
  std::string out = opMsgHead(requestId, responseTo, 0);
  encodeDocument(out, body);
  patchLength(out);
  return out;
}

SplicedBytes buildSplicedOpMsg(int32_t requestId, int32_t responseTo, const Document& body, size_t expectedBytes) {
  SplicedBytes message{opMsgHead(requestId, responseTo, expectedBytes), {}};
  encodeDocument(message, body);
  // The length comes from message.size() rather than the size of `bytes`, so the documents left in
  // place are counted.
  patchLength(message.bytes, message.size());
  return message;
}

std::string buildOpReply(int32_t requestId, int32_t responseTo, const Document& body) {
  std::string out = header(requestId, responseTo, kOpReply);
  putInt32(out, 0);  // responseFlags
  int64_t cursorId = 0;
  out.append(reinterpret_cast<const char*>(&cursorId), 8);
  putInt32(out, 0);  // startingFrom
  // One document follows, the body, with cursor id and startingFrom both zero.
  putInt32(out, 1);  // numberReturned
  encodeDocument(out, body);
  patchLength(out);
  return out;
}

}  // namespace devmongo
