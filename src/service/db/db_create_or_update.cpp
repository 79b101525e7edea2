/*
 * Turns a nested record into dotted-path fields and applies them as one `$set` update-many, with
 * or without upsert. Because only the listed leaves are set, fields of matching documents that the
 * record leaves out stay as they are. Subdocuments whose path appears in the whole list are set as
 * a unit, replacing them entirely.
 */
#include <algorithm>
#include <string>

#include "service/db/db.h"
#include "service/db/mongo_call.h"

namespace db {

// Recurses depth first. For example, {a:{b:1,c:{}}} yields "a.b":1 and "a.c":{}, and an empty
// top-level record yields a single null under the empty key.
void parseMap(const std::string& prefix, const bson_t* nested, bson_t* flat, const WholePaths& whole) {
  if (bson_count_keys(nested) == 0) {
    if (prefix.empty()) {
      bson_append_null(flat, "", 0);
    } else {
      bson_t empty = BSON_INITIALIZER;
      bson_append_document(flat, prefix.c_str(), -1, &empty);
      bson_destroy(&empty);
    }
    return;
  }
  bson_iter_t it;
  bson_iter_init(&it, nested);
  while (bson_iter_next(&it)) {
    const std::string path = prefix.empty() ? bson_iter_key(&it) : prefix + "." + bson_iter_key(&it);
    // Paths must match the whole list exactly, and arrays are not documents, so they are always
    // copied as one field.
    if (BSON_ITER_HOLDS_DOCUMENT(&it) && std::ranges::find(whole, path) == whole.end()) {
      uint32_t length = 0;
      const uint8_t* data = nullptr;
      bson_iter_document(&it, &length, &data);
      bson_t child;
      // A subdocument that fails to load is skipped without error.
      if (bson_init_static(&child, data, length)) parseMap(path, &child, flat, whole);
    } else {
      bson_append_iter(flat, path.c_str(), -1, &it);
    }
  }
}

namespace {

// One flattened update-many on the collection, with or without upsert.
Status flattenedUpdate(const DB& store, DB::Store which, const Bson& encodedRecord, const Bson& filter,
                       const WholePaths& whole, bool upsert) {
  Bson flat;
  parseMap("", encodedRecord.get(), flat.get(), whole);
  Bson update;
  BSON_APPEND_DOCUMENT(update.get(), "$set", flat.get());
  // The filter and update are copied into the closure, so the store thread owns what it reads.
  Status status = store.call(store.settings().storeDeadline, [which, filter, update, upsert](StoreCall& call) -> Status {
    Bson options = call.deadlineOptions();
    // With upsert, a filter that matches nothing inserts one document built from the filter and
    // the `$set` fields.
    if (upsert) BSON_APPEND_BOOL(options.get(), "upsert", true);
    bson_error_t error;
    if (!mongoc_collection_update_many(call.collection(which), filter.get(), update.get(), options.get(), nullptr,
                                       &error))
      return storeError(error);
    return {};
  });
  if (!status) support::log::error(kCreateOrUpdateFailedMessage, {{"error", status.message()}});
  return status;
}

}  // namespace

Status DB::createOrUpdate(Store store, const Bson& encodedRecord, const Bson& filter, const WholePaths& whole) const {
  return flattenedUpdate(*this, store, encodedRecord, filter, whole, true);
}

Status DB::updateExisting(Store store, const Bson& encodedRecord, const Bson& filter, const WholePaths& whole) const {
  return flattenedUpdate(*this, store, encodedRecord, filter, whole, false);
}

}  // namespace db
