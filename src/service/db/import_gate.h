#pragma once
// The gate between the imports and the other operations on the store's rows.
//
// An import holds the gate from before it first reads or writes the store until it is settled
// (finished or undone): an operation that writes rows or pictures meanwhile waits, at most the
// gate's wait limit, and is then refused with kImportUnderWay, so that no write is acknowledged
// and then undone by the import or left beside the data the import switches to. Reads go on
// during an import; they see the old rows, and the new ones as far as they are stored.
//
// An import that could not be settled (the store went away or stopped answering, or a store
// call of the import may still run on the server) leaves the gate unsettled, and so does a
// start while the store does not answer (it cannot tell whether an import was interrupted):
// then reads wait too, and are refused with kImportUnsettled, until the settling that goes on
// in the background, or the next import, has settled every unfinished import. Never a mix.
//
// An export that reads more than once holds the gate too (holdForExport), from before its first
// read until its archive is packed, so that it holds the rows and pictures of one moment: writes
// wait for it as for an import (at most the wait limit; then they are refused with
// kExportUnderWay), imports wait for it, reads go on. An export begins once no import holds the
// gate and the writes under way have ended, except those of its own thread (an export run by a
// mutation, which holds a pass) and of the exports waiting for their turn.
//
// A request waits once: given the request's shared deadline, the first of its operations that
// has to wait sets the deadline, and every other one waits no longer than that, whether they run
// side by side or one after another.
//
// Lock order: the gate before the exchange lock (service/file/exchange_lock.h). An operation
// that holds a pass may wait for the exchange lock; nothing waits for the gate while it holds
// the exchange lock. An import or an export takes both and never waits for one while it holds
// the other: it waits until the gate is free, then for the exchange lock, holding neither, and
// takes the gate only when it is still free (or starts over). So the writes are held off from
// the moment it holds all it needs, never while it waits behind a long write, a report or an
// export.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "service/file/exchange_lock.h"
#include "support/result.h"
#include "support/shared_deadline.h"

namespace db::imports {

inline constexpr const char* kImportUnderWay = "an import is under way; nothing was changed";
inline constexpr const char* kImportUnsettled = "an unfinished import is not settled yet; nothing was read or changed";
// An import that waited its limit for the writes and exports under way to end.
inline constexpr const char* kImportHeldOff = "the writes or exports under way did not end in time; nothing was changed";
// A write that waited its limit for an export to read and pack its data.
inline constexpr const char* kExportUnderWay = "an export is under way; nothing was changed";
// An export that waited its limit for the writes or the import under way to end.
inline constexpr const char* kExportHeldOff = "the writes or the import under way did not end in time; nothing was exported";

class ImportGate {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ImportGate(std::chrono::milliseconds waitLimit);
  ImportGate(const ImportGate&) = delete;
  ImportGate& operator=(const ImportGate&) = delete;

  // What an operation holds while it goes through the gate, or an import while it holds it;
  // it lets go when it goes.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

   private:
    friend class ImportGate;
    using Release = void (ImportGate::*)(std::thread::id);
    Ticket(ImportGate* gate, Release release, std::thread::id owner = std::this_thread::get_id())
        : gate_(gate), release_(release), owner_(owner) {}
    ImportGate* gate_;  // none: nothing to let go
    Release release_;
    std::thread::id owner_;  // the thread that took it
  };

  // What an operation that writes rows or pictures holds for as long as it runs: no import or
  // export begins before it has ended.
  using Pass = Ticket;
  // Waits, at most the wait limit (or until the request's `wait`), until no import or export
  // holds the gate and no import is left unsettled; the error says which held it.
  support::Result<Pass> enterToWrite(support::SharedDeadline* wait = nullptr);
  // Waits, at most the wait limit (or until the request's `wait`), until no import is left
  // unsettled.
  support::Status awaitSettled(support::SharedDeadline* wait = nullptr);

