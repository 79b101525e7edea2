/*
 * Reports the state of migration 1670259403 from two inputs: whether the legacy leakage.db in the
 * configured legacy folder has more than one line, and the stored row count the caller passes in.
 * The file check logs what it found, and the migration's identifier and status are returned
 * without anything being stored.
 */
#include "service/migration/migration_service.h"

#include <fstream>

#include "configs/env_config.h"
#include "service/file/file_service.h"
#include "support/log.h"
#include "support/paths.h"

namespace migration {
namespace {

constexpr std::string_view kNoLegacyFile = "no old leakage.db found in path: ";
constexpr std::string_view kLegacyEntries = "found old leakage.db entries: ";
constexpr std::string_view kStoredEntries = "mongoEntries ";

}  // namespace

bool migration1670259403NeDbExists() {
  const std::string path = support::paths::join({configs::EnvironmentVariables().NeDbPath, kLegacyLeakageFile});
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    support::log::info(std::string(kNoLegacyFile) + path);
    return false;
  }
  const file::LineCount lines = file::LineCounter(file);
  support::log::info(std::string(kLegacyEntries) + std::to_string(lines.count) + " ");
  // A count of 1 reads as no legacy data, the same as a missing file.
  return lines.count > 1;
}

mongoModel::MetaDataMigration LogicMigration1670259403(std::int64_t count) {
  const bool legacyData = migration1670259403NeDbExists();
  support::log::info(std::string(kStoredEntries) + std::to_string(count));
  // Only legacy data together with a count of 0 or less gives NOT_STARTED: no file, or a count of
  // 5, gives SUCCESS.
  return {kMigration1670259403, legacyData && count <= 0 ? kStatusNotStarted : kStatusSuccess};
}

}  // namespace migration
