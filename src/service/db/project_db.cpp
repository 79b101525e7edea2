// Reads of projects.
#include "service/db/entity_rows.h"

namespace db {

support::Result<mongoModel::GenericQueryResultDTO> DB::GetProject(const std::string& id,
                                                                  LeakageRecords leakages) const {
  // Selects by project id; leakages is passed on to readOne unchanged.
  return entity::readOne(*this, {entity::matchOne(kProjectIdKey, id)}, leakages);
}

support::Result<std::vector<mongoModel::GenericQueryResultDTO>> DB::DeletedProjects(LeakageRecords leakages) const {
  // Rows whose project copy is not live, as notLiveAt tests project.deletedAt.
  return entity::readAll(*this, {notLiveAt("project.deletedAt")}, leakages);
}

}  // namespace db
