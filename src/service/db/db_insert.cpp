#include <vector>

#include "service/db/db.h"
#include "service/db/mongo_call.h"

namespace db {
namespace {
constexpr const char* kEmptyInsert = "must provide at least one document to insert";
}

Status DB::InsertManyLeakageDb(const std::vector<Bson>& documents) const {
  return InsertMany(documents, Store::Leakage);
}
Status DB::InsertManyMetaDataDb(const std::vector<Bson>& documents) const {
  return InsertMany(documents, Store::MetaData);
}

Status DB::InsertManyLeakageDb(std::vector<Bson>&& documents) const {
  return InsertMany(std::move(documents), Store::Leakage);
}

Status DB::InsertMany(const std::vector<Bson>& documents, Store store) const {
  // The call keeps its own copy: its driver work may outlive a caller that gave up.
  return InsertMany(std::vector<Bson>(documents), store);
}

Status DB::InsertMany(std::vector<Bson>&& documents, Store store, std::optional<std::chrono::milliseconds> deadline) const {
  if (documents.empty()) return support::makeError(kEmptyInsert);
  return call(deadline.value_or(settings_.bulkInsertDeadline), [store, documents = std::move(documents)](StoreCall& call) -> Status {
    // libmongoc wants an array of document pointers; libbson's over-aligned document type
    // makes standard containers of them warn, hence the plain buffer.
    const bson_t** pointers = static_cast<const bson_t**>(bson_malloc(sizeof(bson_t*) * documents.size()));
    for (std::size_t i = 0; i < documents.size(); ++i) pointers[i] = documents[i].get();
    const Bson options = call.deadlineOptions();
    bson_error_t error;
    const bool ok = mongoc_collection_insert_many(call.collection(store), pointers, documents.size(), options.get(),
                                                  nullptr, &error);
    bson_free(pointers);
    if (!ok) return storeError(error);
    return {};
  });
}

}  // namespace db
