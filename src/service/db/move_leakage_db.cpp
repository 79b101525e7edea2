// Moving and copying leakages into a company, a project and a building. Every row carries its
// own copies of company, project, building and place, so a moved leakage's row is rewritten
// with copies taken from the target company; what that company lacks is made by name, as
// copies of the source's entities with new ids. No moved or copied row keeps an id of another
// company's entity: the rows of one entity are found by its id, so a shared id would let an
// edit or delete in one company reach the other. Inside its own company a row's entities are
// already the company's, so there they are only matched by name where the company has
// something to match: a new id there would split the entity in two.
#include <algorithm>
#include <map>

#include "conversation/conversation_helpers.h"
#include "service/db/company_rows.h"
#include "service/db/entity_rows.h"
#include "service/file/file_service.h"
#include "support/json.h"

namespace db {
namespace {

constexpr const char* kNothingToMove = "no leakage given to move";

// The parts of a moved row that are replaced, not merged: a field the target's copy lacks must
// not keep the source's value.
const WholePaths kReplacedParts = {"company", "project", "location", "place"};

using mongoModel::Location;
using mongoModel::Place;
using mongoModel::Project;

// New ids by name, shared by every leakage of one call, so that leakages naming one entity the
// target company lacks get one new entity together.
class NewIds {
 public:
  const std::string& of(const std::string& name) {
    auto [entry, added] = ids_.try_emplace(name);
    if (added) entry->second = utils::GenerateUUID();
    return entry->second;
  }

