// Long lists converted side by side on the shared pool, in runs of items.
#include "conversation/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// Every item is converted once and lands at its index, whatever the count against the runs the
// pool's workers get, quick items (taken on the calling thread) and slow ones (shared out) alike;
// a failing item fails the whole list only after every other item ended.
TEST(ConvertInOrder, EveryItemOnceInItemOrderAndFailuresAfterAllItems) {
  using std::chrono::microseconds;
  const struct {
    std::size_t count;
    microseconds pause;  // per item
  } cases[] = {{0, microseconds(0)},  {1, microseconds(0)},  {7, microseconds(0)},  {33, microseconds(0)},
               {1000, microseconds(0)}, {5, microseconds(30)}, {120, microseconds(30)}};
  for (const auto& testCase : cases) {
    const std::size_t count = testCase.count;
    std::vector<std::atomic<int>> calls(count);
    const auto results = conversation::convertInOrder<std::size_t>(count, [&](std::size_t i) {
      std::this_thread::sleep_for(testCase.pause);
      ++calls[i];
      return 2 * i;
    });
    ASSERT_EQ(results.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(results[i], 2 * i) << count;
      EXPECT_EQ(calls[i], 1) << count << " " << i;
    }
  }

  const std::size_t count = 500;
  std::atomic<std::size_t> converted{0};
  const auto failing = [&](std::size_t i) {
    if (i == 3 || i == 250) throw std::runtime_error("item " + std::to_string(i));
    ++converted;
    return i;
  };
  try {
    (void)conversation::convertInOrder<std::size_t>(count, failing);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "item 3");  // the first failing item's
  }
  EXPECT_EQ(converted, count - 2);
}

}  // namespace
