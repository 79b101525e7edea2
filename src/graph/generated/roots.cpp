#include "graph/generated/roots.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "graphql/json_writer.h"

namespace generated {
namespace {

constexpr std::string_view kQuery = "Query";
constexpr std::string_view kMutation = "Mutation";
constexpr std::string_view kSubscription = "Subscription";
constexpr std::string_view kCurrentTime = "currentTime";

const RootField* findRootField(const std::vector<RootField>& fields, std::string_view name) {
  static const auto index = [] {
    std::unordered_map<const void*, std::unordered_map<std::string_view, const RootField*>> byTable;
    for (const auto* table : {&queryFields(), &mutationFields()})
      for (const auto& row : *table) byTable[table][row.name] = &row;
    return byTable;
  }();
  const auto table = index.find(&fields);
  if (table == index.end()) return nullptr;
  const auto row = table->second.find(name);
  return row == table->second.end() ? nullptr : row->second;
}

const graphql::FieldContext& rootFieldContext(const graphql::Context& ctx, std::string_view object,
                                              const graphql::CollectedField& field) {
  auto& context = newFieldContext(ctx, object, &field);
  context.isMethod = true;
  context.isResolver = true;
  return context;
}

// One root field with its failure guard: any unexpected failure becomes "internal system
// error" at the field's path.
const graphql::Marshaler* runGuarded(const RootField* row, const graphql::Context& rootCtx,
                                     std::string_view object, const graphql::CollectedField& field) {
  // Where a failure is reported should the field's own context not be made.
  graphql::FieldContext fallback;
  fallback.parent = rootCtx.field;
  fallback.object = object;
  fallback.field = &field;
  const graphql::FieldContext* fieldContext = &fallback;
  try {
    fieldContext = &rootFieldContext(rootCtx, object, field);
    if (!row) throw std::logic_error("unknown field \"" + field.name() + "\"");
    return row->run(*row, rootCtx.with(*fieldContext), field);
  } catch (...) {
    reportFailure(rootCtx.with(*fieldContext), std::current_exception());
    return graphql::nullMarshaler();
  }
}

enum class Order { Concurrent, Sequential };

const graphql::Marshaler* executeRoot(const graphql::Context& operationCtx,
                                      const graphql::SelectionSet& selections, std::string_view object,
                                      const std::vector<RootField>& table, Order order,
                                      const MetaFields& meta) {
  // The operation-level context: no field, adds nothing to paths.
  const graphql::Context ctx = operationCtx.with(newFieldContext(operationCtx, object, nullptr));
  const std::string_view satisfies[] = {object};
  auto* set =
      ctx.arena().make<graphql::FieldSet>(graphql::collectFields(*ctx.operation, selections, satisfies));
  std::vector<const RootField*> rows(set->size(), nullptr);
  for (std::size_t slot = 0; slot < set->size(); ++slot) {
    const graphql::CollectedField& field = set->fields()[slot];
    if (field.name().starts_with("__")) {  // __typename, and __schema and __type on Query
      const graphql::Marshaler* value = meta ? meta(ctx, field, object) : nullptr;
      if (!value && field.name() == "__typename") value = graphql::marshalString(ctx, std::string(object));
      if (value) {
        set->set(slot, value);
        continue;
      }
    }
    rows[slot] = findRootField(table, field.name());
    const RootField* row = rows[slot];
    auto run = [row, ctx, object, &field] { return runGuarded(row, ctx, object, field); };
    if (order == Order::Concurrent)
      set->defer(slot, run);
    else
      set->set(slot, run());
  }
  if (order == Order::Concurrent) set->dispatch(ctx);
  for (std::size_t slot = 0; slot < set->size(); ++slot)
    if (rows[slot] && rows[slot]->nonNull && set->value(slot) == graphql::nullMarshaler())
      return graphql::nullMarshaler();
  return set;
}

// The data of one subscription event: {"<response key>": <the Time object>}.
class EventMarshaler final : public graphql::Marshaler {
 public:
  EventMarshaler(std::string key, const graphql::Marshaler* value) : key_(std::move(key)), value_(value) {}
  void marshal(std::string& out) const override {
    out += '{';
    graphql::appendJsonString(out, key_);
    out += ':';
    value_->marshal(out);
    out += '}';
  }

