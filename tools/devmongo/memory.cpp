#include "memory.h"

#include <malloc.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "errors.h"
#include "parallel.h"

namespace devmongo {

namespace {

MemoryLimits limits;

constexpr std::string_view kGroupParameter = "internalDocumentSourceGroupMaxMemoryBytes";
constexpr std::string_view kSortParameter = "internalQueryMaxBlockingSortMemoryUsageBytes";

// Memory is handed back once this much was built since the last time: less is not worth the
// time the next large command would spend faulting it in again.
constexpr size_t kWorthHandingBack = 64 * 1024 * 1024;
// What one command must build to count as large work, which puts the hand-back off.
constexpr size_t kLargeWork = 1024 * 1024;
// How long no large work must come before the memory is handed back: within a burst of large
// commands the memory is kept for the next one.
constexpr auto kQuietMoment = std::chrono::seconds(1);

class HandingBack {
 public:
  static HandingBack& instance() {
    static auto* handingBack = new HandingBack;  // never destroyed: its thread may still run at exit
    return *handingBack;
  }

  void note(size_t bytes) {
    std::lock_guard lock(mutex_);
    built_ += bytes;
    if (bytes >= kLargeWork) ++largeWork_;
    if (built_ >= kWorthHandingBack) changed_.notify_one();
  }

  void start(std::function<void()> handBack) {
    std::lock_guard lock(mutex_);
    if (started_) return;
    handBack_ = std::move(handBack);
    std::thread([this] { serve(); }).detach();
    started_ = true;
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return built_ >= kWorthHandingBack; });
      const uint64_t seen = largeWork_;
      if (changed_.wait_for(lock, kQuietMoment, [&] { return largeWork_ != seen; })) continue;
      if (commandsUnderway() > 0) continue;
      built_ = 0;
      lock.unlock();
      handBack_();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t built_ = 0;       // since memory was last handed back
  uint64_t largeWork_ = 0;  // commands that built much, counted
  bool started_ = false;
  std::function<void()> handBack_;
};

std::string bytesText(size_t bytes) { return std::to_string(bytes) + " bytes"; }

}  // namespace

const MemoryLimits& memoryLimits() { return limits; }

std::optional<std::string> setMemoryParameter(std::string_view name, std::string_view value) {
  size_t* target = name == kGroupParameter ? &limits.groupBytes : name == kSortParameter ? &limits.sortBytes : nullptr;
  if (!target) return "unknown parameter " + std::string(name);
  size_t bytes = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), bytes);
  if (error != std::errc() || end != value.data() + value.size() || bytes == 0)
    return std::string(name) + " takes a positive number of bytes, not '" + std::string(value) + "'";
  *target = bytes;
  return std::nullopt;
}

void checkGroupMemory(size_t bytes) {
  if (bytes > limits.groupBytes)
    fail(code::QueryExceededMemoryLimitNoDiskUseAllowed,
         "Exceeded memory limit for $group (" + bytesText(limits.groupBytes) + ", " + std::string(kGroupParameter) +
             "), and this server cannot spill to disk");
}

void checkSortMemory(size_t bytes) {
  if (bytes > limits.sortBytes)
    fail(code::QueryExceededMemoryLimitNoDiskUseAllowed,
         "Sort exceeded memory limit of " + bytesText(limits.sortBytes) + " (" + std::string(kSortParameter) +
             "), and this server cannot spill to disk");
}

void noteBuilt(size_t bytes) { HandingBack::instance().note(bytes); }

void startHandingBack(std::function<void()> handBack) {
  if (!handBack) handBack = [] { malloc_trim(0); };
  HandingBack::instance().start(std::move(handBack));
}

ProcessMemory processMemory() {
  std::ifstream statm("/proc/self/statm");
  long long pagesVirtual = 0, pagesResident = 0;
  statm >> pagesVirtual >> pagesResident;
  const long long pageBytes = ::sysconf(_SC_PAGESIZE);
  constexpr long long kMib = 1024 * 1024;
  return {pagesResident * pageBytes / kMib, pagesVirtual * pageBytes / kMib};
}

}  // namespace devmongo
