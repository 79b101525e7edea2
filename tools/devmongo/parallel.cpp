/*
 * Counts the commands in progress in one atomic that CommandInProgress raises and lowers, and
 * divides the cores among those commands by that count. runSideBySide starts one thread per task
 * beyond the first. The caller runs task 0 and any task whose thread failed to start, and the
 * first recorded failure by task number is rethrown. Background keeps a pool of detached threads,
 * grown as jobs come in, that drain a first-in, first-out queue.
 */
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace devmongo {

namespace {

// Relaxed ordering suffices, because the count only sizes work and guards no data.
std::atomic<unsigned> commandsInProgress{0};

}  // namespace

CommandInProgress::CommandInProgress() { commandsInProgress.fetch_add(1, std::memory_order_relaxed); }
CommandInProgress::~CommandInProgress() { commandsInProgress.fetch_sub(1, std::memory_order_relaxed); }

unsigned commandsUnderway() { return commandsInProgress.load(std::memory_order_relaxed); }

unsigned usefulThreads(size_t tasks) {
  // hardware_concurrency may report 0, so at least one core is assumed.
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // With 8 cores and 3 commands, the share is 2. With no command counted, the division is by 1.
  size_t share = std::max<size_t>(1, cores / std::max(1u, commandsInProgress.load(std::memory_order_relaxed)));
  // With zero tasks this gives zero threads.
  return static_cast<unsigned>(std::min({tasks, share, static_cast<size_t>(kMaxCommandThreads)}));
}

void runSideBySide(size_t count, const std::function<void(size_t task)>& task) {
  if (count == 0) return;
  // Each task has one slot, so scanning the slots in order finds the lowest-numbered failure.
  std::vector<std::exception_ptr> failures(count);
  auto run = [&](size_t t) {
    try {
      task(t);
    } catch (...) {
      failures[t] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::vector<size_t> leftOver;
  for (size_t t = 1; t < count; ++t) {
    try {
      threads.emplace_back(run, t);
    } catch (const std::system_error&) {
      leftOver.push_back(t);
    }
  }
  // Task 0 runs on the caller only after the other threads have been started, then any tasks left
  // over run in order.
  run(0);
  for (size_t t : leftOver) run(t);
  // Every thread is joined before any rethrow, so no thread still uses `task` or `failures`.
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

namespace {

// The background threads: started as jobs come, up to kMaxCommandThreads, then kept waiting
// for more. Never destroyed, as the threads may still run when the process ends.
class Background {
 public:
  static Background& instance() {
    static auto* background = new Background;
    return *background;
  }

  void add(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    // A new thread is started only when queued jobs outnumber the idle threads.
    if (jobs_.size() > idle_ && threads_ < kMaxCommandThreads) {
      try {
        std::thread([this] { serve(); }).detach();
        ++threads_;
      } catch (const std::system_error&) {
        // When other threads exist, the job stays queued for them.
        if (threads_ == 0) {  // no thread to leave it to: the caller does it now
          auto now = std::move(jobs_.back());
          jobs_.pop_back();
          lock.unlock();
          now();
          return;
        }
      }
    }
    lock.unlock();
    wake_.notify_one();
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      --idle_;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      // The job is destroyed before the lock is taken again, so what it captured is released
      // outside the lock.
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
};

}  // namespace

void runInBackground(std::function<void()> job) { Background::instance().add(std::move(job)); }

}  // namespace devmongo
