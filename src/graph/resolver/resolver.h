/*
 * Declares the root resolver that the generated executor asks for views, and the query, mutation
 * and subscription views that carry one method per root field. Resolver is built once with the
 * store handle and the version-service client. Query, Mutation and Subscription each return a
 * fresh view holding a reference back to it, and every view method reads the shared members
 * through that reference. Each method takes the request's generated::Context: the objects it
 * returns are made in ctx.arena, and store calls that may wait on the import gate receive
 * ctx.gateWait. The method bodies sit in the resolver .cpp files by topic; some throw at once, and
 * others wrap store calls.
 */
#pragma once
// The root resolver and its three views, one per root type. The root holds what every
// operation needs and never changes after start-up; a view is made for each root field
// executed, refers to the root and keeps no state of its own.
#include <memory>

#include "graph/generated/resolvers.h"
#include "graph/resolver/softwareVersion.h"
#include "service/db/db.h"

namespace graph {

// Implements generated::ResolverRoot; it is final, so the three factories cannot be overridden
// further.
class Resolver final : public generated::ResolverRoot {
 public:
  // Leaves store null: HealthCheck then answers false, and SoftwareVersion's stored-rows callback
  // fails with kNoStore.
  Resolver() = default;
  // Takes the store by pointer without owning it, and moves the client in.
  Resolver(const db::DB* store, RestClient versionClient)
      : store(store), versionClient(std::move(versionClient)) {}

  // Each call makes a new queryResolver bound to *this; nothing is cached between calls.
  std::unique_ptr<generated::QueryResolver> Query() override;
  // Same for mutations. At the gate, every mutation field other than the three imports runs under
  // a write pass.
  std::unique_ptr<generated::MutationResolver> Mutation() override;
  // The subscription view. The gate treats its root field like a query's and waits for the gate to
  // settle.
  std::unique_ptr<generated::SubscriptionResolver> Subscription() override;

  // The process's store handle (shared by every request) and the HTTP client for the version
  // service; both outlive the resolver.
  const db::DB* store = nullptr;
  // Passed to graph::SoftwareVersion together with VersionServerUrl from the environment.
  RestClient versionClient;
};

// Query root field operations.
class queryResolver final : public generated::QueryResolver {
 public:
  // Stores only a reference, so the root must outlive the view.
  explicit queryResolver(Resolver& root) : r(root) {}

