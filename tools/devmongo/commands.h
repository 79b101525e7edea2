#pragma once
// Command dispatch: every command the server knows, registered by name in a table.
#include <cstdint>
#include <memory>
#include <string>

#include "cursors.h"
#include "storage.h"
#include "value.h"

namespace devmongo {

struct ServerState {
  Store& store;
  CursorRegistry cursors;
};

struct CommandContext {
  ServerState& server;
  int64_t connectionId;
  // The encoded size of the documents the reply copies (the smaller ones of its cursor
  // batches), so that the reply is encoded into a buffer of about the right size at once.
  size_t replyDocumentBytes = 0;
  // What the command leaves to be freed once its reply is sent.
  std::shared_ptr<void> freeAfterReply{};
};

// Runs one command (its name is the first key; "$db" names the database) and returns the
// reply document; failures come back as {ok: 0, errmsg, code, codeName}.
Document runCommand(const Document& command, CommandContext& ctx);

// Counts bytes sent to clients, which serverStatus gives as network.bytesOut.
void countBytesOut(uint64_t bytes);

}  // namespace devmongo
