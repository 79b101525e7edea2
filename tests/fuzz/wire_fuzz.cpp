// A message on devmongo's socket: its header, then an OP_MSG or OP_QUERY body, read as the
// server reads them; the command an OP_MSG carries then runs against a fresh in-memory store.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "devmongo/bson_codec.h"
#include "devmongo/commands.h"
#include "devmongo/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < devmongo::kHeaderSize) return 0;
  try {
    const devmongo::MessageHeader header = devmongo::parseHeader(data);
    const std::uint8_t* body = data + devmongo::kHeaderSize;
    const std::size_t bodySize = size - devmongo::kHeaderSize;
    if (header.opCode == devmongo::kOpMsg) {
      const devmongo::OpMsg message = devmongo::parseOpMsg(body, bodySize);
      devmongo::Store store(std::nullopt);
      devmongo::ServerState server{store, {}};
      devmongo::CommandContext context{server, 1};
      // As the server sends a reply: large documents left where they lie.
      const devmongo::Document reply = devmongo::runCommand(message.command, context);
      (void)devmongo::buildSplicedOpMsg(1, header.requestId, reply).joined();
    } else if (header.opCode == devmongo::kOpQuery) {
      const devmongo::OpQuery query = devmongo::parseOpQuery(body, bodySize);
      devmongo::buildOpReply(1, header.requestId, query.query);
    }
  } catch (const devmongo::ProtocolError&) {
    // the server closes the connection
  } catch (const devmongo::BsonError&) {
    // likewise, for a malformed document
  }
  return 0;
}