  // The three auditor reads throw "not implemented" with their own names.
  generated::Result<std::vector<model::Auditor*>> GetAuditors(
      const generated::Context& ctx, const std::string& realmName) override;
  generated::Result<std::vector<model::Auditor*>> GetDeletedAuditors(
      const generated::Context& ctx, const std::string& realmName) override;
  generated::Result<model::Auditor*> GetAuditor(const generated::Context& ctx,
                                                const std::string& auditorId,
                                                const std::string& realmName) override;
  generated::Result<std::vector<model::Building*>> DeletedBuildings(
      const generated::Context& ctx, const std::string& realmName) override;
  generated::Result<std::vector<model::Building*>> Buildings(
      const generated::Context& ctx, const std::string& realmName,
      const std::optional<std::string>& companyId,
      const std::optional<std::vector<std::optional<std::string>>>& filterIDs,
      const std::optional<std::vector<std::optional<std::string>>>& placesFilterIDs) override;
  generated::Result<model::CompanyPage*> GetCompanies(
      const generated::Context& ctx, const std::string& realmName, bool deleted,
      std::optional<bool> matchByCompanyName) override;
  generated::Result<model::SingleCompanyResult*> GetCompany(
      const generated::Context& ctx, const std::string& name, const std::string& realmName,
      std::optional<bool> matchByCompanyName) override;
  // Each export passes the request's gateWait to its store export and always answers a response
  // object, with the store's flag in Error.
  generated::Result<model::DatabaseExportResponse*> ExportDatabase(
      const generated::Context& ctx) override;
  generated::Result<model::DatabaseExportResponse*> ExportNeDbDatabase(
      const generated::Context& ctx) override;
  // Same response shape as ExportDatabase; id selects the project to export.
  generated::Result<model::DatabaseExportResponse*> ExportProject(const generated::Context& ctx,
                                                                  const std::string& id) override;
  // Converts the stored Type and LastExport pair; no gateWait is passed to this read.
  generated::Result<model::LastExportResponse*> LastExport(const generated::Context& ctx) override;
  // Reads r.store directly rather than through storeOf, so it can answer false for a null store.
  generated::Result<model::HealthCheckResponse*> HealthCheck(
      const generated::Context& ctx) override;
  // Throws "not implemented: Leakage - leakage".
  generated::Result<model::Leakage*> Leakage(const generated::Context& ctx, const std::string& id,
                                             const std::string& realmName) override;
  // Answers the project's leakages converted with the request's pictures; a failed read becomes
  // the field's error.
  generated::Result<model::LeakageResult*> LeakagesOfProject(
      const generated::Context& ctx, const std::string& projectId,
      const std::optional<model::PageableParam>& params, const std::string& realmName) override;
  // Throws, unlike LeakagesOfProject, which takes the same parameters.
  generated::Result<model::LeakageResult*> LeakagesOfProjectWithImages(
      const generated::Context& ctx, const std::string& projectId,
      const std::optional<model::PageableParam>& params, const std::string& realmName) override;
  // Answers one flat LeakageResult over all companies. A conversion failure costs only that
  // project's leakages and is logged as a warning.
  generated::Result<model::LeakageResult*> DeletedLeakages(
      const generated::Context& ctx, const std::optional<model::PageableParam>& params,
      const std::string& realmName) override;
  generated::Result<model::LeakageDescriptionResults*> LeakageDescriptionFields(
      const generated::Context& ctx) override;
  // These three use the nameless failure, so their errors cannot be told apart by their text.
  generated::Result<std::optional<std::vector<model::CommX*>>> Measures(
      const generated::Context& ctx, const std::string& id) override;
  generated::Result<std::optional<std::vector<model::CommX*>>> Failures(
      const generated::Context& ctx, const std::string& id) override;
  generated::Result<std::optional<std::vector<model::CommX*>>> Replacements(
      const generated::Context& ctx, const std::string& id) override;
  generated::Result<model::TestResponse*> Test(const generated::Context& ctx) override;
  generated::Result<std::optional<std::vector<model::Migration*>>> Migrations(
      const generated::Context& ctx) override;
  generated::Result<model::Migration*> Migration(const generated::Context& ctx,
                                                 const std::string& id) override;
  generated::Result<std::vector<model::Place*>> DeletedPlaces(
      const generated::Context& ctx, const std::string& realmName) override;
  generated::Result<std::vector<model::Place*>> Places(
      const generated::Context& ctx, const std::string& realmName,
      const std::optional<std::string>& companyId) override;
  // Converts only the first stored project; an id with no stored project answers an empty project,
  // not an error.
  generated::Result<model::Project*> GetProject(const generated::Context& ctx,
                                                const std::string& id,
                                                const std::string& realmName) override;
  // Throws with its operation name.
  generated::Result<model::ProjectPage*> GetProjectsOfCompany(
      const generated::Context& ctx, const std::string& companyId,
      const std::string& realmName) override;
  // Drops converted projects whose ID is empty.
  generated::Result<std::vector<model::Project*>> DeletedProjects(
      const generated::Context& ctx, const std::string& realmName) override;
  // Fails through its stored-rows callback when the root has no store.
  generated::Result<model::SoftwareVersionResponse*> SoftwareVersion(
      const generated::Context& ctx) override;
  generated::Result<model::User*> User(const generated::Context& ctx) override;

 private:
  // A reference to the shared root; the view holds nothing else.
  Resolver& r;
};

// Mutation root field operations.
class mutationResolver final : public generated::MutationResolver {
 public:
  explicit mutationResolver(Resolver& root) : r(root) {}

