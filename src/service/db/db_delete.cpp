/*
 * Deletes the documents matching a filter from one store and logs how many went. The count is read
 * from the driver's reply on the store thread and handed back through withCaller.
 */
#include <string>

#include "service/db/db.h"
#include "service/db/mongo_call.h"

namespace db {
namespace {
constexpr const char* kDeleteFailedPrefix = "Error deleting documents: ";
constexpr const char* kNothingToDelete = "No documents found to delete";

std::string deletedMessage(int64_t count) { return "Deleted " + std::to_string(count) + " documents\n"; }
}  // namespace

Status DB::DeleteManyLeakageDb(const Bson& filter) const { return DeleteMany(filter, Store::Leakage); }
Status DB::DeleteManyMetaDataDb(const Bson& filter) const { return DeleteMany(filter, Store::MetaData); }

std::pair<model::ExecutionResultResource, Status> DB::FinalDeleteWithExecutionResultResource(
    const Bson& filter) const {
  Status status = DeleteManyLeakageDb(filter);
  // The resource carries only whether the delete succeeded.
  return {model::ExecutionResultResource{status.ok()}, std::move(status)};
}

Status DB::DeleteMany(const Bson& filter, Store store) const {
  int64_t deleted = 0;
  Status status = call(settings_.storeDeadline, [store, filter, &deleted](StoreCall& call) -> Status {
    const Bson options = call.deadlineOptions();
    bson_t reply;  // the driver initialises it, also when it fails
    bson_error_t error;
    const bool ok = mongoc_collection_delete_many(call.collection(store), filter.get(), options.get(), &reply, &error);
    bson_iter_t it;
    // The count is 0 when the call failed or the reply lacks deletedCount.
    const int64_t count = ok && bson_iter_init_find(&it, &reply, "deletedCount") ? bson_iter_as_int64(&it) : 0;
    bson_destroy(&reply);
    if (!ok) return storeError(error);
    // The count is a local of the caller's frame, so it is written only while the caller still
    // waits. After a timeout that frame is gone.
    call.withCaller([&] { deleted = count; });
    return {};
  });
  if (!status) {
    support::log::error(kDeleteFailedPrefix + status.message(), {{"error", status.message()}});
    return status;
  }
  // Matching nothing is only a warning: the call still succeeds.
  if (deleted > 0) {
    support::log::info(deletedMessage(deleted));
  } else {
    support::log::warn(kNothingToDelete);
  }
  return {};
}

}  // namespace db
