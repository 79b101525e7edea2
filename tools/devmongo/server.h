#pragma once
// The listening socket and one thread per client connection.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace devmongo {

struct ServerOptions {
  std::string bindIp = "127.0.0.1";
  int port = 27017;
  std::optional<std::string> portFile;
  std::optional<std::string> dbPath;  // none: in memory
  uint64_t compactionBytes = 32ull * 1024 * 1024;
  // Gives the free memory of the allocator back to the system (see startHandingBack).
  std::function<void()> handBackMemory;
};

// Runs until the process is stopped; returns a non-zero status when it cannot start.
int runServer(const ServerOptions& options);

// Keeps the memory an answer grew the heap by for the next one: the C library otherwise
// hands a large reply's buffers back to the system and the next large answer pays for
// faulting them in again, which was a large share of the all-rows company pipeline's time.
// Once large work is done and the server is quiet, it goes back all the same (memory.h).
void keepHeapGrown();

}  // namespace devmongo
