#pragma once
// The executable schema of the service: the parsed schema, the complexity hooks (none is set)
// and the three root executors over the root field tables, with the resolvers behind them.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "graph/generated/resolvers.h"
#include "graphql/executable.h"

namespace generated {

// The schema declares no directive of its own.
struct DirectiveRoot {};

// Optional complexity hooks by "Type.field" (for example "Query.getCompanies"): each takes the
// children's complexity and the field's raw arguments. The service sets none.
using ComplexityHook = std::function<int(int childComplexity, const graphql::RawArguments& arguments)>;
struct ComplexityRoot {
  std::map<std::string, ComplexityHook, std::less<>> hooks;
};

struct Config {
  ResolverRoot* Resolvers = nullptr;  // outlives the executable schema
  DirectiveRoot Directives;
  ComplexityRoot Complexity;
};

// The parsed schema, loaded on first use and shared afterwards. Throws graphql::SchemaError.
std::shared_ptr<const graphql::Schema> parsedSchema();

// Loads the schema at start-up: a schema that does not load is reported with its source name and
// line on standard error and ends the process with exit status 2.
void loadSchemaOrExit();
// The same for any list of sources, loaded after the built-in definitions.
std::shared_ptr<const graphql::Schema> loadSchemaOrExit(const std::vector<graphql::Source>& sources);

class executableSchema final : public graphql::ExecutableSchema {
 public:
  executableSchema(Config config, std::shared_ptr<const graphql::Schema> schema);

  const graphql::Schema& Schema() const override { return *schema_; }
  std::pair<int, bool> Complexity(std::string_view typeName, std::string_view fieldName, int childComplexity,
                                  const graphql::RawArguments& args) const override;
  // Attaches the executors' per-operation state, then dispatches by operation type.
  graphql::ResponseHandler Exec(const graphql::Context& ctx) override;

 protected:
  const graphql::Marshaler* exec_Query(const graphql::Context& ctx, const graphql::SelectionSet& selections) override;
  const graphql::Marshaler* exec_Mutation(const graphql::Context& ctx,
                                          const graphql::SelectionSet& selections) override;
  graphql::EventSource exec_Subscription(const graphql::Context& ctx,
                                         const graphql::SelectionSet& selections) override;

 private:
  Config config_;
  std::shared_ptr<const graphql::Schema> schema_;
};

std::unique_ptr<graphql::ExecutableSchema> NewExecutableSchema(Config config);

}  // namespace generated
