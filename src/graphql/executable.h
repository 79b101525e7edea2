#pragma once
// The executable schema: what the server executes against. The generated executors implement
// the three root executors; dispatch by operation type, the response handler and its buffer
// are here.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "graphql/execution.h"
#include "graphql/schema.h"

namespace graphql {

// One response of an operation: the JSON text of `data`. The server adds the errors recorded
// while it was made.
struct Response {
  std::string data;
};

// Called by the server once per response (once for a query or mutation, once per event of a
// subscription) until it gives nothing. Each call gets a context with a fresh error list.
using ResponseHandler = std::function<std::optional<Response>(const Context&)>;

// The events of a subscription: each call waits for the next event and gives its marshaler, or
// nullptr once the stream has ended (or the context was cancelled).
using EventSource = std::function<const Marshaler*(const Context&)>;

class ExecutableSchema {
 public:
  virtual ~ExecutableSchema() = default;

  // The parsed schema; the same object on every call.
  virtual const graphql::Schema& Schema() const = 0;

  // The complexity of a field from the complexity of its children; {0, false} when unknown.
  virtual std::pair<int, bool> Complexity(std::string_view typeName, std::string_view fieldName, int childComplexity,
                                          const RawArguments& args) const = 0;

  // The response handler of the operation the context carries, dispatched by operation type:
  // a query or mutation handler runs its root executor on the first call and gives nothing
  // afterwards; a subscription's root executor runs here, at once, and the handler gives one
  // response per event.
  virtual ResponseHandler Exec(const Context& ctx);

 protected:
  // The root executors: the marshaler of `data` (the field set, or the null marshaler).
  virtual const Marshaler* exec_Query(const Context& ctx, const SelectionSet& selections) = 0;
  virtual const Marshaler* exec_Mutation(const Context& ctx, const SelectionSet& selections) = 0;
  // The event source, or an empty function after an error was added.
  virtual EventSource exec_Subscription(const Context& ctx, const SelectionSet& selections) = 0;
};

// Answers a root selection's "__schema", "__type" and "__typename" (given the root type's name)
// for executors that delegate them; nullptr for any other field.
const Marshaler* introspectionRootField(const Context& ctx, const CollectedField& field, std::string_view rootTypeName);

}  // namespace graphql
