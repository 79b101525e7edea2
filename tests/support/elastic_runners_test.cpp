// The threads of an event loop whose handlers may block: they grow only while every thread is
// held and none comes back, shrink back when idle, and the loop's end reaches its owner while
// handlers are still running.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/elastic_runners.h"
#include "support/memory.h"

namespace support {
namespace {

using namespace std::chrono_literals;
using Step = ElasticRunners::Step;

// Under the address sanitizer its own allocator serves every block: the C library's allocator,
// whose free memory the trimmer watches, never sees them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLibraryAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLibraryAllocator = false;
#else
constexpr bool kLibraryAllocator = true;
#endif
#else
constexpr bool kLibraryAllocator = true;
#endif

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
bool eventually(Predicate done, std::chrono::milliseconds within = 60s) {
  for (auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(10ms))
    if (done()) return true;
  return done();
}

// The smallest event loop: a queue of tasks, served by the runners.
class TaskLoop {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    ready_.notify_one();
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    ready_.notify_all();
  }
  Step runOne(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, wait, [&] { return stopped_ || !tasks_.empty(); })) return Step::Idle;
    if (stopped_) return Step::Stopped;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    return Step::Ran;
  }
  // Runs the task holding its thread, as a request handler does.
  void postHeld(ElasticRunners& runners, std::function<void()> task) {
    post([&runners, task = std::move(task)] {
      ElasticRunners::Hold hold(runners);
      task();
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopped_ = false;
};

// Owns the loop and its runners, and ends both in the right order.
struct Runners {
  explicit Runners(ElasticRunnersOptions options)
      : runners(options, [this](std::chrono::milliseconds wait) { return loop.runOne(wait); }) {
    runners.start();
  }
  ~Runners() {
    loop.stop();
    runners.join();
  }
  TaskLoop loop;
  ElasticRunners runners;
};

TEST(ElasticRunners, HeldThreadsNeverHoldUpTheNextTaskAndExtraThreadsEndWhenIdle) {
  Gate gate;
  Runners group({2, 64, 2ms, 200ms});
  std::atomic<int> started{0};
  for (int i = 0; i < 20; ++i) group.loop.postHeld(group.runners, [&] {
      ++started;
      gate.wait();
    });
  std::atomic<bool> quickRan{false};
  group.loop.post([&] { quickRan = true; });
  EXPECT_TRUE(eventually([&] { return quickRan.load(); })) << "a task waited behind held threads";
  EXPECT_TRUE(eventually([&] { return started == 20; }));
  // The quick task ran behind twenty held ones, so a twenty-first thread ran it; that thread may
  // already have ended after its short idle time on a slow machine.
  EXPECT_GE(group.runners.threads(), 20u);
  EXPECT_EQ(group.runners.held(), 20u);
  gate.release();
  EXPECT_TRUE(eventually([&] { return group.runners.threads() == 2; })) << group.runners.threads() << " threads left";
}

// Held threads that keep coming back are no stall: a thread per task in flight would cost a
// thread switch per task.
TEST(ElasticRunners, ThreadsThatComeBackKeepTheSetAtItsKeptSize) {
  // A held task is back within a millisecond, on a busy machine within far less than the grace.
  Runners group({2, 64, 1s, 10s});
  std::atomic<std::size_t> most{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) group.loop.postHeld(group.runners, [&] {
      std::this_thread::sleep_for(1ms);
      std::size_t now = group.runners.threads();
      for (std::size_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      ++done;
    });
  EXPECT_TRUE(eventually([&] { return done == 200; }));
  EXPECT_LE(most.load(), 3u) << "threads grew while the held ones kept coming back";
}

TEST(ElasticRunners, WaitsPastTheCeilingAndRunsEverythingOnceReleased) {
  Gate gate;
  std::atomic<int> ran{0};
  {
    Runners group({1, 2, 1ms, 10s});
    for (int i = 0; i < 2; ++i) group.loop.postHeld(group.runners, [&] {
        gate.wait();
        ++ran;
      });
    for (int i = 0; i < 10; ++i) group.loop.post([&] { ++ran; });
    EXPECT_TRUE(eventually([&] { return group.runners.held() == 2; }));
    std::this_thread::sleep_for(50ms);  // time for a thread past the ceiling to start
    EXPECT_EQ(group.runners.threads(), 2u);
    EXPECT_EQ(ran, 0);
    gate.release();
    EXPECT_TRUE(eventually([&] { return ran == 12; }));
  }
  EXPECT_EQ(ran, 12);
}

TEST(ElasticRunners, TheLoopEndsForItsOwnerWhileAHandlerStillRuns) {
  Gate gate;
  TaskLoop loop;
  ElasticRunners runners({2, 8, 1ms, 10s}, [&](std::chrono::milliseconds wait) { return loop.runOne(wait); });
  runners.start();
  std::atomic<bool> finished{false};
  loop.postHeld(runners, [&] {
    gate.wait();
    finished = true;
  });
  ASSERT_TRUE(eventually([&] { return runners.held() == 1; }));
  loop.stop();
  runners.waitForLoopEnd();
  EXPECT_FALSE(finished);
  gate.release();
  runners.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(runners.threads(), 0u);
}

TEST(ElasticRunners, AFailingStepEndsOnlyItself) {
  TaskLoop loop;
  std::atomic<bool> fail{true};
  ElasticRunners runners({1, 1, 1ms, 10s}, [&](std::chrono::milliseconds wait) {
    if (fail.exchange(false)) throw std::runtime_error("a step failed");
    return loop.runOne(wait);
  });
  runners.start();
  std::atomic<bool> ran{false};
  loop.post([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
  loop.stop();
  runners.join();
}

TEST(IdleTrimmer, ReleasesMemoryOnceTheWorkIsOverAndQuiet) {
  memory::IdleTrimmer trimmer(50ms);
  trimmer.begin();
  trimmer.begin();
  trimmer.end();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(trimmer.releases(), 0u) << "released while work was still running";
  trimmer.end();
  EXPECT_TRUE(eventually([&] { return trimmer.releases() == 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(trimmer.releases(), 1u) << "released again without new work";
}

// Memory freed once the work is over (torn down later, or by work abandoned at a deadline) is
// released again without new work: here 32 MiB freed between blocks still held.
TEST(IdleTrimmer, ReleasesWhatIsFreedAfterTheLastRelease) {
  if (!kLibraryAllocator) GTEST_SKIP() << "the sanitizer's allocator holds the blocks";
  constexpr std::size_t kBlock = 64 * 1024, kBlocks = 1024;
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    blocks.push_back(std::make_unique<char[]>(kBlock));
    blocks.back()[0] = 1;
  }
  memory::IdleTrimmer trimmer(50ms);
  trimmer.begin();
  trimmer.end();
  ASSERT_TRUE(eventually([&] { return trimmer.releases() == 1; }));
  for (std::size_t i = 0; i < kBlocks; i += 2) blocks[i].reset();
  EXPECT_TRUE(eventually([&] { return trimmer.releases() == 2; }));
}

}  // namespace
}  // namespace support
