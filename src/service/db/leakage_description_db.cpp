// Reads of the leakage descriptions.
#include "service/db/entity_rows.h"

namespace db {

support::Result<mongoModel::LeakageDescriptionDTO> DB::LeakageDescriptionFields(
    const std::optional<std::vector<std::string>>& commXIds) const {
  Pipeline pipeline = QueryCommX();
  if (commXIds) pipeline.push_back(QueryCommXFilterByIDs(commXIds));
  return readOne<mongoModel::LeakageDescriptionDTO>(*this, pipeline);
}

}  // namespace db
