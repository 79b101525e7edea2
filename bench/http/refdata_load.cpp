// Fills the collection "leakage" of a database with the reference data set, for load tests
// against the running service, and, given an image folder, writes there every picture the rows
// name and the companies' logos (REFDATA_PICTURE_KIB KiB each, 24 without it):
//   refdata_load <mongodb-uri> <database> [image folder]
#include <mongoc/mongoc.h>

#include <cstdio>

#include "refdata/reference_data.h"
#include "refdata/reference_store.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: refdata_load <mongodb-uri> <database> [image folder]\n");
    return 2;
  }
  mongoc_init();
  refdata::ReferenceData data;
  mongoc_client_t* client = mongoc_client_new(argv[1]);
  if (!client) {
    std::fprintf(stderr, "invalid URI %s\n", argv[1]);
    return 1;
  }
  mongoc_collection_t* collection = mongoc_client_get_collection(client, argv[2], "leakage");
  const auto& rows = data.rows();
  bson_error_t error;
  bool ok = mongoc_collection_insert_many(collection, const_cast<const bson_t**>(rows.data()), rows.size(), nullptr,
                                          nullptr, &error);
  if (!ok) std::fprintf(stderr, "insert failed: %s\n", error.message);
  else std::printf("%zu rows inserted (%zu leakages)\n", rows.size(), data.leakageRows());
  if (ok && argc == 4) {
    refdata::writeReferencePictures(argv[3], data, refdata::pictureBytesFrom("REFDATA_PICTURE_KIB"));
    std::printf("%zu pictures and %zu logos written\n", 2 * data.leakageRows(), refdata::kCompanies);
  }
  mongoc_collection_destroy(collection);
  mongoc_client_destroy(client);
  mongoc_cleanup();
  return ok ? 0 : 1;
}
