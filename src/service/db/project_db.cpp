// Reads of projects.
#include "service/db/entity_rows.h"

namespace db {

support::Result<mongoModel::GenericQueryResultDTO> DB::GetProject(const std::string& id) const {
  return entity::readOne(*this, {entity::matchOne(kProjectIdKey, id)});
}

support::Result<std::vector<mongoModel::GenericQueryResultDTO>> DB::DeletedProjects() const {
  return entity::readAll(*this, {notLiveAt("project.deletedAt")});
}

}  // namespace db
