// The ids of the first copy clone_load stores, for a request on the grown company's building:
//   clone_ids
// prints one line, tab-separated: the copy's leakage id, project id, building id, building name and
// place id.
#include <bson/bson.h>

#include <cstdio>
#include <string>

#include "refdata/cloned_leakages.h"

namespace {

std::string textAt(const bson_t* row, const char* path) {
  bson_iter_t it, found;
  if (!bson_iter_init(&it, row) || !bson_iter_find_descendant(&it, path, &found) || !BSON_ITER_HOLDS_UTF8(&found))
    return "";
  return bson_iter_utf8(&found, nullptr);
}

}  // namespace

int main() {
  const refdata::ReferenceData data;
  const refdata::ClonedLeakages clones(data);
  bson_t* first = clones.make(0, 1);  // the batch and number clone_load gives its first copy
  std::printf("%s\t%s\t%s\t%s\t%s\n", textAt(first, "leakage.id").c_str(), textAt(first, "project.id").c_str(),
              textAt(first, "location.id").c_str(), textAt(first, "location.name").c_str(),
              textAt(first, "place.id").c_str());
  bson_destroy(first);
  return 0;
}
