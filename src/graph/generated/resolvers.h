/*
 * Declares the abstract resolvers that the root-field executor calls. queryFields and
 * mutationFields bind each QueryResolver and MutationResolver method to one root-field row, and
 * executeSubscription calls SubscriptionResolver::CurrentTime once per subscription. For every
 * call the executor gets a resolver from ResolverRoot and passes a Context built by
 * resolverContext. It then writes the returned value as that field's response. Query fields are
 * deferred and started together, while mutation fields run strictly one after another.
 */
#pragma once
// The seam between the executor and the service: one operation per root field of Query,
// Mutation and Subscription, named like the field with a capital first letter. Arguments
// arrive decoded, in the schema's order; a nullable argument the client left out or sent
// as null is absent. Results are records built in the context's arena.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/generated/channel.h"
#include "graph/generated/context.h"
#include "graph/model/models_gen.h"

namespace generated {

// The events of the currentTime subscription.
using TimeStream = Channel<model::Time>;

// Read-side operations. executeQuery defers each query root field and starts them together through
// FieldSet::dispatch, so an implementation must not count on one query field finishing before
// another starts.
class QueryResolver {
 public:
  // Virtual because ResolverRoot hands resolvers out in std::unique_ptr to this base and they are
  // destroyed through it.
  virtual ~QueryResolver() = default;

