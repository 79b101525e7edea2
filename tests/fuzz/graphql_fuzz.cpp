// A GraphQL document as a client sends it: parsed, then validated against the service's schema.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "graph/generated/parsed_schema.h"
#include "graphql/parser.h"
#include "graphql/validation/validate.h"

namespace {

const graphql::Schema& serviceSchema() {
  static const auto schema = generated::loadParsedSchema();
  return *schema;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const graphql::Document document = graphql::parseQuery(text);
    graphql::validate(serviceSchema(), document);
  } catch (const graphql::SyntaxError&) {
    // refused as a client would be told
  }
  return 0;
}
