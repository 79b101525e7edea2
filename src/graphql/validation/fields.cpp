// Rules about the fields a selection set asks for.
#include <algorithm>
#include <map>

#include "graphql/validation/rules.h"

namespace graphql::validation {

namespace {

// Reports a field that its parent type does not define, with a hint built from the schema.
class FieldsOnCorrectType : public Rule {
 public:
  using Rule::Rule;
  void enterField(const Selection& field) override {
    const Type* parent = context_.parentType();
    // Without a known parent type there is nothing to look the field up on; with a definition
    // found, the field exists and nothing is wrong.
    if (!parent || context_.fieldDefinition()) return;
    // Types that do have the field are offered first; similar field names of the parent are
    // suggested only when no such type exists.
    std::string hint = didYouMeanList(typesWithField(*parent, field.name), "to use an inline fragment on");
    if (hint.empty()) hint = didYouMean(field.name, namesOf(parent->fields));
    context_.report("Cannot query field " + quoted(field.name) + " on type " + quoted(parent->name) + "." + hint,
                    field.position);
  }

 private:
  // On an abstract type: the object types and interfaces below it that have the field, the
  // ones most implementors share first.
  std::vector<std::string_view> typesWithField(const Type& parent, std::string_view name) const {
    // On an object type the list is empty, so the hint falls back to field names.
    if (!parent.isAbstract()) return {};
    const Schema& schema = context_.schema();
    std::map<std::string_view, std::pair<int, bool>> usage;  // name -> (count, is interface)
    for (const Type* candidate : schema.possibleTypes(parent)) {
      if (!candidate->field(name)) continue;
      // Each possible type that has the field counts once; every interface it implements that also
      // has the field gains one per such implementor. Example: union U of A and B, both
      // implementing I, all three with the field: A (1), B (1), I (2, interface).
      usage[candidate->name] = {1, false};
      for (const auto& interfaceName : candidate->interfaces) {
        const Type* interface = schema.type(interfaceName);
        if (!interface || !interface->field(name)) continue;
        auto& entry = usage[interface->name];
        entry.first += 1;
        entry.second = true;
      }
    }
    std::vector<std::pair<std::string_view, std::pair<int, bool>>> ranked(usage.begin(), usage.end());
    // Higher counts come first, then interfaces before object types on a tie; stable_sort keeps
    // the map's name order for full ties, so the example gives I, A, B.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      if (a.second.first != b.second.first) return a.second.first > b.second.first;
      return a.second.second && !b.second.second;
    });
    std::vector<std::string_view> names;
    for (const auto& entry : ranked) names.push_back(entry.first);
    return names;
  }
};

// Leaves are selected without, objects with a selection set.
class ScalarLeafs : public Rule {
 public:
  using Rule::Rule;
  void enterField(const Selection& field) override {
    const Field* definition = context_.fieldDefinition();
    // Unknown fields are left to FieldsOnCorrectType.
    if (!definition) return;
    const Type* type = definition->namedType;
    // Without a named type to inspect there is no way to tell leaf from composite.
    if (!type) return;
    if (type->isLeaf() && !field.selectionSet.empty())
      context_.report("Field " + quoted(field.name) + " must not have a selection since type " +
                          quoted(definition->type.toString()) + " has no subfields.",
                      field.position);
    else if (!type->isLeaf() && field.selectionSet.empty())
      context_.report("Field " + quoted(field.name) + " of type " + quoted(definition->type.toString()) +
                          " must have a selection of subfields. Did you mean " + quoted(field.name + " { ... }") + "?",
                      field.position);
  }
};

}  // namespace

std::vector<RuleEntry> fieldRules() {
  return {
      {"FieldsOnCorrectType", make<FieldsOnCorrectType>},
      {"ScalarLeafs", make<ScalarLeafs>},
  };
}

}  // namespace graphql::validation
