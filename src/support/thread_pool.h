#pragma once
// Pools of worker threads. The process's shared pool runs the executor's concurrent work (the
// root fields of a query, the elements of lists); a pool of its own can run work that waits on
// another service (the store's calls). A job that has to wait says so with a Blocking guard:
// while it waits, its pool may start a stand-in thread so that the queued jobs go on. So work
// that waits never holds the pool's threads hostage, while work that only computes stays
// within the pool's size.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace support {

class ThreadPool {
 public:
  struct Options {
    // Jobs that run at the same time, not counting the workers that wait in a Blocking guard.
    std::size_t workers = 1;
    // Workers kept while idle; the others are started when jobs come and end when they have
    // been idle for `idleTimeout`.
    std::size_t kept = 0;
    std::chrono::milliseconds idleTimeout{10'000};
    // Threads started at the most beyond `workers` to stand in for workers that wait. A bound
    // for safety only: past it, waiting work holds the pool's own threads (slower, never a
    // failure).
    std::size_t maxStandIns = 0;
  };

  // A pool of `workers` threads (at least one), all kept, without stand-ins.
  explicit ThreadPool(std::size_t workers);
  explicit ThreadPool(Options options);
  // Waits for every job already queued or running.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The process's pool: one worker per hardware thread, at least two, with stand-ins for the
  // workers that wait.
  static ThreadPool& shared();

  std::size_t size() const { return options_.workers; }
  // The threads alive at this moment (started and not yet ended), for tests and monitoring.
  std::size_t threads() const;

  // Runs the task on a worker. A task that waits for the future of another submitted task
  // should do so in a Blocking guard, or use parallelFor or forkEach.
  template <class F>
  auto submit(F&& task) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto packaged = std::make_shared<std::packaged_task<R()>>(std::forward<F>(task));
    std::future<R> future = packaged->get_future();
    post([packaged] { (*packaged)(); });
    return future;
  }
  void post(std::function<void()> job);

  // Calls body(i) for every i in [0, count), each on a task of its own, and returns when all
  // calls have ended. The calling thread takes part: it claims the items that no worker has
  // taken yet, in order, so nested loops always make progress. Each item's exception is
  // returned at its index (null where the item succeeded).
  std::vector<std::exception_ptr> parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

  // Calls body(0) on the calling thread and every other body(i) on a task of its own, then
  // waits until all have ended. The caller takes no other item, and the threads for the other
  // items start at once (as stand-ins, up to their bound), so items that wait (on the store, on
  // the network) wait side by side from the start, however many there are. Exceptions as above.
  std::vector<std::exception_ptr> forkEach(std::size_t count, const std::function<void(std::size_t)>& body);

  // Marks the calling thread as waiting for the life of the guard. On a worker of a pool, the
  // pool may start a stand-in so that its queued jobs go on meanwhile; elsewhere it does
  // nothing. Guards may nest; only the outermost counts.
  class Blocking {
   public:
    Blocking();
    ~Blocking();
    Blocking(const Blocking&) = delete;
    Blocking& operator=(const Blocking&) = delete;

   private:
    ThreadPool* pool_;
  };

 private:
  void enqueue(std::vector<std::function<void()>> jobs);
  void workerLoop(std::list<std::thread>::iterator self);
  // With the lock held: starts workers while jobs wait that no worker will take soon.
  void startWorkersLocked();
  void reapLocked();

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;   // alive
  std::vector<std::thread> exited_;  // ended, still to be joined
  std::size_t idle_ = 0;             // waiting for a job
  std::size_t blocked_ = 0;          // inside a Blocking guard
  std::size_t queuedToWait_ = 0;     // queued by forkEach, whose items may wait
  std::size_t starting_ = 0;         // started, not yet looking for a job
  bool stopping_ = false;
};

}  // namespace support
