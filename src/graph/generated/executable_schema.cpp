#include "graph/generated/executable_schema.h"

#include <cstdlib>
#include <iostream>

#include "graph/generated/parsed_schema.h"
#include "graph/generated/roots.h"

namespace generated {

std::shared_ptr<const graphql::Schema> parsedSchema() {
  static const std::shared_ptr<const graphql::Schema> schema = loadParsedSchema();
  return schema;
}

namespace {

[[noreturn]] void exitWithSchemaError(const graphql::SchemaError& error) {
  std::cerr << error.what() << std::endl;
  std::exit(2);
}

}  // namespace

void loadSchemaOrExit() {
  try {
    parsedSchema();
  } catch (const graphql::SchemaError& error) {
    exitWithSchemaError(error);
  }
}

std::shared_ptr<const graphql::Schema> loadSchemaOrExit(const std::vector<graphql::Source>& sources) {
  try {
    return graphql::loadSchema(sources);
  } catch (const graphql::SchemaError& error) {
    exitWithSchemaError(error);
  }
}

executableSchema::executableSchema(Config config, std::shared_ptr<const graphql::Schema> schema)
    : config_(std::move(config)), schema_(std::move(schema)) {}

std::pair<int, bool> executableSchema::Complexity(std::string_view typeName, std::string_view fieldName,
                                                  int childComplexity,
                                                  const graphql::RawArguments& args) const {
  const graphql::Type* type = schema_->type(typeName);
  if (!type || type->kind != graphql::TypeKind::Object || !type->field(fieldName)) return {0, false};
  const auto hook = config_.Complexity.hooks.find(std::string(typeName) + "." + std::string(fieldName));
  if (hook == config_.Complexity.hooks.end() || !hook->second) return {0, false};
  try {
    return {hook->second(childComplexity, args), true};
  } catch (...) {
    return {0, false};
  }
}

graphql::ResponseHandler executableSchema::Exec(const graphql::Context& ctx) {
  auto state = std::make_shared<ExecutorState>(*config_.Resolvers);
  ctx.operation->cancellation->onCancel([state] { state->stop.request_stop(); });
  ctx.operation->executorState = state;
  return graphql::ExecutableSchema::Exec(ctx);
}

const graphql::Marshaler* executableSchema::exec_Query(const graphql::Context& ctx,
                                                       const graphql::SelectionSet& selections) {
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
  return std::make_unique<executableSchema>(std::move(config), parsedSchema());
}

}  // namespace generated
