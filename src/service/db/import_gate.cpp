#include "service/db/import_gate.h"

#include <algorithm>
#include <utility>

#include "support/thread_pool.h"

namespace db::imports {
namespace {

// How often an import that waits for the gate asks whether its client has gone.
constexpr std::chrono::milliseconds kGivenUpPoll{100};

}  // namespace

// How long an import waits for what it needs: without a bound, or the wait limit from when it
// (or its request) first had to wait; and only while its client is there.
struct ImportGate::Patience {
  bool bounded = false;
  support::SharedDeadline* wait = nullptr;
  const std::function<bool()>* givenUp = nullptr;
  std::optional<Clock::time_point> deadline = {};  // set when it first waits

  Clock::time_point until(const ImportGate& gate) {
    if (!deadline) deadline = gate.deadlineOf(wait);
    return *deadline;
  }
  bool gone() const { return givenUp && *givenUp && (*givenUp)(); }
};

ImportGate::ImportGate(std::chrono::milliseconds waitLimit) : waitLimit_(waitLimit) {}

ImportGate::Ticket::Ticket(Ticket&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), release_(other.release_), owner_(other.owner_) {}
ImportGate::Ticket::~Ticket() {
  if (gate_) (gate_->*release_)(owner_);
}

ImportGate::Clock::time_point ImportGate::deadlineOf(support::SharedDeadline* wait) const {
  return wait ? wait->from(waitLimit_) : Clock::now() + waitLimit_;
}

template <class Open>
bool ImportGate::waitUntil(std::unique_lock<std::mutex>& lock, Open open, support::SharedDeadline* wait) {
  if (open()) return true;
  support::ThreadPool::Blocking blocking;  // only an operation that does wait
  ++waiting_;
  const bool opened = changed_.wait_until(lock, deadlineOf(wait), open);
  --waiting_;
  return opened;
}

support::Result<ImportGate::Pass> ImportGate::enterToWrite(support::SharedDeadline* wait) {
  std::unique_lock lock(mutex_);
  // Only an import or export that holds the gate keeps a write out; one that waits for it does not.
  if (!waitUntil(lock, [&] { return depth_ == 0 && !unsettled_ && exportsHeld_ == 0; }, wait))
    return support::makeError(unsettled_ ? kImportUnsettled : depth_ > 0 ? kImportUnderWay : kExportUnderWay);
  ++passes_;
  ++passesOf_[std::this_thread::get_id()];
  return Pass(this, &ImportGate::releasePass);
}

support::Status ImportGate::awaitSettled(support::SharedDeadline* wait) {
  std::unique_lock lock(mutex_);
  if (!waitUntil(lock, [&] { return !unsettled_; }, wait)) return support::makeError(kImportUnsettled);
  return {};
}

std::optional<ImportGate::Hold> ImportGate::hold(const std::function<bool()>& givenUp) {
  Patience patience{.givenUp = &givenUp};
  auto held = claim(patience);
  if (!held) return std::nullopt;
  return std::move(held).value();
}

support::Result<ImportGate::Hold> ImportGate::holdWithin(support::SharedDeadline* wait) {
  Patience patience{.bounded = true, .wait = wait};
  return claim(patience);
}

// Waits, holding `lock`, until `open` says so, the patience runs out or the client has gone.
template <class Open>
bool ImportGate::waitAsImport(std::unique_lock<std::mutex>& lock, Open open, Patience& patience) {
  const bool asks = patience.givenUp && *patience.givenUp;
  while (!open()) {
    if (!patience.bounded && !asks) {
      changed_.wait(lock, open);
      return true;
    }
    const Clock::time_point end = patience.bounded ? patience.until(*this) : Clock::time_point::max();
    const Clock::time_point step = asks ? std::min(end, Clock::now() + kGivenUpPoll) : end;
    if (changed_.wait_until(lock, step, open)) return true;
    if (Clock::now() >= end) return false;
    lock.unlock();
    const bool gone = patience.gone();
    lock.lock();
    if (gone) return false;
  }
  return true;
}

std::optional<file::ExchangeLock> ImportGate::waitForExchange(Patience& patience) {
  std::optional<file::ExchangeLock> exchange;
  if (patience.bounded)
    exchange.emplace(patience.until(*this), patience.givenUp ? *patience.givenUp : std::function<bool()>());
  else if (patience.givenUp)
    exchange.emplace(*patience.givenUp);
  else
    exchange.emplace();
  if (!exchange->held()) exchange.reset();
  return exchange;
}

ImportGate::Hold ImportGate::take(std::optional<file::ExchangeLock> exchange) {
  --claimants_;
  holder_ = std::this_thread::get_id();
  depth_ = 1;
  return Hold(Ticket(this, &ImportGate::releaseHold), std::move(exchange));
}

// The gate free of imports and writes, then the exchange lock; never one waited for while the
// other is held, so that an export or a write that waits for the exchange lock while it holds a
// pass always goes on, and no write is held off while the import still waits.
support::Result<ImportGate::Hold> ImportGate::claim(Patience& patience) {
  support::ThreadPool::Blocking blocking;  // imports are few, and mostly wait
  std::unique_lock lock(mutex_);
  if (depth_ > 0 && holder_ == std::this_thread::get_id()) {
    ++depth_;
    return Hold(Ticket(this, &ImportGate::releaseHold), std::nullopt);
  }
  ++claimants_;
  const auto free = [&] { return depth_ == 0 && passes_ == 0 && exportsHeld_ == 0; };
  while (waitAsImport(lock, free, patience)) {
    if (file::ExchangeLock now(std::try_to_lock); now.held()) return take(std::move(now));
    lock.unlock();
    std::optional<file::ExchangeLock> exchange = waitForExchange(patience);
    lock.lock();
    if (!exchange) break;
    if (free()) return take(std::move(exchange));
    // A write began meanwhile; it may want the exchange lock before it ends.
  }
  --claimants_;
  return support::makeError(depth_ > 0 ? kImportUnderWay : kImportHeldOff);
}

std::size_t ImportGate::passesBesideExports() const {
  std::size_t theirs = 0;
  for (const auto& exporter : exporters_)
    if (const auto found = passesOf_.find(exporter.first); found != passesOf_.end()) theirs += found->second;
  return passes_ - theirs;
}

// The gate free of imports and of writes beside the exports', then the exchange lock; as for an
// import, never one waited for while the other is held, so that writes wait only while the
// export reads and packs, not while it waits behind a report or another export. Its own passes
// (an export run by a mutation) do not keep it waiting, nor do those of the other exports: they
// read, and the exchange lock takes them in turn.
support::Result<ImportGate::Hold> ImportGate::holdForExport(support::SharedDeadline* wait) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  // The import of this thread keeps the writes out already, and holds the exchange lock.
  if (depth_ > 0 && holder_ == me) return Hold(Ticket(nullptr, &ImportGate::releaseExport), std::nullopt);
  const auto exporter = exporters_.try_emplace(me, 0).first;
  if (exporter->second > 0) {
    ++exporter->second;
    return Hold(Ticket(this, &ImportGate::releaseExport), std::nullopt);
  }
  // Its passes no longer keep another export waiting.
  if (passesOf_.contains(me)) changed_.notify_all();
  // One limit for all its waits at the gate, however often a write slips in while it waits for
  // the exchange lock.
  support::SharedDeadline ownWait;
  support::SharedDeadline* const gateWait = wait ? wait : &ownWait;
  const auto free = [&] { return depth_ == 0 && !unsettled_ && passesBesideExports() == 0; };
  while (waitUntil(lock, free, gateWait)) {
    if (file::ExchangeLock now(std::try_to_lock); now.held()) return takeForExport(me, std::move(now));
    lock.unlock();
    file::ExchangeLock exchange;  // as long as the export before it, as before
    lock.lock();
    if (free()) return takeForExport(me, std::move(exchange));
    // An import or a write began meanwhile: the exchange lock goes while the gate is waited for.
  }
  exporters_.erase(me);
  return support::makeError(unsettled_ ? kImportUnsettled : depth_ > 0 ? kImportUnderWay : kExportHeldOff);
}

