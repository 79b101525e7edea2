#pragma once
// Worker threads for tasks that may block for long (a request handler waiting on the store or
// the network). A task never waits behind blocked ones: when every worker is busy a new thread
// starts, up to a generous ceiling, and threads beyond the kept minimum end after a spell
// without work. A bounded pool of such tasks would let a store outage hold every worker, and
// with them the requests that need no store at all.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace support {

struct ElasticPoolOptions {
  std::size_t keptThreads = 4;     // started at once and kept while idle
  std::size_t maxThreads = 1024;   // past it, tasks queue until a worker is free
  std::chrono::milliseconds idleExit{std::chrono::seconds(30)};
};

class ElasticPool {
 public:
  explicit ElasticPool(ElasticPoolOptions options = {});
  // Runs what is queued, then waits for every worker to end.
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  void post(std::function<void()> task);

  // For tests and monitoring.
  std::size_t threads() const;
  std::size_t busy() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace support
