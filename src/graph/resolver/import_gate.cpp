/*
 * Sorts each root field into one of three passages by its operation type and name, then runs it at
 * once, runs it once the gate has settled, or runs it under a write pass. A refusal from the gate
 * becomes the field's error, and the field's value is null.
 */
#include "graph/resolver/import_gate.h"

#include <algorithm>
#include <string_view>

#include "graph/generated/roots.h"
#include "service/db/import_gate.h"

namespace graph {
namespace {

enum class Passage { Free, Read, Write };

constexpr std::string_view kImports[] = {"importDatabase", "importProject", "importCompanies"};
constexpr std::string_view kHealthCheck = "healthCheck";
constexpr std::string_view kIntrospectionPrefix = "__";

// Example: a mutation importProject is Free and clearDatabase is Write; a query exportDatabase is
// Read and __schema is Free. A subscription is not a mutation, so it falls to Read like a query.
Passage passageOf(graphql::OperationType operation, std::string_view field) {
  if (field.starts_with(kIntrospectionPrefix)) return Passage::Free;
  if (operation == graphql::OperationType::Mutation)
    return std::ranges::find(kImports, field) == std::end(kImports) ? Passage::Write : Passage::Free;
  return field == kHealthCheck ? Passage::Free : Passage::Read;
}

// The root field's error at its own path, and its value null.
const graphql::Marshaler* turnedAway(const graphql::Context& ctx, const support::Error& error) {
  // Gives the error the root field's own path, so the client sees it on that field rather than on
  // the enclosing one.
  graphql::FieldContext root;
  root.parent = ctx.field;
  root.object = ctx.field ? ctx.field->object : std::string_view();
  root.field = ctx.rootField->field;
  ctx.with(root).addError(error.message);
  return graphql::nullMarshaler();
}

}  // namespace

graphql::RootFieldMiddleware ImportGateMiddleware(const db::DB& store) {
  return [&store](const graphql::Context& ctx, const graphql::RootFieldBody& next) -> const graphql::Marshaler* {
    db::imports::ImportGate& gate = store.importGate();
    support::SharedDeadline* wait = &generated::executorState(ctx).gateWait;
    switch (passageOf(ctx.operation->operation->operation, ctx.rootField->object)) {
      case Passage::Free:
        return next(ctx);
      case Passage::Read:
        if (support::Status settled = gate.awaitSettled(wait); !settled) return turnedAway(ctx, settled.error());
        return next(ctx);
      // The braces keep `pass` alive until next(ctx) returns, so the write pass covers the
      // resolver's whole run.
      case Passage::Write: {
        const auto pass = gate.enterToWrite(wait);
        if (!pass) return turnedAway(ctx, pass.error());
        return next(ctx);
      }
    }
    return next(ctx);
  };
}

}  // namespace graph