  // Answers getAuditors for one realm with a list of arena-built Auditor records; realmName is a
  // required argument that its row lists under unread().
  virtual Result<std::vector<model::Auditor*>> GetAuditors(const Context& ctx,
                                                           const std::string& realmName) = 0;
  // Answers getDeletedAuditors, with the same argument and result shape as GetAuditors.
  virtual Result<std::vector<model::Auditor*>> GetDeletedAuditors(const Context& ctx,
                                                                  const std::string& realmName) = 0;
  // Answers getAuditor; auditorId is decoded from the schema argument auditor_id, the first entry
  // of its row, while realmName is listed under unread().
  virtual Result<model::Auditor*> GetAuditor(const Context& ctx, const std::string& auditorId,
                                             const std::string& realmName) = 0;
  // Answers deletedBuildings; its row is wrapped in readShared, so aliases of this field within
  // one query share a single answer.
  virtual Result<std::vector<model::Building*>> DeletedBuildings(const Context& ctx,
                                                                 const std::string& realmName) = 0;
  // Answers buildings; companyId is absent when left out or null, and each filter list may itself
  // be absent or hold null entries, which arrive as empty optionals in the list's order.
  virtual Result<std::vector<model::Building*>> Buildings(
      const Context& ctx, const std::string& realmName, const std::optional<std::string>& companyId,
      const std::optional<std::vector<std::optional<std::string>>>& filterIDs,
      const std::optional<std::vector<std::optional<std::string>>>& placesFilterIDs) = 0;
  // Answers getCompanies; deleted is a required boolean, while matchByCompanyName keeps absent
  // apart from false, and the row lists matchByCompanyName under unread().
  virtual Result<model::CompanyPage*> GetCompanies(const Context& ctx, const std::string& realmName,
                                                   bool deleted, std::optional<bool> matchByCompanyName) = 0;
  // Answers getCompany by name; here the row lists matchByCompanyName as a plain name, not under
  // unread() as getCompanies does.
  virtual Result<model::SingleCompanyResult*> GetCompany(const Context& ctx, const std::string& name,
                                                         const std::string& realmName,
                                                         std::optional<bool> matchByCompanyName) = 0;
  // Answers exportDatabase, which takes nothing besides the context.
  virtual Result<model::DatabaseExportResponse*> ExportDatabase(const Context& ctx) = 0;
  // Answers exportNeDbDatabase, with the same result type as ExportDatabase.
  virtual Result<model::DatabaseExportResponse*> ExportNeDbDatabase(const Context& ctx) = 0;
  // Answers exportProject for the project with the given required id.
  virtual Result<model::DatabaseExportResponse*> ExportProject(const Context& ctx, const std::string& id) = 0;
  // Answers lastExport; its row is readShared, so repeated aliases in one query share one answer.
  virtual Result<model::LastExportResponse*> LastExport(const Context& ctx) = 0;
  // Answers healthCheck, which takes no arguments.
  virtual Result<model::HealthCheckResponse*> HealthCheck(const Context& ctx) = 0;
  // Answers leakage by id within realmName; both arguments are required.
  virtual Result<model::Leakage*> Leakage(const Context& ctx, const std::string& id,
                                          const std::string& realmName) = 0;
  // Answers leakagesOfProject; params is a nullable input object that arrives absent when left out
  // or null, and the row lists it under unread() together with realmName.
  virtual Result<model::LeakageResult*> LeakagesOfProject(const Context& ctx, const std::string& projectId,
                                                          const std::optional<model::PageableParam>& params,
                                                          const std::string& realmName) = 0;
  // Answers leakagesOfProjectWithImages with the same arguments as LeakagesOfProject, but its row,
  // unlike that one, is not wrapped in readShared.
  virtual Result<model::LeakageResult*> LeakagesOfProjectWithImages(
      const Context& ctx, const std::string& projectId, const std::optional<model::PageableParam>& params,
      const std::string& realmName) = 0;
  // Answers deletedLeakages, with optional paging params and a required realmName.
  virtual Result<model::LeakageResult*> DeletedLeakages(const Context& ctx,
                                                        const std::optional<model::PageableParam>& params,
                                                        const std::string& realmName) = 0;
  // Answers leakageDescriptionFields, which takes no arguments.
  virtual Result<model::LeakageDescriptionResults*> LeakageDescriptionFields(const Context& ctx) = 0;
  // Answers measures; the outer optional lets the resolver answer null instead of a list, which is
  // not the same as an empty list.
  virtual Result<std::optional<std::vector<model::CommX*>>> Measures(const Context& ctx,
                                                                     const std::string& id) = 0;
  // Answers failures, shaped like Measures.
  virtual Result<std::optional<std::vector<model::CommX*>>> Failures(const Context& ctx,
                                                                     const std::string& id) = 0;
  // Answers replacements, shaped like Measures.
  virtual Result<std::optional<std::vector<model::CommX*>>> Replacements(const Context& ctx,
                                                                         const std::string& id) = 0;
  // Answers test, which takes no arguments.
  virtual Result<model::TestResponse*> Test(const Context& ctx) = 0;
  // Answers migrations; the list as a whole may be null.
  virtual Result<std::optional<std::vector<model::Migration*>>> Migrations(const Context& ctx) = 0;
  // Answers migration for one required id, which its row lists as a plain name rather than through
  // id().
  virtual Result<model::Migration*> Migration(const Context& ctx, const std::string& id) = 0;
  // Answers deletedPlaces for one realm; the row is readShared.
  virtual Result<std::vector<model::Place*>> DeletedPlaces(const Context& ctx,
                                                           const std::string& realmName) = 0;
  // Answers places; companyId is absent when the client left it out or sent null.
  virtual Result<std::vector<model::Place*>> Places(const Context& ctx, const std::string& realmName,
                                                    const std::optional<std::string>& companyId) = 0;
  // Answers getProject by id within a realm; the row is readShared.
  virtual Result<model::Project*> GetProject(const Context& ctx, const std::string& id,
                                             const std::string& realmName) = 0;
  // Answers getProjectsOfCompany with one ProjectPage record for the given company.
  virtual Result<model::ProjectPage*> GetProjectsOfCompany(const Context& ctx, const std::string& companyId,
                                                           const std::string& realmName) = 0;
  // Answers deletedProjects for one realm.
  virtual Result<std::vector<model::Project*>> DeletedProjects(const Context& ctx,
                                                               const std::string& realmName) = 0;
  // Answers softwareVersion, which takes no arguments.
  virtual Result<model::SoftwareVersionResponse*> SoftwareVersion(const Context& ctx) = 0;
  // Answers user, which takes no arguments; the row is readShared.
  virtual Result<model::User*> User(const Context& ctx) = 0;
};

// Write-side operations. executeMutation runs mutation root fields one at a time, in the order
// collectFields returns them, and each one finishes, middleware included, before the next starts.
class MutationResolver {
 public:
  // Virtual because ResolverRoot::Mutation returns the resolver as a std::unique_ptr to this base.
  virtual ~MutationResolver() = default;

