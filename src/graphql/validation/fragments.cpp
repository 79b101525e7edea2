// Rules about fragments and the type conditions of fragments.
#include <unordered_map>
#include <unordered_set>

#include "graphql/validation/rules.h"

namespace graphql::validation {

namespace {

// Strips list and non-null wrappers down to the named type, for example [Int!]! gives Int; every
// chain must end at a Named node, since ofType is followed without a check.
const TypeRef& innermostNamed(const TypeRef& type) {
  const TypeRef* current = &type;
  while (current->kind != TypeRef::Kind::Named) current = current->ofType.get();
  return *current;
}

// Reports fragment names given more than once, passing their names and positions in document order
// to reportRepeats.
class UniqueFragmentNames : public Rule {
 public:
  using Rule::Rule;
  void enterDocument() override {
    std::vector<std::pair<std::string_view, Position>> named;
    for (const auto& fragment : context_.document().fragments) named.emplace_back(fragment.name, fragment.position);
    reportRepeats(context_, named,
                  [](std::string_view name) { return "There can be only one fragment named " + quoted(name) + "."; });
  }
};

// Type conditions and variable types name types of the schema.
class KnownTypeNames : public Rule {
 public:
  using Rule::Rule;
  void enterFragment(const FragmentDefinition& fragment) override {
    check(fragment.typeCondition, fragment.typeConditionPosition);
  }
  void enterInlineFragment(const Selection& fragment) override {
    // An inline fragment without a type condition has no type name to check.
    if (!fragment.typeCondition.empty()) check(fragment.typeCondition, fragment.typeConditionPosition);
  }
  void enterVariableDefinition(const VariableDefinition& variable) override {
    const TypeRef& named = innermostNamed(variable.type);
    // The variable's own position is used when the named type carries none.
    check(named.name, named.position.known() ? named.position : variable.position);
  }

 private:
  void check(const std::string& name, Position at) {
    if (context_.typeNamed(name)) return;
    // Suggestions come from the names of all schema types.
    context_.report("Unknown type " + quoted(name) + "." + didYouMean(name, namesOf(context_.schema().types())), at);
  }
};

class FragmentsOnCompositeTypes : public Rule {
 public:
  using Rule::Rule;
  void enterFragment(const FragmentDefinition& fragment) override {
    if (isNonComposite(fragment.typeCondition))
      context_.report("Fragment " + quoted(fragment.name) + " cannot condition on non composite type " +
                          quoted(fragment.typeCondition) + ".",
                      fragment.typeConditionPosition);
  }
  void enterInlineFragment(const Selection& fragment) override {
    if (isNonComposite(fragment.typeCondition))
      context_.report("Fragment cannot condition on non composite type " + quoted(fragment.typeCondition) + ".",
                      fragment.typeConditionPosition);
  }

 private:
  // Unknown or absent type conditions count as composite here, leaving them to KnownTypeNames and
  // keeping this rule from reporting them twice.
  bool isNonComposite(const std::string& name) const {
    const Type* type = name.empty() ? nullptr : context_.typeNamed(name);
    return type && !type->isComposite();
  }
};

class KnownFragmentNames : public Rule {
 public:
  using Rule::Rule;
  void enterFragmentSpread(const Selection& spread) override {
    if (!context_.fragment(spread.name))
      context_.report("Unknown fragment " + quoted(spread.name) + ".", spread.position);
  }
};

class NoUnusedFragments : public Rule {
 public:
  using Rule::Rule;
  // Runs after the whole document is seen. A fragment counts as used only if some operation
  // reaches it, so a fragment spread only by unused fragments is reported too.
  void leaveDocument() override {
    std::unordered_set<std::string_view> used;
    for (const auto& operation : context_.document().operations)
      for (const FragmentDefinition* fragment : context_.reachableFragments(operation)) used.insert(fragment->name);
    for (const auto& fragment : context_.document().fragments)
      if (!used.contains(fragment.name))
        context_.report("Fragment " + quoted(fragment.name) + " is never used.", fragment.position);
  }
};

// A fragment that spreads itself, directly or through others, would expand forever. Each
// cycle is reported once, at the spreads that form it. Walks with an explicit stack, so a long
// chain of fragments cannot exhaust the call stack.
class NoFragmentCycles : public Rule {
 public:
  using Rule::Rule;
  // visited_ is shared by all walks, so every fragment's spreads are followed once in the whole
  // document.
  void leaveDocument() override {
    for (const auto& fragment : context_.document().fragments) walkFrom(fragment);
  }

 private:
  // One fragment on the current path, with the index of its next spread to follow.
  struct Frame {
    const FragmentDefinition* fragment;
    std::size_t nextSpread;
  };

