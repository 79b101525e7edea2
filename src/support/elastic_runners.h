#pragma once
// The threads that run one event loop whose handlers may block for long (a request handler
// waiting on the store or the network). Handlers run on the thread that got the event, so a
// request costs no hand-over between threads; a few threads are kept, and while every one of
// them is held by a handler that waits, nobody serves the loop. So when all are held and none
// came back for a short grace period, one more thread starts, again after each further grace
// period, up to a generous ceiling; threads beyond the kept number end after a spell without
// work. A bounded set would let a store outage hold every thread, and with them the requests
// that need no store at all; growing at once, whenever all are held for a moment, would start a
// thread per request in flight under load, each woken for one request.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace support {

struct ElasticRunnersOptions {
  std::size_t keptThreads = 4;    // started by start() and kept while idle
  std::size_t maxThreads = 1024;  // past it, events wait for a held thread to come back
  std::chrono::milliseconds stallGrace{2};
  std::chrono::milliseconds idleExit{std::chrono::seconds(30)};
};

class ElasticRunners {
  struct State;

 public:
  enum class Step { Ran, Idle, Stopped };
  // Serves the loop for one step: runs one handler, waiting at most `wait` for one to be
  // ready; Stopped once the loop is over. Called on every runner thread at once.
  using RunOne = std::function<Step(std::chrono::milliseconds wait)>;

  ElasticRunners(ElasticRunnersOptions options, RunOne runOne);
  // Waits for every thread to end, as join().
  ~ElasticRunners();
  ElasticRunners(const ElasticRunners&) = delete;
  ElasticRunners& operator=(const ElasticRunners&) = delete;

  // Starts the kept threads (once); throws std::system_error when not one of them could start.
  void start();
  // Returns once a runner found the loop stopped (the loop cannot start again), whether or not
  // other threads are still held by handlers.
  void waitForLoopEnd();
  // Waits until every thread has ended, which they do once the loop is stopped and the
  // handlers they are in have returned. On a runner thread: waits for the others.
  void join();

  // Marks the calling runner thread as held by a handler that may wait, for the guard's life.
  class Hold {
   public:
    explicit Hold(ElasticRunners& runners);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    State& state_;
  };

  // For tests and monitoring.
  std::size_t threads() const;
  std::size_t held() const;

 private:
  // Shared with the runner threads, which are detached: whichever ends last releases it.
  std::shared_ptr<State> state_;
};

}  // namespace support
