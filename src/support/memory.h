#pragma once
// Memory of a long-running service that shares a desktop machine with other programs: the
// allocator is told to keep few arenas, and what it still holds free after a burst of work is
// given back once the service is quiet.
#include <chrono>
#include <cstddef>
#include <memory>

namespace support::memory {

// Allocator settings for the whole process; call once, early in main.
void tuneAllocator();

// Hands the free memory the allocator keeps (in every arena) back to the system.
void releaseFreeMemory();

// The resident size of this process, in bytes (0 where it cannot be read).
std::size_t residentBytes();

// Calls releaseFreeMemory() once no work has run for `quiet` after some work ended. Work is
// marked with begin() and end(), from any thread.
class IdleTrimmer {
 public:
  explicit IdleTrimmer(std::chrono::milliseconds quiet = std::chrono::seconds(2));
  ~IdleTrimmer();
  IdleTrimmer(const IdleTrimmer&) = delete;
  IdleTrimmer& operator=(const IdleTrimmer&) = delete;

  void begin();
  void end();
  // How often memory was released (for tests).
  std::size_t releases() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace support::memory
