// Rules about the variables of operations: their definitions and every use, also inside the
// fragments an operation spreads. Uses inside fragments are known only once the whole document
// has been walked, so the checks of uses run at its end.
#include <unordered_map>
#include <unordered_set>

#include "graphql/validation/rules.h"

namespace graphql::validation {

namespace {

// Every variable use of an operation, its own and those of the fragments it reaches.
std::vector<VariableUsage> allUsages(const Context& context, const OperationDefinition& operation) {
  std::vector<VariableUsage> usages = context.facts(operation).variableUsages;
  for (const FragmentDefinition* fragment : context.reachableFragments(operation)) {
    const auto& more = context.facts(*fragment).variableUsages;
    usages.insert(usages.end(), more.begin(), more.end());
  }
  return usages;
}

// " by operation \"Q\"" for a named operation, "" for an anonymous one.
std::string operationSuffix(const OperationDefinition& operation, std::string_view preposition) {
  return operation.name.empty() ? std::string()
                                : " " + std::string(preposition) + " operation " + quoted(operation.name);
}

const VariableDefinition* definitionOf(const OperationDefinition& operation, std::string_view name) {
  for (const auto& variable : operation.variableDefinitions)
    if (variable.name == name) return &variable;
  return nullptr;
}

// A check of every operation with all its variable uses, made once the walk is over.
class VariableUsageRule : public Rule {
 public:
  using Rule::Rule;
  void leaveDocument() override {
    for (const auto& operation : context_.document().operations) check(operation, allUsages(context_, operation));
  }

 protected:
  virtual void check(const OperationDefinition& operation, const std::vector<VariableUsage>& usages) = 0;
};

class UniqueVariableNames : public Rule {
 public:
  using Rule::Rule;
  void enterOperation(const OperationDefinition& operation) override {
    std::vector<std::pair<std::string_view, Position>> given;
    for (const auto& variable : operation.variableDefinitions) given.emplace_back(variable.name, variable.position);
    for (const auto& repeated : repeatedNames(given))
      context_.report("There can be only one variable named " + quoted("$" + std::string(repeated.name)) + ".",
                      repeated.positions);
  }
};

class VariablesAreInputTypes : public Rule {
 public:
  using Rule::Rule;
  void enterVariableDefinition(const VariableDefinition& variable) override {
    const Type* type = context_.typeNamed(variable.type.namedType());
    if (type && !type->isInputType())
      context_.report("Variable " + quoted("$" + variable.name) + " cannot be non-input type " +
                          quoted(variable.type.toString()) + ".",
                      variable.type.position.known() ? variable.type.position : variable.position);
  }
};

class NoUndefinedVariables : public VariableUsageRule {
 public:
  using VariableUsageRule::VariableUsageRule;

 protected:
  void check(const OperationDefinition& operation, const std::vector<VariableUsage>& usages) override {
    for (const auto& usage : usages) {
      if (definitionOf(operation, usage.variable->text)) continue;
      context_.report(
          "Variable " + quoted("$" + usage.variable->text) + " is not defined" + operationSuffix(operation, "by") + ".",
          {usage.variable->position, operation.position});
    }
  }
};

class NoUnusedVariables : public VariableUsageRule {
 public:
  using VariableUsageRule::VariableUsageRule;

 protected:
  void check(const OperationDefinition& operation, const std::vector<VariableUsage>& usages) override {
    std::unordered_set<std::string_view> used;
    for (const auto& usage : usages) used.insert(usage.variable->text);
    for (const auto& variable : operation.variableDefinitions) {
      if (used.contains(variable.name)) continue;
      context_.report(
          "Variable " + quoted("$" + variable.name) + " is never used" + operationSuffix(operation, "in") + ".",
          variable.position);
    }
  }
};

// A variable fits where it is used when its type is a subtype of the expected one; a nullable
// variable may fill a non-null position when it or the position has a default value.
class VariablesInAllowedPosition : public VariableUsageRule {
 public:
  using VariableUsageRule::VariableUsageRule;

 protected:
  void check(const OperationDefinition& operation, const std::vector<VariableUsage>& usages) override {
    for (const auto& usage : usages) {
      const VariableDefinition* variable = definitionOf(operation, usage.variable->text);
      if (!variable || !usage.expectedType || !context_.typeNamed(variable->type.namedType())) continue;
      if (allowed(*variable, *usage.expectedType, usage.locationHasDefault)) continue;
      context_.report("Variable " + quoted("$" + variable->name) + " of type " + quoted(variable->type.toString()) +
                          " used in position expecting type " + quoted(usage.expectedType->toString()) + ".",
                      {variable->position, usage.variable->position});
    }
  }

 private:
  bool allowed(const VariableDefinition& variable, const TypeRef& expected, bool locationHasDefault) const {
    const Schema& schema = context_.schema();
    if (expected.isNonNull() && !variable.type.isNonNull()) {
      const bool variableHasDefault = variable.defaultValue && !variable.defaultValue->isNull();
      if (!variableHasDefault && !locationHasDefault) return false;
      return schema.isSubType(variable.type, *expected.ofType);
    }
    return schema.isSubType(variable.type, expected);
  }
};

}  // namespace

std::vector<RuleEntry> variableRules() {
  return {
      {"UniqueVariableNames", make<UniqueVariableNames>},
      {"VariablesAreInputTypes", make<VariablesAreInputTypes>},
      {"NoUndefinedVariables", make<NoUndefinedVariables>},
      {"NoUnusedVariables", make<NoUnusedVariables>},
      {"VariablesInAllowedPosition", make<VariablesInAllowedPosition>},
  };
}

}  // namespace graphql::validation
