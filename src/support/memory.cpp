#include "support/memory.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <thread>

namespace support::memory {

namespace {
// Each thread that allocates may otherwise get an arena of its own (up to eight per core), and
// what a burst left in dozens of arenas stayed resident after it. One arena per worker of the
// shared pool (which has one per hardware thread): fewer made the workers that convert a large
// answer wait on each other's arena locks (a fifth of their time on the company page), more
// only keep more memory.
constexpr unsigned kFewestArenas = 4;

int arenaMax() { return static_cast<int>(std::max(kFewestArenas, std::thread::hardware_concurrency())); }
}  // namespace

void tuneAllocator() { mallopt(M_ARENA_MAX, arenaMax()); }

void releaseFreeMemory() { malloc_trim(0); }

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// What the allocator holds free, in bytes.
std::size_t freeHeldBytes() { return mallinfo2().fordblks; }

// begin() and end() run around every request: they touch atomics only, and wake the trimming
// thread only when it sleeps for want of work. While work goes on it looks again once per
// quiet period, never once per request.
//
// Memory is also freed after the work that used it has ended: what an answered request leaves is
// torn down in the background, and a store call abandoned at its deadline ends later still. So
// for a while after each release the thread looks once per quiet period at what the allocator
// holds free, and releases again when that grew by more than is worth a release.
struct IdleTrimmer::State {
  using Clock = std::chrono::steady_clock;
  // How long after a release late frees are looked for: longer than the store's deadline.
  static constexpr auto kFollowUp = std::chrono::seconds(90);
  static constexpr std::size_t kWorthReleasing = 16 * 1024 * 1024;

  std::chrono::milliseconds quiet;
  std::atomic<std::size_t> active{0};
  std::atomic<std::uint64_t> ended{0};             // work ended so far
  std::atomic<Clock::rep> lastEnd{0};
  std::atomic<bool> sleeping{false};               // waits for work to end, without a deadline
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  std::size_t releases = 0;
  std::thread thread;

  void loop() {
    std::uint64_t released = 0;  // `ended` at the last release
    Clock::time_point followUntil;
    std::size_t freeAfterRelease = 0;
    std::unique_lock lock(mutex);
    while (!stopping) {
      sleeping = true;
      if (ended == released) {
        if (Clock::now() >= followUntil) {
          changed.wait(lock);
        } else if (!changed.wait_for(lock, quiet, [&] { return stopping || ended != released; }) &&
                   active == 0 && freeHeldBytes() > freeAfterRelease + kWorthReleasing) {
          release(lock, followUntil, freeAfterRelease);
        }
        continue;
      }
      sleeping = false;
      const auto due = Clock::time_point(Clock::duration(lastEnd.load())) + quiet;
      if (active > 0 || Clock::now() < due) {
        changed.wait_until(lock, std::max(due, Clock::now() + quiet / 4));
        continue;
      }
      released = ended;
      release(lock, followUntil, freeAfterRelease);
    }
  }

  void release(std::unique_lock<std::mutex>& lock, Clock::time_point& followUntil, std::size_t& freeAfterRelease) {
    lock.unlock();
    releaseFreeMemory();
    const std::size_t freeNow = freeHeldBytes();
    lock.lock();
    ++releases;
    freeAfterRelease = freeNow;
    followUntil = Clock::now() + kFollowUp;
  }

  void wake() {
    std::lock_guard lock(mutex);
    changed.notify_all();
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

void IdleTrimmer::begin() { ++state_->active; }

void IdleTrimmer::end() {
  State& state = *state_;
  --state.active;
  state.lastEnd = State::Clock::now().time_since_epoch().count();
  ++state.ended;
  // Sequentially consistent with the thread's own `sleeping` then `ended`: one of the two sees
  // the other's write, so an end is never missed.
  if (state.sleeping) state.wake();
}

std::size_t IdleTrimmer::releases() const {
  std::lock_guard lock(state_->mutex);
  return state_->releases;
}

}  // namespace support::memory
