#pragma once
// Coercion of a request's variables against the operation's variable definitions.
#include "graphql/ast.h"
#include "graphql/errors.h"
#include "graphql/execution.h"
#include "graphql/schema.h"

namespace support::json {
class Value;
}

namespace graphql {

struct CoercedVariables {
  Variables values;
  ErrorList errors;  // each with the path ["variable", name, ...]
};

// Checks the shape of every provided variable against its declared type and fills defaults.
// Values stay raw (numbers keep their text) for the executors' own coercion, which is more
// lenient than the GraphQL rules in these cases: a JSON number for String, ID and custom
// scalars; text for Int and Float (but not text that reads as NaN or an infinity); any text for
// an enum; any value for a custom scalar; a "__typename" key inside an input object (dropped).
// `provided` is the request's "variables" object, or nullptr when it had none.
CoercedVariables coerceVariables(const Schema& schema, const OperationDefinition& operation,
                                 const support::json::Value* provided);
// The same for the request's "variables" value (null when it had none), whose strings the coerced
// values take over instead of copying them: a request may carry pictures of many megabytes.
CoercedVariables coerceVariables(const Schema& schema, const OperationDefinition& operation,
                                 support::json::Value&& provided);

// A JSON value as a raw GraphQL value (numbers keep their text as ValueKind::Number).
Value fromJson(const support::json::Value& json);

}  // namespace graphql
