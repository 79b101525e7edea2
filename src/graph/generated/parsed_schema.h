#pragma once
// The service's schema, parsed from the schema sources compiled into the program.
#include <memory>

#include "graphql/schema.h"

namespace generated {

// Loads the built-in definitions and the schema sources in their order. Throws
// graphql::SchemaError (naming the source and line) when the schema does not load.
std::shared_ptr<const graphql::Schema> loadParsedSchema();

}  // namespace generated
