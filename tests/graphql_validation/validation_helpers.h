#pragma once
// Helpers of the validation tests: parse a document, validate it, look at the messages.
#include <algorithm>
#include <string>
#include <vector>

#include "graphql/parser.h"
#include "graphql/schema.h"
#include "graphql/validation/validate.h"

namespace graphql::testing {

// The messages of validating `query` against `schema`, sorted so that tables need not
// follow the order of the walk.
inline std::vector<std::string> validationMessages(const Schema& schema, std::string_view query) {
  const Document document = parseQuery(query);
  std::vector<std::string> messages;
  for (const auto& error : validate(schema, document)) messages.push_back(error.message);
  std::sort(messages.begin(), messages.end());
  return messages;
}

inline std::vector<std::string> sorted(std::vector<std::string> messages) {
  std::sort(messages.begin(), messages.end());
  return messages;
}

}  // namespace graphql::testing