  // All four auditor mutations throw before touching the store.
  generated::Result<bool> CreateOrUpdateAuditor(const generated::Context& ctx,
                                                const model::AuditorInput& auditor,
                                                const std::string& realmName) override;
  generated::Result<bool> SoftDeleteAuditor(const generated::Context& ctx,
                                            const std::string& auditorId,
                                            const std::string& realmName) override;
  generated::Result<bool> RestoreAuditor(const generated::Context& ctx,
                                         const std::string& auditorId,
                                         const std::string& realmName) override;
  generated::Result<bool> DeleteAuditor(const generated::Context& ctx, const std::string& auditorId,
                                        const std::string& realmName) override;
  generated::Result<model::Building*> CreateBuilding(const generated::Context& ctx,
                                                     const model::UpdateBuilding& building,
                                                     const std::string& realmName) override;
  generated::Result<model::Building*> UpdateBuilding(const generated::Context& ctx,
                                                     const model::UpdateBuilding& building,
                                                     const std::string& realmName) override;
  generated::Result<model::ExecutionResultResource*> DeleteBuilding(
      const generated::Context& ctx, const std::string& id, const std::string& realmName) override;
  generated::Result<model::ExecutionResultResource*> SoftDeleteBuilding(
      const generated::Context& ctx, const std::string& id, const std::string& realmName) override;
  generated::Result<model::ExecutionResultResource*> RestoreBuilding(
      const generated::Context& ctx, const std::string& id, const std::string& realmName) override;
  generated::Result<model::ExecutionResultResource*> MergeBuildings(
      const generated::Context& ctx, const std::string& id, const std::string& mergeInto,
      const std::string& realmName) override;
  generated::Result<model::ExecutionResultResource*> ImportCompanies(
      const generated::Context& ctx, const std::vector<model::ImportCompany>& companies,
      const std::optional<std::string>& targetCompanyName,
      const std::optional<std::string>& targetProjectId,
      const std::optional<std::string>& targetBuildingName,
      const std::vector<model::ImportImage>& images, const std::string& realmName) override;
  // Throws for any list; CreateOrUpdateCompany, for a single company, is declared separately.
  generated::Result<std::vector<model::Company*>> CreateOrUpdateCompanies(
      const generated::Context& ctx, const std::vector<model::UpdateCompany>& companies,
      const std::string& realmName) override;
  generated::Result<model::Company*> CreateOrUpdateCompany(const generated::Context& ctx,
                                                           const model::UpdateCompany& company,
                                                           const std::string& realmName) override;
  generated::Result<model::ExecutionResultResource*> DeleteCompany(
      const generated::Context& ctx, const std::string& id, const std::string& realmName) override;
  generated::Result<model::ExecutionResultResource*> SoftDeleteCompany(
      const generated::Context& ctx, const std::string& id, const std::string& realmName) override;
  // The three name-based company mutations throw with their own names.
  generated::Result<model::ExecutionResultResource*> DeleteCompanyByName(
      const generated::Context& ctx, const std::string& name,
      const std::string& realmName) override;
  generated::Result<model::ExecutionResultResource*> SoftDeleteCompanyByName(
      const generated::Context& ctx, const std::string& name,
      const std::string& realmName) override;
  generated::Result<model::ExecutionResultResource*> RestoreCompany(
      const generated::Context& ctx, const std::string& name,
      const std::string& realmName) override;
  generated::Result<model::ExecutionResultResource*> RestoreCompanyByID(
      const generated::Context& ctx, const std::string& id, const std::string& realmName) override;
  // Answers with the customer-data archive name rather than the export archive name, and its Error
  // is false in every answer.
  generated::Result<model::DatabaseExportResponse*> CompanyExport(
      const generated::Context& ctx, const model::ExportCompany& exportData,
      const std::string& realmName) override;
  // Builds its result straight from the store call, with no error path.
  generated::Result<model::ExecutionResultResource*> ClearDatabase(
      const generated::Context& ctx) override;
  // Like ClearDatabase, it passes through the gate's write pass before running.
  generated::Result<model::ExecutionResultResource*> FactoryReset(
      const generated::Context& ctx) override;
  // Holds a file::ExchangeLock for the report's run; a failed report is the field's error.
  generated::Result<model::ExcelReportResponse*> ExcelReport(const generated::Context& ctx,
                                                             const std::string& inputJson) override;
  generated::Result<model::ExecutionResultResource*> ImportDatabase(
      const generated::Context& ctx, const std::string& archivePath) override;
  generated::Result<model::ExecutionResultResource*> ImportProject(
      const generated::Context& ctx, const std::string& archivePath) override;
  // Goes to the store's UpdateLeakage for both create and update.
  generated::Result<model::Leakage*> CreateOrUpdateLeakage(const generated::Context& ctx,
                                                           const model::UpdateLeakage& leakage,
                                                           const std::string& realmName) override;
  generated::Result<model::ExecutionResultResource*> DeleteLeakage(
      const generated::Context& ctx, const std::string& id, const std::string& realmName) override;
  // Soft delete and restore share one store toggle over an id list: true to delete, false to
  // restore.
  generated::Result<model::ExecutionResultResource*> SoftDeleteLeakage(
      const generated::Context& ctx, const std::string& id, const std::string& realmName) override;
  // Passes its ids to the toggle in a single call, whether the list is empty or not.
  generated::Result<model::ExecutionResultResource*> SoftDeleteLeakages(
      const generated::Context& ctx, const std::vector<std::string>& ids,
      const std::string& realmName) override;
  generated::Result<model::ExecutionResultResource*> RestoreLeakage(
      const generated::Context& ctx, const std::string& id, const std::string& realmName) override;
  // Hands params to the store unchanged.
  generated::Result<model::MoveLeakageResult*> MoveLeakage(const generated::Context& ctx,
                                                           const model::MoveLeakage& params,
                                                           const std::string& realmName) override;
  generated::Result<model::CommX*> CreateMeasure(const generated::Context& ctx,
                                                 const std::string& text) override;
  generated::Result<model::CommX*> CreateFailure(const generated::Context& ctx,
                                                 const std::string& text) override;
  generated::Result<model::CommX*> CreateReplacement(const generated::Context& ctx,
                                                     const std::string& text) override;
  generated::Result<model::ExecutionResultResource*> UpdateLeakageDescription(
      const generated::Context& ctx, const std::string& id, const std::string& text,
      const std::string& type) override;
  generated::Result<model::ExecutionResultResource*> DeleteLeakageDescription(
      const generated::Context& ctx, const std::string& id, const std::string& type) override;
  generated::Result<model::InputResponse*> UpdateMigration(
      const generated::Context& ctx, const std::string& id,
      const model::MigrationStatus& status) override;
  generated::Result<model::Place*> CreatePlace(const generated::Context& ctx,
                                               const model::CreatePlace& place) override;
  generated::Result<model::Place*> UpdatePlace(const generated::Context& ctx,
                                               const model::UpdatePlace& place) override;
  generated::Result<model::ExecutionResultResource*> DeletePlace(const generated::Context& ctx,
                                                                 const std::string& id) override;
  generated::Result<model::ExecutionResultResource*> SoftDeletePlace(
      const generated::Context& ctx, const std::string& id) override;
  generated::Result<model::ExecutionResultResource*> RestorePlace(const generated::Context& ctx,
                                                                  const std::string& id) override;
  generated::Result<model::ExecutionResultResource*> MergePlaces(
      const generated::Context& ctx, const std::string& sourcePlaceId,
      const std::string& targetPlaceId, const std::string& targetLocationId) override;
  // The project mutations mirror the leakage ones: create-or-update, a hard delete, and one toggle
  // for soft delete and restore.
  generated::Result<model::Project*> CreateOrUpdateProject(const generated::Context& ctx,
                                                           const model::UpdateProject& project,
                                                           const std::string& realmName) override;
  generated::Result<model::ExecutionResultResource*> DeleteProject(
      const generated::Context& ctx, const std::string& id, const std::string& realmName) override;
  generated::Result<model::ExecutionResultResource*> SoftDeleteProject(
      const generated::Context& ctx, const std::string& id, const std::string& realmName) override;
  generated::Result<model::ExecutionResultResource*> RestoreProject(
      const generated::Context& ctx, const std::string& id, const std::string& realmName) override;
  // Deletes for good only the leakage documents matched as deleted.
  generated::Result<model::ExecutionResultResource*> EmptyTrash(
      const generated::Context& ctx) override;
  generated::Result<model::User*> CreateOrUpdateUser(
      const generated::Context& ctx, const std::optional<model::UserInput>& user) override;

 private:
  // The same kind of shared root reference as in the query view.
  Resolver& r;
};

// Subscription root field operations.
class subscriptionResolver final : public generated::SubscriptionResolver {
 public:
  // Stores only the root reference.
  explicit subscriptionResolver(Resolver& root) : r(root) {}

  // Delegates to graph::CurrentTime with the request context; the stream comes back shared-owned.
  generated::Result<std::shared_ptr<generated::TimeStream>> CurrentTime(
      const generated::Context& ctx) override;

 private:
  // A shared root reference, as in the other views.
  Resolver& r;
};

}  // namespace graph
