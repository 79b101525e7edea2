#pragma once
// What one command may hold, and handing memory back to the system once large work is done.
//
// MongoDB bounds the memory of the stages that take in every document before they answer
// ($group, a blocking $sort) and fails a command past the bound unless it may spill to disk.
// This server holds everything in memory and cannot spill, so past the bound it fails
// whatever the command allows, with MongoDB's code for it.
//
// The C library keeps the memory a large command freed for the next one (see keepHeapGrown),
// spread over the arenas of the threads that used it; without more, a burst of large commands
// would leave the server at the size of its peak for good. So once large work is done and the
// server has had a quiet moment, the free memory goes back to the system.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace devmongo {

struct MemoryLimits {
  // MongoDB's internalDocumentSourceGroupMaxMemoryBytes and
  // internalQueryMaxBlockingSortMemoryUsageBytes, 100 MiB each.
  size_t groupBytes = 100 * 1024 * 1024;
  size_t sortBytes = 100 * 1024 * 1024;
};

// The process's limits: set at start-up, read-only afterwards.
const MemoryLimits& memoryLimits();
// Sets one limit by MongoDB's parameter name from its text ("--setParameter NAME=VALUE");
// an error message for a name this server does not know or a value that is no byte count.
std::optional<std::string> setMemoryParameter(std::string_view name, std::string_view value);

// Fails the command with MongoDB's code when a stage holds more than its limit.
void checkGroupMemory(size_t bytes);
void checkSortMemory(size_t bytes);

// Tells that a command built `bytes` bytes that it lets go of now or soon: once that adds up
// to enough to be worth it and no large work has come for a moment, with no command in
// progress, the free memory is handed back (on a thread of its own, started by
// startHandingBack; without it nothing is handed back).
void noteBuilt(size_t bytes);
// `handBack` gives the allocator's free memory back to the system; by default the C library's
// malloc_trim, which cannot give back what lies at the end of the heaps of other threads than
// the first (the server program links an allocator of its own for that).
void startHandingBack(std::function<void()> handBack = {});

// The process's resident and virtual size in MiB, as MongoDB's serverStatus reports them.
struct ProcessMemory {
  long long residentMib = 0;
  long long virtualMib = 0;
};
ProcessMemory processMemory();

}  // namespace devmongo
