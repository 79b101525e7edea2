/*
 * Gives ExecutableSchema its default Exec dispatch, plus the shared answer for root-level
 * __typename, __schema and __type. For a subscription, Exec runs the root executor at once and
 * returns a closure that pulls one event per call. For a query or mutation, the root executor is
 * deferred until the first call.
 */
#include "graphql/executable.h"

#include <memory>

#include "graphql/introspection.h"

namespace graphql {

ResponseHandler ExecutableSchema::Exec(const Context& ctx) {
  const OperationDefinition& operation = *ctx.operation->operation;
  const SelectionSet& selections = operation.selectionSet;
  if (operation.operation == OperationType::Subscription) {
    EventSource source = exec_Subscription(ctx, selections);
    // One buffer for the whole subscription, emptied before each event.
    auto buffer = std::make_shared<std::string>();
    // The source is moved into the closure, so only the handler can pull events. Each Response
    // copies the buffer's text, so reusing the buffer for the next event does not change earlier
    // responses.
    return [source = std::move(source), buffer](const Context& eventCtx) -> std::optional<Response> {
      if (!source) return std::nullopt;
      const Marshaler* event = source(eventCtx);
      if (!event) return std::nullopt;
      buffer->clear();
      event->marshal(*buffer);
      return Response{*buffer};
    };
  }
  const bool isMutation = operation.operation == OperationType::Mutation;
  // The flag is held by shared pointer, so every copy of the std::function shares it, and only the
  // first call of any copy executes.
  auto done = std::make_shared<bool>(false);
  // The closure captures `this` and a reference to the operation's selection set, so both the
  // schema and the parsed operation must outlive the handler.
  return [this, isMutation, &selections, done](const Context& callCtx) -> std::optional<Response> {
    if (*done) return std::nullopt;
    *done = true;
    const Marshaler* data = isMutation ? exec_Mutation(callCtx, selections) : exec_Query(callCtx, selections);
    // The executed hook runs even when the budget has run out, but only after the root executor
    // has returned.
    if (callCtx.operation->executed) callCtx.operation->executed();
    // An answer past its budget is the error alone: what was written of it is not copied.
    if (callCtx.arena().exhausted()) return Response{"null"};
    Response response;
    data->marshal(response.data);
    return response;
  };
}

// Only the exact names count. Any other field, including a misspelt one, gives nullptr, and the
// caller must resolve it.
const Marshaler* introspectionRootField(const Context& ctx, const CollectedField& field, std::string_view rootTypeName) {
  if (field.name() == "__typename") return marshalString(ctx, std::string(rootTypeName));
  if (field.name() == "__schema") return introspection::schemaField(ctx, field);
  if (field.name() == "__type") return introspection::typeField(ctx, field);
  return nullptr;
}

}  // namespace graphql
