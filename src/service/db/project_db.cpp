// Reads of projects.
#include "service/db/entity_rows.h"

namespace db {

support::Result<mongoModel::GenericQueryResultDTO> DB::GetProject(const std::string& id) const {
  return readOne<mongoModel::GenericQueryResultDTO>(*this, rowsOf(kProjectIdKey, {id}));
}

support::Result<std::vector<mongoModel::GenericQueryResultDTO>> DB::DeletedProjects() const {
  return readList<mongoModel::GenericQueryResultDTO>(*this, rowsNotLiveAt("project.deletedAt"));
}

}  // namespace db
