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
// Lock order: the gate before the exchange lock (service/file/exchange_lock.h), for the imports
// as for the operations that hold a pass.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "support/result.h"

namespace db::imports {

inline constexpr const char* kImportUnderWay = "an import is under way; nothing was changed";
inline constexpr const char* kImportUnsettled = "an unfinished import is not settled yet; nothing was read or changed";

class ImportGate {
 public:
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
    using Release = void (ImportGate::*)();
    Ticket(ImportGate* gate, Release release) : gate_(gate), release_(release) {}
    ImportGate* gate_;
    Release release_;
  };

  // What an operation that writes rows or pictures holds for as long as it runs: no import
  // begins before it has ended.
  using Pass = Ticket;
  // Waits, at most the wait limit, until no import runs or waits to run and none is left
  // unsettled; the error says which held it.
  support::Result<Pass> enterToWrite();
  // Waits, at most the wait limit, until no import is left unsettled.
  support::Status awaitSettled();

  // What an import, or the settling of unfinished ones, holds from its start to its end. A
  // thread that holds the gate takes it again without waiting (the migration runs an import).
  using Hold = Ticket;
  // Waits until the gate is free and the operations that hold a pass have ended; new passes wait
  // meanwhile. Asks `givenUp` every so often: nothing once it says the client has gone.
  std::optional<Hold> hold(const std::function<bool()>& givenUp = {});

  // Unfinished imports are left: operations wait until markSettled(). True when the caller is to
  // start the settling in the background (none runs yet).
  bool markUnsettled();
  void markSettled();
  // Asked by the background settling before each try: true, and it counts as ended, when nothing
  // is left unsettled.
  bool settlingMayEnd();
  bool unsettled() const;
  // The operations waiting at the gate now (for tests and the log).
  std::size_t waiting() const;

 private:
  // Waits, holding `lock`, until `open` says so or the wait limit has passed; whether it did.
  template <class Open>
  bool waitUntil(std::unique_lock<std::mutex>& lock, Open open);
  void releasePass();
  void releaseHold();
  bool noImport() const { return depth_ == 0 && claimants_ == 0; }

  const std::chrono::milliseconds waitLimit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::thread::id holder_;   // of the hold, while depth_ > 0
  int depth_ = 0;
  std::size_t claimants_ = 0;  // imports waiting for the hold
  std::size_t passes_ = 0;
  std::size_t waiting_ = 0;
  bool unsettled_ = false;
  bool settling_ = false;  // the background settling runs
};

}  // namespace db::imports
