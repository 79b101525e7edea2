#pragma once
// What the validation rules share during the one walk over a document: the schema and the
// document, where the walk stands (the enclosing definition, the parent type, the field), the
// facts gathered per definition (variable uses, fragment spreads) and the error list.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "graphql/ast.h"
#include "graphql/schema.h"
#include "graphql/validation/validate.h"

namespace graphql::validation {

// One use of a variable inside an operation or fragment, with the type its position expects
// (nullptr when the position is unknown, e.g. an unknown argument).
struct VariableUsage {
  const Value* variable = nullptr;
  const TypeRef* expectedType = nullptr;
  bool locationHasDefault = false;  // the argument or input field it fills has a default value
};

// What one operation or fragment definition contains, gathered during the walk.
struct DefinitionFacts {
  std::vector<VariableUsage> variableUsages;
  std::vector<const Selection*> spreads;  // every fragment spread, at any depth
};

// Where arguments are given: a field (with its definition when known) or a directive.
struct ArgumentSite {
  const Type* parentType = nullptr;         // field only
  const Field* field = nullptr;             // field only, nullptr when unknown
  const DirectiveDef* directive = nullptr;  // directive only, nullptr when unknown
  const Selection* fieldNode = nullptr;
  const Directive* directiveNode = nullptr;

  Position position() const { return fieldNode ? fieldNode->position : directiveNode->position; }
  const std::vector<Argument>& arguments() const { return fieldNode ? fieldNode->arguments : directiveNode->arguments; }
  // The argument definition named `name`, or nullptr.
  const InputValue* definition(std::string_view name) const;
  // The definitions of the arguments that may be given here, or nullptr when unknown.
  const std::vector<InputValue>* definitions() const;
};

class Context {
 public:
  Context(const Schema& schema, const Document& document);

  const Schema& schema() const { return schema_; }
  const Document& document() const { return document_; }

  // Adds an error. Past the error limit the validation ends with a last error saying so: a
  // document full of mistakes gets a bounded answer.
  void report(std::string message, std::vector<Position> locations);
  void report(std::string message, Position at) { report(std::move(message), std::vector<Position>{at}); }
  ErrorList takeErrors() { return std::move(errors_); }

  // The first fragment definition of that name, or nullptr.
  const FragmentDefinition* fragment(std::string_view name) const;
  // The named type of a type reference or name, or nullptr when the schema has none.
  const Type* typeNamed(std::string_view name) const { return schema_.type(name); }

  // Where the walk stands. The parent type is the composite type whose fields the current
  // selection set selects (nullptr when unknown); the field definition belongs to the field
  // being visited (nullptr when unknown).
  const OperationDefinition* operation() const { return operation_; }
  const FragmentDefinition* fragmentDefinition() const { return fragmentDefinition_; }
  const Type* parentType() const { return parentType_; }
  const Field* fieldDefinition() const { return fieldDefinition_; }

  // Facts of a definition, complete once the walk has left it.
  const DefinitionFacts& facts(const OperationDefinition& operation) const;
  const DefinitionFacts& facts(const FragmentDefinition& fragment) const;
  // The fragments an operation reaches through its spreads, transitively, each once. Worked out
  // once per operation, after the walk.
  const std::vector<const FragmentDefinition*>& reachableFragments(const OperationDefinition& operation) const;
  // The fragments that spread themselves, directly or through others, or lead to one that does.
  // Rules that expand fragments leave them out; the cycle rule reports them.
  bool reachesCycle(const FragmentDefinition& fragment) const;

 private:
  friend class Walker;
  DefinitionFacts& currentFacts();
  void findFragmentsReachingCycles();

  const Schema& schema_;
  const Document& document_;
  ErrorList errors_;
  std::unordered_map<std::string_view, const FragmentDefinition*> fragmentsByName_;

  const OperationDefinition* operation_ = nullptr;
  const FragmentDefinition* fragmentDefinition_ = nullptr;
  const Type* parentType_ = nullptr;
  const Field* fieldDefinition_ = nullptr;

  std::unordered_map<const void*, DefinitionFacts> facts_;
  std::unordered_set<const FragmentDefinition*> reachingCycle_;
  mutable std::unordered_map<const OperationDefinition*, std::vector<const FragmentDefinition*>> reachable_;
};

// The hooks of a rule (below), one bit each.
enum class Hook : unsigned {
  EnterDocument,
  EnterOperation,
  LeaveOperation,
  EnterFragment,
  EnterVariableDefinition,
  EnterSelectionSet,
  EnterField,
  EnterFragmentSpread,
  EnterInlineFragment,
  EnterDirectives,
  EnterArguments,
  EnterInputValue,
  LeaveDocument,
  Count
};

// A validation rule: a small unit that looks at the nodes the walk shows it and reports what
// breaks it. Each hook is called with the context standing at the node, and only on the rules
// that have it: most rules look at one or two kinds of node.
class Rule {
 public:
  explicit Rule(Context& context) : context_(context) {}
  virtual ~Rule() = default;