  // Answers createOrUpdateAuditor with a boolean; the AuditorInput object arrives fully decoded.
  virtual Result<bool> CreateOrUpdateAuditor(const Context& ctx, const model::AuditorInput& auditor,
                                             const std::string& realmName) = 0;
  // Answers softDeleteAuditor; auditorId is decoded from the schema argument auditor_id.
  virtual Result<bool> SoftDeleteAuditor(const Context& ctx, const std::string& auditorId,
                                         const std::string& realmName) = 0;
  // Answers restoreAuditor, with the same arguments as SoftDeleteAuditor.
  virtual Result<bool> RestoreAuditor(const Context& ctx, const std::string& auditorId,
                                      const std::string& realmName) = 0;
  // Answers deleteAuditor, with the same arguments as SoftDeleteAuditor.
  virtual Result<bool> DeleteAuditor(const Context& ctx, const std::string& auditorId,
                                     const std::string& realmName) = 0;
  // Answers createBuilding; it takes the same UpdateBuilding input type as UpdateBuilding does.
  virtual Result<model::Building*> CreateBuilding(const Context& ctx, const model::UpdateBuilding& building,
                                                  const std::string& realmName) = 0;
  // Answers updateBuilding with a Building record built in the context's arena.
  virtual Result<model::Building*> UpdateBuilding(const Context& ctx, const model::UpdateBuilding& building,
                                                  const std::string& realmName) = 0;
  // Answers deleteBuilding with an ExecutionResultResource record rather than with the building.
  virtual Result<model::ExecutionResultResource*> DeleteBuilding(const Context& ctx, const std::string& id,
                                                                 const std::string& realmName) = 0;
  // Answers softDeleteBuilding, with the same arguments and result type as DeleteBuilding.
  virtual Result<model::ExecutionResultResource*> SoftDeleteBuilding(const Context& ctx,
                                                                     const std::string& id,
                                                                     const std::string& realmName) = 0;
  // Answers restoreBuilding, with the same arguments as SoftDeleteBuilding.
  virtual Result<model::ExecutionResultResource*> RestoreBuilding(const Context& ctx, const std::string& id,
                                                                  const std::string& realmName) = 0;
  // Answers mergeBuildings; id and mergeInto are both required and arrive in that schema order.
  virtual Result<model::ExecutionResultResource*> MergeBuildings(const Context& ctx, const std::string& id,
                                                                 const std::string& mergeInto,
                                                                 const std::string& realmName) = 0;
  // Answers importCompanies; companies and images are required lists that may be empty, and each
  // of the three target arguments is absent when left out or null.
  virtual Result<model::ExecutionResultResource*> ImportCompanies(
      const Context& ctx, const std::vector<model::ImportCompany>& companies,
      const std::optional<std::string>& targetCompanyName, const std::optional<std::string>& targetProjectId,
      const std::optional<std::string>& targetBuildingName, const std::vector<model::ImportImage>& images,
      const std::string& realmName) = 0;
  // Answers createOrUpdateCompanies for a list of UpdateCompany inputs, returning a list of
  // Company records.
  virtual Result<std::vector<model::Company*>> CreateOrUpdateCompanies(
      const Context& ctx, const std::vector<model::UpdateCompany>& companies,
      const std::string& realmName) = 0;
  // Answers createOrUpdateCompany for a single UpdateCompany input.
  virtual Result<model::Company*> CreateOrUpdateCompany(const Context& ctx,
                                                        const model::UpdateCompany& company,
                                                        const std::string& realmName) = 0;
  // Answers deleteCompany by id.
  virtual Result<model::ExecutionResultResource*> DeleteCompany(const Context& ctx, const std::string& id,
                                                                const std::string& realmName) = 0;
  // Answers softDeleteCompany by id.
  virtual Result<model::ExecutionResultResource*> SoftDeleteCompany(const Context& ctx, const std::string& id,
                                                                    const std::string& realmName) = 0;
  // Answers deleteCompanyByName, which selects the company by name instead of by id.
  virtual Result<model::ExecutionResultResource*> DeleteCompanyByName(const Context& ctx,
                                                                      const std::string& name,
                                                                      const std::string& realmName) = 0;
  // Answers softDeleteCompanyByName, by name.
  virtual Result<model::ExecutionResultResource*> SoftDeleteCompanyByName(const Context& ctx,
                                                                          const std::string& name,
                                                                          const std::string& realmName) = 0;
  // Answers restoreCompany, whose key argument is name, while RestoreCompanyByID takes id.
  virtual Result<model::ExecutionResultResource*> RestoreCompany(const Context& ctx, const std::string& name,
                                                                 const std::string& realmName) = 0;
  // Answers the schema field restoreCompanyById; the method name spells ID in capitals, while the
  // row keeps the schema's spelling.
  virtual Result<model::ExecutionResultResource*> RestoreCompanyByID(const Context& ctx,
                                                                     const std::string& id,
                                                                     const std::string& realmName) = 0;
  // Answers companyExport, with the same result type as the Query export fields.
  virtual Result<model::DatabaseExportResponse*> CompanyExport(const Context& ctx,
                                                               const model::ExportCompany& exportData,
                                                               const std::string& realmName) = 0;
  // Answers clearDatabase, which takes no arguments.
  virtual Result<model::ExecutionResultResource*> ClearDatabase(const Context& ctx) = 0;
  // Answers factoryReset, which takes no arguments.
  virtual Result<model::ExecutionResultResource*> FactoryReset(const Context& ctx) = 0;
  // Answers excelReport; inputJson arrives as a plain string argument.
  virtual Result<model::ExcelReportResponse*> ExcelReport(const Context& ctx,
                                                          const std::string& inputJson) = 0;
  // Answers importDatabase from the given archivePath.
  virtual Result<model::ExecutionResultResource*> ImportDatabase(const Context& ctx,
                                                                 const std::string& archivePath) = 0;
  // Answers importProject from the given archivePath.
  virtual Result<model::ExecutionResultResource*> ImportProject(const Context& ctx,
                                                                const std::string& archivePath) = 0;
  // Answers createOrUpdateLeakage with a Leakage record.
  virtual Result<model::Leakage*> CreateOrUpdateLeakage(const Context& ctx,
                                                        const model::UpdateLeakage& leakage,
                                                        const std::string& realmName) = 0;
  // Answers deleteLeakage by id.
  virtual Result<model::ExecutionResultResource*> DeleteLeakage(const Context& ctx, const std::string& id,
                                                                const std::string& realmName) = 0;
  // Answers softDeleteLeakage by id.
  virtual Result<model::ExecutionResultResource*> SoftDeleteLeakage(const Context& ctx, const std::string& id,
                                                                    const std::string& realmName) = 0;
  // Answers softDeleteLeakages for a required list of ids, which may be empty.
  virtual Result<model::ExecutionResultResource*> SoftDeleteLeakages(const Context& ctx,
                                                                     const std::vector<std::string>& ids,
                                                                     const std::string& realmName) = 0;
  // Answers restoreLeakage by id.
  virtual Result<model::ExecutionResultResource*> RestoreLeakage(const Context& ctx, const std::string& id,
                                                                 const std::string& realmName) = 0;
  // Answers moveLeakage from a MoveLeakage input object within a realm.
  virtual Result<model::MoveLeakageResult*> MoveLeakage(const Context& ctx, const model::MoveLeakage& params,
                                                        const std::string& realmName) = 0;
  // Answers createMeasure from required text; CreateFailure and CreateReplacement have the same
  // shape.
  virtual Result<model::CommX*> CreateMeasure(const Context& ctx, const std::string& text) = 0;
  virtual Result<model::CommX*> CreateFailure(const Context& ctx, const std::string& text) = 0;
  virtual Result<model::CommX*> CreateReplacement(const Context& ctx, const std::string& text) = 0;
  // Answers updateLeakageDescription; id, text and type are all required and arrive in that order.
  virtual Result<model::ExecutionResultResource*> UpdateLeakageDescription(const Context& ctx,
                                                                           const std::string& id,
                                                                           const std::string& text,
                                                                           const std::string& type) = 0;
  // Answers deleteLeakageDescription by id and type.
  virtual Result<model::ExecutionResultResource*> DeleteLeakageDescription(const Context& ctx,
                                                                           const std::string& id,
                                                                           const std::string& type) = 0;
  // Answers updateMigration with an InputResponse record.
  virtual Result<model::InputResponse*> UpdateMigration(const Context& ctx, const std::string& id,
                                                        const model::MigrationStatus& status) = 0;
  // Answers createPlace; none of the place mutations take a realmName.
  virtual Result<model::Place*> CreatePlace(const Context& ctx, const model::CreatePlace& place) = 0;
  virtual Result<model::Place*> UpdatePlace(const Context& ctx, const model::UpdatePlace& place) = 0;
  virtual Result<model::ExecutionResultResource*> DeletePlace(const Context& ctx, const std::string& id) = 0;
  virtual Result<model::ExecutionResultResource*> SoftDeletePlace(const Context& ctx,
                                                                  const std::string& id) = 0;
  virtual Result<model::ExecutionResultResource*> RestorePlace(const Context& ctx, const std::string& id) = 0;
  // Answers mergePlaces; the three ids arrive in schema order: source place, target place, target
  // location.
  virtual Result<model::ExecutionResultResource*> MergePlaces(const Context& ctx,
                                                              const std::string& sourcePlaceId,
                                                              const std::string& targetPlaceId,
                                                              const std::string& targetLocationId) = 0;
  // Answers createOrUpdateProject from an UpdateProject input within a realm.
  virtual Result<model::Project*> CreateOrUpdateProject(const Context& ctx,
                                                        const model::UpdateProject& project,
                                                        const std::string& realmName) = 0;
  // Answers deleteProject; softDeleteProject and restoreProject below take the same id and realm.
  virtual Result<model::ExecutionResultResource*> DeleteProject(const Context& ctx, const std::string& id,
                                                                const std::string& realmName) = 0;
  virtual Result<model::ExecutionResultResource*> SoftDeleteProject(const Context& ctx, const std::string& id,
                                                                    const std::string& realmName) = 0;
  virtual Result<model::ExecutionResultResource*> RestoreProject(const Context& ctx, const std::string& id,
                                                                 const std::string& realmName) = 0;
  // Answers emptyTrash, which takes no arguments.
  virtual Result<model::ExecutionResultResource*> EmptyTrash(const Context& ctx) = 0;
  // Answers createOrUpdateUser; the user input object may be absent.
  virtual Result<model::User*> CreateOrUpdateUser(const Context& ctx,
                                                  const std::optional<model::UserInput>& user) = 0;
};

// Event sources for subscriptions; executeSubscription accepts no field other than currentTime.
class SubscriptionResolver {
 public:
  virtual ~SubscriptionResolver() = default;

  // Called once per subscription. A null stream gets kMustNotBeNull reported and yields no event
  // source. After that, each event comes from one receive on the stream with the executor's stop
  // token, and an empty receive ends the events.
  virtual Result<std::shared_ptr<TimeStream>> CurrentTime(const Context& ctx) = 0;
};

// Hands out the resolver of each root type; asked again for every root field executed.
class ResolverRoot {
 public:
  virtual ~ResolverRoot() = default;
  // The caller owns the returned resolver; resolverOf asks for a new one on every call.
  virtual std::unique_ptr<QueryResolver> Query() = 0;
  virtual std::unique_ptr<MutationResolver> Mutation() = 0;
  // executeSubscription asks for one each time it calls CurrentTime.
  virtual std::unique_ptr<SubscriptionResolver> Subscription() = 0;
};

}  // namespace generated
