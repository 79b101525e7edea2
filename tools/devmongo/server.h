#pragma once
// The listening socket and one thread per client connection.
#include <cstdint>
#include <optional>
#include <string>

namespace devmongo {

struct ServerOptions {
  std::string bindIp = "127.0.0.1";
  int port = 27017;
  std::optional<std::string> portFile;
  std::optional<std::string> dbPath;  // none: in memory
  uint64_t compactionBytes = 32ull * 1024 * 1024;
};

// Runs until the process is stopped; returns a non-zero status when it cannot start.
int runServer(const ServerOptions& options);

}  // namespace devmongo
