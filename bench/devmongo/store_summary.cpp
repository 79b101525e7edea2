// The leakages of a running store counted by the names of their company, project, building and
// place, one line each in name order: what a restore must bring back, though it gives every
// entity a new id.
//   store_summary <mongodb-uri> <database>
#include <mongoc/mongoc.h>

#include <cstdio>

namespace {

constexpr const char* kPipeline = R"({"pipeline": [
  {"$match": {"leakage.id": {"$exists": true}}},
  {"$group": {"_id": {"company": "$company.name", "project": "$project.name", "building": "$location.name",
    "place": "$place.name"}, "leakages": {"$sum": 1}}},
  {"$sort": {"_id.company": 1, "_id.project": 1, "_id.building": 1, "_id.place": 1}}]})";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: store_summary <mongodb-uri> <database>\n");
    return 2;
  }
  mongoc_init();
  mongoc_client_t* client = mongoc_client_new(argv[1]);
  if (!client) {
    std::fprintf(stderr, "invalid URI %s\n", argv[1]);
    return 1;
  }
  mongoc_collection_t* collection = mongoc_client_get_collection(client, argv[2], "leakage");
  bson_error_t error;
  bson_t* pipeline = bson_new_from_json(reinterpret_cast<const uint8_t*>(kPipeline), -1, &error);
  mongoc_cursor_t* cursor = mongoc_collection_aggregate(collection, MONGOC_QUERY_NONE, pipeline, nullptr, nullptr);
  const bson_t* row;
  while (mongoc_cursor_next(cursor, &row)) {
    char* json = bson_as_relaxed_extended_json(row, nullptr);
    std::printf("%s\n", json);
    bson_free(json);
  }
  const bool failed = mongoc_cursor_error(cursor, &error);
  if (failed) std::fprintf(stderr, "the summary failed: %s\n", error.message);
  mongoc_cursor_destroy(cursor);
  bson_destroy(pipeline);
  mongoc_collection_destroy(collection);
  mongoc_client_destroy(client);
  mongoc_cleanup();
  return failed ? 1 : 0;
}
