// Grows one company of a running store's reference set large, as a customer's is: copies of one
// stored leakage row under new ids (refdata::ClonedLeakages) inserted a thousand at a time into
// the collection "leakage", as the service stores an import:
//   clone_load <mongodb-uri> <database> <copies>
// It prints the company's id.
#include <mongoc/mongoc.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "refdata/cloned_leakages.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::atoll(argv[3]) <= 0) {
    std::fprintf(stderr, "usage: clone_load <mongodb-uri> <database> <copies>\n");
    return 2;
  }
  constexpr std::size_t kRowsPerInsert = 1000;
  const auto copies = static_cast<std::size_t>(std::atoll(argv[3]));
  mongoc_init();
  const refdata::ReferenceData data;
  const refdata::ClonedLeakages clones(data);
  mongoc_client_t* client = mongoc_client_new(argv[1]);
  if (!client) {
    std::fprintf(stderr, "invalid URI %s\n", argv[1]);
    return 1;
  }
  mongoc_collection_t* collection = mongoc_client_get_collection(client, argv[2], "leakage");
  bool ok = true;
  for (std::size_t first = 0; ok && first < copies; first += kRowsPerInsert) {
    std::vector<bson_t*> batch;
    for (std::size_t n = first; n < copies && n < first + kRowsPerInsert; ++n) batch.push_back(clones.make(n, 1));
    bson_error_t error;
    ok = mongoc_collection_insert_many(collection, const_cast<const bson_t**>(batch.data()), batch.size(), nullptr,
                                       nullptr, &error);
    if (!ok) std::fprintf(stderr, "insert failed: %s\n", error.message);
    for (bson_t* row : batch) bson_destroy(row);
  }
  if (ok) std::printf("%s\n", clones.companyId().c_str());
  mongoc_collection_destroy(collection);
  mongoc_client_destroy(client);
  mongoc_cleanup();
  return ok ? 0 : 1;
}
