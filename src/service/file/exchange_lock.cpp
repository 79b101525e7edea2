#include "service/file/exchange_lock.h"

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
  while (!held_.try_lock_for(kGivenUpPoll)) {
    if (givenUp()) return;
  }
}

}  // namespace file
