#include "service/db/import_gate.h"

#include <utility>

#include "support/thread_pool.h"

namespace db::imports {
namespace {

// How often an import that waits for the gate asks whether its client has gone.
constexpr std::chrono::milliseconds kGivenUpPoll{100};

}  // namespace

ImportGate::ImportGate(std::chrono::milliseconds waitLimit) : waitLimit_(waitLimit) {}

ImportGate::Ticket::Ticket(Ticket&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), release_(other.release_) {}
ImportGate::Ticket::~Ticket() {
  if (gate_) (gate_->*release_)();
}

template <class Open>
bool ImportGate::waitUntil(std::unique_lock<std::mutex>& lock, Open open) {
  if (open()) return true;
  support::ThreadPool::Blocking blocking;  // only an operation that does wait
  ++waiting_;
  const bool opened = changed_.wait_for(lock, waitLimit_, open);
  --waiting_;
  return opened;
}

support::Result<ImportGate::Pass> ImportGate::enterToWrite() {
  std::unique_lock lock(mutex_);
  if (!waitUntil(lock, [&] { return noImport() && !unsettled_; }))
    return support::makeError(unsettled_ ? kImportUnsettled : kImportUnderWay);
  ++passes_;
  return Pass(this, &ImportGate::releasePass);
}

support::Status ImportGate::awaitSettled() {
  std::unique_lock lock(mutex_);
  if (!waitUntil(lock, [&] { return !unsettled_; })) return support::makeError(kImportUnsettled);
  return {};
}

std::optional<ImportGate::Hold> ImportGate::hold(const std::function<bool()>& givenUp) {
  support::ThreadPool::Blocking blocking;  // imports are few, and mostly wait
  std::unique_lock lock(mutex_);
  if (depth_ > 0 && holder_ == std::this_thread::get_id()) {
    ++depth_;
    return Hold(this, &ImportGate::releaseHold);
  }
  ++claimants_;
  const auto mayTake = [&] { return depth_ == 0 && passes_ == 0; };
  while (!mayTake()) {
    if (!givenUp) {
      changed_.wait(lock, mayTake);
      break;
    }
    if (changed_.wait_for(lock, kGivenUpPoll, mayTake)) break;
    lock.unlock();
    const bool gone = givenUp();
    lock.lock();
    if (gone) {
      --claimants_;
      changed_.notify_all();  // the passes it held off may go on
      return std::nullopt;
    }
  }
  --claimants_;
  holder_ = std::this_thread::get_id();
  depth_ = 1;
  return Hold(this, &ImportGate::releaseHold);
}

bool ImportGate::markUnsettled() {
  std::lock_guard lock(mutex_);
  unsettled_ = true;
  if (settling_) return false;
  settling_ = true;
  return true;
}

void ImportGate::markSettled() {
  std::lock_guard lock(mutex_);
  unsettled_ = false;
  changed_.notify_all();
}

bool ImportGate::settlingMayEnd() {
  std::lock_guard lock(mutex_);
  if (unsettled_) return false;
  settling_ = false;
  return true;
}

bool ImportGate::unsettled() const {
  std::lock_guard lock(mutex_);
  return unsettled_;
}

std::size_t ImportGate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void ImportGate::releasePass() {
  std::lock_guard lock(mutex_);
  if (--passes_ == 0) changed_.notify_all();
}

void ImportGate::releaseHold() {
  std::lock_guard lock(mutex_);
  if (--depth_ == 0) {
    holder_ = {};
    changed_.notify_all();
  }
}

}  // namespace db::imports
