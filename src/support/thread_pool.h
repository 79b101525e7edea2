#pragma once
// One pool of worker threads shared by the whole process (executor work: concurrent root
// fields, list elements). `parallelFor` lets the calling thread work through the items too, so
// nested use (lists inside list elements) always makes progress without a thread per element.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace support {

class ThreadPool {
 public:
  // At least one worker.
  explicit ThreadPool(std::size_t workers);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The process's pool: one worker per hardware thread, at least two.
  static ThreadPool& shared();

  std::size_t size() const { return workers_.size(); }

  // Runs the task on a worker. A task that waits for the future of another submitted task can
  // starve the pool; use parallelFor for work that fans out and waits.
  template <class F>
  auto submit(F&& task) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto packaged = std::make_shared<std::packaged_task<R()>>(std::forward<F>(task));
    std::future<R> future = packaged->get_future();
    post([packaged] { (*packaged)(); });
    return future;
  }

  // Calls body(i) for every i in [0, count) and returns when all calls have ended. Workers and
  // the calling thread claim the items in order; each item's exception is returned at its index
  // (null where the item succeeded).
  std::vector<std::exception_ptr> parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

 private:
  void post(std::function<void()> job);
  void workerLoop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace support
