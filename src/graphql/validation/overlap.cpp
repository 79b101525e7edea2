// Field selection merging: fields that end up under the same response key must be the same
// field with the same arguments (unless their parents can never be the same object) and must
// have the same response shape.
//
// The fields of one response key are checked as a group: every field against the first, then
// the sub-selections of the whole group merged and checked the same way, one level further.
// Groups already checked are remembered by the set of field nodes they hold, so a fragment
// spread in many places is checked once; work goes on an explicit stack, so neither nesting
// through fragments nor a long document can exhaust the call stack. Fragments that lead into a
// cycle are not expanded (NoFragmentCycles reports them).
#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "graphql/validation/rules.h"

namespace graphql::validation {

namespace {

struct Entry {
  const Selection* node;
  const Type* parent;   // the type the field is selected on; nullptr when unknown
  const Field* definition;  // nullptr when unknown
  const Entry* outer;   // the field whose sub-selection holds this one; nullptr at the top
};

using Group = std::vector<const Entry*>;

struct GroupHash {
  std::size_t operator()(const std::vector<const void*>& key) const {
    std::size_t hash = key.size();
    for (const void* pointer : key) hash = hash * 1099511628211ULL ^ std::hash<const void*>()(pointer);
    return hash;
  }
};

// Response keys in order of first appearance, with the fields under each.
struct GroupedFields {
  std::vector<std::string_view> keys;
  std::unordered_map<std::string_view, Group> byKey;
};

struct Source {
  const Type* parent;
  const SelectionSet* selections;
  const Entry* outer;
};

enum class Check { ResponseShape, SameField };

struct Task {
  Check check;
  Group group;
  std::vector<std::string_view> keys;  // response keys from the outermost group down to this one
};

class OverlappingFieldsCanBeMerged : public Rule {
 public:
  using Rule::Rule;

  void enterSelectionSet(const SelectionSet& selections) override {
    // Fragments leading into cycles are known only at the end of the walk.
    pending_.push_back({context_.parentType(), &selections, nullptr});
  }

  void leaveDocument() override {
    for (const Source& source : pending_) {
      const GroupedFields fields = collect({source});
      for (std::string_view key : fields.keys) {
        const Group& group = fields.byKey.at(key);
        if (group.size() < 2) continue;
        tasks_.push_back({Check::ResponseShape, group, {key}});
        tasks_.push_back({Check::SameField, group, {key}});
      }
      runTasks();
    }
  }

 private:
  void runTasks() {
    while (!tasks_.empty()) {
      Task task = std::move(tasks_.back());
      tasks_.pop_back();
      if (!firstTime(task)) continue;
      if (task.check == Check::ResponseShape) {
        checkResponseShapes(task);
        scheduleSubSelections(task.group, task);
      } else {
        for (const Group& sameParents : groupsWithCommonParents(task.group)) {
          checkSameFields(sameParents, task);
          scheduleSubSelections(sameParents, task);
        }
      }
    }
  }

  bool firstTime(const Task& task) {
    std::vector<const void*> key;
    key.push_back(task.check == Check::ResponseShape ? &shapeTag_ : &fieldTag_);
    for (const Entry* entry : task.group) {
      key.push_back(entry->node);
      key.push_back(entry->parent);
    }
    std::sort(key.begin() + 1, key.end());
    return checked_.insert(std::move(key)).second;
  }

  void checkResponseShapes(const Task& task) {
    const Entry* reference = nullptr;
    for (const Entry* entry : task.group) {
      if (!entry->definition) continue;
      if (!reference) {
        reference = entry;
        continue;
      }
      if (typesConflict(reference->definition->type, entry->definition->type))
        report(task.keys,
               "they return conflicting types " + quoted(reference->definition->type.toString()) + " and " +
                   quoted(entry->definition->type.toString()),
               *reference, *entry);
    }
  }

  void checkSameFields(const Group& group, const Task& task) {
    const Entry& reference = *group.front();
    for (const Entry* entry : group) {
      if (entry->node->name != reference.node->name)
        report(task.keys, quoted(reference.node->name) + " and " + quoted(entry->node->name) + " are different fields",
               reference, *entry);
      else if (!sameArguments(*reference.node, *entry->node))
        report(task.keys, "they have differing arguments", reference, *entry);
    }
  }

  // Fields on two different object types are never both in one response object, so they are
  // compared only with each other's shape. Fields on interfaces, unions or unknown types meet
  // every object type.
  static std::vector<Group> groupsWithCommonParents(const Group& group) {
    Group everywhere;
    std::vector<const Type*> objectTypes;
    for (const Entry* entry : group) {
      if (entry->parent && entry->parent->kind == TypeKind::Object) {
        if (std::find(objectTypes.begin(), objectTypes.end(), entry->parent) == objectTypes.end())
          objectTypes.push_back(entry->parent);
      } else {
        everywhere.push_back(entry);
      }
    }
    if (objectTypes.empty()) return {group};
    std::vector<Group> groups;
    for (const Type* objectType : objectTypes) {
      Group sameParent;
      for (const Entry* entry : group)
        if (entry->parent == objectType || std::find(everywhere.begin(), everywhere.end(), entry) != everywhere.end())
          sameParent.push_back(entry);
      if (sameParent.size() > 1) groups.push_back(std::move(sameParent));
    }
    return groups;
  }

