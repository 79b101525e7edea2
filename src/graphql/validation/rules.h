#pragma once
// The validation rules, one small unit per rule of the GraphQL specification's Validation
// section, grouped by what they look at. Each group lists its rules as a table.
#include <vector>

#include "graphql/validation/context.h"

namespace graphql::validation {

std::vector<RuleEntry> operationRules();  // operations.cpp
std::vector<RuleEntry> fieldRules();      // fields.cpp
std::vector<RuleEntry> mergingRules();    // overlap.cpp
std::vector<RuleEntry> argumentRules();   // arguments.cpp
std::vector<RuleEntry> fragmentRules();   // fragments.cpp
std::vector<RuleEntry> valueRules();      // values.cpp
std::vector<RuleEntry> directiveRules();  // directives.cpp
std::vector<RuleEntry> variableRules();   // variables.cpp

}  // namespace graphql::validation
