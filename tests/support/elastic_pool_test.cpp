// The pool for blocking work: it grows when every worker is busy, shrinks back when idle, and
// runs what was queued before it goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/elastic_pool.h"
#include "support/memory.h"

namespace support {
namespace {

using namespace std::chrono_literals;

// A gate the tasks wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
};

template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds within = 10s) {
  for (auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(10ms))
    if (done()) return true;
  return done();
}

TEST(ElasticPool, BlockedTasksNeverHoldUpTheNextOneAndExtraThreadsEndWhenIdle) {
  Gate gate;
  ElasticPool pool({2, 64, 200ms});
  std::atomic<int> started{0};
  for (int i = 0; i < 20; ++i) pool.post([&] {
      ++started;
      gate.wait();
    });
  std::atomic<bool> quickRan{false};
  pool.post([&] { quickRan = true; });
  EXPECT_TRUE(eventually([&] { return quickRan.load(); })) << "a task waited behind blocked ones";
  EXPECT_TRUE(eventually([&] { return started == 20; }));
  // The twenty blocked tasks each hold a thread, so running the quick task needs at least a
  // twenty-first.
  EXPECT_GE(pool.threads(), 21u);
  gate.release();
  // Once the gate opens, the extra threads must end after their idle time, leaving two.
  EXPECT_TRUE(eventually([&] { return pool.threads() == 2; })) << pool.threads() << " threads left";
}

TEST(ElasticPool, QueuesPastTheCeilingAndRunsEverythingBeforeItGoes) {
  std::atomic<int> ran{0};
  {
    Gate gate;  // outlives the pool, whose end waits for the tasks still leaving the gate
    ElasticPool pool({1, 2, 10s});
    for (int i = 0; i < 2; ++i) pool.post([&] { gate.wait(); ++ran; });
    for (int i = 0; i < 10; ++i) pool.post([&] { ++ran; });
    // The pause leaves time for any thread past the ceiling of two to start; the ten quick tasks
    // stay queued behind the two blocked ones.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.threads(), 2u);
    EXPECT_EQ(ran, 0);
    gate.release();
  }
  // All twelve tasks ran before the pool's end returned, including the ten queued past the
  // ceiling.
  EXPECT_EQ(ran, 12);
}

TEST(ElasticPool, AFailingTaskEndsOnlyItself) {
  ElasticPool pool({1, 1, 10s});
  std::atomic<bool> after{false};
  pool.post([] { throw std::runtime_error("task failed"); });
  // The pool has a single thread, so this task runs only if that thread outlives the exception.
  pool.post([&] { after = true; });
  EXPECT_TRUE(eventually([&] { return after.load(); }));
}

TEST(IdleTrimmer, ReleasesMemoryOnceTheWorkIsOverAndQuiet) {
  memory::IdleTrimmer trimmer(50ms);
  trimmer.begin();
  // Two begins and one end leave work still running, so no release may happen yet.
  trimmer.begin();
  trimmer.end();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(trimmer.releases(), 0u) << "released while work was still running";
  trimmer.end();
  EXPECT_TRUE(eventually([&] { return trimmer.releases() == 1; }));
  // A second wait with no new begin must add no release.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(trimmer.releases(), 1u) << "released again without new work";
}

}  // namespace
}  // namespace support
