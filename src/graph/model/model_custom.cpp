/*
 * Implements the record tests as checks of a deletion text or an id, and turns a project's
 * on-demand leakages into a plain list of records.
 */
#include "graph/model/model_custom.h"

namespace model {
namespace {

bool hasDeletionTime(const std::optional<std::string>& deletedAt) {
  // A deletion time that is present but empty does not count as deleted.
  return deletedAt && !deletedAt->empty();
}

}  // namespace

bool IsDeleted(const Building& building) { return hasDeletionTime(building.DeletedAt); }
bool IsDeleted(const Company& company) { return hasDeletionTime(company.DeletedAt); }
bool IsDeleted(const Leakage& leakage) { return hasDeletionTime(leakage.DeletedAt); }

bool ProjectExists(const Project* project) { return project && !project->ID.empty(); }
bool LeakageExists(const Leakage* leakage) { return leakage && !leakage->ID.empty(); }

std::optional<std::vector<Leakage*>> LeakagesOf(const Project& project, Arena& records) {
  // Without a maker, the stored list is returned as it is, absent or not.
  if (!project.LeakagesMade) return project.Leakages;
  std::vector<Leakage*> leakages;
  leakages.reserve(project.LeakagesMade->size());
  // Each leakage is made into the caller's arena and lives until that arena ends, not just while
  // it is written.
  for (std::size_t i = 0; i < project.LeakagesMade->size(); ++i) leakages.push_back(project.LeakagesMade->make(i, records));
  return leakages;
}

}  // namespace model
