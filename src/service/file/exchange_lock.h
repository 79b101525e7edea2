#pragma once
// The one lock of the operations that write fixed names in the temporary folder: the exports
// and the legacy-format backup ("database.json", "export.zip", "customer-data.zip"), the
// imports (the unpacked archive), the Excel report ("excel-report.xlsx") and the migration
// run. Root fields of a query run concurrently, so two such operations would otherwise write
// the same file at once.
//
// Each of those operations holds an ExchangeLock for its whole run; an import, and the settling
// of unfinished imports until the pictures it noted unused are gone, take it through the store's
// import gate (service/db/import_gate.h), together with the gate, and so do the exports, which
// hold the gate to keep writes out while they read. The lock is recursive:
// an operation that runs another one on the same thread (the migration running an import)
// takes it again without waiting for itself.
#include <chrono>
#include <functional>
#include <mutex>

namespace file {

class ExchangeLock {
 public:
  ExchangeLock();
  // Waits for the lock only while `givenUp` says no, asking it every so often: a request
  // whose client has gone does not wait to change what that client no longer expects.
  explicit ExchangeLock(const std::function<bool()>& givenUp);
  // The same, waiting no longer than `until`.
  ExchangeLock(std::chrono::steady_clock::time_point until, const std::function<bool()>& givenUp);
  // Takes the lock only when it is free now.
  explicit ExchangeLock(std::try_to_lock_t);
  ExchangeLock(ExchangeLock&&) noexcept = default;
  ExchangeLock(const ExchangeLock&) = delete;
  ExchangeLock& operator=(const ExchangeLock&) = delete;

  // False when the wait was given up, or ran out.
  bool held() const { return held_.owns_lock(); }

 private:
  std::unique_lock<std::recursive_timed_mutex> held_;
};

}  // namespace file
