#include "support/elastic_runners.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

namespace support {

namespace {

// The group the calling thread runs for, so that join() on a runner does not wait for itself.
thread_local const void* currentGroup = nullptr;

// Once the watchdog has seen every thread held, it looks again each grace period, and goes back
// to sleep only after this many looks found a free thread: under load it wakes once per grace
// period, never once per request.
constexpr int kCalmLooks = 50;

}  // namespace

struct ElasticRunners::State {
  ElasticRunnersOptions options;
  RunOne runOne;

  std::mutex mutex;
  std::condition_variable watchdogWake;
  std::condition_variable changed;  // threads ended, or the loop is over
  // Written under the lock (but `held` and `released`), read anywhere.
  std::atomic<std::size_t> threads{0};
  std::atomic<std::size_t> held{0};
  std::atomic<std::uint64_t> released{0};  // holds ended so far
  std::atomic<bool> watching{false};       // the watchdog looks each grace period
  bool started = false;
  bool loopOver = false;  // a runner found the loop stopped
  bool joining = false;
  bool watchdogRunning = false;

  bool saturated() const { return held >= threads; }

  // Under the lock. False when no thread could be had (events then wait for a held one).
  static bool startRunner(const std::shared_ptr<State>& self) {
    try {
      std::thread([self] { self->runnerLoop(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    ++self->threads;
    return true;
  }

  void runnerLoop() {
    currentGroup = this;
    while (true) {
      Step step = Step::Ran;
      try {
        step = runOne(options.idleExit);
      } catch (...) {
        // The loop reports its own failures; one that escapes must not end the process.
      }
      if (step == Step::Stopped) break;
      if (step == Step::Idle && leaveIfSurplus()) return;
    }
    std::lock_guard lock(mutex);
    loopOver = true;
    --threads;
    changed.notify_all();
  }

  // An idle thread beyond the kept ones ends, unless it is the only one not held.
  bool leaveIfSurplus() {
    std::lock_guard lock(mutex);
    if (threads <= options.keptThreads || held + 1 >= threads) return false;
    --threads;
    // A Hold may have raised `held` since, reading `threads` from before the decrement, and so
    // not woken the watchdog; both are sequentially consistent, so this read sees that Hold,
    // and the thread stays to serve the loop.
    if (saturated()) {
      ++threads;
      return false;
    }
    changed.notify_all();
    return true;
  }

  void watchdogLoop(const std::shared_ptr<State>& self) {
    const auto grace = std::max(options.stallGrace, std::chrono::milliseconds(1));
    std::unique_lock lock(mutex);
    int calmLooks = kCalmLooks;
    while (!joining) {
      if (saturated()) {
        calmLooks = 0;
      } else if (++calmLooks > kCalmLooks) {
        // Sequentially consistent with Hold: it raises `held`, then reads `watching`.
        watching = false;
        if (!saturated()) {
          watchdogWake.wait(lock);
          calmLooks = 0;
          continue;
        }
        watching = true;
      }
      const std::uint64_t seen = released;
      watchdogWake.wait_for(lock, grace);
      if (joining || loopOver) continue;
      if (saturated() && released == seen && threads < options.maxThreads) startRunner(self);
    }
    watchdogRunning = false;
    changed.notify_all();
  }
};

ElasticRunners::ElasticRunners(ElasticRunnersOptions options, RunOne runOne) : state_(std::make_shared<State>()) {
  state_->options = options;
  state_->options.maxThreads = std::max<std::size_t>(options.maxThreads, 1);
  state_->options.keptThreads = std::clamp<std::size_t>(options.keptThreads, 1, state_->options.maxThreads);
  state_->runOne = std::move(runOne);
}

ElasticRunners::~ElasticRunners() { join(); }

void ElasticRunners::start() {
  std::lock_guard lock(state_->mutex);
  if (state_->started) return;
  state_->started = true;
  for (std::size_t i = 0; i < state_->options.keptThreads; ++i) State::startRunner(state_);
  // Nobody would serve the loop, and the owner waiting for its end would wait for ever.
  if (state_->threads == 0)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread could start");
  try {
    std::thread([state = state_] { state->watchdogLoop(state); }).detach();
    state_->watchdogRunning = true;
  } catch (const std::system_error&) {
    // Without a watchdog the kept threads still serve; only growth is lost.
  }
}

void ElasticRunners::join() {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  state.joining = true;
  state.watchdogWake.notify_all();
  const std::size_t self = currentGroup == &state ? 1 : 0;
  state.changed.wait(lock, [&] { return state.threads == self && !state.watchdogRunning; });
}

void ElasticRunners::waitForLoopEnd() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->loopOver; });
}

std::size_t ElasticRunners::threads() const { return state_->threads; }

std::size_t ElasticRunners::held() const { return state_->held; }

ElasticRunners::Hold::Hold(ElasticRunners& runners) : state_(*runners.state_) {
  if (++state_.held < state_.threads || state_.watching) return;
  std::lock_guard lock(state_.mutex);
  if (state_.watching) return;
  state_.watching = true;
  state_.watchdogWake.notify_all();
}

ElasticRunners::Hold::~Hold() {
  ++state_.released;
  --state_.held;
}

}  // namespace support
