#include "support/thread_pool.h"

#include <algorithm>
#include <atomic>

namespace support {
namespace {

// What the caller and its helpers share for one parallelFor. Helpers that start after every
// item has been claimed find nothing to do and never touch the body.
struct LoopState {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* body = nullptr;
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors;
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;  // guarded by mutex

  // Claims and runs items until none is left.
  void work() {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        (*body)(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (++done == count) finished.notify_all();
    }
  }
};

}  // namespace

ThreadPool::ThreadPool(std::size_t workers) {
  workers = std::max<std::size_t>(workers, 1);
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

ThreadPool& ThreadPool::shared() {
  static ThreadPool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

void ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void ThreadPool::workerLoop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and the queue is drained
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

std::vector<std::exception_ptr> ThreadPool::parallelFor(std::size_t count,
                                                        const std::function<void(std::size_t)>& body) {
  auto state = std::make_shared<LoopState>();
  state->count = count;
  state->body = &body;
  state->errors.resize(count);
  if (count == 0) return {};
  std::size_t helpers = std::min(count - 1, workers_.size());
  for (std::size_t h = 0; h < helpers; ++h) post([state] { state->work(); });
  state->work();
  std::unique_lock lock(state->mutex);
  state->finished.wait(lock, [&] { return state->done == count; });
  return std::move(state->errors);
}

}  // namespace support
