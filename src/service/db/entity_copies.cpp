#include "service/db/entity_copies.h"

#include <mongoc/mongoc.h>

#include "service/db/entity_reads.h"
#include "service/db/mongo_call.h"

namespace db::entity {
namespace {

namespace mm = mongoModel;

constexpr const char* kCompany = "company";
constexpr const char* kLocation = "location";
constexpr const char* kPlace = "place";

// One find filter of tests on distinct paths; the first one the store can answer from an index
// (the copy's id) comes first.
class Filter {
 public:
  // {"<part>.id": id}
  Filter& idOf(const char* part, const std::string& id) {
    BSON_APPEND_UTF8(filter_.get(), path(part, "id").c_str(), id.c_str());
    return *this;
  }
  // The name is present and neither "" nor null, false or 0: what the entity lists call named.
  Filter& namedOf(const char* part) {
    Bson unnamed(BCON_NEW("$nin", "[", BCON_NULL, BCON_UTF8(""), BCON_BOOL(false), BCON_INT32(0), "]"));
    BSON_APPEND_DOCUMENT(filter_.get(), path(part, "name").c_str(), unnamed.get());
    return *this;
  }
  // No deletedAt, or null or "": what reads back as not deleted.
  Filter& liveOf(const char* part) {
    Bson live(BCON_NEW("$in", "[", BCON_NULL, BCON_UTF8(""), "]"));
    BSON_APPEND_DOCUMENT(filter_.get(), path(part, "deletedAt").c_str(), live.get());
    return *this;
  }
  // The tests of "$match" stages, such as the company reads use.
  Filter& matching(const Pipeline& matches) {
    for (const Bson& stage : matches) {
      bson_iter_t match, test;
      if (!bson_iter_init_find(&match, stage.get(), "$match") || !bson_iter_recurse(&match, &test)) continue;
      while (bson_iter_next(&test)) bson_append_iter(filter_.get(), bson_iter_key(&test), -1, &test);
    }
    return *this;
  }
  Bson done() { return std::move(filter_); }

 private:
  static std::string path(const char* part, const char* field) { return std::string(part) + "." + field; }
  Bson filter_;
};

// The `part` of the first row the filter matches, nullopt when none does. What of it cannot be
// decoded is logged, as the company reads log it, and the rest is kept.
support::Result<std::optional<mm::LeakageDocument>> firstRow(const DB& store, Bson filter, const char* part) {
  std::optional<Bson> found;
  Status read = store.call(store.settings().storeDeadline, [&found, filter = std::move(filter),
                                                             part](StoreCall& call) -> Status {
    Bson options = call.deadlineOptions();
    BSON_APPEND_INT64(options.get(), "limit", 1);
    BSON_APPEND_BOOL(options.get(), "singleBatch", true);
    Bson projection(BCON_NEW("_id", BCON_INT32(0), part, BCON_INT32(1)));
    BSON_APPEND_DOCUMENT(options.get(), "projection", projection.get());
    std::unique_ptr<mongoc_cursor_t, decltype(&mongoc_cursor_destroy)> cursor(
        mongoc_collection_find_with_opts(call.collection(DB::Store::Leakage), filter.get(), options.get(), nullptr),
        &mongoc_cursor_destroy);
    const bson_t* row = nullptr;
    if (mongoc_cursor_next(cursor.get(), &row)) {
      Bson copy(bson_copy(row));
      call.withCaller([&] { found = std::move(copy); });
    }
    bson_error_t error;
    if (mongoc_cursor_error(cursor.get(), &error)) return storeError(error);
    return {};
  });
  if (!read) return read.error();
  if (!found) return std::optional<mm::LeakageDocument>();
  mm::LeakageDocument row;
  if (auto problem = mm::FromBson(found->get(), row)) support::log::error(kDecodeItemMessage, {{"error", *problem}});
  return std::optional<mm::LeakageDocument>(std::move(row));
}

// The copy `part` of the first matching row, when the row holds one.
template <class Entity>
support::Result<std::optional<Entity>> copyOf(const DB& store, Bson filter, const char* partName,
                                              std::optional<Entity> mm::LeakageDocument::*part) {
  auto row = firstRow(store, std::move(filter), partName);
  if (!row) return row.error();
  if (!*row) return std::optional<Entity>();
  return std::move((**row).*part);
}

// A building copy as writes store it; nullopt stays nullopt.
support::Result<std::optional<mm::Location>> stored(support::Result<std::optional<mm::Location>> building) {
  if (building && *building) *building = storedBuilding(**building);
  return building;
}

}  // namespace

support::Result<std::optional<mm::Location>> buildingCopy(const DB& store, const std::string& id) {
  Bson filter = Filter().idOf(kLocation, id).namedOf(kLocation).done();
  return stored(copyOf(store, std::move(filter), kLocation, &mm::LeakageDocument::Location));
}

support::Result<std::optional<mm::Place>> placeCopy(const DB& store, const std::string& id) {
  Bson filter = Filter().idOf(kPlace, id).namedOf(kPlace).done();
  return copyOf(store, std::move(filter), kPlace, &mm::LeakageDocument::Place);
}

support::Result<std::optional<mm::Company>> liveCompanyCopy(const DB& store, const std::string& id) {
  Bson filter = Filter().idOf(kCompany, id).matching(DB::companiesMatches(false, std::nullopt, std::nullopt)).done();
  return copyOf(store, std::move(filter), kCompany, &mm::LeakageDocument::Company);
}

support::Result<std::optional<mm::Location>> liveBuildingCopyOf(const DB& store, const std::string& companyId,
                                                               const std::string& buildingId) {
  Bson filter = Filter()
                    .idOf(kLocation, buildingId)
                    .namedOf(kLocation)
                    .liveOf(kLocation)
                    .idOf(kCompany, companyId)
                    .matching(DB::companiesMatches(false, std::nullopt, std::nullopt))
                    .done();
  return stored(copyOf(store, std::move(filter), kLocation, &mm::LeakageDocument::Location));
}

}  // namespace db::entity