  // What an import, or the settling of unfinished ones, holds from its start to its end (and an
  // export, see holdForExport): the gate, and the exchange lock with it. A thread that holds the
  // gate takes it again without waiting (the migration runs an import).
  class Hold {
   public:
    Hold(Hold&&) noexcept = default;
    Hold& operator=(Hold&&) = delete;

   private:
    friend class ImportGate;
    Hold(Ticket gate, std::optional<file::ExchangeLock> exchange)
        : gate_(std::move(gate)), exchange_(std::move(exchange)) {}
    Ticket gate_;
    std::optional<file::ExchangeLock> exchange_;  // let go before the gate
  };
  // Waits until the gate is free, the operations that hold a pass have ended and the exchange
  // lock is free, without a bound. Asks `givenUp` every so often: nothing once it says the
  // client has gone.
  std::optional<Hold> hold(const std::function<bool()>& givenUp = {});
  // The same, at most the wait limit (or until the request's `wait`); then the error says what
  // held it: another import (kImportUnderWay) or writes and exports (kImportHeldOff).
  support::Result<Hold> holdWithin(support::SharedDeadline* wait = nullptr);

  // What an export that reads more than once holds from before its first read until it has
  // packed its archive: writes and imports wait, reads go on. Waits, at most the wait limit (or
  // until the request's `wait`), until no import holds the gate or is left unsettled and the
  // writes under way have ended (but those of this thread's own passes), and, without a bound
  // and holding no gate, for the exchange lock. The error says what held it: an import (kImportUnderWay), an import
  // left unsettled (kImportUnsettled) or writes (kExportHeldOff). A thread that holds it, or
  // holds the gate for an import, takes it again without waiting.
  support::Result<Hold> holdForExport(support::SharedDeadline* wait = nullptr);

  // Unfinished imports are left: operations wait until markSettled(). True when the caller is to
  // start the settling in the background (none runs yet).
  bool markUnsettled();
  void markSettled();
  // Asked by the background settling before each try: true, and it counts as ended, when nothing
  // is left unsettled.
  bool settlingMayEnd();
  bool unsettled() const;
  // The operations waiting at the gate now, and the imports waiting to hold it (for tests and
  // the log).
  std::size_t waiting() const;
  std::size_t importsWaiting() const;

 private:
  struct Patience;
  // The end of a wait that begins now: the wait limit from now, or the request's deadline.
  Clock::time_point deadlineOf(support::SharedDeadline* wait) const;
  // Waits, holding `lock`, until `open` says so or the deadline has passed; whether it did.
  template <class Open>
  bool waitUntil(std::unique_lock<std::mutex>& lock, Open open, support::SharedDeadline* wait);
  support::Result<Hold> claim(Patience& patience);
  template <class Open>
  bool waitAsImport(std::unique_lock<std::mutex>& lock, Open open, Patience& patience);
  std::optional<file::ExchangeLock> waitForExchange(Patience& patience);
  Hold take(std::optional<file::ExchangeLock> exchange);
  Hold takeForExport(std::thread::id exporter, file::ExchangeLock exchange);
  // The passes held by threads other than those of the exports (held or waited for).
  std::size_t passesBesideExports() const;
  void releasePass(std::thread::id owner);
  void releaseHold(std::thread::id owner);
  void releaseExport(std::thread::id owner);

  const std::chrono::milliseconds waitLimit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::thread::id holder_;   // of the hold, while depth_ > 0
  int depth_ = 0;
  std::size_t claimants_ = 0;  // imports waiting for the hold
  std::size_t passes_ = 0;
  std::unordered_map<std::thread::id, std::size_t> passesOf_;  // of each thread that holds any
  // The threads of the exports: how often each holds the gate for its export (0 while it waits).
  std::unordered_map<std::thread::id, std::size_t> exporters_;
  std::size_t exportsHeld_ = 0;  // threads that hold it
  std::size_t waiting_ = 0;
  bool unsettled_ = false;
  bool settling_ = false;  // the background settling runs
};

}  // namespace db::imports
