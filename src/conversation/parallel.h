#pragma once
// Conversions of long lists (a company's leakages read their pictures from disk) spread over
// the process's shared thread pool; the results keep the order of the items.
#include <cstddef>
#include <exception>
#include <vector>

#include "support/thread_pool.h"

namespace conversation {

// convert(i) for every i in [0, count), in parallel; the results in item order. An item's
// unexpected failure is rethrown once all items have ended.
template <class Out, class Convert>
std::vector<Out> convertInOrder(std::size_t count, const Convert& convert) {
  std::vector<Out> results(count);
  auto failures = support::ThreadPool::shared().parallelFor(count, [&](std::size_t i) { results[i] = convert(i); });
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return results;
}

}  // namespace conversation