 private:
  std::string key_;
  const graphql::Marshaler* value_;
};

}  // namespace

ExecutorState& executorState(const graphql::Context& ctx) {
  return *static_cast<ExecutorState*>(ctx.operation->executorState.get());
}

Context resolverContext(const graphql::Context& ctx) {
  auto& state = executorState(ctx);
  return Context{state.records, state.stop.get_token()};
}

std::unique_ptr<QueryResolver> resolverOf(ExecutorState& state, const QueryResolver*) {
  return state.resolvers.Query();
}
std::unique_ptr<MutationResolver> resolverOf(ExecutorState& state, const MutationResolver*) {
  return state.resolvers.Mutation();
}

bool decodeArgumentsInto(const RootField& row, const graphql::Context& ctx,
                         const graphql::CollectedField& field,
                         const std::function<DecodeResult(std::size_t, const graphql::Value&,
                                                          const graphql::TypeRef&, DecodeContext&)>& decode) {
  if (row.arguments.empty()) return true;
  const graphql::Schema& schema = *ctx.operation->schema;
  const graphql::Type* parent = schema.type(ctx.field->object);
  const graphql::Field* definition = parent ? parent->field(field.name()) : nullptr;
  if (!definition) throw std::logic_error("no schema definition for root field " + field.name());
  const graphql::RawArguments raw = graphql::argumentValues(*ctx.operation, definition, *field.field);
  DecodeContext decodeCtx{schema, ctx.path()};
  for (std::size_t i = 0; i < row.arguments.size(); ++i) {
    const std::string_view name = row.arguments[i];
    const auto value = raw.find(name);
    if (value == raw.end()) continue;  // absent: the argument's zero value
    const graphql::InputValue* argument = definition->argument(name);
    if (!argument) throw std::logic_error("no schema definition for argument " + std::string(name));
    PathStep step(decodeCtx, std::string(name));
    if (auto error = decode(i, value->second, argument->type, decodeCtx)) {
      ctx.errors->add(std::move(*error));
      return false;
    }
  }
  return true;
}

const graphql::Marshaler* executeQuery(const graphql::Context& ctx, const graphql::SelectionSet& selections,
                                       const MetaFields& meta) {
  return executeRoot(ctx, selections, kQuery, queryFields(), Order::Concurrent, meta);
}

const graphql::Marshaler* executeMutation(const graphql::Context& ctx,
                                          const graphql::SelectionSet& selections, const MetaFields& meta) {
  return executeRoot(ctx, selections, kMutation, mutationFields(), Order::Sequential, meta);
}

EventSource executeSubscription(const graphql::Context& operationCtx,
                                const graphql::SelectionSet& selections) {
  const graphql::Context ctx = operationCtx.with(newFieldContext(operationCtx, kSubscription, nullptr));
  const std::string_view satisfies[] = {kSubscription};
  // Lives as long as the subscription: every event writes this field.
  auto* fields = ctx.operation->arena.make<std::vector<graphql::CollectedField>>(
      graphql::collectFields(*ctx.operation, selections, satisfies));
  if (fields->size() != 1) {
    ctx.addError(std::string(kExactlyOneStream));
    return nullptr;
  }
  const graphql::CollectedField& field = fields->front();
  const graphql::Context fieldCtx = ctx.with(rootFieldContext(ctx, kSubscription, field));
  std::shared_ptr<TimeStream> stream;
  try {
    if (field.name() != kCurrentTime) throw std::logic_error("unknown field \"" + field.name() + "\"");
    auto resolver = executorState(fieldCtx).resolvers.Subscription();
    auto result = resolver->CurrentTime(resolverContext(fieldCtx));
    if (!result.ok()) {
      fieldCtx.addError(result.error().message);
      return nullptr;
    }
    stream = std::move(result.value());
  } catch (...) {
    reportFailure(fieldCtx, std::current_exception());
    return nullptr;
  }
  if (!stream) {
    if (!fieldCtx.hasError()) fieldCtx.addError("must not be null");
    return nullptr;
  }
  const graphql::CollectedField* collected = &field;
  return [stream, collected](const graphql::Context& eventCtx) -> const graphql::Marshaler* {
    ExecutorState& state = executorState(eventCtx);
    auto event = stream->receive(state.stop.get_token());
    if (!event) return nullptr;
    const graphql::Context ctx = eventCtx.with(rootFieldContext(
        eventCtx.with(newFieldContext(eventCtx, kSubscription, nullptr)), kSubscription, *collected));
    const model::Time* time = eventCtx.arena().make<model::Time>(std::move(*event));
    const graphql::Marshaler* value = graphql::nullMarshaler();
    try {
      value = writeValue(ctx, collected->selections, time, true);
    } catch (...) {
      reportFailure(ctx, std::current_exception());
    }
    return eventCtx.arena().make<EventMarshaler>(collected->responseKey(), value);
  };
}

std::vector<std::string> checkRootTables(const graphql::Schema& schema) {
  std::vector<std::string> problems;
  auto check = [&](std::string_view object, const std::vector<RootField>& table) {
    const graphql::Type* type = schema.type(object);
    if (!type) {
      problems.push_back(std::string(object) + ": no such type in the schema");
      return;
    }
    std::vector<FieldShape> rows;
    for (const auto& row : table) rows.push_back({std::string(row.name), row.resultType()});
    compareShapes(object, rows, schemaShapes(type->fields), problems);
    for (const auto& row : table) {
      const graphql::Field* declared = type->field(row.name);
      if (!declared) continue;
      std::vector<FieldShape> arguments;
      const auto types = row.argumentTypes();
      for (std::size_t i = 0; i < row.arguments.size(); ++i)
        arguments.push_back({std::string(row.arguments[i]), i < types.size() ? types[i] : "?"});
      if (types.size() != row.arguments.size()) arguments.push_back({"(argument count)", "?"});
      compareShapes(std::string(object) + "." + std::string(row.name), arguments,
                    schemaShapes(declared->arguments), problems);
    }
  };
  check(kQuery, queryFields());
  check(kMutation, mutationFields());
  const graphql::Type* subscription = schema.type(kSubscription);
  if (!subscription || subscription->fields.size() != 1 || subscription->fields[0].name != kCurrentTime ||
      subscription->fields[0].type.toString() != "Time!")
    problems.push_back("Subscription: expected exactly currentTime: Time!");
  return problems;
}

// The Query root fields in schema order; row `getCompanies` is the executor exec_Query_getCompanies
// with its argument decoder field_Query_getCompanies_args.
const std::vector<RootField>& queryFields() {
  static const std::vector<RootField> fields = {
      root<&QueryResolver::GetAuditors>("getAuditors", {"realmName"}),
      root<&QueryResolver::GetDeletedAuditors>("getDeletedAuditors", {"realmName"}),
      root<&QueryResolver::GetAuditor, true>("getAuditor", {"auditor_id", "realmName"}),
      root<&QueryResolver::DeletedBuildings, true>("deletedBuildings", {"realmName"}),
      root<&QueryResolver::Buildings, true>("buildings",
                                            {"realmName", "companyId", "filterIDs", "placesFilterIDs"}),
      root<&QueryResolver::GetCompanies, true>("getCompanies",
                                               {"realmName", "deleted", "matchByCompanyName"}),
      root<&QueryResolver::GetCompany>("getCompany", {"name", "realmName", "matchByCompanyName"}),
      root<&QueryResolver::ExportDatabase, true>("exportDatabase", {}),
      root<&QueryResolver::ExportNeDbDatabase, true>("exportNeDbDatabase", {}),
      root<&QueryResolver::ExportProject, true>("exportProject", {"id"}),
      root<&QueryResolver::LastExport, true>("lastExport", {}),
      root<&QueryResolver::HealthCheck, true>("healthCheck", {}),
      root<&QueryResolver::Leakage>("leakage", {"id", "realmName"}),
      root<&QueryResolver::LeakagesOfProject>("leakagesOfProject", {"projectId", "params", "realmName"}),
      root<&QueryResolver::LeakagesOfProjectWithImages>("leakagesOfProjectWithImages",
                                                        {"projectId", "params", "realmName"}),
      root<&QueryResolver::DeletedLeakages>("deletedLeakages", {"params", "realmName"}),
      root<&QueryResolver::LeakageDescriptionFields, true>("leakageDescriptionFields", {}),
      root<&QueryResolver::Measures, true>("measures", {"id"}),
      root<&QueryResolver::Failures, true>("failures", {"id"}),
      root<&QueryResolver::Replacements, true>("replacements", {"id"}),
      root<&QueryResolver::Test, true>("test", {}),
      root<&QueryResolver::Migrations>("migrations", {}),
      root<&QueryResolver::Migration>("migration", {"id"}),
      root<&QueryResolver::DeletedPlaces, true>("deletedPlaces", {"realmName"}),
      root<&QueryResolver::Places, true>("places", {"realmName", "companyId"}),
      root<&QueryResolver::GetProject>("getProject", {"id", "realmName"}),
      root<&QueryResolver::GetProjectsOfCompany, true>("getProjectsOfCompany", {"companyId", "realmName"}),
      root<&QueryResolver::DeletedProjects, true>("deletedProjects", {"realmName"}),
      root<&QueryResolver::SoftwareVersion>("softwareVersion", {}),
      root<&QueryResolver::User>("user", {}),
  };
  return fields;
}

// The Mutation root fields in schema order (exec_Mutation_<field>).
const std::vector<RootField>& mutationFields() {
  static const std::vector<RootField> fields = {
      root<&MutationResolver::CreateOrUpdateAuditor>("createOrUpdateAuditor", {"auditor", "realmName"}),
      root<&MutationResolver::SoftDeleteAuditor>("softDeleteAuditor", {"auditor_id", "realmName"}),
      root<&MutationResolver::RestoreAuditor>("restoreAuditor", {"auditor_id", "realmName"}),
      root<&MutationResolver::DeleteAuditor>("deleteAuditor", {"auditor_id", "realmName"}),
      root<&MutationResolver::CreateBuilding, true>("createBuilding", {"building", "realmName"}),
      root<&MutationResolver::UpdateBuilding, true>("updateBuilding", {"building", "realmName"}),
      root<&MutationResolver::DeleteBuilding, true>("deleteBuilding", {"id", "realmName"}),
      root<&MutationResolver::SoftDeleteBuilding, true>("softDeleteBuilding", {"id", "realmName"}),
      root<&MutationResolver::RestoreBuilding, true>("restoreBuilding", {"id", "realmName"}),
      root<&MutationResolver::MergeBuildings, true>("mergeBuildings", {"id", "mergeInto", "realmName"}),
      root<&MutationResolver::ImportCompanies, true>(
          "importCompanies",
          {"companies", "targetCompanyName", "targetProjectId", "targetBuildingName", "images", "realmName"}),
      root<&MutationResolver::CreateOrUpdateCompanies, true>("createOrUpdateCompanies",
                                                             {"companies", "realmName"}),
      root<&MutationResolver::CreateOrUpdateCompany, true>("createOrUpdateCompany", {"company", "realmName"}),
      root<&MutationResolver::DeleteCompany, true>("deleteCompany", {"id", "realmName"}),
      root<&MutationResolver::SoftDeleteCompany, true>("softDeleteCompany", {"id", "realmName"}),
      root<&MutationResolver::DeleteCompanyByName, true>("deleteCompanyByName", {"name", "realmName"}),
      root<&MutationResolver::SoftDeleteCompanyByName, true>("softDeleteCompanyByName",
                                                             {"name", "realmName"}),
      root<&MutationResolver::RestoreCompany, true>("restoreCompany", {"name", "realmName"}),
      root<&MutationResolver::RestoreCompanyByID, true>("restoreCompanyById", {"id", "realmName"}),
      root<&MutationResolver::CompanyExport, true>("companyExport", {"exportData", "realmName"}),
      root<&MutationResolver::ClearDatabase, true>("clearDatabase", {}),
      root<&MutationResolver::FactoryReset, true>("factoryReset", {}),
      root<&MutationResolver::ExcelReport, true>("excelReport", {"inputJson"}),
      root<&MutationResolver::ImportDatabase, true>("importDatabase", {"archivePath"}),
      root<&MutationResolver::ImportProject, true>("importProject", {"archivePath"}),
      root<&MutationResolver::CreateOrUpdateLeakage>("createOrUpdateLeakage", {"leakage", "realmName"}),
      root<&MutationResolver::DeleteLeakage, true>("deleteLeakage", {"id", "realmName"}),
      root<&MutationResolver::SoftDeleteLeakage, true>("softDeleteLeakage", {"id", "realmName"}),
      root<&MutationResolver::SoftDeleteLeakages, true>("softDeleteLeakages", {"ids", "realmName"}),
      root<&MutationResolver::RestoreLeakage, true>("restoreLeakage", {"id", "realmName"}),
      root<&MutationResolver::MoveLeakage, true>("moveLeakage", {"params", "realmName"}),
      root<&MutationResolver::CreateMeasure, true>("createMeasure", {"text"}),
      root<&MutationResolver::CreateFailure, true>("createFailure", {"text"}),
      root<&MutationResolver::CreateReplacement, true>("createReplacement", {"text"}),
      root<&MutationResolver::UpdateLeakageDescription, true>("updateLeakageDescription",
                                                              {"id", "text", "type"}),
      root<&MutationResolver::DeleteLeakageDescription, true>("deleteLeakageDescription", {"id", "type"}),
      root<&MutationResolver::UpdateMigration, true>("updateMigration", {"id", "status"}),
      root<&MutationResolver::CreatePlace, true>("createPlace", {"place"}),
      root<&MutationResolver::UpdatePlace, true>("updatePlace", {"place"}),
      root<&MutationResolver::DeletePlace, true>("deletePlace", {"id"}),
      root<&MutationResolver::SoftDeletePlace, true>("softDeletePlace", {"id"}),
      root<&MutationResolver::RestorePlace, true>("restorePlace", {"id"}),
      root<&MutationResolver::MergePlaces, true>("mergePlaces",
                                                 {"sourcePlaceId", "targetPlaceId", "targetLocationId"}),
      root<&MutationResolver::CreateOrUpdateProject>("createOrUpdateProject", {"project", "realmName"}),
      root<&MutationResolver::DeleteProject, true>("deleteProject", {"id", "realmName"}),
      root<&MutationResolver::SoftDeleteProject, true>("softDeleteProject", {"id", "realmName"}),
      root<&MutationResolver::RestoreProject, true>("restoreProject", {"id", "realmName"}),
      root<&MutationResolver::EmptyTrash, true>("emptyTrash", {}),
      root<&MutationResolver::CreateOrUpdateUser, true>("createOrUpdateUser", {"user"}),
  };
  return fields;
}

}  // namespace generated
