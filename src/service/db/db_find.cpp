#include <string>

#include "service/db/db.h"
#include "service/db/mongo_call.h"

namespace db {
namespace {

Bson asArray(const Pipeline& pipeline) {
  Bson array;
  char indexBuffer[16];
  for (std::size_t i = 0; i < pipeline.size(); ++i) {
    const char* key = nullptr;
    bson_uint32_to_string(static_cast<uint32_t>(i), &key, indexBuffer, sizeof indexBuffer);
    bson_append_document(array.get(), key, -1, pipeline[i].get());
  }
  return array;
}

}  // namespace

Status DB::aggregate(Store store, const Pipeline& pipeline, RowSink& sink) const {
  return call(settings_.storeDeadline, [store, stages = asArray(pipeline), &sink](StoreCall& call) -> Status {
    const Bson options = call.deadlineOptions();
    mongoc_cursor_t* cursor =
        mongoc_collection_aggregate(call.collection(store), MONGOC_QUERY_NONE, stages.get(), options.get(), nullptr);
    const bson_t* row = nullptr;
    // The rows go to the caller's sink only while the caller waits for them.
    while (mongoc_cursor_next(cursor, &row))
      if (!call.withCaller([&] { sink.row(row); })) break;
    bson_error_t error;
    const bool failed = mongoc_cursor_error(cursor, &error);
    mongoc_cursor_destroy(cursor);
    if (failed) return storeError(error);
    return {};
  });
}

}  // namespace db
