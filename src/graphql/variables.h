#pragma once
// Coercion of a request's variables against the operation's variable definitions.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

// The same straight from the request's "variables" text (empty or null when it had none). Only
// the variables the operation declares are built, each value once, in the form the executors
// read; the rest of the text is only checked. Every value built counts kHeldValueCost, and a
// text that would hold more than `maxHeldValues` stops being read at that point.
struct ReadVariables {
  CoercedVariables coerced;
  std::size_t heldValues = 0;  // what the values hold, in values of the budget
  // Why the text could not be read: "could not be decoded: ..." or "must be a JSON object".
  std::optional<std::string> unreadable;
  bool tooLarge = false;  // the variable in coerced.errors held more than the budget allows
};
ReadVariables readVariables(const Schema& schema, const OperationDefinition& operation, std::string_view text,
                            std::size_t maxHeldValues);

// A JSON value as a raw GraphQL value (numbers keep their text as ValueKind::Number).
Value fromJson(const support::json::Value& json);

}  // namespace graphql
