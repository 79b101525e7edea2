#include "service/file/exchange_lock.h"

namespace file {
namespace {

std::recursive_mutex& exchangeMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace

ExchangeLock::ExchangeLock() : held_(exchangeMutex()) {}

}  // namespace file
