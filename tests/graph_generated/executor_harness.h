/*
 * TestRoot owns one TestState and hands out Query, Mutation and Subscription resolvers that all
 * refer to it, so every call made while running operations against one root lands in a single log
 * and reads a single answer table. Each override passes its own method name, the context and its
 * decoded arguments to TestState::call, which logs the call under a mutex and then runs the
 * registered answer or builds a default. An answer must be registered with exactly the Result type
 * its override returns, since call gets it back with any_cast. run turns a query and variables
 * text into an OperationContext, drives the handler of the executable schema and collects data and
 * sorted errors into an Outcome.
 */
#pragma once
// Executor tests and benchmarks: a resolver whose every operation records its name and decoded
// arguments, then answers what the test set for it, or a default (a fresh empty record, an empty
// list, true); and `run`, which executes one operation as the server does.
#include <algorithm>
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <stdexcept>
#include <vector>

#include "graph/generated/decode.h"
#include "graph/generated/executable_schema.h"
#include "graph/generated/resolvers.h"
#include "graphql/parser.h"
#include "graphql/variables.h"
#include "support/json.h"

namespace testing_resolver {

// Maps Result<V> to V so call can build a default of the value type; only Result has a
// specialisation, so any other R fails to compile.
template <class T>
struct ResultValue;
template <class V>
struct ResultValue<support::Result<V>> {
  using type = V;
};

// Shared between all resolvers of one TestRoot; tests register answers before running and read the
// call log afterwards.
class TestState {
 public:
  // What an operation answers: a function returning its Result<...>, stored type-erased.
  template <class R>
  void answer(const std::string& operation, std::function<R(const generated::Context&)> answer) {
    // Resolvers may run on pool threads through fanOut and parallelFor, so answers_ and calls_ are
    // only touched under this lock.
    std::lock_guard lock(mutex_);
    // The wrapper boxes the answer's Result in a std::any; registering the same operation again
    // replaces the earlier answer.
    answers_[operation] = [answer](const generated::Context& ctx) { return std::any(answer(ctx)); };
  }

  // Returns a copy taken under the lock, so the caller can read it while other threads still
  // append.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // R is the override's full Result<...> type, and A are the decoded arguments after the context,
  // in the override's parameter order.
  template <class R, class... A>
  R call(const std::string& operation, const generated::Context& ctx, const A&... arguments) {
    // Builds the log line, e.g. GetAuditor with "a1" and "r" gives GetAuditor("a1", "r"), since
    // describeValue quotes strings; with no arguments the result is ExportDatabase().
    std::string call = operation + "(";
    bool first = true;
    ((call += (first ? "" : ", ") + generated::describeValue(arguments), first = false), ...);
    call += ")";
    // Copied out of the map so the answer runs after the lock is released; an answer that blocks,
    // or calls answer() or calls() on this same state, then neither stalls other threads nor locks
    // the non-recursive mutex twice.
    std::function<std::any(const generated::Context&)> answer;
    {
      std::lock_guard lock(mutex_);
      // Logged before the answer runs, so the call appears even when the answer throws; across
      // threads the order is the order in which the lock was taken.
      calls_.push_back(call);
      if (auto found = answers_.find(operation); found != answers_.end()) answer = found->second;
    }
    // std::any_cast throws std::bad_any_cast when the answer was registered with a Result type
    // other than R.
    if (answer) return std::any_cast<R>(answer(ctx));
    // The V built here is converted implicitly to R, so a Result must be constructible from its
    // bare value.
    return defaultResult<typename ResultValue<R>::type>(ctx);
  }

 private:
  template <class V>
  static V defaultResult(const generated::Context& ctx) {
    // Record pointers get a fresh empty object made by the operation's arena, so it lives as long
    // as the operation and a pointer result never defaults to null.
    if constexpr (std::is_pointer_v<V>)
      return ctx.arena.make<std::remove_pointer_t<V>>();
    else if constexpr (std::is_same_v<V, bool>)
      return true;
    else if constexpr (std::is_same_v<V, std::shared_ptr<generated::TimeStream>>) {
      // Closed at once before it is returned; a default-constructed shared_ptr would be null,
      // while this one is a real stream with nothing more to come.
      auto stream = std::make_shared<generated::TimeStream>();
      stream->close();
      return stream;
    } else
      return V{};
  }