  virtual void enterDocument() {}
  virtual void enterOperation(const OperationDefinition&) {}
  virtual void leaveOperation(const OperationDefinition&) {}
  virtual void enterFragment(const FragmentDefinition&) {}
  virtual void enterVariableDefinition(const VariableDefinition&) {}
  // A selection set, with context.parentType() the type it selects from.
  virtual void enterSelectionSet(const SelectionSet&) {}
  // A field, with context.parentType() and context.fieldDefinition() set.
  virtual void enterField(const Selection&) {}
  virtual void enterFragmentSpread(const Selection&) {}
  // An inline fragment, with context.parentType() the type around it.
  virtual void enterInlineFragment(const Selection&) {}
  // The directives of one node; `location` as directive definitions name it ("FIELD", ...).
  virtual void enterDirectives(const std::vector<Directive>&, std::string_view /*location*/) {}
  virtual void enterArguments(const ArgumentSite&) {}
  // A value written in the document (an argument's value or a variable's default), with the
  // input type expected there (nullptr when unknown).
  virtual void enterInputValue(const Value&, const TypeRef* /*expected*/) {}
  virtual void leaveDocument() {}

  // Whether this rule has a hook of its own (make sets them).
  bool has(Hook hook) const { return hooks_ & (1u << static_cast<unsigned>(hook)); }

 protected:
  Context& context_;

 private:
  template <class R>
  friend std::unique_ptr<Rule> make(Context& context);
  unsigned hooks_ = 0;
};

using RuleFactory = std::unique_ptr<Rule> (*)(Context&);

struct RuleEntry {
  const char* name;
  RuleFactory make;
};

// The hooks that R has its own of: a hook R does not declare is found in Rule, so naming it
// through R gives Rule's member.
template <class R>
constexpr unsigned hooksOf() {
  unsigned hooks = 0;
  const auto add = [&](bool own, Hook hook) {
    if (own) hooks |= 1u << static_cast<unsigned>(hook);
  };
#define OV_RULE_HOOK(member, hook) add(!std::is_same_v<decltype(&R::member), decltype(&Rule::member)>, Hook::hook)
  OV_RULE_HOOK(enterDocument, EnterDocument);
  OV_RULE_HOOK(enterOperation, EnterOperation);
  OV_RULE_HOOK(leaveOperation, LeaveOperation);
  OV_RULE_HOOK(enterFragment, EnterFragment);
  OV_RULE_HOOK(enterVariableDefinition, EnterVariableDefinition);
  OV_RULE_HOOK(enterSelectionSet, EnterSelectionSet);
  OV_RULE_HOOK(enterField, EnterField);
  OV_RULE_HOOK(enterFragmentSpread, EnterFragmentSpread);
  OV_RULE_HOOK(enterInlineFragment, EnterInlineFragment);
  OV_RULE_HOOK(enterDirectives, EnterDirectives);
  OV_RULE_HOOK(enterArguments, EnterArguments);
  OV_RULE_HOOK(enterInputValue, EnterInputValue);
  OV_RULE_HOOK(leaveDocument, LeaveDocument);
#undef OV_RULE_HOOK
  return hooks;
}

template <class R>
std::unique_ptr<Rule> make(Context& context) {
  auto rule = std::make_unique<R>(context);
  static_cast<Rule&>(*rule).hooks_ = hooksOf<R>();
  return rule;
}

// Every rule, in the order they run (rules.cpp).
const std::vector<RuleEntry>& allRules();

// " Did you mean "a", "b", or "c"?" for the names of `options` close to `input`; "" when none.
std::string didYouMean(std::string_view input, const std::vector<std::string_view>& options);
// The same for a prepared list: " Did you mean <prefix> "a" or "b"?".
std::string didYouMeanList(const std::vector<std::string_view>& suggestions, std::string_view prefix = {});
// The names of `options` close enough to `input` to suggest, best first.
std::vector<std::string_view> suggestionList(std::string_view input, const std::vector<std::string_view>& options);

// Calls `visit` for every value node of a literal, outermost first, with the input type
// expected there (nullptr when unknown) and the argument or input field it fills (`site` for the
// top, the input field for object members, nullptr for list items). The members and items of a
// node are visited only when `visit` returns true for it.
using ValueVisitor = std::function<bool(const Value&, const TypeRef*, const InputValue*)>;
void forEachValueNode(const Context& context, const Value& value, const TypeRef* expected, const InputValue* site,
                      const ValueVisitor& visit);

// The names given more than once, each with the positions of all its occurrences, in order of
// first appearance.
struct RepeatedName {
  std::string_view name;
  std::vector<Position> positions;
};
std::vector<RepeatedName> repeatedNames(const std::vector<std::pair<std::string_view, Position>>& occurrences);
// Reports every repetition of a name at the first occurrence and the repeated one, with the
// message `messageFor(name)`.
void reportRepeats(Context& context, const std::vector<std::pair<std::string_view, Position>>& occurrences,
                   const std::function<std::string(std::string_view)>& messageFor);

// The names of a list of definitions (fields, arguments, enum values, types), for suggestions.
template <class Range>
std::vector<std::string_view> namesOf(const Range& definitions) {
  std::vector<std::string_view> names;
  for (const auto& definition : definitions) {
    if constexpr (std::is_pointer_v<std::decay_t<decltype(definition)>>)
      names.push_back(definition->name);
    else
      names.push_back(definition.name);
  }
  return names;
}

// "\"name\"" as the messages quote names.
inline std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

}  // namespace graphql::validation
