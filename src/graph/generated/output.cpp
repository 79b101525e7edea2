/*
 * Helpers for writing API records into the response: field contexts kept in the request's arena,
 * the cap on how many tasks a list is split into, and the error texts for an unknown field and for
 * asking a scalar field for child fields.
 */
#include "graph/generated/output.h"

#include <algorithm>
#include <thread>

#include "graphql/json_writer.h"

namespace generated {

graphql::FieldContext& newFieldContext(const graphql::Context& ctx, std::string_view object,
                                       const graphql::CollectedField* field, std::optional<std::size_t> index,
                                       graphql::ChildLookup childLookup, const graphql::FieldContext* parent) {
  auto* context = ctx.arena().make<graphql::FieldContext>();
  // With no parent given, the new context hangs under the request's current field context.
  context->parent = parent ? parent : ctx.field;
  context->object = object;
  context->field = field;
  context->index = index;
  context->childLookup = childLookup;
  return *context;
}

std::size_t mostListTasks() {
  // A few runs per worker, so that a worker that finishes early finds another to take.
  static const std::size_t kMostTasks = 4 * std::max(2u, std::thread::hardware_concurrency());
  // Computed once. With 8 hardware threads this gives 32 tasks; when the thread count is unknown
  // (0), it gives 4 * 2 = 8.
  return kMostTasks;
}

std::string noSuchField(std::string_view field, std::string_view type) {
  // Only the field name is JSON-quoted; the type name is inserted as it stands.
  return "no field named " + graphql::jsonString(field) + " was found under type " + std::string(type);
}

graphql::ChildContext leafChildLookup(const graphql::FieldContext& parent, const graphql::Context& ctx,
                                      const graphql::CollectedField&) {
  const graphql::Type* owner = ctx.operation->schema->type(parent.object);
  // If the schema lacks the owner type or the field, the message names the parent's object type
  // instead of the field's type.
  const graphql::Field* field = owner && parent.field ? owner->field(parent.field->name()) : nullptr;
  const std::string type = field ? field->type.namedType() : std::string(parent.object);
  // A null context together with a message means the child lookup failed.
  return {nullptr, "field of type " + type + " does not have child fields"};
}

}  // namespace generated