  // mutable so the const calls() can still lock it.
  mutable std::mutex mutex_;
  // One "Name(arg, ...)" line per call, appended by call.
  std::vector<std::string> calls_;
  // Keyed by the name passed to call, which is the resolver method's name such as "GetCompanies",
  // not the schema field name "getCompanies".
  std::map<std::string, std::function<std::any(const generated::Context&)>> answers_;
};

// One override per Query field; each forwards its method name and arguments unchanged and adds no
// logic of its own.
class TestQuery final : public generated::QueryResolver {
 public:
  // Holds only a reference, so the TestState, and with it the TestRoot, must outlive this
  // resolver.
  explicit TestQuery(TestState& state) : state_(state) {}

  generated::Result<std::vector<model::Auditor*>> GetAuditors(const generated::Context& ctx,
                                                              const std::string& realmName) override {
    // The Result type written here is the R that call casts a registered answer to, so a test's
    // answer for "GetAuditors" must use this exact type.
    return state_.call<generated::Result<std::vector<model::Auditor*>>>("GetAuditors", ctx, realmName);
  }
  generated::Result<std::vector<model::Auditor*>> GetDeletedAuditors(const generated::Context& ctx,
                                                                     const std::string& realmName) override {
    return state_.call<generated::Result<std::vector<model::Auditor*>>>("GetDeletedAuditors", ctx, realmName);
  }
  generated::Result<model::Auditor*> GetAuditor(const generated::Context& ctx, const std::string& auditorId,
                                                const std::string& realmName) override {
    return state_.call<generated::Result<model::Auditor*>>("GetAuditor", ctx, auditorId, realmName);
  }
  generated::Result<std::vector<model::Building*>> DeletedBuildings(const generated::Context& ctx,
                                                                    const std::string& realmName) override {
    return state_.call<generated::Result<std::vector<model::Building*>>>("DeletedBuildings", ctx, realmName);
  }
  generated::Result<std::vector<model::Building*>> Buildings(
      const generated::Context& ctx, const std::string& realmName,
      const std::optional<std::string>& companyId,
      const std::optional<std::vector<std::optional<std::string>>>& filterIDs,
      const std::optional<std::vector<std::optional<std::string>>>& placesFilterIDs) override {
    // Optional arguments are logged as well; an absent one is described as null, the way the
    // decode tests describe nullopt.
    return state_.call<generated::Result<std::vector<model::Building*>>>(
        "Buildings", ctx, realmName, companyId, filterIDs, placesFilterIDs);
  }
  generated::Result<model::CompanyPage*> GetCompanies(const generated::Context& ctx,
                                                      const std::string& realmName, bool deleted,
                                                      std::optional<bool> matchByCompanyName) override {
    // deleted is a plain bool and matchByCompanyName an optional one, so the log shows true or
    // false for the first and may show null for the second.
    return state_.call<generated::Result<model::CompanyPage*>>("GetCompanies", ctx, realmName, deleted,
                                                               matchByCompanyName);
  }
  generated::Result<model::SingleCompanyResult*> GetCompany(const generated::Context& ctx,
                                                            const std::string& name,
                                                            const std::string& realmName,
                                                            std::optional<bool> matchByCompanyName) override {
    return state_.call<generated::Result<model::SingleCompanyResult*>>("GetCompany", ctx, name, realmName,
                                                                       matchByCompanyName);
  }
  generated::Result<model::DatabaseExportResponse*> ExportDatabase(const generated::Context& ctx) override {
    // No arguments after the context, so the fold in call expands to nothing and the log line is
    // ExportDatabase().
    return state_.call<generated::Result<model::DatabaseExportResponse*>>("ExportDatabase", ctx);
  }
  generated::Result<model::DatabaseExportResponse*> ExportNeDbDatabase(
      const generated::Context& ctx) override {
    return state_.call<generated::Result<model::DatabaseExportResponse*>>("ExportNeDbDatabase", ctx);
  }
  generated::Result<model::DatabaseExportResponse*> ExportProject(const generated::Context& ctx,
                                                                  const std::string& id) override {
    return state_.call<generated::Result<model::DatabaseExportResponse*>>("ExportProject", ctx, id);
  }
  generated::Result<model::LastExportResponse*> LastExport(const generated::Context& ctx) override {
    return state_.call<generated::Result<model::LastExportResponse*>>("LastExport", ctx);
  }
  generated::Result<model::HealthCheckResponse*> HealthCheck(const generated::Context& ctx) override {
    return state_.call<generated::Result<model::HealthCheckResponse*>>("HealthCheck", ctx);
  }
  generated::Result<model::Leakage*> Leakage(const generated::Context& ctx, const std::string& id,
                                             const std::string& realmName) override {
    return state_.call<generated::Result<model::Leakage*>>("Leakage", ctx, id, realmName);
  }
  generated::Result<model::LeakageResult*> LeakagesOfProject(
      const generated::Context& ctx, const std::string& projectId,
      const std::optional<model::PageableParam>& params, const std::string& realmName) override {
    // params is an optional input object; its described text, with only the fields that were
    // given, goes into the log.
    return state_.call<generated::Result<model::LeakageResult*>>("LeakagesOfProject", ctx, projectId, params,
                                                                 realmName);
  }
  generated::Result<model::LeakageResult*> LeakagesOfProjectWithImages(
      const generated::Context& ctx, const std::string& projectId,
      const std::optional<model::PageableParam>& params, const std::string& realmName) override {
    return state_.call<generated::Result<model::LeakageResult*>>("LeakagesOfProjectWithImages", ctx,
                                                                 projectId, params, realmName);
  }
  generated::Result<model::LeakageResult*> DeletedLeakages(const generated::Context& ctx,
                                                           const std::optional<model::PageableParam>& params,
                                                           const std::string& realmName) override {
    return state_.call<generated::Result<model::LeakageResult*>>("DeletedLeakages", ctx, params, realmName);
  }
  generated::Result<model::LeakageDescriptionResults*> LeakageDescriptionFields(
      const generated::Context& ctx) override {
    return state_.call<generated::Result<model::LeakageDescriptionResults*>>("LeakageDescriptionFields", ctx);
  }
  generated::Result<std::optional<std::vector<model::CommX*>>> Measures(const generated::Context& ctx,
                                                                        const std::string& id) override {
    // The value type here is an optional vector, which defaultResult builds as V{}, an empty
    // optional, so with no answer this field resolves to null rather than to an empty list.
    return state_.call<generated::Result<std::optional<std::vector<model::CommX*>>>>("Measures", ctx, id);
  }
  generated::Result<std::optional<std::vector<model::CommX*>>> Failures(const generated::Context& ctx,
                                                                        const std::string& id) override {
    return state_.call<generated::Result<std::optional<std::vector<model::CommX*>>>>("Failures", ctx, id);
  }
  generated::Result<std::optional<std::vector<model::CommX*>>> Replacements(const generated::Context& ctx,
                                                                            const std::string& id) override {
    return state_.call<generated::Result<std::optional<std::vector<model::CommX*>>>>("Replacements", ctx, id);
  }
  generated::Result<model::TestResponse*> Test(const generated::Context& ctx) override {
    return state_.call<generated::Result<model::TestResponse*>>("Test", ctx);
  }
  generated::Result<std::optional<std::vector<model::Migration*>>> Migrations(
      const generated::Context& ctx) override {
    // Like Measures, the default is an empty optional, not an empty list.
    return state_.call<generated::Result<std::optional<std::vector<model::Migration*>>>>("Migrations", ctx);
  }
  generated::Result<model::Migration*> Migration(const generated::Context& ctx,
                                                 const std::string& id) override {
    return state_.call<generated::Result<model::Migration*>>("Migration", ctx, id);
  }
  generated::Result<std::vector<model::Place*>> DeletedPlaces(const generated::Context& ctx,
                                                              const std::string& realmName) override {
    return state_.call<generated::Result<std::vector<model::Place*>>>("DeletedPlaces", ctx, realmName);
  }
  generated::Result<std::vector<model::Place*>> Places(const generated::Context& ctx,
                                                       const std::string& realmName,
                                                       const std::optional<std::string>& companyId) override {
    // companyId is optional, so a call without it is logged with null in its place.
    return state_.call<generated::Result<std::vector<model::Place*>>>("Places", ctx, realmName, companyId);
  }
  generated::Result<model::Project*> GetProject(const generated::Context& ctx, const std::string& id,
                                                const std::string& realmName) override {
    return state_.call<generated::Result<model::Project*>>("GetProject", ctx, id, realmName);
  }
  generated::Result<model::ProjectPage*> GetProjectsOfCompany(const generated::Context& ctx,
                                                              const std::string& companyId,
                                                              const std::string& realmName) override {
    return state_.call<generated::Result<model::ProjectPage*>>("GetProjectsOfCompany", ctx, companyId,
                                                               realmName);
  }
  generated::Result<std::vector<model::Project*>> DeletedProjects(const generated::Context& ctx,
                                                                  const std::string& realmName) override {
    return state_.call<generated::Result<std::vector<model::Project*>>>("DeletedProjects", ctx, realmName);
  }
  generated::Result<model::SoftwareVersionResponse*> SoftwareVersion(const generated::Context& ctx) override {
    return state_.call<generated::Result<model::SoftwareVersionResponse*>>("SoftwareVersion", ctx);
  }
  generated::Result<model::User*> User(const generated::Context& ctx) override {
    // A pointer result, so with no answer User resolves to a fresh empty model::User from the
    // arena.
    return state_.call<generated::Result<model::User*>>("User", ctx);
  }

