// A GraphQL document as a client sends it: parsed, validated against the service's schema and,
// when valid, its root fields collected and searched below as the executors do.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "graph/generated/parsed_schema.h"
#include "graphql/execution.h"
#include "graphql/parser.h"
#include "graphql/validation/validate.h"

namespace {

const graphql::Schema& serviceSchema() {
  static const auto schema = generated::loadParsedSchema();
  return *schema;
}

void collect(const graphql::Document& document, const graphql::OperationDefinition& definition) {
  const graphql::Type* root = serviceSchema().rootType(definition.operation);
  if (!root) return;
  graphql::OperationContext operation;
  operation.schema = &serviceSchema();
  operation.document = &document;
  operation.operation = &definition;
  const std::array<std::string_view, 1> satisfies{root->name};
  for (const graphql::CollectedField& field : graphql::collectFields(operation, definition.selectionSet, satisfies)) {
    const graphql::Field* declared = serviceSchema().fieldOf(*root, field.name());
    if (declared) graphql::selectsBelow(operation, field, declared->type.namedType(), "Leakage", "images");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const graphql::Document document = graphql::parseQuery(text);
    if (!graphql::validate(serviceSchema(), document).empty()) return 0;
    for (const auto& definition : document.operations) collect(document, definition);
  } catch (const graphql::SyntaxError&) {
    // refused as a client would be told
  }
  return 0;
}
