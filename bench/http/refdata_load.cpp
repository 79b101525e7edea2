// Fills the collection "leakage" of a database with the reference data set, for load tests
// against the running service:  refdata_load <mongodb-uri> <database> [image-folder [picture-KiB]]
// With an image folder, it also writes there the reference set's pictures (two per leakage and a
// logo per company, picture-KiB each, 24 by default), as the service's image folder holds them.
#include <mongoc/mongoc.h>

#include <cstdio>
#include <cstdlib>

#include "refdata/reference_data.h"
#include "refdata/reference_store.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: refdata_load <mongodb-uri> <database> [image-folder [picture-KiB]]\n");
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
  if (ok && argc >= 4) {
    const std::size_t kib = argc == 5 ? static_cast<std::size_t>(std::atoll(argv[4])) : 24;
    refdata::writeReferencePictures(argv[3], data, kib * 1024);
    std::printf("pictures of %zu KiB written to %s\n", kib, argv[3]);
  }
  mongoc_collection_destroy(collection);
  mongoc_client_destroy(client);
  mongoc_cleanup();
  return ok ? 0 : 1;
}
