#pragma once
// Introspection: the meta fields "__schema" and "__type" of the query root, answered from the
// schema model alone. The query executor hands these two fields here; "__typename" every
// executor answers itself with the object's type name.
#include "graphql/execution.h"

namespace graphql::introspection {

// The value of `__schema` with the field's sub-selections.
const Marshaler* schemaField(const Context& ctx, const CollectedField& field);
// The value of `__type(name:)`: the named type, or null when there is none.
const Marshaler* typeField(const Context& ctx, const CollectedField& field);

// The standard introspection query that tools send to build a client schema.
extern const char* const kIntrospectionQuery;

}  // namespace graphql::introspection
