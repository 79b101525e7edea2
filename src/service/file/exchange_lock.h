#pragma once
// The one lock of the operations that write fixed names in the temporary folder: the exports
// and the legacy-format backup ("database.json", "export.zip", "customer-data.zip"), the
// imports (the unpacked archive), the Excel report ("excel-report.xlsx") and the migration
// run. Root fields of a query run concurrently, so two such operations would otherwise write
// the same file at once.
//
// Each of those operations holds an ExchangeLock for its whole run. The lock is recursive:
// an operation that runs another one on the same thread (the migration running an import)
// takes it again without waiting for itself.
#include <mutex>

namespace file {

class ExchangeLock {
 public:
  ExchangeLock();
  ExchangeLock(const ExchangeLock&) = delete;
  ExchangeLock& operator=(const ExchangeLock&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> held_;
};

}  // namespace file
