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
  return {model::ExecutionResultResource{status.ok()}, std::move(status)};
}

Status DB::DeleteMany(const Bson& filter, Store store) const {
  auto target = collection(store);
  if (!target) {
    support::log::error(kDeleteFailedPrefix + target.message(), {{"error", target.message()}});
    return target.error();
  }
  Bson options = deadlineOptions(kStoreDeadline);
  // The driver initialises the reply itself, over whatever the document held: it must be a
  // plain bson_t of our own, destroyed here (a heap document of Bson's would leak its block).
  bson_t reply;
  bson_error_t error;
  const bool ok = mongoc_collection_delete_many(target->get(), filter.get(), options.get(), &reply, &error);
  bson_iter_t it;
  const int64_t deleted = ok && bson_iter_init_find(&it, &reply, "deletedCount") ? bson_iter_as_int64(&it) : 0;
  bson_destroy(&reply);
  if (!ok) {
    support::log::error(kDeleteFailedPrefix + std::string(error.message), {{"error", error.message}});
    return storeError(error);
  }
  if (deleted > 0) {
    support::log::info(deletedMessage(deleted));
  } else {
    support::log::warn(kNothingToDelete);
  }
  return {};
}

}  // namespace db
