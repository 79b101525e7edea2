#pragma once
// Validation of an executable document against a schema: every rule of the Validation section
// of the GraphQL specification (October 2021), run before an operation executes. A document
// with errors is answered with them and never executed.
#include "graphql/ast.h"
#include "graphql/errors.h"
#include "graphql/schema.h"

namespace graphql {

// All errors of `document`, each with its message (e.g. Cannot query field "x" on type
// "Query".) and the positions of the nodes it is about; empty when the document is valid.
// Fits ServerOptions::validator.
ErrorList validate(const Schema& schema, const Document& document);

}  // namespace graphql
