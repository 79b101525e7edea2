#include "support/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using support::ThreadPool;

TEST(ThreadPool, SubmitReturnsTheResultOrTheException) {
  ThreadPool pool(2);
  auto value = pool.submit([] { return 41 + 1; });
  auto failure = pool.submit([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(value.get(), 42);
  EXPECT_THROW(failure.get(), std::runtime_error);
}

TEST(ThreadPool, ParallelForKeepsOrderAndReportsEachItemsException) {
  ThreadPool pool(3);
  for (std::size_t count : {0u, 1u, 2u, 100u}) {
    std::vector<std::size_t> out(count, 0);
    auto errors = pool.parallelFor(count, [&](std::size_t i) {
      if (i % 7 == 3) throw std::invalid_argument("item " + std::to_string(i));
      out[i] = i * i;
    });
    ASSERT_EQ(errors.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      if (i % 7 == 3) {
        ASSERT_TRUE(errors[i]) << i;
        EXPECT_THROW(std::rethrow_exception(errors[i]), std::invalid_argument);
      } else {
        EXPECT_FALSE(errors[i]) << i;
        EXPECT_EQ(out[i], i * i);
      }
    }
  }
}

// Lists inside list elements, three levels deep with far more elements than workers: the
// callers take part in their own loops, so this finishes on a pool of two, and a worker that
// waits for the items others took starts no stand-in (the pool would grow by a thread for
// each task left queued with nothing to take, run after run).
TEST(ThreadPool, NestedLoopsFinishOnASmallPoolThatDoesNotGrow) {
  ThreadPool pool(ThreadPool::Options{2, 2, std::chrono::seconds(10), 50});
  std::atomic<int> leaves{0};
  for (int run = 0; run < 3; ++run) {
    auto errors = pool.parallelFor(20, [&](std::size_t) {
      pool.parallelFor(20, [&](std::size_t) {
        pool.parallelFor(20, [&](std::size_t) {
          std::this_thread::sleep_for(std::chrono::microseconds(20));
          ++leaves;
        });
      });
    });
    for (const auto& error : errors) EXPECT_FALSE(error);
  }
  EXPECT_EQ(leaves.load(), 3 * 20 * 20 * 20);
  EXPECT_LE(pool.threads(), 2u);
}

TEST(ThreadPool, ItemsRunConcurrently) {
  ThreadPool pool(2);
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  auto errors = pool.parallelFor(2, [&](std::size_t) {
    std::unique_lock lock(mutex);
    ++arrived;
    cv.notify_all();
    // Both items must be running at once for either to go on.
    if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == 2; }))
      throw std::runtime_error("items did not overlap");
  });
  for (const auto& error : errors) EXPECT_FALSE(error);
  EXPECT_GE(ThreadPool::shared().size(), 2u);
}

// Items that wait until every item of the loop has arrived: they only end if all of them are
// running at the same time, however small the pool.
struct Rendezvous {
  explicit Rendezvous(std::size_t expected, bool announced = true) : expected(expected), announced(announced) {}
  void arriveAndWait() {
    std::optional<ThreadPool::Blocking> waiting;
    if (announced) waiting.emplace();
    std::unique_lock lock(mutex);
    ++arrived;
    cv.notify_all();
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived == expected; }))
      throw std::runtime_error("the items did not all run at once");
  }
  std::size_t expected;
  bool announced;  // in a Blocking guard
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t arrived = 0;
};

TEST(ThreadPool, WaitingItemsAllRunAtOnceBeyondThePoolsSize) {
  ThreadPool pool(ThreadPool::Options{2, 2, std::chrono::seconds(10), 100});
  for (bool fork : {true, false}) {
    constexpr std::size_t kItems = 25;
    Rendezvous rendezvous(kItems);
    const std::function<void(std::size_t)> body = [&](std::size_t) { rendezvous.arriveAndWait(); };
    // From a worker of the pool too, as a root field running on a task of its own would.
    auto errors = pool.submit([&] { return fork ? pool.forkEach(kItems, body) : pool.parallelFor(kItems, body); }).get();
    for (const auto& error : errors) EXPECT_FALSE(error) << (fork ? "forkEach" : "parallelFor");
  }
}

// forkEach starts the threads of all its items at once, not one after another as items begin
// to wait; so even items that wait without a Blocking guard wait side by side.
TEST(ThreadPool, ForkEachStartsTheThreadsOfAllItemsAtOnce) {
  ThreadPool pool(ThreadPool::Options{2, 2, std::chrono::seconds(10), 100});
  constexpr std::size_t kItems = 25;
  Rendezvous rendezvous(kItems, false);
  auto errors = pool.forkEach(kItems, [&](std::size_t) { rendezvous.arriveAndWait(); });
  for (const auto& error : errors) EXPECT_FALSE(error);
}

TEST(ThreadPool, ForkEachRunsTheFirstItemOnTheCallerAndEveryOtherOnATaskOfItsOwn) {
  ThreadPool pool(2);
  const auto caller = std::this_thread::get_id();
  std::vector<std::thread::id> ran(6);
  auto errors = pool.forkEach(ran.size(), [&](std::size_t i) {
    ran[i] = std::this_thread::get_id();
    if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // others free to be claimed
  });
  for (const auto& error : errors) EXPECT_FALSE(error);
  EXPECT_EQ(ran[0], caller);
  for (std::size_t i = 1; i < ran.size(); ++i) EXPECT_NE(ran[i], caller) << i;
}

TEST(ThreadPool, StandInsAndWorkersBeyondTheKeptOnesEndWhenIdle) {
  ThreadPool pool(ThreadPool::Options{2, 1, std::chrono::milliseconds(20), 50});
  Rendezvous rendezvous(10);
  std::atomic<std::size_t> most{0};
  pool.forkEach(10, [&](std::size_t) {
    rendezvous.arriveAndWait();
    most = std::max(most.load(), pool.threads());
  });
  EXPECT_GE(most.load(), 9u) << "the caller and nine workers";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pool.threads() > 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(pool.threads(), 1u);
  EXPECT_EQ(pool.submit([] { return 7; }).get(), 7) << "a pool that shrank still works";
}

}  // namespace
