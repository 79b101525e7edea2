#include "support/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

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
// callers take part in their own loops, so this finishes on a pool of two.
TEST(ThreadPool, NestedLoopsFinishOnASmallPool) {
  ThreadPool pool(2);
  std::atomic<int> leaves{0};
  auto errors = pool.parallelFor(20, [&](std::size_t) {
    pool.parallelFor(20, [&](std::size_t) {
      pool.parallelFor(20, [&](std::size_t) { ++leaves; });
    });
  });
  EXPECT_EQ(leaves.load(), 20 * 20 * 20);
  for (const auto& error : errors) EXPECT_FALSE(error);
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

}  // namespace
