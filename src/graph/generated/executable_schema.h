#pragma once
// The executable schema of the service: the parsed schema, the complexity hooks (none is set)
// and the three root executors over the root field tables, with the resolvers behind them.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "graph/generated/resolvers.h"
#include "graph/generated/roots.h"
#include "graphql/executable.h"

namespace generated {

// The schema declares no directive of its own.
struct DirectiveRoot {};

// The complexity hooks, one optional hook per field of every object type of the schema (root
// types, and types no field returns, included); all unset unless set here. The service sets none.
class ComplexityRoot {
 public:
  using Hook = std::function<int(int childComplexity)>;

  // A field without arguments: every field of an object type ("Company", "buildings"), and the
  // root fields that take none.
  void set(std::string_view type, std::string_view field, Hook hook);
  // A root field, its hook taking the arguments as its resolver operation does:
  // set<&QueryResolver::GetCompanies>([](int children, const std::string& realm, bool deleted,
  // std::optional<bool> byName) { ... }).
  template <auto Operation>
  void set(ComplexityHook<Operation> hook) {
    for (const auto* table : {&queryFields(), &mutationFields()})
      for (const auto& row : *table)
        if (row.operation == &operationTag<Operation>) {
          hooks_[std::string(table == &queryFields() ? "Query." : "Mutation.") + std::string(row.name)] = std::move(hook);
          return;
        }
  }
  // The hook of "Type.field", as set; nullptr when none is.
  const std::any* find(std::string_view key) const;
  const std::map<std::string, std::any, std::less<>>& hooks() const { return hooks_; }

 private:
  std::map<std::string, std::any, std::less<>> hooks_;
};

struct Config {
  ResolverRoot* Resolvers = nullptr;  // outlives the executable schema
  DirectiveRoot Directives = {};
  ComplexityRoot Complexity = {};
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
  // Throws std::invalid_argument for a complexity hook whose type does not fit its field.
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
