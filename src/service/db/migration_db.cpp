// The data migrations: the state the front end asks for, and the import of the legacy file
// database that asking for migration "1671621128" runs while no state is stored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "configs/env_config.h"
#include "service/db/db.h"
#include "service/db/import_gate.h"
#include "service/db/import_source.h"
#include "service/db/queries_db.h"
#include "service/migration/migration_service.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"

namespace db {

struct DB::LegacyMigration {
  // Set once an import of the legacy files succeeded: a later request must not import again
  // (that would replace what the user changed since), even when the state was not stored.
  std::atomic<bool> imported{false};
};

std::shared_ptr<DB::LegacyMigration> DB::makeLegacyMigration() { return std::make_shared<LegacyMigration>(); }

namespace {

namespace mm = mongoModel;

constexpr std::string_view kFoundEntries = "found migration entries: ";
constexpr const char* kLegacyNotRead = "error while reading nedbfiles for migration";
constexpr const char* kNotBegun = "migration 1671621128 did not begin";
constexpr const char* kStateNotStored = "the state of migration 1671621128 could not be stored";
constexpr int kStateWriteAttempts = 3;
constexpr std::chrono::milliseconds kStateWritePause{500};

Pipeline migrationStateMatch() { return {CreateFilterWithKeyAndValues("type", {mm::MetaDataTypeMigration})}; }

// The stored state; empty when none is stored or it cannot be read.
mm::MetaDataMigration storedState(const DB& store) {
  mm::MetaDataMigration state;
  (void)store.GetMetaDataDocument(migrationStateMatch(), state);
  return state;
}

// The legacy files of the settings' list, each a table under its name, read as the import
// goes; the error of the first file that cannot be read.
support::Result<std::unique_ptr<imports::TableSource>> legacyFiles() {
  const auto& settings = configs::EnvironmentVariables();
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : settings.NeDBs) {
    const std::string path = support::paths::join({settings.NeDbPath, name});
    // Without waiting: a FIFO under a legacy name would otherwise hold the migration for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return support::files::systemError("open", path, errno);
    struct stat state;
    const bool regular = ::fstat(fd, &state) == 0 && S_ISREG(state.st_mode);
    ::close(fd);
    if (!regular) return support::makeError(path + " is not a regular file");
    files.emplace_back(name, path);
  }
  return imports::FileTables(std::move(files));
}

// Upserts {"id": "1671621128", "status": "SUCCESS"} as the metaData document of type
// "migration", trying again after a pause when the store refuses.
Status storeSuccess(const DB& store) {
  const mm::MetaDataMigration state{migration::kMigration1671621128, migration::kStatusSuccess};
  Status written;
  for (int attempt = 1; attempt <= kStateWriteAttempts; ++attempt) {
    written = store.CreateOrUpdateMetaDataDb(state, CreateFilterWithKeyAndValuesForCreateUpdate("type", {mm::MetaDataTypeMigration}));
    if (written) return written;
    if (attempt < kStateWriteAttempts) std::this_thread::sleep_for(kStateWritePause);
  }
  return written;
}

}  // namespace

mm::MetaDataMigration DB::GetMigration(const std::string& id, support::SharedDeadline* gateWait) const {
  mm::MetaDataMigration state = storedState(*this);
  if (!state.ID.empty()) return state;
  if (id == migration::kMigration1670259403) {
    const auto counted = CountLeakages();
    const std::int64_t count = counted ? *counted : 0;  // a failed count reads as none
    support::log::info(std::string(kFoundEntries) + std::to_string(count));
    return migration::LogicMigration1670259403(count);
  }
  if (id == migration::kMigration1671621128) return LogicMigration1671621128(gateWait);
  return {};
}

support::Result<std::vector<mm::MetaDataMigration>> DB::GetMigrations() const {
  std::vector<mm::MetaDataMigration> states;
  if (Status read = GetMetaDataDocuments(migrationStateMatch(), states); !read) return read.error();
  return states;
}

mm::MetaDataMigration DB::LogicMigration1671621128(support::SharedDeadline* gateWait) const {
  const mm::MetaDataMigration failed{migration::kMigration1671621128, migration::kStatusError};
  // One migration at a time: a request that waited here finds the state the other stored. The
  // import gate with the exchange lock, as every import takes them.
  const auto turn = importGate().holdWithin(gateWait);
  if (!turn) {
    support::log::error(kNotBegun, {{"error", turn.error().message}});
    return failed;
  }
  if (mm::MetaDataMigration state = storedState(*this); !state.ID.empty()) return state;

  if (!legacyMigration_->imported) {
    auto database = legacyFiles();
    if (!database) {
      support::log::error(kLegacyNotRead, {{"error", database.error()}});
      return failed;
    }
    if (!DatabaseImport(**database, false)) return failed;
    legacyMigration_->imported = true;
  }
  if (Status stored = storeSuccess(*this); !stored) {
    support::log::error(kStateNotStored, {{"error", stored.error()}});
    return failed;
  }
  return {migration::kMigration1671621128, migration::kStatusSuccess};
}

}  // namespace db
