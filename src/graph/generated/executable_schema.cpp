/*
 * Connects the generated schema to the GraphQL executor. parsedSchema loads the schema once and
 * shares it, and the loadSchemaOrExit pair turns a schema error into a message on standard error
 * and exit status 2. ComplexityRoot keeps each hook in a std::any keyed "Type.field". The
 * executableSchema constructor checks every stored hook against the type its field expects, so
 * Complexity can later cast it and call it without surprises. Exec builds one ExecutorState per
 * operation and links cancellation, the query budget and record accounting to that state's stop
 * request. It then hands control to the base class, which calls the exec_ methods below.
 */
#include "graph/generated/executable_schema.h"

#include <cstdlib>
#include <stdexcept>
#include <iostream>

#include "graph/generated/inputs.h"
#include "graph/generated/parsed_schema.h"
#include "graph/generated/roots.h"

namespace generated {

// The function-local static is initialised once, even under concurrent first calls. If
// loadParsedSchema throws, nothing is stored and the next call tries the load again. Each call
// returns a new shared_ptr to the same schema.
std::shared_ptr<const graphql::Schema> parsedSchema() {
  static const std::shared_ptr<const graphql::Schema> schema = loadParsedSchema();
  return schema;
}

namespace {

// std::exit does not unwind the stack, so destructors of automatic objects on the way up do not
// run; static objects and atexit handlers still do.
[[noreturn]] void exitWithSchemaError(const graphql::SchemaError& error) {
  std::cerr << error.what() << std::endl;
  std::exit(2);
}

}  // namespace

// Forces the shared schema to load before anything is served. Only graphql::SchemaError ends the
// process here; any other exception still reaches the caller.
void loadSchemaOrExit() {
  try {
    parsedSchema();
  } catch (const graphql::SchemaError& error) {
    exitWithSchemaError(error);
  }
}

// Nothing is cached here: each call loads the given sources again and returns a separate schema.
// Control cannot leave the catch block without a value, because exitWithSchemaError never returns.
std::shared_ptr<const graphql::Schema> loadSchemaOrExit(const std::vector<graphql::Source>& sources) {
  try {
    return graphql::loadSchema(sources);
  } catch (const graphql::SchemaError& error) {
    exitWithSchemaError(error);
  }
}

// Setting a hook for a key that already has one replaces it. The hook is stored as
// ComplexityRoot::Hook, and the constructor's type check relies on that exact type.
void ComplexityRoot::set(std::string_view type, std::string_view field, Hook hook) {
  hooks_[std::string(type) + "." + std::string(field)] = std::move(hook);
}

// The std::less<> comparator lets the lookup take the string_view directly, without building a
// std::string. The returned pointer stays valid until that entry is replaced.
const std::any* ComplexityRoot::find(std::string_view key) const {
  const auto hook = hooks_.find(key);
  return hook == hooks_.end() ? nullptr : &hook->second;
}

namespace {

// The root field that "Type.field" names, or nullptr for the fields of other types.
const RootField* rootFieldOf(std::string_view key) {
  // The key is split at its first dot: "Query.companies" gives type "Query" and field "companies".
  // A key with no dot never reaches findRootField.
  const auto dot = key.find('.');
  return dot == std::string_view::npos ? nullptr : findRootField(key.substr(0, dot), key.substr(dot + 1));
}

}  // namespace

// Every hook is checked here, once, so a wrongly typed hook stops construction instead of failing
// later during a request.
executableSchema::executableSchema(Config config, std::shared_ptr<const graphql::Schema> schema)
    : config_(std::move(config)), schema_(std::move(schema)) {
  for (const auto& [key, hook] : config_.Complexity.hooks()) {
    const RootField* row = rootFieldOf(key);
    // The comparison uses exact type_info equality. A root field's hook must hold exactly the
    // row's hookType, and any other key must hold exactly ComplexityRoot::Hook.
    const std::type_info& expected = row ? row->hookType() : typeid(ComplexityRoot::Hook);
    if (hook.type() != expected) throw std::invalid_argument("the complexity hook of " + key + " does not fit the field");
  }
}

std::pair<int, bool> executableSchema::Complexity(std::string_view typeName, std::string_view fieldName,
                                                  int childComplexity,
                                                  const graphql::RawArguments& args) const {
  const graphql::Type* type = schema_->type(typeName);
  // Returning {0, false} means "no estimate". It is returned for an unknown type, a type that is
  // not an object type, or a field the type lacks.
  if (!type || type->kind != graphql::TypeKind::Object || !type->field(fieldName)) return {0, false};
  const std::string key = std::string(typeName) + "." + std::string(fieldName);
  const std::any* hook = config_.Complexity.find(key);
  if (!hook) return {0, false};
  try {
    // A root field hands the raw arguments to its row's complexity function. Any other field's
    // hook gets only the child complexity: with [](int c) { return c + 1; } and childComplexity 4,
    // the result is {5, true}.
    if (const RootField* row = rootFieldOf(key)) return row->complexity(*row, *hook, *schema_, childComplexity, args);
    const auto* plain = std::any_cast<ComplexityRoot::Hook>(hook);
    if (!plain || !*plain) return {0, false};
    return {(*plain)(childComplexity), true};
  } catch (...) {
    return {0, false};
  }
}

graphql::ResponseHandler executableSchema::Exec(const graphql::Context& ctx) {
  // config_.Resolvers is dereferenced here, so it must be set before the first operation runs.
  auto state = std::make_shared<ExecutorState>(*config_.Resolvers);
  const graphql::OperationType type = ctx.operation->operation->operation;
  // Queries and mutations carry the registry of input decoders; subscriptions do not.
  if (type != graphql::OperationType::Subscription)
    state->inputDecoders = std::make_shared<const InputDecoders>(*schema_);
  // The callback holds the state by shared_ptr, so the state lives as long as any registered
  // callback.
  ctx.operation->cancellation->onCancel([state] { state->stop.request_stop(); });
  // A query whose answer has outgrown its budget is answered with the error alone: its
  // resolvers still at work may give up. A mutation's writes are what the client asked for and
  // go on.
  if (type == graphql::OperationType::Query) {
    // Running out of arena budget asks a query's resolvers to stop, in the same way as
    // cancellation.
    ctx.operation->arena.onExhausted([state] { state->stop.request_stop(); });
    // What a query's reads hold counts too: reads of many rows for a small answer stop early.
    state->records->countHeldBy([&arena = ctx.operation->arena](std::size_t bytes, bool held) {
      // Bytes are turned into budget values before the arena holds or releases them. held=true
      // reserves and false gives the same amount back, so each hold must be matched by an equal
      // release.
      held ? arena.hold(graphql::budgetValuesOf(bytes)) : arena.release(graphql::budgetValuesOf(bytes));
    });
  }
  // The state is stored on the operation so the executors can reach it.
  ctx.operation->executorState = state;
  // The records were written into the answer's buffers; nothing reads them any more.
  if (type != graphql::OperationType::Subscription) ctx.operation->executed = [state] { state->records.reset(); };
  // All callbacks and the state are in place before this call, so they are ready before any
  // resolver runs.
  return graphql::ExecutableSchema::Exec(ctx);
}

const graphql::Marshaler* executableSchema::exec_Query(const graphql::Context& ctx,
                                                       const graphql::SelectionSet& selections) {
  // Queries and mutations are both given graphql::introspectionRootField; subscriptions are not.
  return executeQuery(ctx, selections, graphql::introspectionRootField);
}

const graphql::Marshaler* executableSchema::exec_Mutation(const graphql::Context& ctx,
                                                          const graphql::SelectionSet& selections) {
  return executeMutation(ctx, selections, graphql::introspectionRootField);
}

graphql::EventSource executableSchema::exec_Subscription(const graphql::Context& ctx,
                                                         const graphql::SelectionSet& selections) {
  return executeSubscription(ctx, selections);
}

std::unique_ptr<graphql::ExecutableSchema> NewExecutableSchema(Config config) {
  // This may throw graphql::SchemaError from parsedSchema, or std::invalid_argument from the hook
  // check in the constructor.
  return std::make_unique<executableSchema>(std::move(config), parsedSchema());
}

}  // namespace generated
