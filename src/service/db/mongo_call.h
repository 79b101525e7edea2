#pragma once
// Small helpers shared by the primitives' .cpp files (libmongoc stays out of db.h).
#include <mongoc/mongoc.h>

#include <chrono>
#include <string>

#include "mongoModel/bson_document.h"
#include "support/result.h"

namespace db {

inline constexpr const char* kNoClient = "no database client: the connection URI could not be used";

inline support::Error storeError(const bson_error_t& error) {
  return support::makeError(error.message);
}

// Command options carrying the call's deadline for the server.
inline mongoModel::Bson deadlineOptions(std::chrono::milliseconds deadline) {
  mongoModel::Bson options;
  bson_append_int64(options.get(), "maxTimeMS", -1, static_cast<int64_t>(deadline.count()));
  return options;
}

}  // namespace db
