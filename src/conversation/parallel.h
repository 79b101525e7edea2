#pragma once
// Conversions of long lists (a company's leakages, which may read their pictures from disk)
// spread over the process's shared thread pool when they take long enough; the results keep the
// order of the items.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <vector>

#include "support/share_out.h"
#include "support/thread_pool.h"

namespace conversation {

// Runs of items each worker of the pool gets on average: enough that a slow run leaves the
// others something to take, few enough that the pool's queue sees a task per run of items
// rather than one per item (a leakage takes microseconds; a task costs a lock and a wake-up).
inline constexpr std::size_t kRunsPerWorker = 4;

// convert(i) for every i in [0, count), on the calling thread while that is quick, the rest in
// parallel when it is worth it (see support::ShareOut); the results in item order. An item's
// unexpected failure is rethrown once all items have ended.
template <class Out, class Convert>
std::vector<Out> convertInOrder(std::size_t count, const Convert& convert) {
  std::vector<Out> results(count);
  std::vector<std::exception_ptr> failures(count);
  const auto convertOne = [&](std::size_t i) {
    try {
      results[i] = convert(i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  support::ThreadPool& pool = support::ThreadPool::shared();
  support::takeInOrder(
      count, kRunsPerWorker * pool.size(), convertOne,
      [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) convertOne(i);
      },
      [&](std::size_t runs, const std::function<void(std::size_t)>& body) { (void)pool.parallelFor(runs, body); });
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return results;
}

}  // namespace conversation
