#pragma once
// A deadline that the first of several waits sets and the others share, so that a request
// whose parts wait one after another, or side by side, waits one limit in all.
#include <chrono>
#include <mutex>
#include <optional>

namespace support {

class SharedDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // The deadline: `limit` from now on the first call, the same on every later one.
  Clock::time_point from(Clock::duration limit) {
    std::lock_guard lock(mutex_);
    if (!deadline_) deadline_ = Clock::now() + limit;
    return *deadline_;
  }

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace support