 private:
  // Refers to TestRoot::state; every resolver object that Query() hands out shares it.
  TestState& state_;
};

// One override per Mutation field, forwarding in the same way as TestQuery.
class TestMutation final : public generated::MutationResolver {
 public:
  explicit TestMutation(TestState& state) : state_(state) {}

  generated::Result<bool> CreateOrUpdateAuditor(const generated::Context& ctx,
                                                const model::AuditorInput& auditor,
                                                const std::string& realmName) override {
    // Bool results default to true when no answer is registered, so a mutation without one reports
    // success.
    return state_.call<generated::Result<bool>>("CreateOrUpdateAuditor", ctx, auditor, realmName);
  }
  generated::Result<bool> SoftDeleteAuditor(const generated::Context& ctx, const std::string& auditorId,
                                            const std::string& realmName) override {
    return state_.call<generated::Result<bool>>("SoftDeleteAuditor", ctx, auditorId, realmName);
  }
  generated::Result<bool> RestoreAuditor(const generated::Context& ctx, const std::string& auditorId,
                                         const std::string& realmName) override {
    return state_.call<generated::Result<bool>>("RestoreAuditor", ctx, auditorId, realmName);
  }
  generated::Result<bool> DeleteAuditor(const generated::Context& ctx, const std::string& auditorId,
                                        const std::string& realmName) override {
    return state_.call<generated::Result<bool>>("DeleteAuditor", ctx, auditorId, realmName);
  }
  generated::Result<model::Building*> CreateBuilding(const generated::Context& ctx,
                                                     const model::UpdateBuilding& building,
                                                     const std::string& realmName) override {
    // Input objects such as UpdateBuilding are logged through describeValue, which shows only the
    // fields that were given, as in {company:"A"} in the decode tests.
    return state_.call<generated::Result<model::Building*>>("CreateBuilding", ctx, building, realmName);
  }
  generated::Result<model::Building*> UpdateBuilding(const generated::Context& ctx,
                                                     const model::UpdateBuilding& building,
                                                     const std::string& realmName) override {
    return state_.call<generated::Result<model::Building*>>("UpdateBuilding", ctx, building, realmName);
  }
  generated::Result<model::ExecutionResultResource*> DeleteBuilding(const generated::Context& ctx,
                                                                    const std::string& id,
                                                                    const std::string& realmName) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("DeleteBuilding", ctx, id,
                                                                           realmName);
  }
  generated::Result<model::ExecutionResultResource*> SoftDeleteBuilding(
      const generated::Context& ctx, const std::string& id, const std::string& realmName) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("SoftDeleteBuilding", ctx, id,
                                                                           realmName);
  }
  generated::Result<model::ExecutionResultResource*> RestoreBuilding(const generated::Context& ctx,
                                                                     const std::string& id,
                                                                     const std::string& realmName) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("RestoreBuilding", ctx, id,
                                                                           realmName);
  }
  generated::Result<model::ExecutionResultResource*> MergeBuildings(const generated::Context& ctx,
                                                                    const std::string& id,
                                                                    const std::string& mergeInto,
                                                                    const std::string& realmName) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("MergeBuildings", ctx, id,
                                                                           mergeInto, realmName);
  }
  generated::Result<model::ExecutionResultResource*> ImportCompanies(
      const generated::Context& ctx, const std::vector<model::ImportCompany>& companies,
      const std::optional<std::string>& targetCompanyName, const std::optional<std::string>& targetProjectId,
      const std::optional<std::string>& targetBuildingName, const std::vector<model::ImportImage>& images,
      const std::string& realmName) override {
    // Six arguments after the context, logged in this order; lists of inputs show as bracketed
    // lists of described objects.
    return state_.call<generated::Result<model::ExecutionResultResource*>>(
        "ImportCompanies", ctx, companies, targetCompanyName, targetProjectId, targetBuildingName, images,
        realmName);
  }
  generated::Result<std::vector<model::Company*>> CreateOrUpdateCompanies(
      const generated::Context& ctx, const std::vector<model::UpdateCompany>& companies,
      const std::string& realmName) override {
    // A vector of record pointers defaults to an empty vector, not to a list of fresh records.
    return state_.call<generated::Result<std::vector<model::Company*>>>("CreateOrUpdateCompanies", ctx,
                                                                        companies, realmName);
  }
  generated::Result<model::Company*> CreateOrUpdateCompany(const generated::Context& ctx,
                                                           const model::UpdateCompany& company,
                                                           const std::string& realmName) override {
    return state_.call<generated::Result<model::Company*>>("CreateOrUpdateCompany", ctx, company, realmName);
  }
  generated::Result<model::ExecutionResultResource*> DeleteCompany(const generated::Context& ctx,
                                                                   const std::string& id,
                                                                   const std::string& realmName) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("DeleteCompany", ctx, id,
                                                                           realmName);
  }
  generated::Result<model::ExecutionResultResource*> SoftDeleteCompany(
      const generated::Context& ctx, const std::string& id, const std::string& realmName) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("SoftDeleteCompany", ctx, id,
                                                                           realmName);
  }
  generated::Result<model::ExecutionResultResource*> DeleteCompanyByName(
      const generated::Context& ctx, const std::string& name, const std::string& realmName) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("DeleteCompanyByName", ctx, name,
                                                                           realmName);
  }
  generated::Result<model::ExecutionResultResource*> SoftDeleteCompanyByName(
      const generated::Context& ctx, const std::string& name, const std::string& realmName) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("SoftDeleteCompanyByName", ctx,
                                                                           name, realmName);
  }
  generated::Result<model::ExecutionResultResource*> RestoreCompany(const generated::Context& ctx,
                                                                    const std::string& name,
                                                                    const std::string& realmName) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("RestoreCompany", ctx, name,
                                                                           realmName);
  }
  generated::Result<model::ExecutionResultResource*> RestoreCompanyByID(
      const generated::Context& ctx, const std::string& id, const std::string& realmName) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("RestoreCompanyByID", ctx, id,
                                                                           realmName);
  }
  generated::Result<model::DatabaseExportResponse*> CompanyExport(const generated::Context& ctx,
                                                                  const model::ExportCompany& exportData,
                                                                  const std::string& realmName) override {
    return state_.call<generated::Result<model::DatabaseExportResponse*>>("CompanyExport", ctx, exportData,
                                                                          realmName);
  }
  generated::Result<model::ExecutionResultResource*> ClearDatabase(const generated::Context& ctx) override {
    // No arguments, so the log line is ClearDatabase() and the default is a fresh empty
    // ExecutionResultResource.
    return state_.call<generated::Result<model::ExecutionResultResource*>>("ClearDatabase", ctx);
  }
  generated::Result<model::ExecutionResultResource*> FactoryReset(const generated::Context& ctx) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("FactoryReset", ctx);
  }
  generated::Result<model::ExcelReportResponse*> ExcelReport(const generated::Context& ctx,
                                                             const std::string& inputJson) override {
    // inputJson is passed on as the decoded string; call only describes it and does not parse it.
    return state_.call<generated::Result<model::ExcelReportResponse*>>("ExcelReport", ctx, inputJson);
  }
  generated::Result<model::ExecutionResultResource*> ImportDatabase(const generated::Context& ctx,
                                                                    const std::string& archivePath) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("ImportDatabase", ctx,
                                                                           archivePath);
  }
  generated::Result<model::ExecutionResultResource*> ImportProject(const generated::Context& ctx,
                                                                   const std::string& archivePath) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("ImportProject", ctx, archivePath);
  }
  generated::Result<model::Leakage*> CreateOrUpdateLeakage(const generated::Context& ctx,
                                                           const model::UpdateLeakage& leakage,
                                                           const std::string& realmName) override {
    return state_.call<generated::Result<model::Leakage*>>("CreateOrUpdateLeakage", ctx, leakage, realmName);
  }
  generated::Result<model::ExecutionResultResource*> DeleteLeakage(const generated::Context& ctx,
                                                                   const std::string& id,
                                                                   const std::string& realmName) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("DeleteLeakage", ctx, id,
                                                                           realmName);
  }
  generated::Result<model::ExecutionResultResource*> SoftDeleteLeakage(
      const generated::Context& ctx, const std::string& id, const std::string& realmName) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("SoftDeleteLeakage", ctx, id,
                                                                           realmName);
  }
  generated::Result<model::ExecutionResultResource*> SoftDeleteLeakages(
      const generated::Context& ctx, const std::vector<std::string>& ids,
      const std::string& realmName) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("SoftDeleteLeakages", ctx, ids,
                                                                           realmName);
  }
  generated::Result<model::ExecutionResultResource*> RestoreLeakage(const generated::Context& ctx,
                                                                    const std::string& id,
                                                                    const std::string& realmName) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("RestoreLeakage", ctx, id,
                                                                           realmName);
  }
  generated::Result<model::MoveLeakageResult*> MoveLeakage(const generated::Context& ctx,
                                                           const model::MoveLeakage& params,
                                                           const std::string& realmName) override {
    // MoveLeakage's params is the input whose ids list the decode tests check element by element.
    return state_.call<generated::Result<model::MoveLeakageResult*>>("MoveLeakage", ctx, params, realmName);
  }
  generated::Result<model::CommX*> CreateMeasure(const generated::Context& ctx,
                                                 const std::string& text) override {
    return state_.call<generated::Result<model::CommX*>>("CreateMeasure", ctx, text);
  }
  generated::Result<model::CommX*> CreateFailure(const generated::Context& ctx,
                                                 const std::string& text) override {
    return state_.call<generated::Result<model::CommX*>>("CreateFailure", ctx, text);
  }
  generated::Result<model::CommX*> CreateReplacement(const generated::Context& ctx,
                                                     const std::string& text) override {
    return state_.call<generated::Result<model::CommX*>>("CreateReplacement", ctx, text);
  }
  generated::Result<model::ExecutionResultResource*> UpdateLeakageDescription(
      const generated::Context& ctx, const std::string& id, const std::string& text,
      const std::string& type) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("UpdateLeakageDescription", ctx,
                                                                           id, text, type);
  }
  generated::Result<model::ExecutionResultResource*> DeleteLeakageDescription(
      const generated::Context& ctx, const std::string& id, const std::string& type) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("DeleteLeakageDescription", ctx,
                                                                           id, type);
  }
  generated::Result<model::InputResponse*> UpdateMigration(const generated::Context& ctx,
                                                           const std::string& id,
                                                           const model::MigrationStatus& status) override {
    // status is an enum and is logged by name, e.g. "NOT_STARTED".
    return state_.call<generated::Result<model::InputResponse*>>("UpdateMigration", ctx, id, status);
  }
  generated::Result<model::Place*> CreatePlace(const generated::Context& ctx,
                                               const model::CreatePlace& place) override {
    return state_.call<generated::Result<model::Place*>>("CreatePlace", ctx, place);
  }
  generated::Result<model::Place*> UpdatePlace(const generated::Context& ctx,
                                               const model::UpdatePlace& place) override {
    return state_.call<generated::Result<model::Place*>>("UpdatePlace", ctx, place);
  }
  generated::Result<model::ExecutionResultResource*> DeletePlace(const generated::Context& ctx,
                                                                 const std::string& id) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("DeletePlace", ctx, id);
  }
  generated::Result<model::ExecutionResultResource*> SoftDeletePlace(const generated::Context& ctx,
                                                                     const std::string& id) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("SoftDeletePlace", ctx, id);
  }
  generated::Result<model::ExecutionResultResource*> RestorePlace(const generated::Context& ctx,
                                                                  const std::string& id) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("RestorePlace", ctx, id);
  }
  generated::Result<model::ExecutionResultResource*> MergePlaces(
      const generated::Context& ctx, const std::string& sourcePlaceId, const std::string& targetPlaceId,
      const std::string& targetLocationId) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("MergePlaces", ctx, sourcePlaceId,
                                                                           targetPlaceId, targetLocationId);
  }
  generated::Result<model::Project*> CreateOrUpdateProject(const generated::Context& ctx,
                                                           const model::UpdateProject& project,
                                                           const std::string& realmName) override {
    return state_.call<generated::Result<model::Project*>>("CreateOrUpdateProject", ctx, project, realmName);
  }
  generated::Result<model::ExecutionResultResource*> DeleteProject(const generated::Context& ctx,
                                                                   const std::string& id,
                                                                   const std::string& realmName) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("DeleteProject", ctx, id,
                                                                           realmName);
  }
  generated::Result<model::ExecutionResultResource*> SoftDeleteProject(
      const generated::Context& ctx, const std::string& id, const std::string& realmName) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("SoftDeleteProject", ctx, id,
                                                                           realmName);
  }
  generated::Result<model::ExecutionResultResource*> RestoreProject(const generated::Context& ctx,
                                                                    const std::string& id,
                                                                    const std::string& realmName) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("RestoreProject", ctx, id,
                                                                           realmName);
  }
  generated::Result<model::ExecutionResultResource*> EmptyTrash(const generated::Context& ctx) override {
    return state_.call<generated::Result<model::ExecutionResultResource*>>("EmptyTrash", ctx);
  }
  generated::Result<model::User*> CreateOrUpdateUser(const generated::Context& ctx,
                                                     const std::optional<model::UserInput>& user) override {
    // user is optional, so CreateOrUpdateUser may be logged with null as its only argument.
    return state_.call<generated::Result<model::User*>>("CreateOrUpdateUser", ctx, user);
  }

 private:
  TestState& state_;
};