 private:
  std::map<std::string, std::string> ids_;
};

// The last entity whose `key` holds the value.
template <class Entity>
const Entity* last(const std::vector<Entity>& entities, const mongoModel::Text& value, mongoModel::Text Entity::*key) {
  for (auto entity = entities.rbegin(); entity != entities.rend(); ++entity)
    if ((*entity).*key == value) return &*entity;
  return nullptr;
}

// A project copy as rows store it: the leakage list a read gives it is the read's own.
Project withoutLeakages(Project project) {
  project.Leakages.reset();
  return project;
}

// What the leakages move into: the live target company with its live buildings, and the
// project and building the client chose in it.
struct Target {
  mongoModel::GenericQueryResultDTO company;
  std::vector<Location> buildings;
  std::optional<Project> project;
  std::optional<Location> building;
};

// "the target company \"Beta\" has no project \"p1\"": the client named an entity the target lacks.
support::Error notInTarget(const Target& target, std::string_view what, const std::string& id) {
  return support::makeError("the target company " + support::json::quote(target.company.Company->Name.value_or("")) +
                            " has no " + std::string(what) + " " + support::json::quote(id));
}

std::string companyIdOf(const std::optional<mongoModel::Company>& company) {
  return company ? company->ID.value_or("") : "";
}

support::Result<Target> targetOf(const DB& store, const model::MoveLeakage& params,
                                 const std::vector<StoredLeakage>& leakages) {
  const std::string companyId =
      params.CompanyName.empty() ? companyIdOf(leakages.front().company) : params.CompanyName;
  // Its projects, buildings and places without its leakages, which the move does not touch: a
  // company of many leakages is read in as many rows as it has such combinations.
  auto company = ReadCompany(store, DB::companiesMatches(false, std::vector<std::string>{companyId}, false),
                             WithLeakages::kNo);
  if (!company) return company.error();
  if (!mongoModel::CompanyExists(company->Company)) return notFound("company", companyId);
  Target target;
  target.buildings = conversation::MergeLocations(company->Locations, false, false, true);
  target.company = std::move(*company);
  // A project or building the client names must be one of the target company's (also when it
  // has none at all); otherwise the rows would lose their building or stay in a project of
  // another company.
  const std::string projectId = params.ProjectID.value_or("");
  if (!projectId.empty()) {
    const Project* project = last(target.company.Projects, mongoModel::Text(projectId), &Project::ID);
    if (!project) return notInTarget(target, "project", projectId);
    target.project = withoutLeakages(*project);
  }
  const std::string buildingId = params.BuildingName.value_or("");
  if (!buildingId.empty()) {
    const Location* building = last(target.buildings, mongoModel::Text(buildingId), &Location::ID);
    if (!building) return notInTarget(target, "live building", buildingId);
    target.building = entity::storedBuilding(*building);
  }
  return target;
}

// The new ids of the entities the target company lacks, one map per kind.
struct MadeByName {
  NewIds buildings, places, projects;
};

// The target's entity of the source copy's name, or, where the target has none of that name
// (or none at all), the source copy under the new id of its name. Across companies a copy
// without a name gets the new id of the empty name; inside its own company a copy without a
// name, or one of a kind the company has nothing of to match with, stays as it is.
template <class Entity, class AsStored>
void matchByName(std::optional<Entity>& copy, const std::vector<Entity>& candidates, NewIds& newIds,
                 AsStored asWritten, bool acrossCompanies) {
  if (!copy) return;
  const std::string name = copy->Name.value_or("");
  if (!acrossCompanies && (name.empty() || candidates.empty())) return;
  const Entity* match = name.empty() ? nullptr : last(candidates, copy->Name, &Entity::Name);
  if (match) {
    copy = asWritten(*match);
  } else {
    copy->ID = newIds.of(name);
  }
}
Place asIs(const Place& place) { return place; }

// Copies of the leakage's pictures under new names; a picture that cannot be copied is left
// out (the copy is logged).
std::vector<mongoModel::Image> copiedPictures(const std::vector<mongoModel::Image>& pictures, SavedPictures& saved) {
  std::vector<mongoModel::Image> copies;
  for (const auto& picture : pictures) {
    if (!picture.Src) continue;
    auto copied = file::CopyLeakageImage(*picture.Src);
    if (!copied) continue;
    saved.add(*copied);
    copies.push_back({*copied, picture.Checked, picture.OriginalImage});
  }
  return copies;
}

}  // namespace

support::Result<model::MoveLeakageResult> DB::MoveLeakage(const model::MoveLeakage& params) const {
  if (params.Ids.empty()) return support::makeError(kNothingToMove);
  // Every leakage is read before anything is written, so that an unknown id changes nothing.
  std::vector<StoredLeakage> leakages;
  for (const std::string& id : params.Ids) {
    auto stored = storedLeakage(*this, id);
    if (!stored) return stored.error();
    leakages.push_back(std::move(*stored));
  }
  auto target = targetOf(*this, params, leakages);
  if (!target) return target.error();

  model::MoveLeakageResult result;
  result.CompanyID = target->company.Company->ID.value_or("");
  MadeByName made;
  for (std::size_t i = 0; i < leakages.size(); ++i) {
    mongoModel::LeakageDocument row = leakages[i].row();
    const std::string sourceId = row.Leakage->ID.value_or("");
    // Per leakage: with no company given, the others may come from other companies than the first.
    const bool across = companyIdOf(row.Company) != result.CompanyID;
    row.Leakage->ID = utils::GenerateUUID();
    row.Company = target->company.Company;
    if (target->building) {
      row.Location = target->building;
    } else {
      matchByName(row.Location, target->buildings, made.buildings, entity::storedBuilding, across);
    }
    matchByName(row.Place, target->company.Places, made.places, asIs, across);
    if (target->project) {
      row.Project = target->project;
    } else {
      matchByName(row.Project, target->company.Projects, made.projects, withoutLeakages, across);
    }
    SavedPictures saved;
    Status written;
    if (params.Copy) {
      if (row.Leakage->Images) row.Leakage->Images = copiedPictures(*row.Leakage->Images, saved);
      // A new id that no row holds: the write adds the copy's row.
      written = CreateOrUpdateLeakageDb(
          row, CreateFilterWithKeyAndValuesForCreateUpdate(kLeakageIdKey, {utils::GenerateUUID()}), kReplacedParts);
    } else {
      // The source row rewritten in place; a row gone meanwhile (or an id given twice) is not made again.
      written = UpdateExistingLeakageDb(row, CreateFilterWithKeyAndValuesForCreateUpdate(kLeakageIdKey, {sourceId}),
                                        kReplacedParts);
    }
    if (!written) return written.error();
    saved.keep();
    if (i == 0) result.ProjectID = row.Project ? row.Project->ID.value_or("") : "";
  }
  return result;
}

}  // namespace db