ImportGate::Hold ImportGate::takeForExport(std::thread::id exporter, file::ExchangeLock exchange) {
  exporters_[exporter] = 1;
  ++exportsHeld_;
  return Hold(Ticket(this, &ImportGate::releaseExport), std::optional<file::ExchangeLock>(std::move(exchange)));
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

std::size_t ImportGate::importsWaiting() const {
  std::lock_guard lock(mutex_);
  return claimants_;
}

void ImportGate::releasePass(std::thread::id owner) {
  std::lock_guard lock(mutex_);
  --passes_;
  if (const auto own = passesOf_.find(owner); --own->second == 0) passesOf_.erase(own);
  // An export waits until the passes beside the exports' have ended, which may be before all have.
  if (passes_ == 0 || !exporters_.empty()) changed_.notify_all();
}

void ImportGate::releaseExport(std::thread::id owner) {
  std::lock_guard lock(mutex_);
  const auto exporter = exporters_.find(owner);
  if (--exporter->second > 0) return;
  exporters_.erase(exporter);
  --exportsHeld_;
  changed_.notify_all();
}

void ImportGate::releaseHold(std::thread::id) {
  std::lock_guard lock(mutex_);
  if (--depth_ == 0) {
    holder_ = {};
    changed_.notify_all();
  }
}

}  // namespace db::imports
