// The one walk over a document: every definition, selection, directive, argument and value is
// shown to the rules that look at its kind of node, with the context standing at the node.
#include <algorithm>
#include <array>
#include <set>

#include "graphql/validation/context.h"

namespace graphql::validation {

namespace {

// Directive locations of the three operation kinds, indexed by the operation kind's enum value, so
// their order must follow that enum's order.
constexpr std::string_view kOperationLocations[] = {"QUERY", "MUTATION", "SUBSCRIPTION"};

// Past this many errors the next report ends validation; see Context::report.
constexpr std::size_t kMaxErrors = 100;
constexpr std::string_view kTooManyErrors = "Too many validation errors, error limit reached. Validation aborted.";

// Ends the walk once the error limit is reached.
struct ErrorLimitReached {};

}  // namespace

// Makes the single pass over the document, writing the context's position fields (current
// operation, fragment, parent type, field definition) before each hook so rules read where they
// stand.
class Walker {
 public:
  Walker(Context& context, const std::vector<std::unique_ptr<Rule>>& rules) : context_(context) {
    // The rules of each hook, in the rules' order, one hook after the other in one list.
    for (std::size_t hook = 0; hook < kHooks; ++hook) {
      for (const auto& rule : rules)
        if (rule->has(static_cast<Hook>(hook))) byHook_.push_back(rule.get());
      // ends_[h] and ends_[h + 1] bound hook h's slice of byHook_, with ends_[0] left at 0; for
      // rules r1 (hook 1 only) and r2, r3 (hook 0 only) this gives byHook_ = [r2, r3, r1] and
      // ends_ starting 0, 2, 3.
      ends_[hook + 1] = byHook_.size();
    }
  }

  void walk() {
    const Document& document = context_.document();
    each(Hook::EnterDocument, [](Rule& rule) { rule.enterDocument(); });
    for (const auto& operation : document.operations) walkOperation(operation);
    // Fragments are walked after all operations, each on its own, so their facts are recorded
    // under the fragment rather than under an operation that spreads it.
    for (const auto& fragment : document.fragments) walkFragment(fragment);
    // Needs every fragment's spreads, so it can only run after both loops; LeaveDocument rules can
    // then ask reachesCycle.
    context_.findFragmentsReachingCycles();
    each(Hook::LeaveDocument, [](Rule& rule) { rule.leaveDocument(); });
  }

 private:
  static constexpr std::size_t kHooks = static_cast<std::size_t>(Hook::Count);

  // Calls `call` on every rule that has `hook`, in the rules' order.
  template <class Call>
  void each(Hook hook, Call call) {
    const auto index = static_cast<std::size_t>(hook);
    for (std::size_t i = ends_[index]; i < ends_[index + 1]; ++i) call(*byHook_[i]);
  }

  void walkOperation(const OperationDefinition& operation) {
    // currentFacts keys on operation_ before fragmentDefinition_, so both are set here for facts
    // to land under this operation.
    context_.operation_ = &operation;
    context_.fragmentDefinition_ = nullptr;
    // The root type of the operation's kind; if the schema gives null here, no field below finds a
    // definition.
    context_.parentType_ = context_.schema().rootType(operation.operation);
    context_.fieldDefinition_ = nullptr;
    each(Hook::EnterOperation, [&](Rule& rule) { rule.enterOperation(operation); });
    for (const auto& variable : operation.variableDefinitions) walkVariableDefinition(variable);
    walkDirectives(operation.directives, kOperationLocations[static_cast<int>(operation.operation)]);
    walkSelectionSet(operation.selectionSet);
    each(Hook::LeaveOperation, [&](Rule& rule) { rule.leaveOperation(operation); });
    context_.operation_ = nullptr;
  }

  void walkFragment(const FragmentDefinition& fragment) {
    context_.operation_ = nullptr;
    context_.fragmentDefinition_ = &fragment;
    // A fragment on an unknown or non-composite type leaves the parent null, as for an unknown
    // field.
    context_.parentType_ = compositeNamed(fragment.typeCondition);
    context_.fieldDefinition_ = nullptr;
    each(Hook::EnterFragment, [&](Rule& rule) { rule.enterFragment(fragment); });
    walkDirectives(fragment.directives, "FRAGMENT_DEFINITION");
    walkSelectionSet(fragment.selectionSet);
    context_.fragmentDefinition_ = nullptr;
  }

