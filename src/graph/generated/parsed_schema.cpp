/*
 * Copies each compiled-in schema source's name and text into graphql::Source values, in order, and
 * hands them to graphql::loadSchema.
 */
#include "graph/generated/parsed_schema.h"

#include "schema/sources.h"

namespace generated {

std::shared_ptr<const graphql::Schema> loadParsedSchema() {
  std::vector<graphql::Source> sources;
  for (const auto& source : schema::sources())
    sources.push_back({std::string(source.name), std::string(source.text)});
  return graphql::loadSchema(sources);
}

}  // namespace generated
