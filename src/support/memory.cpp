#include "support/memory.h"

#include <malloc.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace support::memory {

namespace {
// Each thread that allocates may otherwise get an arena of its own (up to eight per core), and
// what a burst left in dozens of arenas stayed resident after it. Request workers mostly wait
// on the store: a few arenas serve them as fast (measured on the alias-heavy documents).
constexpr int kArenaMax = 4;
}  // namespace

void tuneAllocator() { mallopt(M_ARENA_MAX, kArenaMax); }

void releaseFreeMemory() { malloc_trim(0); }

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

struct IdleTrimmer::State {
  std::chrono::milliseconds quiet;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t active = 0;
  bool workEnded = false;  // since the last release
  bool stopping = false;
  std::size_t releases = 0;
  std::chrono::steady_clock::time_point lastEnd;
  std::thread thread;

  void loop() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (!workEnded || active > 0) {
        changed.wait(lock);
        continue;
      }
      const auto due = lastEnd + quiet;
      if (std::chrono::steady_clock::now() < due) {
        changed.wait_until(lock, due);
        continue;
      }
      workEnded = false;
      lock.unlock();
      releaseFreeMemory();
      lock.lock();
      ++releases;
    }
  }
};

IdleTrimmer::IdleTrimmer(std::chrono::milliseconds quiet) : state_(std::make_unique<State>()) {
  state_->quiet = quiet;
  state_->thread = std::thread([state = state_.get()] { state->loop(); });
}

IdleTrimmer::~IdleTrimmer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->thread.join();
}

void IdleTrimmer::begin() {
  std::lock_guard lock(state_->mutex);
  ++state_->active;
}

void IdleTrimmer::end() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->active > 0) --state_->active;
    state_->workEnded = true;
    state_->lastEnd = std::chrono::steady_clock::now();
  }
  state_->changed.notify_all();
}

std::size_t IdleTrimmer::releases() const {
  std::lock_guard lock(state_->mutex);
  return state_->releases;
}

}  // namespace support::memory
