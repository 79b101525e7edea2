// Recording a migration state in the collection "migration", which nothing in the service
// reads back.
#include "service/db/db.h"
#include "service/db/mongo_call.h"

namespace db {
namespace {

// The deadline handed to call for the single migration write.
constexpr std::chrono::milliseconds kMigrationDeadline{10'000};

}  // namespace

support::Result<model::InputResponse> DB::CreateOrUpdateMigration(const std::string& id,
                                                                  model::MigrationStatus status) const {
  Bson filter(BCON_NEW("id", BCON_UTF8(id.c_str())));
  // Only status is set; the lambda captures its own copies of filter and update.
  Bson update(BCON_NEW("$set", "{", "status", BCON_UTF8(status.String().c_str()), "}"));
  Status written = call(kMigrationDeadline, [filter, update](StoreCall& call) -> Status {
    Bson options = call.deadlineOptions();
    // With upsert, when no document has this id, one is inserted that holds the filter's id and
    // the new status.
    BSON_APPEND_BOOL(options.get(), "upsert", true);
    bson_error_t error;
    // mongoc_collection_update_one returns false on failure and fills error.
    if (!mongoc_collection_update_one(call.collection(Store::Migration), filter.get(), update.get(), options.get(),
                                      nullptr, &error))
      return storeError(error);
    return {};
  });
  if (!written) return written.error();
  // Reports true only after the call succeeded.
  return model::InputResponse{true};
}

}  // namespace db
