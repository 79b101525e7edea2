#include "parallel.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace devmongo {

unsigned usefulThreads(size_t tasks) {
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min({tasks, cores, static_cast<size_t>(kMaxCommandThreads)}));
}

void runSideBySide(size_t count, const std::function<void(size_t task)>& task) {
  if (count == 0) return;
  std::vector<std::exception_ptr> failures(count);
  auto run = [&](size_t t) {
    try {
      task(t);
    } catch (...) {
      failures[t] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::vector<size_t> leftOver;
  for (size_t t = 1; t < count; ++t) {
    try {
      threads.emplace_back(run, t);
    } catch (const std::system_error&) {
      leftOver.push_back(t);
    }
  }
  run(0);
  for (size_t t : leftOver) run(t);
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace devmongo
