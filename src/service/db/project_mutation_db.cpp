// Writes of projects.
#include "conversation/numbers.h"
#include "service/db/entity_copies.h"
#include "service/db/entity_rows.h"
#include "support/numtext.h"

namespace db {
namespace {

constexpr const char* kCompanyNotFetched = "company could not be fetched: ";
constexpr const char* kProjectNotWritten = "project could not be created/updated: ";
constexpr const char* kNoCompanyGiven = "no company given for the project";

template <class T, class Form>
mongoModel::Text whenGiven(const std::optional<T>& value, Form form) {
  if (!value) return std::nullopt;
  return form(*value);
}
std::string unitText(const model::Unit& unit) { return unit.String(); }
std::string wholeText(std::int64_t value) { return std::to_string(value); }
std::string sameText(const std::string& text) { return text; }

// The stored project from the client's input: numbers as text, a field the input lacks left
// out (it keeps its stored value), except the two energy figures, which become "". A write
// always makes the project live.
mongoModel::Project projectPart(const model::UpdateProject& input, const std::string& projectId) {
  mongoModel::Project project;
  project.ID = projectId;
  project.Name = input.Name;
  project.Description = whenGiven(input.Description, sameText);
  project.Co2Unit = whenGiven(input.Co2Unit, unitText);
  project.Co2Amount = whenGiven(input.Co2Amount, support::numtext::fixed6);
  project.CostBase = whenGiven(input.CostBase, support::numtext::fixed6);
  project.CostTime = whenGiven(input.CostTime, wholeText);
  project.CostUnit = whenGiven(input.CostUnit, sameText);
  project.UnitV = whenGiven(input.UnitV, unitText);
  project.EnergyAmount = conversation::GetEmptyStringFromNullableFloat(input.EnergyAmount);
  project.EnergyUnit = whenGiven(input.EnergyUnit, unitText);
  project.EnergyCost = conversation::GetEmptyStringFromNullableFloat(input.EnergyCost);
  project.ElPr = input.ElPr;
  project.SpPw = input.SpPw;
  project.SpPwID = whenGiven(input.SpPwID, sameText);
  project.USpPw = input.USpPw;
  project.SigE3 = whenGiven(input.SigE3, sameText);
  project.Cmod = whenGiven(input.CMod, sameText);
  project.DeletedAt = "";
  return project;  // `leakages` stays absent and is written as null
}

}  // namespace

support::Result<model::Project> DB::CreateOrUpdateProject(const model::UpdateProject& input) const {
  const std::string projectId = input.ID ? *input.ID : utils::GenerateUUID();
  // Without its company a new project would be stored where no company page shows it.
  if (!input.CompanyName) return entity::logged(kCompanyNotFetched, support::makeError(kNoCompanyGiven));
  // Only its company copy is written, so only that copy is read.
  auto company = entity::liveCompanyCopy(*this, *input.CompanyName);
  if (!company) return entity::logged(kCompanyNotFetched + *input.CompanyName, company.error());
  mongoModel::LeakageDocument row;
  // Without a live company of that id the rows keep (a new row gets) no company.
  if (mongoModel::CompanyExists(*company)) row.Company = std::move(*company);
  row.Project = projectPart(input, projectId);
  if (Status written = CreateOrUpdateLeakageDb(row, CreateFilterWithKeyAndValuesForCreateUpdate(kProjectIdKey, {projectId}));
      !written)
    return entity::logged(kProjectNotWritten + projectId, written.error());
  model::Project project;
  project.ID = projectId;
  return project;
}

ExecutionResult DB::ToggleSoftDeleteProject(const std::vector<std::string>& ids, bool toDelete) const {
  return toggleSoftDelete(*this, &mongoModel::LeakageDocument::Project, kProjectIdKey, ids, toDelete);
}

ExecutionResult DB::SoftDeleteProject(const std::string& id) const { return ToggleSoftDeleteProject({id}, true); }

ExecutionResult DB::RestoreProject(const std::string& id) const { return ToggleSoftDeleteProject({id}, false); }

ExecutionResult DB::DeleteProject(const std::string& id) const {
  return FinalDeleteWithExecutionResultResource(CreateFilterWithKeyAndValuesForCreateUpdate(kProjectIdKey, {id}));
}

}  // namespace db