  void scheduleSubSelections(const Group& group, const Task& task) {
    std::vector<Source> sources;
    for (const Entry* entry : group) {
      if (entry->node->selectionSet.empty()) continue;
      const Type* type = entry->definition ? context_.typeNamed(entry->definition->type.namedType()) : nullptr;
      sources.push_back({type && type->isComposite() ? type : nullptr, &entry->node->selectionSet, entry});
    }
    if (sources.size() < 2) return;  // one selection set alone is checked where it is written
    const GroupedFields fields = collect(sources);
    for (std::string_view key : fields.keys) {
      const Group& subGroup = fields.byKey.at(key);
      if (subGroup.size() < 2) continue;
      Task next{task.check, subGroup, task.keys};
      next.keys.push_back(key);
      tasks_.push_back(std::move(next));
    }
  }

  GroupedFields collect(const std::vector<Source>& sources) {
    GroupedFields fields;
    std::unordered_set<const FragmentDefinition*> expanded;
    std::vector<std::pair<Source, std::size_t>> pending;
    for (auto it = sources.rbegin(); it != sources.rend(); ++it) pending.emplace_back(*it, 0);
    while (!pending.empty()) {
      auto& [source, next] = pending.back();
      if (next == source.selections->size()) {
        pending.pop_back();
        continue;
      }
      const Selection& selection = (*source.selections)[next++];
      const Source current = source;  // `pending` may grow below
      switch (selection.kind) {
        case SelectionKind::Field: {
          const Field* definition = current.parent ? context_.schema().fieldOf(*current.parent, selection.name) : nullptr;
          const Entry* entry = &entries_.emplace_back(Entry{&selection, current.parent, definition, current.outer});
          auto [slot, added] = fields.byKey.try_emplace(selection.responseKey());
          if (added) fields.keys.push_back(selection.responseKey());
          slot->second.push_back(entry);
          break;
        }
        case SelectionKind::InlineFragment: {
          const Type* parent = selection.typeCondition.empty() ? current.parent : composite(selection.typeCondition);
          pending.emplace_back(Source{parent, &selection.selectionSet, current.outer}, 0);
          break;
        }
        case SelectionKind::FragmentSpread: {
          const FragmentDefinition* fragment = context_.fragment(selection.name);
          if (!fragment || context_.reachesCycle(*fragment) || !expanded.insert(fragment).second) break;
          pending.emplace_back(Source{composite(fragment->typeCondition), &fragment->selectionSet, current.outer}, 0);
          break;
        }
      }
    }
    return fields;
  }

  const Type* composite(std::string_view name) const {
    const Type* type = context_.typeNamed(name);
    return type && type->isComposite() ? type : nullptr;
  }

  bool isLeaf(const TypeRef& type) const {
    const Type* named = context_.typeNamed(type.name);
    return named && named->isLeaf();
  }

  // Whether two field types give responses of different shapes: lists against non-lists,
  // nullable against non-null, or two different leaf types.
  bool typesConflict(const TypeRef& a, const TypeRef& b) const {
    if (a.isList()) return !b.isList() || typesConflict(*a.ofType, *b.ofType);
    if (b.isList()) return true;
    if (a.isNonNull()) return !b.isNonNull() || typesConflict(*a.ofType, *b.ofType);
    if (b.isNonNull()) return true;
    if (isLeaf(a) || isLeaf(b)) return a.name != b.name;
    return false;
  }

  static bool sameArguments(const Selection& a, const Selection& b) {
    if (a.arguments.size() != b.arguments.size()) return false;
    for (const auto& argument : a.arguments) {
      const Argument* other = b.argument(argument.name);
      if (!other || printValue(other->value) != printValue(argument.value)) return false;
    }
    return true;
  }

  static void outerChain(const Entry& entry, std::vector<Position>& into) {
    std::vector<Position> chain;
    for (const Entry* current = &entry; current; current = current->outer) chain.push_back(current->node->position);
    into.insert(into.end(), chain.rbegin(), chain.rend());
  }

  void report(const std::vector<std::string_view>& keys, const std::string& reason, const Entry& first,
              const Entry& second) {
    std::string message = "Fields " + quoted(keys.front()) + " conflict because ";
    for (std::size_t i = 1; i < keys.size(); ++i) message += "subfields " + quoted(keys[i]) + " conflict because ";
    message += reason + ". Use different aliases on the fields to fetch both if this was intentional.";
    std::vector<Position> at;
    outerChain(first, at);
    outerChain(second, at);
    std::string signature = message;
    for (Position position : at) signature += ":" + std::to_string(position.line) + "," + std::to_string(position.column);
    if (reported_.insert(std::move(signature)).second) context_.report(std::move(message), std::move(at));
  }

  std::vector<Source> pending_;
  std::vector<Task> tasks_;
  std::deque<Entry> entries_;
  std::unordered_set<std::vector<const void*>, GroupHash> checked_;
  std::unordered_set<std::string> reported_;
  const char shapeTag_ = 0;
  const char fieldTag_ = 0;
};

}  // namespace

std::vector<RuleEntry> mergingRules() {
  return {{"OverlappingFieldsCanBeMerged", make<OverlappingFieldsCanBeMerged>}};
}

}  // namespace graphql::validation