  void walkFrom(const FragmentDefinition& start) {
    if (!visited_.insert(start.name).second) return;
    std::vector<Frame> stack;
    // spreadPath holds the spreads taken from `start` to the top frame; pathIndexOf maps each
    // fragment on the path to the index in spreadPath of the spread that leaves it.
    std::vector<const Selection*> spreadPath;
    std::unordered_map<std::string_view, std::size_t> pathIndexOf;
    pathIndexOf[start.name] = 0;
    stack.push_back({&start, 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const auto& spreads = context_.facts(*frame.fragment).spreads;
      // On returning to a frame, after a child frame is popped or after a cycle is reported, the
      // spread it took last is still on spreadPath and must go before the next one is pushed.
      if (frame.nextSpread > 0) spreadPath.pop_back();  // back from the previous spread
      if (frame.nextSpread == spreads.size()) {
        // The fragment leaves the path, so reaching it again from elsewhere is not a cycle.
        pathIndexOf.erase(frame.fragment->name);
        stack.pop_back();
        continue;
      }
      const Selection* spread = spreads[frame.nextSpread++];
      spreadPath.push_back(spread);
      // Example: A spreads B (s1), B spreads A (s2); A sits at index 0, so the cycle is [s1, s2],
      // reported as "A" within itself via "B".
      if (const auto cycleAt = pathIndexOf.find(spread->name); cycleAt != pathIndexOf.end()) {
        reportCycle(spread->name,
                    {spreadPath.begin() + static_cast<std::ptrdiff_t>(cycleAt->second), spreadPath.end()});
        continue;
      }
      const FragmentDefinition* target = context_.fragment(spread->name);
      // Unknown fragments are left to KnownFragmentNames; an already visited fragment is not
      // entered again.
      if (!target || !visited_.insert(target->name).second) continue;
      pathIndexOf[target->name] = spreadPath.size();
      stack.push_back({target, 0});
    }
  }

  void reportCycle(std::string_view name, const std::vector<const Selection*>& cycle) {
    std::string via;
    std::vector<Position> at;
    for (std::size_t i = 0; i < cycle.size(); ++i) {
      at.push_back(cycle[i]->position);
      // Every spread's position is reported, but the last spread's name is the cycle's own
      // fragment, so it is left out of "via".
      if (i + 1 < cycle.size()) via += (via.empty() ? " via " : ", ") + quoted(cycle[i]->name);
    }
    context_.report("Cannot spread fragment " + quoted(name) + " within itself" + via + ".", at);
  }

  std::unordered_set<std::string_view> visited_;
};

// A fragment applies only where its type condition can match the enclosing type.
class PossibleFragmentSpreads : public Rule {
 public:
  using Rule::Rule;
  // Inline fragments without a condition, or with an unknown or non-composite one, are skipped;
  // other rules report those.
  void enterInlineFragment(const Selection& fragment) override {
    const Type* parent = context_.parentType();
    const Type* condition = fragment.typeCondition.empty() ? nullptr : composite(fragment.typeCondition);
    // schema().overlap decides whether the enclosing type and the condition can describe the same
    // object.
    if (parent && condition && !context_.schema().overlap(*parent, *condition))
      context_.report("Fragment cannot be spread here as objects of type " + quoted(parent->name) +
                          " can never be of type " + quoted(condition->name) + ".",
                      fragment.position);
  }
  void enterFragmentSpread(const Selection& spread) override {
    const Type* parent = context_.parentType();
    const FragmentDefinition* fragment = context_.fragment(spread.name);
    const Type* condition = fragment ? composite(fragment->typeCondition) : nullptr;
    if (parent && condition && !context_.schema().overlap(*parent, *condition))
      context_.report("Fragment " + quoted(spread.name) + " cannot be spread here as objects of type " +
                          quoted(parent->name) + " can never be of type " + quoted(condition->name) + ".",
                      spread.position);
  }

 private:
  // Returns nullptr for unknown and for non-composite types, so callers skip both alike.
  const Type* composite(std::string_view name) const {
    const Type* type = context_.typeNamed(name);
    return type && type->isComposite() ? type : nullptr;
  }
};

}  // namespace

std::vector<RuleEntry> fragmentRules() {
  return {
      {"UniqueFragmentNames", make<UniqueFragmentNames>},
      {"KnownTypeNames", make<KnownTypeNames>},
      {"FragmentsOnCompositeTypes", make<FragmentsOnCompositeTypes>},
      {"KnownFragmentNames", make<KnownFragmentNames>},
      {"NoUnusedFragments", make<NoUnusedFragments>},
      {"NoFragmentCycles", make<NoFragmentCycles>},
      {"PossibleFragmentSpreads", make<PossibleFragmentSpreads>},
  };
}

}  // namespace graphql::validation