  void walkVariableDefinition(const VariableDefinition& variable) {
    each(Hook::EnterVariableDefinition, [&](Rule& rule) { rule.enterVariableDefinition(variable); });
    walkDirectives(variable.directives, "VARIABLE_DEFINITION");
    if (variable.defaultValue) {
      // The default is typed only when the variable's named type is an input type; otherwise rules
      // see it untyped.
      const TypeRef* expected = inputTypeOrNull(variable.type);
      each(Hook::EnterInputValue, [&](Rule& rule) { rule.enterInputValue(*variable.defaultValue, expected); });
    }
  }

  void walkSelectionSet(const SelectionSet& selections) {
    each(Hook::EnterSelectionSet, [&](Rule& rule) { rule.enterSelectionSet(selections); });
    for (const auto& selection : selections) {
      switch (selection.kind) {
        case SelectionKind::Field:
          walkField(selection);
          break;
        case SelectionKind::FragmentSpread:
          // Spreads are recorded under the operation or fragment being walked; reachableFragments
          // and findFragmentsReachingCycles follow them later.
          context_.currentFacts().spreads.push_back(&selection);
          each(Hook::EnterFragmentSpread, [&](Rule& rule) { rule.enterFragmentSpread(selection); });
          walkDirectives(selection.directives, "FRAGMENT_SPREAD");
          break;
        case SelectionKind::InlineFragment:
          walkInlineFragment(selection);
          break;
      }
    }
  }

  void walkField(const Selection& field) {
    // Kept to restore after the nested selection set, so sibling fields resolve against the same
    // parent.
    const Type* parent = context_.parentType_;
    const Field* definition = parent ? context_.schema().fieldOf(*parent, field.name) : nullptr;
    context_.fieldDefinition_ = definition;
    each(Hook::EnterField, [&](Rule& rule) { rule.enterField(field); });
    ArgumentSite site;
    site.parentType = parent;
    site.field = definition;
    site.fieldNode = &field;
    walkArguments(site);
    walkDirectives(field.directives, "FIELD");
    if (!field.selectionSet.empty()) {
      // A field whose type is unknown or not composite gives its nested selections a null parent,
      // so none of them finds a definition.
      context_.parentType_ = definition ? composite(definition->namedType) : nullptr;
      walkSelectionSet(field.selectionSet);
      context_.parentType_ = parent;
    }
    // Reset to null rather than to an enclosing field's definition, so it is only meaningful
    // during this field's own hooks and arguments.
    context_.fieldDefinition_ = nullptr;
  }

  void walkInlineFragment(const Selection& fragment) {
    const Type* parent = context_.parentType_;
    each(Hook::EnterInlineFragment, [&](Rule& rule) { rule.enterInlineFragment(fragment); });
    walkDirectives(fragment.directives, "INLINE_FRAGMENT");
    // Without a type condition the fragment keeps the enclosing parent type.
    if (!fragment.typeCondition.empty()) context_.parentType_ = compositeNamed(fragment.typeCondition);
    walkSelectionSet(fragment.selectionSet);
    context_.parentType_ = parent;
  }

  void walkDirectives(const std::vector<Directive>& directives, std::string_view location) {
    // No directives means no EnterDirectives call at all.
    if (directives.empty()) return;
    each(Hook::EnterDirectives, [&](Rule& rule) { rule.enterDirectives(directives, location); });
    for (const auto& directive : directives) {
      ArgumentSite site;
      site.directive = context_.schema().directive(directive.name);
      site.directiveNode = &directive;
      walkArguments(site);
    }
  }

  void walkArguments(const ArgumentSite& site) {
    each(Hook::EnterArguments, [&](Rule& rule) { rule.enterArguments(site); });
    for (const auto& argument : site.arguments()) {
      const InputValue* definition = site.definition(argument.name);
      // The expected type stays null for an unknown argument or a non-input type, and
      // ValuesOfCorrectType then checks nothing in the value.
      const TypeRef* expected = definition && isInput(definition->namedType) ? &definition->type : nullptr;
      recordVariableUsages(argument.value, expected, definition);
      each(Hook::EnterInputValue, [&](Rule& rule) { rule.enterInputValue(argument.value, expected); });
    }
  }

  void recordVariableUsages(const Value& value, const TypeRef* expected, const InputValue* site) {
    auto& usages = context_.currentFacts().variableUsages;
    forEachValueNode(
        context_, value, expected, site, [&](const Value& node, const TypeRef* type, const InputValue* filled) {
          if (node.kind == ValueKind::Variable)
            usages.push_back({&node, type, filled && filled->defaultValue && !filled->defaultValue->isNull()});
          return true;
        });
  }