// The only Subscription field is CurrentTime.
class TestSubscription final : public generated::SubscriptionResolver {
 public:
  explicit TestSubscription(TestState& state) : state_(state) {}

  generated::Result<std::shared_ptr<generated::TimeStream>> CurrentTime(
      const generated::Context& ctx) override {
    // With no answer, the stream from defaultResult is already closed, so the run ends without
    // delivering events from it.
    return state_.call<generated::Result<std::shared_ptr<generated::TimeStream>>>("CurrentTime", ctx);
  }

 private:
  TestState& state_;
};

// Each accessor returns a new resolver owned by the caller, all bound to the same state, so the
// log keeps growing across every operation run against one root.
class TestRoot final : public generated::ResolverRoot {
 public:
  std::unique_ptr<generated::QueryResolver> Query() override { return std::make_unique<TestQuery>(state); }
  std::unique_ptr<generated::MutationResolver> Mutation() override {
    return std::make_unique<TestMutation>(state);
  }
  std::unique_ptr<generated::SubscriptionResolver> Subscription() override {
    return std::make_unique<TestSubscription>(state);
  }
  // Public so tests register answers and read calls through root.state directly.
  TestState state;
};

// What run returns: the response data text and the JSON text of the sorted errors.
struct Outcome {
  std::string data;
  std::string errors;
};

