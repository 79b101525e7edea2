#include "support/elastic_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace support {

// Shared with the worker threads, which are detached: whichever ends last releases it.
struct ElasticPool::State {
  ElasticPoolOptions options;
  mutable std::mutex mutex;
  std::condition_variable work;
  std::condition_variable allEnded;
  std::deque<std::function<void()>> tasks;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;

  // Under the lock. False when no thread could be had (the task then waits for a running one).
  static bool startWorker(const std::shared_ptr<State>& self) {
    try {
      std::thread([self] { self->workerLoop(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    ++self->threads;
    return true;
  }

  void workerLoop() {
    std::unique_lock lock(mutex);
    while (true) {
      ++idle;
      const bool woken = work.wait_for(lock, options.idleExit, [&] { return stopping || !tasks.empty(); });
      --idle;
      if (tasks.empty() && (stopping || (!woken && threads > options.keptThreads))) break;
      if (tasks.empty()) continue;
      auto task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // A task reports its own failures; one that escapes must not end the process.
      }
      task = nullptr;  // what the task holds goes before the worker waits again
      lock.lock();
    }
    --threads;
    if (threads == 0) allEnded.notify_all();
  }
};

ElasticPool::ElasticPool(ElasticPoolOptions options) : state_(std::make_shared<State>()) {
  state_->options = options;
  if (state_->options.maxThreads == 0) state_->options.maxThreads = 1;
  std::lock_guard lock(state_->mutex);
  for (std::size_t i = 0; i < options.keptThreads && i < state_->options.maxThreads; ++i)
    State::startWorker(state_);
}

ElasticPool::~ElasticPool() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->work.notify_all();
  // Queued tasks still run: every worker empties the queue before it ends.
  if (state_->threads == 0) {
    while (!state_->tasks.empty()) {
      auto task = std::move(state_->tasks.front());
      state_->tasks.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
      }
      lock.lock();
    }
  }
  state_->allEnded.wait(lock, [&] { return state_->threads == 0; });
}

void ElasticPool::post(std::function<void()> task) {
  std::lock_guard lock(state_->mutex);
  state_->tasks.push_back(std::move(task));
  // Every idle worker may already be claimed by an earlier task still in the queue.
  if (state_->idle < state_->tasks.size() && state_->threads < state_->options.maxThreads &&
      State::startWorker(state_))
    return;
  state_->work.notify_one();
}

std::size_t ElasticPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

std::size_t ElasticPool::busy() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads - state_->idle;
}

}  // namespace support
