#include "graph/generated/output.h"

namespace generated {

void reportFailure(const graphql::Context& ctx, std::exception_ptr failure) {
  graphql::Error error = ctx.operation->recover(ctx, failure);
  if (error.path.empty()) error.path = ctx.path();
  ctx.errors->add(std::move(error));
}

graphql::FieldContext& newFieldContext(const graphql::Context& ctx, std::string_view object,
                                       const graphql::CollectedField* field,
                                       std::optional<std::size_t> index) {
  auto* context = ctx.arena().make<graphql::FieldContext>();
  context->parent = ctx.field;
  context->object = object;
  context->field = field;
  context->index = index;
  return *context;
}

}  // namespace generated
