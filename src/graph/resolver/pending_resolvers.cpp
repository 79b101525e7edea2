#include "graph/resolver/resolver.h"

#include <string>

// Operations whose store, exchange and conversion work is not in this build yet. They answer
// a GraphQL error naming themselves instead of a made-up result, so a client can tell a
// missing operation from a failing one.
namespace graph {
namespace {

constexpr const char* kNotYetAvailable = "operation not available in this build: ";

support::Error notYetAvailable(const char* operation) { return support::makeError(kNotYetAvailable + std::string(operation)); }

}  // namespace

generated::Result<std::vector<model::Building*>> queryResolver::DeletedBuildings(const generated::Context& ctx, const std::string& realmName) {
  return notYetAvailable("DeletedBuildings");
}

generated::Result<std::vector<model::Building*>> queryResolver::Buildings(const generated::Context& ctx, const std::string& realmName, const std::optional<std::string>& companyId, const std::optional<std::vector<std::optional<std::string>>>& filterIDs, const std::optional<std::vector<std::optional<std::string>>>& placesFilterIDs) {
  return notYetAvailable("Buildings");
}

generated::Result<model::CompanyPage*> queryResolver::GetCompanies(const generated::Context& ctx, const std::string& realmName, bool deleted, std::optional<bool> matchByCompanyName) {
  return notYetAvailable("GetCompanies");
}

generated::Result<model::SingleCompanyResult*> queryResolver::GetCompany(const generated::Context& ctx, const std::string& name, const std::string& realmName, std::optional<bool> matchByCompanyName) {
  return notYetAvailable("GetCompany");
}

generated::Result<model::DatabaseExportResponse*> queryResolver::ExportDatabase(const generated::Context& ctx) {
  return notYetAvailable("ExportDatabase");
}

generated::Result<model::DatabaseExportResponse*> queryResolver::ExportNeDbDatabase(const generated::Context& ctx) {
  return notYetAvailable("ExportNeDbDatabase");
}

generated::Result<model::DatabaseExportResponse*> queryResolver::ExportProject(const generated::Context& ctx, const std::string& id) {
  return notYetAvailable("ExportProject");
}

generated::Result<model::LastExportResponse*> queryResolver::LastExport(const generated::Context& ctx) {
  return notYetAvailable("LastExport");
}

generated::Result<model::LeakageResult*> queryResolver::LeakagesOfProject(const generated::Context& ctx, const std::string& projectId, const std::optional<model::PageableParam>& params, const std::string& realmName) {
  return notYetAvailable("LeakagesOfProject");
}

generated::Result<model::LeakageResult*> queryResolver::DeletedLeakages(const generated::Context& ctx, const std::optional<model::PageableParam>& params, const std::string& realmName) {
  return notYetAvailable("DeletedLeakages");
}

generated::Result<model::LeakageDescriptionResults*> queryResolver::LeakageDescriptionFields(const generated::Context& ctx) {
  return notYetAvailable("LeakageDescriptionFields");
}

generated::Result<std::optional<std::vector<model::Migration*>>> queryResolver::Migrations(const generated::Context& ctx) {
  return notYetAvailable("Migrations");
}

generated::Result<model::Migration*> queryResolver::Migration(const generated::Context& ctx, const std::string& id) {
  return notYetAvailable("Migration");
}

generated::Result<std::vector<model::Place*>> queryResolver::DeletedPlaces(const generated::Context& ctx, const std::string& realmName) {
  return notYetAvailable("DeletedPlaces");
}

generated::Result<std::vector<model::Place*>> queryResolver::Places(const generated::Context& ctx, const std::string& realmName, const std::optional<std::string>& companyId) {
  return notYetAvailable("Places");
}

generated::Result<model::Project*> queryResolver::GetProject(const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  return notYetAvailable("GetProject");
}

generated::Result<std::vector<model::Project*>> queryResolver::DeletedProjects(const generated::Context& ctx, const std::string& realmName) {
  return notYetAvailable("DeletedProjects");
}

generated::Result<model::User*> queryResolver::User(const generated::Context& ctx) {
  return notYetAvailable("User");
}

generated::Result<model::Building*> mutationResolver::CreateBuilding(const generated::Context& ctx, const model::UpdateBuilding& building, const std::string& realmName) {
  return notYetAvailable("CreateBuilding");
}

generated::Result<model::Building*> mutationResolver::UpdateBuilding(const generated::Context& ctx, const model::UpdateBuilding& building, const std::string& realmName) {
  return notYetAvailable("UpdateBuilding");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::DeleteBuilding(const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  return notYetAvailable("DeleteBuilding");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::SoftDeleteBuilding(const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  return notYetAvailable("SoftDeleteBuilding");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::RestoreBuilding(const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  return notYetAvailable("RestoreBuilding");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::MergeBuildings(const generated::Context& ctx, const std::string& id, const std::string& mergeInto, const std::string& realmName) {
  return notYetAvailable("MergeBuildings");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::ImportCompanies(const generated::Context& ctx, const std::vector<model::ImportCompany>& companies, const std::optional<std::string>& targetCompanyName, const std::optional<std::string>& targetProjectId, const std::optional<std::string>& targetBuildingName, const std::vector<model::ImportImage>& images, const std::string& realmName) {
  return notYetAvailable("ImportCompanies");
}

generated::Result<model::Company*> mutationResolver::CreateOrUpdateCompany(const generated::Context& ctx, const model::UpdateCompany& company, const std::string& realmName) {
  return notYetAvailable("CreateOrUpdateCompany");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::DeleteCompany(const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  return notYetAvailable("DeleteCompany");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::SoftDeleteCompany(const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  return notYetAvailable("SoftDeleteCompany");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::RestoreCompanyByID(const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  return notYetAvailable("RestoreCompanyByID");
}

generated::Result<model::DatabaseExportResponse*> mutationResolver::CompanyExport(const generated::Context& ctx, const model::ExportCompany& exportData, const std::string& realmName) {
  return notYetAvailable("CompanyExport");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::ClearDatabase(const generated::Context& ctx) {
  return notYetAvailable("ClearDatabase");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::FactoryReset(const generated::Context& ctx) {
  return notYetAvailable("FactoryReset");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::ImportDatabase(const generated::Context& ctx, const std::string& archivePath) {
  return notYetAvailable("ImportDatabase");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::ImportProject(const generated::Context& ctx, const std::string& archivePath) {
  return notYetAvailable("ImportProject");
}

generated::Result<model::Leakage*> mutationResolver::CreateOrUpdateLeakage(const generated::Context& ctx, const model::UpdateLeakage& leakage, const std::string& realmName) {
  return notYetAvailable("CreateOrUpdateLeakage");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::DeleteLeakage(const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  return notYetAvailable("DeleteLeakage");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::SoftDeleteLeakage(const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  return notYetAvailable("SoftDeleteLeakage");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::SoftDeleteLeakages(const generated::Context& ctx, const std::vector<std::string>& ids, const std::string& realmName) {
  return notYetAvailable("SoftDeleteLeakages");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::RestoreLeakage(const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  return notYetAvailable("RestoreLeakage");
}

generated::Result<model::MoveLeakageResult*> mutationResolver::MoveLeakage(const generated::Context& ctx, const model::MoveLeakage& params, const std::string& realmName) {
  return notYetAvailable("MoveLeakage");
}

generated::Result<model::CommX*> mutationResolver::CreateMeasure(const generated::Context& ctx, const std::string& text) {
  return notYetAvailable("CreateMeasure");
}

generated::Result<model::CommX*> mutationResolver::CreateFailure(const generated::Context& ctx, const std::string& text) {
  return notYetAvailable("CreateFailure");
}

generated::Result<model::CommX*> mutationResolver::CreateReplacement(const generated::Context& ctx, const std::string& text) {
  return notYetAvailable("CreateReplacement");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::UpdateLeakageDescription(const generated::Context& ctx, const std::string& id, const std::string& text, const std::string& type) {
  return notYetAvailable("UpdateLeakageDescription");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::DeleteLeakageDescription(const generated::Context& ctx, const std::string& id, const std::string& type) {
  return notYetAvailable("DeleteLeakageDescription");
}

generated::Result<model::InputResponse*> mutationResolver::UpdateMigration(const generated::Context& ctx, const std::string& id, const model::MigrationStatus& status) {
  return notYetAvailable("UpdateMigration");
}

generated::Result<model::Place*> mutationResolver::CreatePlace(const generated::Context& ctx, const model::CreatePlace& place) {
  return notYetAvailable("CreatePlace");
}

generated::Result<model::Place*> mutationResolver::UpdatePlace(const generated::Context& ctx, const model::UpdatePlace& place) {
  return notYetAvailable("UpdatePlace");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::DeletePlace(const generated::Context& ctx, const std::string& id) {
  return notYetAvailable("DeletePlace");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::SoftDeletePlace(const generated::Context& ctx, const std::string& id) {
  return notYetAvailable("SoftDeletePlace");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::RestorePlace(const generated::Context& ctx, const std::string& id) {
  return notYetAvailable("RestorePlace");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::MergePlaces(const generated::Context& ctx, const std::string& sourcePlaceId, const std::string& targetPlaceId, const std::string& targetLocationId) {
  return notYetAvailable("MergePlaces");
}

generated::Result<model::Project*> mutationResolver::CreateOrUpdateProject(const generated::Context& ctx, const model::UpdateProject& project, const std::string& realmName) {
  return notYetAvailable("CreateOrUpdateProject");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::DeleteProject(const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  return notYetAvailable("DeleteProject");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::SoftDeleteProject(const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  return notYetAvailable("SoftDeleteProject");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::RestoreProject(const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  return notYetAvailable("RestoreProject");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::EmptyTrash(const generated::Context& ctx) {
  return notYetAvailable("EmptyTrash");
}

generated::Result<model::User*> mutationResolver::CreateOrUpdateUser(const generated::Context& ctx, const std::optional<model::UserInput>& user) {
  return notYetAvailable("CreateOrUpdateUser");
}

}  // namespace graph
