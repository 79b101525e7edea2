// Reads of the leakage descriptions.
#include "service/db/entity_rows.h"

namespace db {

support::Result<mongoModel::LeakageDescriptionDTO> DB::LeakageDescriptionFields(
    const std::optional<std::vector<std::string>>& commXIds) const {
  // QueryCommX reads the three description lists; given ids, a filter stage narrows them, and
  // nullopt reads every description.
  Pipeline pipeline = QueryCommX();
  if (commXIds) pipeline.push_back(QueryCommXFilterByIDs(commXIds));
  mongoModel::LeakageDescriptionDTO lists;
  if (Status read = GetLeakageCollectionDocument(pipeline, lists); !read) return read.error();
  return lists;
}

}  // namespace db
