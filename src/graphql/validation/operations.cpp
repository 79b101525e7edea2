// Rules about the document's definitions and operations.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "graphql/validation/rules.h"

namespace graphql::validation {

namespace {

// Type-system definitions have no meaning in a request.
class ExecutableDefinitions : public Rule {
 public:
  using Rule::Rule;
  void enterDocument() override {
    for (const auto& definition : context_.document().foreignDefinitions) {
      const std::string what = definition.kind == "schema" ? "schema" : quoted(definition.name);
      context_.report("The " + what + " definition is not executable.", definition.position);
    }
  }
};

class UniqueOperationNames : public Rule {
 public:
  using Rule::Rule;
  void enterDocument() override {
    std::vector<std::pair<std::string_view, Position>> named;
    for (const auto& operation : context_.document().operations)
      if (!operation.name.empty()) named.emplace_back(operation.name, operation.position);
    reportRepeats(context_, named,
                  [](std::string_view name) { return "There can be only one operation named " + quoted(name) + "."; });
  }
};

class LoneAnonymousOperation : public Rule {
 public:
  using Rule::Rule;
  void enterOperation(const OperationDefinition& operation) override {
    if (operation.name.empty() && context_.document().operations.size() > 1)
      context_.report("This anonymous operation must be the only defined operation.", operation.position);
  }
};

// A subscription answers one event stream. Fields are told apart by name, not by response key,
// and @skip/@include are not evaluated here: the same field under two aliases, or a skipped
// field, passes and is answered at execution ("must subscribe to exactly one stream").
class SingleFieldSubscriptions : public Rule {
 public:
  using Rule::Rule;
  void enterOperation(const OperationDefinition& operation) override {
    if (operation.operation != OperationType::Subscription) return;
    const auto fields = rootFieldsByName(operation.selectionSet);
    const std::string subject =
        operation.name.empty() ? std::string("Anonymous Subscription") : "Subscription " + quoted(operation.name);
    if (fields.size() > 1) {
      std::vector<Position> extra;
      for (std::size_t i = 1; i < fields.size(); ++i)
        for (const Selection* field : fields[i]) extra.push_back(field->position);
      context_.report(subject + " must select only one top level field.", extra);
    }
    for (const auto& group : fields) {
      if (!group.front()->name.starts_with("__")) continue;
      std::vector<Position> at;
      for (const Selection* field : group) at.push_back(field->position);
      context_.report(subject + " must not select an introspection top level field.", at);
    }
  }

 private:
  // The root fields grouped by name in order of first appearance, through fragments (each
  // fragment once, so a cycle ends).
  std::vector<std::vector<const Selection*>> rootFieldsByName(const SelectionSet& root) const {
    std::vector<std::vector<const Selection*>> groups;
    std::unordered_map<std::string_view, std::size_t> groupOf;
    std::unordered_set<std::string_view> expanded;
    std::vector<std::pair<const SelectionSet*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
      auto& [selections, next] = pending.back();
      if (next == selections->size()) {
        pending.pop_back();
        continue;
      }
      const Selection& selection = (*selections)[next++];
      if (selection.kind == SelectionKind::Field) {
        const auto [slot, added] = groupOf.try_emplace(selection.name, groups.size());
        if (added) groups.emplace_back();
        groups[slot->second].push_back(&selection);
      } else if (selection.kind == SelectionKind::InlineFragment) {
        pending.emplace_back(&selection.selectionSet, 0);
      } else if (const FragmentDefinition* fragment = context_.fragment(selection.name);
                 fragment && expanded.insert(fragment->name).second) {
        pending.emplace_back(&fragment->selectionSet, 0);
      }
    }
    return groups;
  }
};

// Fragments let a short document nest its fields far deeper than its text does, and over types
// that refer to each other (a building's places and each place's building, the introspection
// types) the answer nests as deep: executing and writing it would exhaust the stack. The same
// bound as the parser's nesting limit holds with fragments counted in.
class SelectionDepthLimit : public Rule {
 public:
  using Rule::Rule;
  static constexpr std::size_t kMaxDepth = 128;

  void leaveDocument() override {
    measureFragments();
    for (const auto& operation : context_.document().operations)
      if (depthOf(operation.selectionSet) > kMaxDepth)
        context_.report("The operation nests its fields more than " + std::to_string(kMaxDepth) +
                            " levels deep, fragments included.",
                        operation.position);
  }

 private:
  // Every fragment is measured after the fragments it spreads, with a stack of its own rather
  // than recursion, so a chain of thousands of spreads is no problem. Fragments that lead into a
  // cycle count as empty: the cycle rule refuses them.
  void measureFragments() {
    std::vector<std::pair<const FragmentDefinition*, bool>> pending;  // (fragment, spreads measured)
    for (const auto& fragment : context_.document().fragments) {
      pending.emplace_back(&fragment, false);
      while (!pending.empty()) {
        const auto [current, spreadsMeasured] = pending.back();
        pending.pop_back();
        if (depths_.count(current) || context_.reachesCycle(*current)) continue;
        if (spreadsMeasured) {
          depths_.emplace(current, depthOf(current->selectionSet));
          continue;
        }
        pending.emplace_back(current, true);
        for (const Selection* spread : context_.facts(*current).spreads)
          if (const FragmentDefinition* next = context_.fragment(spread->name); next && !depths_.count(next))
            pending.emplace_back(next, false);
      }
    }
  }

  // How many fields deep the selections go (a leaf field is 1), capped just past the limit.
  std::size_t depthOf(const SelectionSet& selections) const {
    std::size_t deepest = 0;
    for (const auto& selection : selections) {
      std::size_t depth = 0;
      if (selection.kind == SelectionKind::Field) {
        depth = 1 + depthOf(selection.selectionSet);
      } else if (selection.kind == SelectionKind::InlineFragment) {
        depth = depthOf(selection.selectionSet);
      } else if (const FragmentDefinition* fragment = context_.fragment(selection.name)) {
        const auto measured = depths_.find(fragment);
        depth = measured == depths_.end() ? 0 : measured->second;
      }
      deepest = std::max(deepest, std::min(depth, kMaxDepth + 1));
    }
    return deepest;
  }

  std::unordered_map<const FragmentDefinition*, std::size_t> depths_;
};

}  // namespace

std::vector<RuleEntry> operationRules() {
  return {
      {"ExecutableDefinitions", make<ExecutableDefinitions>},
      {"UniqueOperationNames", make<UniqueOperationNames>},
      {"LoneAnonymousOperation", make<LoneAnonymousOperation>},
      {"SingleFieldSubscriptions", make<SingleFieldSubscriptions>},
      {"SelectionDepthLimit", make<SelectionDepthLimit>},
  };
}

}  // namespace graphql::validation
