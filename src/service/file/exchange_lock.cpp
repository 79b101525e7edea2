/*
 * Every ExchangeLock locks one process-wide recursive timed mutex, a function-local static created
 * on first use. The constructors differ only in how they wait, and held() tells whether the lock
 * was taken.
 */
#include "service/file/exchange_lock.h"

#include <algorithm>

namespace file {
namespace {

// How often a waiting request asks whether its client has gone.
constexpr std::chrono::milliseconds kGivenUpPoll{100};

std::recursive_timed_mutex& exchangeMutex() {
  static std::recursive_timed_mutex mutex;
  return mutex;
}

}  // namespace

ExchangeLock::ExchangeLock() : held_(exchangeMutex()) {}

ExchangeLock::ExchangeLock(const std::function<bool()>& givenUp) : held_(exchangeMutex(), std::defer_lock) {
  if (!givenUp) {
    held_.lock();
    return;
  }
  // Each try waits at most 100 ms, then asks givenUp; when it says yes, the constructor returns
  // without the lock.
  while (!held_.try_lock_for(kGivenUpPoll)) {
    if (givenUp()) return;
  }
}

ExchangeLock::ExchangeLock(std::chrono::steady_clock::time_point until, const std::function<bool()>& givenUp)
    : held_(exchangeMutex(), std::defer_lock) {
  using Clock = std::chrono::steady_clock;
  // With a givenUp check the wait is cut into slices ending at the earlier of `until` and 100 ms
  // from now.
  while (!held_.try_lock_until(givenUp ? std::min(until, Clock::now() + kGivenUpPoll) : until)) {
    if (Clock::now() >= until || (givenUp && givenUp())) return;
  }
}

ExchangeLock::ExchangeLock(std::try_to_lock_t) : held_(exchangeMutex(), std::try_to_lock) {}

}  // namespace file