  const Type* compositeNamed(std::string_view name) const { return composite(context_.schema().type(name)); }
  static const Type* composite(const Type* type) { return type && type->isComposite() ? type : nullptr; }

  const TypeRef* inputTypeOrNull(const TypeRef& type) const {
    return isInput(context_.schema().type(type.namedType())) ? &type : nullptr;
  }
  static bool isInput(const Type* type) { return type && type->isInputType(); }

  Context& context_;
  std::vector<Rule*> byHook_;
  std::array<std::size_t, kHooks + 1> ends_{};
};

Context::Context(const Schema& schema, const Document& document) : schema_(schema), document_(document) {
  // With duplicate fragment names only the first definition is kept for lookups and cycle checks.
  for (const auto& fragment : document.fragments) fragmentsByName_.try_emplace(fragment.name, &fragment);
}

void Context::report(std::string message, std::vector<Position> locations) {
  // At the limit the error being reported is replaced by the too-many message and the walk is
  // thrown out of, leaving kMaxErrors + 1 errors.
  if (errors_.size() == kMaxErrors) {
    errors_.emplace_back(std::string(kTooManyErrors));
    throw ErrorLimitReached();
  }
  Error error(std::move(message));
  for (Position at : locations)
    if (at.known()) error.locations.push_back(at);
  errors_.push_back(std::move(error));
}

const FragmentDefinition* Context::fragment(std::string_view name) const {
  const auto found = fragmentsByName_.find(name);
  return found == fragmentsByName_.end() ? nullptr : found->second;
}

DefinitionFacts& Context::currentFacts() {
  // Facts are keyed by the address of the operation or fragment being walked, the operation
  // winning when both are set.
  const void* owner = operation_ ? static_cast<const void*>(operation_) : static_cast<const void*>(fragmentDefinition_);
  return facts_[owner];
}

const DefinitionFacts& Context::facts(const OperationDefinition& operation) const {
  // Shared empty facts for a definition that recorded nothing, so lookups never insert into the
  // map.
  static const DefinitionFacts none;
  const auto found = facts_.find(&operation);
  return found == facts_.end() ? none : found->second;
}

const DefinitionFacts& Context::facts(const FragmentDefinition& fragment) const {
  static const DefinitionFacts none;
  const auto found = facts_.find(&fragment);
  return found == facts_.end() ? none : found->second;
}

const std::vector<const FragmentDefinition*>& Context::reachableFragments(const OperationDefinition& operation) const {
  // The result is cached per operation on first call, so this must not be called before every
  // fragment has been walked, or an incomplete list would stick.
  const auto [cached, added] = reachable_.try_emplace(&operation);
  if (!added) return cached->second;
  // Iterative, so that a long chain of fragments cannot exhaust the stack.
  std::vector<const FragmentDefinition*>& reached = cached->second;
  std::unordered_set<const FragmentDefinition*> seen;
  std::vector<const DefinitionFacts*> pending{&facts(operation)};
  while (!pending.empty()) {
    const DefinitionFacts* current = pending.back();
    pending.pop_back();
    for (const Selection* spread : current->spreads) {
      const FragmentDefinition* target = fragment(spread->name);
      // Unknown fragment names are skipped, and seen keeps each fragment once, which also ends the
      // loop on cyclic spreads.
      if (!target || !seen.insert(target).second) continue;
      reached.push_back(target);
      pending.push_back(&facts(*target));
    }
  }
  return reached;
}

bool Context::reachesCycle(const FragmentDefinition& fragment) const { return reachingCycle_.contains(&fragment); }

void Context::findFragmentsReachingCycles() {
  // Peel off fragments whose spreads all lead to fragments already peeled (or to none); what is
  // left over spreads itself or leads to a fragment that does.
  std::unordered_map<const FragmentDefinition*, std::size_t> pendingTargets;
  std::unordered_map<const FragmentDefinition*, std::vector<const FragmentDefinition*>> spreadBy;
  std::vector<const FragmentDefinition*> peelable;
  for (const auto& [name, definition] : fragmentsByName_) {
    std::set<const FragmentDefinition*> targets;
    for (const Selection* spread : facts(*definition).spreads)
      if (const FragmentDefinition* target = fragment(spread->name)) targets.insert(target);
    // Counts distinct known targets, so spreading B twice counts once and matches the single entry
    // in spreadBy[B].
    pendingTargets[definition] = targets.size();
    for (const FragmentDefinition* target : targets) spreadBy[target].push_back(definition);
    if (targets.empty()) peelable.push_back(definition);
  }
  while (!peelable.empty()) {
    const FragmentDefinition* done = peelable.back();
    peelable.pop_back();
    // Peeling done frees each fragment that spreads it; a spreader whose count falls to zero is
    // peeled in turn.
    for (const FragmentDefinition* spreader : spreadBy[done])
      if (--pendingTargets[spreader] == 0) peelable.push_back(spreader);
  }
  // Example: A spreads B, B spreads A, C spreads A and D spreads nothing; only D is peeled, so A,
  // B and C are marked as reaching a cycle.
  for (const auto& [definition, left] : pendingTargets)
    if (left > 0) reachingCycle_.insert(definition);
}

const InputValue* ArgumentSite::definition(std::string_view name) const {
  // A set fieldNode marks a field site; an unknown field or directive yields null.
  if (fieldNode) return field ? field->argument(name) : nullptr;
  return directive ? directive->argument(name) : nullptr;
}

const std::vector<InputValue>* ArgumentSite::definitions() const {
  if (fieldNode) return field ? &field->arguments : nullptr;
  return directive ? &directive->arguments : nullptr;
}

void forEachValueNode(const Context& context, const Value& value, const TypeRef* expected, const InputValue* site,
                      const ValueVisitor& visit) {
  // A visitor returning false stops the descent into that node's items or members.
  if (!visit(value, expected, site)) return;
  if (value.kind == ValueKind::List) {
    // A list given where a single value is expected keeps that type for its items, so the
    // mismatch is reported once, at the list.
    const TypeRef* itemType = expected && expected->nullable().isList() ? expected->nullable().ofType.get() : expected;
    // For expected [Int!]! the items are typed Int!; items pass no site, so a variable inside a
    // list never counts as filling a defaulted position.
    for (const auto& item : value.list) forEachValueNode(context, item, itemType, nullptr, visit);
  } else if (value.kind == ValueKind::Object) {
    const Type* named = expected ? context.typeNamed(expected->namedType()) : nullptr;
    const bool isInputObject = named && named->kind == TypeKind::InputObject;
    for (const auto& member : value.fields) {
      // Members of a non-input-object type, or not defined by it, are visited untyped along with
      // everything under them.
      const InputValue* field = isInputObject ? named->inputField(member.name) : nullptr;
      forEachValueNode(context, member.value, field ? &field->type : nullptr, field, visit);
    }
  }
}

// Names given at least twice, in order of first occurrence, each with all its positions: a, b, a
// gives one entry, a at both of its positions.
std::vector<RepeatedName> repeatedNames(const std::vector<std::pair<std::string_view, Position>>& occurrences) {
  std::vector<RepeatedName> names;
  std::unordered_map<std::string_view, std::size_t> slot;
  for (const auto& [name, at] : occurrences) {
    const auto [entry, added] = slot.try_emplace(name, names.size());
    if (added) names.push_back({name, {}});
    names[entry->second].positions.push_back(at);
  }
  std::erase_if(names, [](const RepeatedName& entry) { return entry.positions.size() < 2; });
  return names;
}

// One error per repeat after the first, each located at the first occurrence and that repeat:
// three uses of a name give two errors.
void reportRepeats(Context& context, const std::vector<std::pair<std::string_view, Position>>& occurrences,
                   const std::function<std::string(std::string_view)>& messageFor) {
  for (const auto& repeated : repeatedNames(occurrences))
    for (std::size_t i = 1; i < repeated.positions.size(); ++i)
      context.report(messageFor(repeated.name), {repeated.positions.front(), repeated.positions[i]});
}

}  // namespace graphql::validation

namespace graphql {

ErrorList validate(const Schema& schema, const Document& document) {
  validation::Context context(schema, document);
  std::vector<std::unique_ptr<validation::Rule>> rules;
  // Every rule is built against this context, which outlives the rules and the walk.
  for (const auto& entry : validation::allRules()) rules.push_back(entry.make(context));
  try {
    validation::Walker(context, rules).walk();
  } catch (const validation::ErrorLimitReached&) {
    // the errors so far and the one saying validation stopped
  }
  // Returns whatever was reported, including the too-many message when the limit was hit.
  return context.takeErrors();
}

}  // namespace graphql