// How an operation is run: as the server runs it unless a test says otherwise.
struct RunOptions {
  // Caps how many values the operation's arena may hold for one response; run applies it through
  // limitValues.
  std::size_t maxResponseValues = graphql::kDefaultMaxResponseValues;
  // Empty middleware functions, so fields and root fields run without a wrapper unless a test
  // passes one.
  graphql::FieldMiddleware fieldMiddleware = {};
  graphql::RootFieldMiddleware rootFieldMiddleware = {};
  // Both default to the shared pool; a test may pass its own to control how concurrent fields and
  // list elements are scheduled.
  graphql::ParallelFor fanOut = graphql::sharedPoolFanOut();
  graphql::ParallelFor parallelFor = graphql::sharedPoolParallelFor();
  // Used for failures a resolver does not report as an error; the decode tests describe such a
  // failure reaching the client as "internal system error".
  graphql::RecoverFunction recover = graphql::defaultRecover;
};

// Runs one operation (already valid) through the executable schema, as the server does: one
// handler call per response; a subscription gives the data of each event, "|"-separated.
inline Outcome run(generated::ResolverRoot& root, std::string_view query, std::string_view variables = "{}",
                   RunOptions options = {}) {
  // Held for the whole run, because operation.schema and the executable schema take its raw
  // pointer.
  const auto schema = generated::parsedSchema();
  // Kept as a local for the same reason: operation.document and operation.operation point into it.
  const graphql::Document document = graphql::parseQuery(query);
  graphql::OperationContext operation;
  operation.schema = schema.get();
  operation.document = &document;
  // Looks the operation up under an empty name; the pointer is dereferenced without a check when
  // variables are coerced, so the query must yield an operation for that lookup.
  operation.operation = document.operation("");
  // value() expects the variables text to be valid JSON; the default "{}" gives no variables.
  const auto json = support::json::parse(variables).value();
  auto coerced = graphql::coerceVariables(*schema, *operation.operation, &json);
  // Coercion errors are thrown as std::invalid_argument carrying the errors JSON, so a test with
  // bad variables fails with the reason rather than running.
  if (!coerced.errors.empty()) throw std::invalid_argument(graphql::errorsJson(coerced.errors));
  operation.variables = std::move(coerced.values);
  operation.parallelFor = options.parallelFor;
  operation.fanOut = options.fanOut;
  operation.fieldMiddleware = options.fieldMiddleware;
  operation.rootFieldMiddleware = options.rootFieldMiddleware;
  operation.recover = options.recover;
  // Set before execution starts, so the cap holds for every value the response builds.
  operation.arena.limitValues(options.maxResponseValues);

  // Config keeps a pointer to root, which must outlive the executable schema and every handler
  // call.
  generated::executableSchema executable(generated::Config{&root}, schema);
  graphql::ResponseErrors errors;
  // ctx points at operation and errors, both locals of run, so the handler must be driven to its
  // end before run returns.
  const graphql::Context ctx{&operation, &errors, nullptr};
  // Exec returns a handler that is called again and again; each call gives one response, or
  // nothing once the operation is finished.
  auto handler = executable.Exec(ctx);
  Outcome outcome;
  // A query or mutation yields one response, a subscription one per event; three events with data
  // a, b and c give "a|b|c", and a handler that yields nothing leaves data empty.
  for (bool first = true; auto response = handler(ctx); first = false) {
    if (first)
      outcome.data = std::move(response->data);
    else
      outcome.data += "|" + response->data;
  }
  // Errors of concurrent fields and list elements come in no fixed order.
  auto list = errors.take();
  // Compared as path JSON text, so the order is by characters: ["f",10] sorts before ["f",2]
  // because '1' is less than '2'. stable_sort keeps errors with the same path in the order they
  // were reported.
  std::stable_sort(list.begin(), list.end(), [](const graphql::Error& a, const graphql::Error& b) {
    return graphql::pathJson(a.path) < graphql::pathJson(b.path);
  });
  // Written after sorting, so a test can compare the whole errors text with one expected string.
  outcome.errors = graphql::errorsJson(list);
  return outcome;
}

}  // namespace testing_resolver
