#pragma once
// The state check of the first data migration: whether the legacy file database of the
// previous application version still awaits import.
#include <cstdint>

#include "mongoModel/leakage_document.h"

namespace migration {

// The two migrations the front end asks for.
inline constexpr const char* kMigration1670259403 = "1670259403";
inline constexpr const char* kMigration1671621128 = "1671621128";
inline constexpr const char* kStatusSuccess = "SUCCESS";
inline constexpr const char* kStatusError = "ERROR";
inline constexpr const char* kStatusNotStarted = "NOT_STARTED";
// The legacy file whose lines tell whether legacy data exists.
inline constexpr const char* kLegacyLeakageFile = "leakage.db";

// {"1670259403", "NOT_STARTED"} when legacy data exists and the store holds no row (`count`
// of 0 or less), {"1670259403", "SUCCESS"} otherwise. Stores nothing.
mongoModel::MetaDataMigration LogicMigration1670259403(std::int64_t count);

// True when "leakage.db" in the legacy folder holds more than one line feed.
bool migration1670259403NeDbExists();

}  // namespace migration
