/*
 * Executes the root level of GraphQL operations against the resolver interfaces. Query and
 * Mutation fields are looked up as "Type.field" in two static tables of RootField rows, and each
 * field's work passes through the operation's root-field middleware. Query fields are deferred and
 * dispatched together; mutation fields run in turn. A subscription must select currentTime alone,
 * and its channel becomes an event source that writes one object per received event. Helpers build
 * resolver contexts, argument lookups, SHA-256 question keys over arguments, and argument decoding
 * in row order, and checkRootTables compares the tables with the parsed schema.
 */
#include "graph/generated/roots.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <unordered_map>

#include "graphql/json_writer.h"

namespace generated {
namespace {

// Root type names as the schema spells them; findRootField keys and checkRootTables look them up
// by these.
constexpr std::string_view kQuery = "Query";
constexpr std::string_view kMutation = "Mutation";
constexpr std::string_view kSubscription = "Subscription";
// The only subscription field that executeSubscription and checkRootTables accept.
constexpr std::string_view kCurrentTime = "currentTime";

// A read that changes nothing, whose aliases share one answer (RootField::sharedRead).
RootField readShared(RootField row) {
  // The row is taken by value, so each table entry is built with the flag already set.
  row.sharedRead = true;
  return row;
}

[[noreturn]] void unknownField(const graphql::CollectedField& field) {
  // Throws std::logic_error with the field name in quotes; the exception leaves the executor
  // rather than becoming a field error.
  throw std::logic_error("unknown field \"" + field.name() + "\"");
}

// The root field's whole work, through the operation's root-field middleware when there is one.
const graphql::Marshaler* runThroughRootFieldMiddleware(const graphql::Context& inner, const graphql::RootFieldBody& body) {
  const auto& middleware = inner.operation->rootFieldMiddleware;
  // With middleware set, the middleware gets the body and decides how it runs; without it, the
  // body runs directly.
  return middleware ? middleware(inner, body) : body(inner);
}

// Concurrent defers every field to FieldSet::dispatch; Sequential runs each field to completion in
// slot order.
enum class Order { Concurrent, Sequential };

// Fills one FieldSet slot per collected field and returns the set, or the null marshaler when any
// row with nonNull set produced null.
const graphql::Marshaler* executeRoot(const graphql::Context& operationCtx,
                                      const graphql::SelectionSet& selections, std::string_view object,
                                      const std::vector<RootField>& table, Order order,
                                      const MetaFields& meta) {
  // The operation-level context: no field, adds nothing to paths.
  const graphql::Context ctx = operationCtx.with(newFieldContext(operationCtx, object, nullptr));
  // The only type name collectFields is given to match: the root object itself.
  const std::string_view satisfies[] = {object};
  auto* set =
      ctx.arena().make<graphql::FieldSet>(graphql::collectFields(*ctx.operation, selections, satisfies));
  std::atomic<unsigned> invalids{0};  // non-null root fields that came out null
  for (std::size_t slot = 0; slot < set->size(); ++slot) {
    const graphql::CollectedField& field = set->fields()[slot];
    // __typename is answered with the root type's name, without middleware or a resolver.
    if (field.name() == "__typename") {
      set->set(slot, graphql::marshalString(ctx, std::string(object)));
      continue;
    }
    // Each field gets its own context carrying its name and CollectedField, which the middleware
    // and the body receive.
    const graphql::Context inner = ctx.with(*ctx.arena().make<graphql::RootFieldContext>(graphql::RootFieldContext{field.name(), &field}));
    const RootField* row = findRootField(object, field.name());
    if (!row && order == Order::Concurrent && meta) {  // "__schema" and "__type", answered at once
      graphql::RootFieldBody introspection = [&](const graphql::Context& c) { return meta(c, field, object); };
      // If meta yields no value, row is still null and the next line throws, so an unknown
      // introspection field ends the operation.
      if (const graphql::Marshaler* value = runThroughRootFieldMiddleware(inner, introspection)) {
        set->set(slot, value);
        continue;
      }
    }
    if (!row) unknownField(field);  // validation lets none through: a fault that ends the operation
    // field is captured by reference; it lives in the arena-made FieldSet, so deferred bodies can
    // still reach it.
    const graphql::RootFieldBody body = [row, &field](const graphql::Context& c) { return row->run(*row, c, field); };
    // Counts by pointer identity with nullMarshaler(), so any other marshaler counts as a value.
    auto runCounted = [row, &invalids](const graphql::Marshaler* value) {
      if (row->nonNull && value == graphql::nullMarshaler()) ++invalids;
      return value;
    };
    if (order == Order::Sequential) {
      // In sequential order an exception from the middleware or body is not caught here; it leaves
      // executeRoot.
      set->set(slot, runCounted(runThroughRootFieldMiddleware(inner, body)));
      continue;
    }
    // A failure that escapes the field's own guard (in a root-field middleware) is the
    // operation's, reported without a path.
    set->defer(slot, [inner, ctx, body, runCounted] {
      try {
        return runCounted(runThroughRootFieldMiddleware(inner, body));
      } catch (...) {
        graphql::reportFailure(ctx, std::current_exception());
        // A caught failure counts like a null result, so a failing non-null field nulls the whole
        // root result.
        return runCounted(graphql::nullMarshaler());
      }
    });
  }
  // The deferred slots refer to invalids, a local, so dispatch must finish every slot before
  // invalids is read below.
  if (order == Order::Concurrent) set->dispatch(ctx);
  // For { a: healthCheck b: getAuditors(...) }, if healthCheck's row has nonNull set and it yields
  // null, invalids is 1 and the whole result is null.
  return invalids > 0 ? graphql::nullMarshaler() : set;
}

// The data of one subscription event: {"<response key>": <the Time object>}.
class EventMarshaler final : public graphql::Marshaler {
 public:
  EventMarshaler(std::string key, const graphql::Marshaler* value) : key_(std::move(key)), value_(value) {}
  // Writes the key through appendJsonString so it comes out quoted and escaped; value_ must point
  // at a live marshaler.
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

// Builds the FieldContext passed to guardedField next to the factory for the field's resolver
// context: it names the collected field under the Subscription object, with the current field as
// parent.
graphql::FieldContext subscriptionStandIn(const graphql::Context& ctx, const graphql::CollectedField& field) {
  graphql::FieldContext standIn;
  standIn.parent = ctx.field;
  standIn.object = kSubscription;
  standIn.field = &field;
  return standIn;
}

}  // namespace

ExecutorState& executorState(const graphql::Context& ctx) {
  // The operation's executorState must hold an ExecutorState; the cast is static and does no
  // check.
  return *static_cast<ExecutorState*>(ctx.operation->executorState.get());
}

Context resolverContext(const graphql::Context& ctx, const Selection* selection) {
  auto& state = executorState(ctx);
  // The Context gets the records, the stop token, the operation's clientGone, the given selection
  // and the gate-wait pointer of this operation's state.
  return Context{*state.records, state.stop.get_token(), ctx.operation->clientGone, selection, &state.gateWait};
}

// The unused pointer parameter only picks the overload by resolver type; each call asks
// ResolverRoot for a new resolver.
std::unique_ptr<QueryResolver> resolverOf(ExecutorState& state, const QueryResolver*) {
  return state.resolvers.Query();
}
std::unique_ptr<MutationResolver> resolverOf(ExecutorState& state, const MutationResolver*) {
  return state.resolvers.Mutation();
}

ArgumentLookup lookupIn(const graphql::RawArguments& arguments) {
  // The lookup refers to arguments, so it must not outlive them; a name that is not there yields
  // nullptr.
  return [&arguments](std::string_view name) -> const graphql::Value* {
    const auto found = arguments.find(name);
    return found == arguments.end() ? nullptr : &found->second;
  };
}

ArgumentLookup lookupIn(const graphql::ArgumentRefs& arguments) {
  // Same contract as above, delegating to ArgumentRefs::find.
  return [&arguments](std::string_view name) { return arguments.find(name); };
}

std::size_t heldByArguments(const graphql::ArgumentRefs& arguments) {
  std::size_t decoded = 0;
  for (const auto& [name, value] : arguments.values) decoded += graphql::valueCount(*value);
  // With copiedValues 2 and decoded values counting 3 and 5, the result is 2 * kHeldValueCost + 8.
  return arguments.copiedValues * graphql::kHeldValueCost + decoded;
}

namespace {

// The arguments of a question in one canonical form, fed to a digest a piece at a time: a
// question about a list of millions of ids costs no text of that size, and what aliases keep to
// find each other's answers stays small.
class QuestionDigest {
 public:
  // Any failure to create or initialise the SHA-256 context is reported as std::bad_alloc.
  QuestionDigest() : digest_(EVP_MD_CTX_new()) {
    if (!digest_ || EVP_DigestInit_ex(digest_, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }
  ~QuestionDigest() { EVP_MD_CTX_free(digest_); }
  // Not copyable because the object owns the EVP context that the destructor frees.
  QuestionDigest(const QuestionDigest&) = delete;
  QuestionDigest& operator=(const QuestionDigest&) = delete;

  // Kind, then text with its length, so that no two values read alike.
  void add(std::string_view name, const graphql::Value& value) {
    text(name);
    add(value);
  }

  // The digest's bytes as they are: a key for a map, never shown.
  std::string bytes() {
    // Pending text is flushed before finalising; the context is finished afterwards, so call this
    // once.
    flush();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest_, digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
  }

 private:
  // Buffered text is handed to the digest once it reaches 65536 bytes, which keeps memory bounded
  // for large arguments.
  static constexpr std::size_t kFlushAt = 1 << 16;

  void add(const graphql::Value& value) {
    // For a value whose kind enumerator is 2, with text "ab", boolean false and no list or fields,
    // this appends c2:abf[]{}.
    pending_ += static_cast<char>('a' + static_cast<int>(value.kind));
    text(value.text);
    pending_ += value.boolean ? 't' : 'f';
    pending_ += '[';
    for (const graphql::Value& item : value.list) add(item);
    pending_ += "]{";
    for (const graphql::ObjectField& member : value.fields) add(member.name, member.value);
    pending_ += '}';
    // The size is checked only after a whole value, so the buffer can exceed kFlushAt by one
    // value's encoding.
    if (pending_.size() >= kFlushAt) flush();
  }
  void text(std::string_view text) {
    // The length prefix keeps "ab" then "c" (2:ab1:c) apart from "a" then "bc" (1:a2:bc).
    pending_ += std::to_string(text.size());
    pending_ += ':';
    pending_ += text;
  }
  void flush() {
    EVP_DigestUpdate(digest_, pending_.data(), pending_.size());
    pending_.clear();
  }

  EVP_MD_CTX* digest_;
  std::string pending_;
};

}  // namespace

std::string questionOf(const RootField& row, const ArgumentLookup& arguments) {
  // Arguments are hashed in the row's order, not in the client's, so the same arguments written in
  // any order give the same key.
  QuestionDigest digest;
  for (const FieldName& argument : row.arguments) {
    // Arguments whose FieldName::read is false do not enter the key, so two calls that differ only
    // in them get the same question.
    if (!argument.read) continue;
    if (const graphql::Value* value = arguments(argument.name)) digest.add(argument.name, *value);
  }
  // For getAuditor the key is "getAuditor(" followed by the 32 raw digest bytes and ")"; those
  // bytes may include NUL or any other char.
  return std::string(row.name) + "(" + digest.bytes() + ")";
}

const RootField* findRootField(std::string_view rootType, std::string_view field) {
  // The index is built on the first call and kept; its pointers stay valid because the tables are
  // also function-local statics.
  static const auto index = [] {
    std::unordered_map<std::string, const RootField*> rows;
    // Only Query and Mutation rows are indexed, so a Subscription lookup always misses; for a
    // duplicate name the later row wins.
    for (const auto& [type, table] : {std::pair{kQuery, &queryFields()}, std::pair{kMutation, &mutationFields()}})
      for (const auto& row : *table) rows[std::string(type) + "." + std::string(row.name)] = &row;
    return rows;
  }();
  const auto row = index.find(std::string(rootType) + "." + std::string(field));
  return row == index.end() ? nullptr : row->second;
}

const graphql::Field& rootFieldDefinition(const graphql::Schema& schema, std::string_view rootType,
                                          std::string_view field) {
  // Throws std::logic_error when either the type or the field is missing from the schema.
  const graphql::Type* type = schema.type(rootType);
  const graphql::Field* definition = type ? type->field(field) : nullptr;
  if (!definition) throw std::logic_error("no schema definition for root field " + std::string(field));
  return *definition;
}

graphql::FieldContext& rootFieldContext(const graphql::Context& ctx, const graphql::CollectedField& field,
                                        graphql::ChildLookup childLookup) {
  // The object comes from the current field, or stays empty when the context has none.
  auto& context = newFieldContext(ctx, ctx.field ? ctx.field->object : std::string_view(), &field, std::nullopt,
                                  childLookup);
  context.isMethod = true;
  context.isResolver = true;
  return context;
}

DecodeResult decodeArgumentValues(
    const RootField& row, const graphql::Field& definition, const ArgumentLookup& raw, DecodeContext& context,
    const std::function<DecodeResult(std::size_t, const graphql::Value&, const graphql::TypeRef&)>& decode) {
  // Arguments are decoded in row order, and i is the index into row.arguments passed to decode.
  for (std::size_t i = 0; i < row.arguments.size(); ++i) {
    const std::string_view name = row.arguments[i].name;
    const graphql::Value* value = raw(name);
    if (!value) continue;  // absent: the argument's zero value
    const graphql::InputValue* argument = definition.argument(name);
    // A row argument the schema lacks is a logic error, not a client error.
    if (!argument) throw std::logic_error("no schema definition for argument " + std::string(name));
    // The step lives until the end of this iteration, covering the decode call for this argument.
    PathStep step(context, std::string(name));
    // The first failing argument ends decoding; later ones are not decoded.
    if (auto error = decode(i, *value, argument->type)) return error;
  }
  return std::nullopt;
}

const graphql::Marshaler* executeQuery(const graphql::Context& ctx, const graphql::SelectionSet& selections,
                                       const MetaFields& meta) {
  // Query fields run concurrently, and introspection is answered through meta.
  return executeRoot(ctx, selections, kQuery, queryFields(), Order::Concurrent, meta);
}

const graphql::Marshaler* executeMutation(const graphql::Context& ctx,
                                          const graphql::SelectionSet& selections, const MetaFields& meta) {
  // Mutation fields run in order; executeRoot consults meta only for concurrent order, so
  // introspection fields here reach unknownField.
  return executeRoot(ctx, selections, kMutation, mutationFields(), Order::Sequential, meta);
}

EventSource executeSubscription(const graphql::Context& operationCtx,
                                const graphql::SelectionSet& selections) {
  // Same operation-level context as executeRoot builds.
  const graphql::Context ctx = operationCtx.with(newFieldContext(operationCtx, kSubscription, nullptr));
  const std::string_view satisfies[] = {kSubscription};
  // Lives as long as the subscription: every event writes this field.
  auto* fields = ctx.operation->arena.make<std::vector<graphql::CollectedField>>(
      graphql::collectFields(*ctx.operation, selections, satisfies));
  // Selecting no field, or more than one, adds kExactlyOneStream and yields no event source.
  if (fields->size() != 1) {
    ctx.addError(std::string(kExactlyOneStream));
    return nullptr;
  }
  const graphql::CollectedField& field = fields->front();
  // Anything other than currentTime is a logic error that validation is expected to stop.
  if (field.name() != kCurrentTime) unknownField(field);
  std::shared_ptr<TimeStream> stream;
  graphql::FieldContext standIn = subscriptionStandIn(ctx, field);
  // The marshaler guardedField returns is discarded; this call only obtains the stream and records
  // errors.
  guardedField(
      ctx, standIn,
      [&]() -> graphql::FieldContext& { return rootFieldContext(ctx, field, childLookupOf<model::Time*>()); },
      [&](const graphql::Context& inner, graphql::FieldContext& context) -> const graphql::Marshaler* {
        graphql::Context current = inner;
        const auto* given = resolveValue<std::shared_ptr<TimeStream>>(
            inner, current, true, [](const graphql::Context& callCtx) {
              // A new SubscriptionResolver is requested from ResolverRoot for this one call.
              return executorState(callCtx).resolvers.Subscription()->CurrentTime(resolverContext(callCtx));
            });
        // No value came back, so stream stays empty and no event source is returned below.
        if (!given) return graphql::nullMarshaler();
        context.result = graphql::ValueRef::of(*given);
        stream = *given;
        // A resolver that succeeded with a null stream gets kMustNotBeNull, unless this context
        // already holds an error.
        if (!stream && !inner.hasError()) inner.addError(std::string(kMustNotBeNull));
        return graphql::nullMarshaler();
      });
  // Without a stream there is nothing to read from, so the caller gets no event source.
  if (!stream) return nullptr;
  const graphql::CollectedField* collected = &field;
  // The returned source captures the stream by shared pointer and the field by pointer into the
  // operation's arena, so both outlive this call.
  return [stream, collected](const graphql::Context& eventCtx) -> const graphql::Marshaler* {
    ExecutorState& state = executorState(eventCtx);
    // Each call receives one event with the executor's stop token; an empty result ends the event
    // source.
    auto event = stream->receive(state.stop.get_token());
    if (!event) return nullptr;
    const graphql::Context root = eventCtx.with(newFieldContext(eventCtx, kSubscription, nullptr));
    // The event is moved into the event context's arena so the written value can refer to it.
    const model::Time* time = eventCtx.arena().make<model::Time>(std::move(*event));
    graphql::FieldContext standIn = subscriptionStandIn(root, *collected);
    const graphql::Marshaler* value = guardedField(
        root, standIn, [&]() -> graphql::FieldContext& { return rootFieldContext(root, *collected, childLookupOf<model::Time*>()); },
        [&](const graphql::Context& fieldCtx, graphql::FieldContext& context) {
          context.result = graphql::ValueRef::of(*time);
          return writtenValue(fieldCtx, [&](Out& out) { return writeValue(out, fieldCtx, *collected, time, true); });
        });
    // For subscription { now: currentTime { ... } }, the response key is now, so each event
    // marshals as {"now":...}.
    return eventCtx.arena().make<EventMarshaler>(collected->responseKey(), value);
  };
}

std::vector<std::string> checkRootTables(const graphql::Schema& schema) {
  // Collects problem texts instead of throwing; a missing root type yields one problem and skips
  // that table.
  std::vector<std::string> problems;
  auto check = [&](std::string_view object, const std::vector<RootField>& table) {
    const graphql::Type* type = schema.type(object);
    if (!type) {
      problems.push_back(std::string(object) + ": no such type in the schema");
      return;
    }
    std::vector<FieldShape> rows;
    // Row shapes hold name, result type and argument count, compared with the schema's fields by
    // compareShapes.
    for (const auto& row : table) rows.push_back({std::string(row.name), row.resultType(), row.arguments.size()});
    compareShapes(object, rows, schemaShapes(type->fields), problems);
    for (const auto& row : table) {
      const graphql::Field* declared = type->field(row.name);
      if (!declared) continue;
      std::vector<FieldShape> arguments;
      const auto types = row.argumentTypes();
      for (std::size_t i = 0; i < row.arguments.size(); ++i)
        arguments.push_back({std::string(row.arguments[i].name),
                             i < types.size() ? withTextScalar(types[i], row.arguments[i].text) : "?"});
      // A mismatch between type and name counts adds a pseudo-entry, so compareShapes reports it.
      if (types.size() != row.arguments.size()) arguments.push_back({"(argument count)", "?"});
      compareShapes(std::string(object) + "." + std::string(row.name), arguments,
                    schemaShapes(declared->arguments), problems);
    }
  };
  check(kQuery, queryFields());
  check(kMutation, mutationFields());
  const graphql::Type* subscription = schema.type(kSubscription);
  // The Subscription type must hold exactly one field, currentTime, of type Time! and with no
  // arguments, matching what executeSubscription serves.
  if (!subscription || subscription->fields.size() != 1 || subscription->fields[0].name != kCurrentTime ||
      subscription->fields[0].type.toString() != "Time!" || !subscription->fields[0].arguments.empty())
    problems.push_back("Subscription: expected exactly currentTime: Time!");
  return problems;
}

// The Query root fields in schema order; row `getCompanies` is the executor exec_Query_getCompanies
// with its argument decoder field_Query_getCompanies_args.
const std::vector<RootField>& queryFields() {
  // Built once; findRootField keeps pointers into this vector, so it must never change. Each row's
  // argument names follow the resolver's parameters in order, and checkRootTables compares them
  // with the schema.
  static const std::vector<RootField> fields = {
      root<&QueryResolver::GetAuditors>("getAuditors", {unread("realmName")}),
      root<&QueryResolver::GetDeletedAuditors>("getDeletedAuditors", {unread("realmName")}),
      root<&QueryResolver::GetAuditor, true>("getAuditor", {"auditor_id", unread("realmName")}),
      readShared(root<&QueryResolver::DeletedBuildings, true>("deletedBuildings", {unread("realmName")})),
      readShared(root<&QueryResolver::Buildings, true>("buildings", {unread("realmName"), id("companyId"), id("filterIDs"), id("placesFilterIDs")})),
      readShared(root<&QueryResolver::GetCompanies, true>("getCompanies", {unread("realmName"), "deleted", unread("matchByCompanyName")})),
      readShared(root<&QueryResolver::GetCompany>("getCompany", {"name", unread("realmName"), "matchByCompanyName"})),
      root<&QueryResolver::ExportDatabase, true>("exportDatabase", {}),
      root<&QueryResolver::ExportNeDbDatabase, true>("exportNeDbDatabase", {}),
      root<&QueryResolver::ExportProject, true>("exportProject", {"id"}),
      readShared(root<&QueryResolver::LastExport, true>("lastExport", {})),
      root<&QueryResolver::HealthCheck, true>("healthCheck", {}),
      root<&QueryResolver::Leakage>("leakage", {id("id"), unread("realmName")}),
      readShared(root<&QueryResolver::LeakagesOfProject>("leakagesOfProject", {id("projectId"), unread("params"), unread("realmName")})),
      root<&QueryResolver::LeakagesOfProjectWithImages>("leakagesOfProjectWithImages", {id("projectId"), unread("params"), unread("realmName")}),
      readShared(root<&QueryResolver::DeletedLeakages>("deletedLeakages", {unread("params"), unread("realmName")})),
      readShared(root<&QueryResolver::LeakageDescriptionFields, true>("leakageDescriptionFields", {})),
      root<&QueryResolver::Measures, true>("measures", {id("id")}),
      root<&QueryResolver::Failures, true>("failures", {id("id")}),
      root<&QueryResolver::Replacements, true>("replacements", {id("id")}),
      root<&QueryResolver::Test, true>("test", {}),
      readShared(root<&QueryResolver::Migrations>("migrations", {})),
      root<&QueryResolver::Migration>("migration", {"id"}),
      readShared(root<&QueryResolver::DeletedPlaces, true>("deletedPlaces", {unread("realmName")})),
      readShared(root<&QueryResolver::Places, true>("places", {unread("realmName"), id("companyId")})),
      readShared(root<&QueryResolver::GetProject>("getProject", {id("id"), unread("realmName")})),
      root<&QueryResolver::GetProjectsOfCompany, true>("getProjectsOfCompany", {id("companyId"), unread("realmName")}),
      readShared(root<&QueryResolver::DeletedProjects, true>("deletedProjects", {unread("realmName")})),
      readShared(root<&QueryResolver::SoftwareVersion>("softwareVersion", {})),
      readShared(root<&QueryResolver::User>("user", {})),
  };
  return fields;
}

// The Mutation root fields in schema order (exec_Mutation_<field>).
const std::vector<RootField>& mutationFields() {
  // Built once and indexed by findRootField like queryFields; the rows run in sequential order, so
  // their position here does not decide execution order, which follows the operation's selections.
  static const std::vector<RootField> fields = {
      root<&MutationResolver::CreateOrUpdateAuditor>("createOrUpdateAuditor", {"auditor", unread("realmName")}),
      root<&MutationResolver::SoftDeleteAuditor>("softDeleteAuditor", {"auditor_id", unread("realmName")}),
      root<&MutationResolver::RestoreAuditor>("restoreAuditor", {"auditor_id", unread("realmName")}),
      root<&MutationResolver::DeleteAuditor>("deleteAuditor", {"auditor_id", unread("realmName")}),
      root<&MutationResolver::CreateBuilding, true>("createBuilding", {"building", unread("realmName")}),
      root<&MutationResolver::UpdateBuilding, true>("updateBuilding", {"building", unread("realmName")}),
      root<&MutationResolver::DeleteBuilding, true>("deleteBuilding", {id("id"), unread("realmName")}),
      root<&MutationResolver::SoftDeleteBuilding, true>("softDeleteBuilding", {id("id"), unread("realmName")}),
      root<&MutationResolver::RestoreBuilding, true>("restoreBuilding", {id("id"), unread("realmName")}),
      root<&MutationResolver::MergeBuildings, true>("mergeBuildings", {id("id"), id("mergeInto"), unread("realmName")}),
      root<&MutationResolver::ImportCompanies, true>(
          "importCompanies",
          {"companies", "targetCompanyName", id("targetProjectId"), "targetBuildingName", "images", unread("realmName")}),
      root<&MutationResolver::CreateOrUpdateCompanies, true>("createOrUpdateCompanies", {"companies", unread("realmName")}),
      root<&MutationResolver::CreateOrUpdateCompany, true>("createOrUpdateCompany", {"company", unread("realmName")}),
      root<&MutationResolver::DeleteCompany, true>("deleteCompany", {id("id"), unread("realmName")}),
      root<&MutationResolver::SoftDeleteCompany, true>("softDeleteCompany", {id("id"), unread("realmName")}),
      root<&MutationResolver::DeleteCompanyByName, true>("deleteCompanyByName", {"name", unread("realmName")}),
      root<&MutationResolver::SoftDeleteCompanyByName, true>("softDeleteCompanyByName", {"name", unread("realmName")}),
      root<&MutationResolver::RestoreCompany, true>("restoreCompany", {"name", unread("realmName")}),
      root<&MutationResolver::RestoreCompanyByID, true>("restoreCompanyById", {id("id"), unread("realmName")}),
      root<&MutationResolver::CompanyExport, true>("companyExport", {"exportData", unread("realmName")}),
      root<&MutationResolver::ClearDatabase, true>("clearDatabase", {}),
      root<&MutationResolver::FactoryReset, true>("factoryReset", {}),
      root<&MutationResolver::ExcelReport, true>("excelReport", {"inputJson"}),
      root<&MutationResolver::ImportDatabase, true>("importDatabase", {"archivePath"}),
      root<&MutationResolver::ImportProject, true>("importProject", {"archivePath"}),
      root<&MutationResolver::CreateOrUpdateLeakage>("createOrUpdateLeakage", {"leakage", unread("realmName")}),
      root<&MutationResolver::DeleteLeakage, true>("deleteLeakage", {id("id"), unread("realmName")}),
      root<&MutationResolver::SoftDeleteLeakage, true>("softDeleteLeakage", {id("id"), unread("realmName")}),
      root<&MutationResolver::SoftDeleteLeakages, true>("softDeleteLeakages", {id("ids"), unread("realmName")}),
      root<&MutationResolver::RestoreLeakage, true>("restoreLeakage", {id("id"), unread("realmName")}),
      root<&MutationResolver::MoveLeakage, true>("moveLeakage", {"params", unread("realmName")}),
      root<&MutationResolver::CreateMeasure, true>("createMeasure", {"text"}),
      root<&MutationResolver::CreateFailure, true>("createFailure", {"text"}),
      root<&MutationResolver::CreateReplacement, true>("createReplacement", {"text"}),
      root<&MutationResolver::UpdateLeakageDescription, true>("updateLeakageDescription", {"id", "text", "type"}),
      root<&MutationResolver::DeleteLeakageDescription, true>("deleteLeakageDescription", {"id", "type"}),
      root<&MutationResolver::UpdateMigration, true>("updateMigration", {"id", "status"}),
      root<&MutationResolver::CreatePlace, true>("createPlace", {"place"}),
      root<&MutationResolver::UpdatePlace, true>("updatePlace", {"place"}),
      root<&MutationResolver::DeletePlace, true>("deletePlace", {id("id")}),
      root<&MutationResolver::SoftDeletePlace, true>("softDeletePlace", {id("id")}),
      root<&MutationResolver::RestorePlace, true>("restorePlace", {id("id")}),
      root<&MutationResolver::MergePlaces, true>("mergePlaces", {id("sourcePlaceId"), id("targetPlaceId"), id("targetLocationId")}),
      root<&MutationResolver::CreateOrUpdateProject>("createOrUpdateProject", {"project", unread("realmName")}),
      root<&MutationResolver::DeleteProject, true>("deleteProject", {id("id"), unread("realmName")}),
      root<&MutationResolver::SoftDeleteProject, true>("softDeleteProject", {id("id"), unread("realmName")}),
      root<&MutationResolver::RestoreProject, true>("restoreProject", {id("id"), unread("realmName")}),
      root<&MutationResolver::EmptyTrash, true>("emptyTrash", {}),
      root<&MutationResolver::CreateOrUpdateUser, true>("createOrUpdateUser", {"user"}),
  };
  return fields;
}

}  // namespace generated
