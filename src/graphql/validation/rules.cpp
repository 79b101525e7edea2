// All validation rules, in the order they run.
#include "graphql/validation/rules.h"

namespace graphql::validation {

const std::vector<RuleEntry>& allRules() {
  // Built once on first call and shared afterwards; groups are appended in the listed order, which
  // is the order rules are created, called and report in.
  static const std::vector<RuleEntry> rules = [] {
    std::vector<RuleEntry> all;
    for (auto group : {operationRules, fragmentRules, fieldRules, variableRules, directiveRules, argumentRules,
                       valueRules, mergingRules}) {
      auto entries = group();
      all.insert(all.end(), entries.begin(), entries.end());
    }
    return all;
  }();
  return rules;
}

}  // namespace graphql::validation
