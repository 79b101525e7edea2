// Field selection merging: fields that end up under the same response key must be the same
// field with the same arguments (unless their parents can never be the same object) and must
// have the same response shape.
//
// The fields of one response key are checked as a group: every field against the first (the
// relations compared are equivalences, so that is enough), then the sub-selections of the whole
// group merged and checked the same way, one level further. Each selection set of the document
// is a starting point; from it only the keys that meet there are followed into the fragments it
// spreads, since what one fragment holds alone is checked where the fragment is defined.
// Groups already checked are remembered by the field nodes they hold, so a fragment spread in
// many places is checked once; work goes on an explicit stack, so neither nesting through
// fragments nor a long document can exhaust the call stack. Fragments that lead into a cycle
// are left out (NoFragmentCycles reports them).
#include <algorithm>
#include <bit>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "graphql/validation/rules.h"

namespace graphql::validation {

namespace {

constexpr std::size_t kWorkLimit = 5'000'000;
constexpr std::string_view kTooComplex =
    "The document is too complex to check that fields of the same response name can be merged.";

struct Entry {
  const Selection* node;
  const Type* parent;       // the type the field is selected on; nullptr when unknown
  const Field* definition;  // nullptr when unknown
  const Entry* outer;       // the field whose sub-selection holds this one; nullptr at the top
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

// The fields of one group, each node once. Leaf fields that agree in parent type, name and
// arguments are interchangeable for every comparison, so only the first of them is kept: a
// thousand copies of one field cost one comparison.
struct GroupBuilder {
  Group fields;
  std::unordered_set<const Selection*> nodes;
  std::unordered_set<std::string> leaves;

  template <class MakeEntry>
  void add(const Entry& entry, MakeEntry make) {
    if (!nodes.insert(entry.node).second) return;
    if (entry.node->selectionSet.empty() && !leaves.insert(leafSignature(entry)).second) return;
    fields.push_back(make());
  }

  static std::string leafSignature(const Entry& entry) {
    std::string signature = std::to_string(reinterpret_cast<std::uintptr_t>(entry.parent)) + "|" + entry.node->name;
    for (const auto& argument : entry.node->arguments)
      signature += "|" + argument.name + ":" + printValue(argument.value);
    return signature;
  }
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
      if (exhausted()) return;
      if (nothingMeets(*source.selections)) continue;
      const GroupedFields fields = collect({source});
      for (std::string_view key : fields.keys) {
        const Group& group = fields.byKey.at(key);
        if (group.size() < 2) continue;
        // last in, first out: every same-field check below this group runs before its shape check
        tasks_.push_back({Check::ResponseShape, group, {key}});
        tasks_.push_back({Check::SameField, group, {key}});
      }
      runTasks();
      levelEntries_.clear();
    }
  }

 private:
  void runTasks() {
    while (!tasks_.empty() && !exhausted()) {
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

  // Fields alone, each under a key of its own: no two fields of this selection set meet, and
  // what each selects is checked where it is written. Most selection sets are like that. The keys
  // go into a table of their own, open addressing, which is all the check needs.
  bool nothingMeets(const SelectionSet& selections) {
    const std::size_t size = std::bit_ceil(2 * selections.size());
    keys_.assign(size, nullptr);
    for (const Selection& selection : selections) {
      if (selection.kind != SelectionKind::Field) return false;
      const std::string& key = selection.responseKey();
      std::size_t slot = std::hash<std::string_view>()(key) & (size - 1);
      for (; keys_[slot]; slot = (slot + 1) & (size - 1))
        if (*keys_[slot] == key) return false;
      keys_[slot] = &key;
    }
    return true;
  }

  bool firstTime(const Task& task) {
    std::vector<std::pair<const void*, const void*>> fields;
    for (const Entry* entry : task.group) fields.emplace_back(entry->node, entry->parent);
    std::sort(fields.begin(), fields.end());
    spend(fields.size());
    std::vector<const void*> key{task.check == Check::ResponseShape ? &shapeTag_ : &fieldTag_};
    for (const auto& [node, parent] : fields) {
      key.push_back(node);
      key.push_back(parent);
    }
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
      if (differentFields_.contains(orderedPair(reference->node, entry->node))) continue;  // said already
      if (typesConflict(reference->definition->type, entry->definition->type))
        report(task.keys,
               "they return conflicting types " + quoted(reference->definition->type.toString()) + " and " +
                   quoted(entry->definition->type.toString()),
               *reference, *entry);
    }
  }

  // Runs before the shape check of the same fields (see leaveDocument), which then leaves out
  // the pairs found here: two different fields are one conflict, not two.
  void checkSameFields(const Group& group, const Task& task) {
    const Entry& reference = *group.front();
    for (const Entry* entry : group) {
      std::string reason;
      if (entry->node->name != reference.node->name)
        reason = quoted(reference.node->name) + " and " + quoted(entry->node->name) + " are different fields";
      else if (!sameArguments(*reference.node, *entry->node))
        reason = "they have differing arguments";
      if (reason.empty()) continue;
      differentFields_.insert(orderedPair(reference.node, entry->node));
      report(task.keys, reason, reference, *entry);
    }
  }

  static std::pair<const Selection*, const Selection*> orderedPair(const Selection* a, const Selection* b) {
    return std::minmax(a, b);
  }

  // Fields on two different object types are never both in one response object, so they are
  // compared only with each other's shape. Fields on interfaces, unions or unknown types meet
  // every object type.
  static std::vector<Group> groupsWithCommonParents(const Group& group) {
    const auto onObject = [](const Entry* entry) { return entry->parent && entry->parent->kind == TypeKind::Object; };
    std::vector<const Type*> objectTypes;
    for (const Entry* entry : group)
      if (onObject(entry) && std::find(objectTypes.begin(), objectTypes.end(), entry->parent) == objectTypes.end())
        objectTypes.push_back(entry->parent);
    if (objectTypes.empty()) return {group};
    std::vector<Group> groups;
    for (const Type* objectType : objectTypes) {
      Group sameParent;
      for (const Entry* entry : group)
        if (!onObject(entry) || entry->parent == objectType) sameParent.push_back(entry);
      if (sameParent.size() > 1) groups.push_back(std::move(sameParent));
    }
    return groups;
  }

  void scheduleSubSelections(const Group& group, const Task& task) {
    std::vector<Source> sources;
    for (const Entry* entry : group) {
      if (entry->node->selectionSet.empty()) continue;
      const Type* type = entry->definition ? entry->definition->namedType : nullptr;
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

  // The groups of `sources` worth checking: keys given more than once among the fields written
  // directly in them, and keys that a spread fragment shares with those fields or with another
  // spread fragment. A key that only one spread fragment holds, however often, is checked where
  // that fragment is defined, so fragments are never expanded beyond the keys that meet here.
  GroupedFields collect(const std::vector<Source>& sources) {
    GroupedFields direct;
    std::vector<std::pair<const FragmentDefinition*, const Entry*>> spreads;  // fragment, outer field
    collectDirect(sources, direct, spreads);
    // How many of the spread fragments hold each key, themselves or through the fragments they
    // spread: where two or more are spread, one walk for each, so that a selection set spreading
    // thousands of fragments costs thousands of walks, not millions of comparisons of pairs. A
    // fragment spread alone is searched only for the keys written beside it, and that search ends
    // at the first fragment holding the key: a long chain of fragments each spreading the next is
    // not walked from every link.
    std::unordered_map<std::string_view, std::size_t> holders;
    std::vector<std::string_view> spreadKeys;  // in order of first appearance
    for (const auto& spread : spreads) {
      if (exhausted() || spreads.size() < 2) break;
      std::unordered_set<std::string_view> held;
      forEachReachable(*spread.first, [&](const FragmentDefinition& reached) {
        const auto& reachedKeys = shapeOf(reached).direct.keys;
        spend(reachedKeys.size());
        for (std::string_view key : reachedKeys)
          if (held.insert(key).second && holders[key]++ == 0) spreadKeys.push_back(key);
        return true;
      });
    }
    std::vector<std::string_view> keys;
    const auto spreadHolds = [&](std::string_view key) {
      return spreads.size() == 1 ? closureHas(*spreads.front().first, key) : holders.contains(key);
    };
    for (std::string_view key : direct.keys) {
      if (exhausted()) break;
      if (direct.byKey.at(key).size() > 1 || spreadHolds(key)) keys.push_back(key);
    }
    for (std::string_view key : spreadKeys)
      if (holders[key] > 1 && !direct.byKey.contains(key)) keys.push_back(key);

    GroupedFields groups;
    for (std::string_view key : keys) {
      if (exhausted()) break;
      GroupBuilder group;
      if (const auto found = direct.byKey.find(key); found != direct.byKey.end())
        for (const Entry* entry : found->second) group.add(*entry, [&] { return entry; });
      for (const auto& spread : spreads) {
        const Entry* outer = spread.second;  // a named copy: lambdas may not capture a structured binding
        forEachReachable(*spread.first, [&](const FragmentDefinition& reached) {
          const auto& shape = shapeOf(reached).direct.byKey;
          if (const auto found = shape.find(key); found != shape.end()) {
            spend(found->second.size());
            for (const Entry* entry : found->second)
              group.add(*entry, [&] {
                return &levelEntries_.emplace_back(Entry{entry->node, entry->parent, entry->definition, outer});
              });
          }
          return true;
        });
      }
      spend(group.fields.size());
      groups.keys.push_back(key);
      groups.byKey.emplace(key, std::move(group.fields));
    }
    return groups;
  }

  // The fields written in `sources` and inside their inline fragments, by key, and the distinct
  // fragments they spread.
  void collectDirect(const std::vector<Source>& sources, GroupedFields& fields,
                     std::vector<std::pair<const FragmentDefinition*, const Entry*>>& spreads,
                     std::deque<Entry>* arena = nullptr) {
    std::unordered_set<const FragmentDefinition*> seen;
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
      if (selection.kind == SelectionKind::Field) {
        const Field* definition = current.parent ? context_.schema().fieldOf(*current.parent, selection.name) : nullptr;
        auto& store = arena ? *arena : levelEntries_;
        const Entry* entry = &store.emplace_back(Entry{&selection, current.parent, definition, current.outer});
        auto [slot, added] = fields.byKey.try_emplace(selection.responseKey());
        if (added) fields.keys.push_back(selection.responseKey());
        slot->second.push_back(entry);
      } else if (selection.kind == SelectionKind::InlineFragment) {
        const Type* parent = selection.typeCondition.empty() ? current.parent : composite(selection.typeCondition);
        pending.emplace_back(Source{parent, &selection.selectionSet, current.outer}, 0);
      } else if (const FragmentDefinition* fragment = context_.fragment(selection.name);
                 fragment && !context_.reachesCycle(*fragment) && seen.insert(fragment).second) {
        spreads.emplace_back(fragment, current.outer);
      }
    }
  }

  struct FragmentShape {
    GroupedFields direct;  // entries without an outer field
    std::vector<const FragmentDefinition*> spreads;
  };

  const FragmentShape& shapeOf(const FragmentDefinition& fragment) {
    const auto [cached, added] = shapes_.try_emplace(&fragment);
    if (added) {
      std::vector<std::pair<const FragmentDefinition*, const Entry*>> spreads;
      collectDirect({Source{composite(fragment.typeCondition), &fragment.selectionSet, nullptr}}, cached->second.direct,
                    spreads, &fragmentEntries_);
      for (const auto& spread : spreads) cached->second.spreads.push_back(spread.first);
    }
    return cached->second;
  }

  // Calls `visit` for the fragment and every fragment it reaches, each once, until it returns
  // false. Iterative: a long chain of fragments needs no deep recursion. Not reentrant: `visit`
  // must not start another walk.
  template <class Visit>
  void forEachReachable(const FragmentDefinition& start, Visit visit) {
    const std::uint32_t mark = newVisitMark();
    std::vector<const FragmentDefinition*> pending{&start};
    visitMarks_[indexOf(start)] = mark;
    while (!pending.empty() && !exhausted()) {
      const FragmentDefinition* current = pending.back();
      pending.pop_back();
      spend(1);
      if (!visit(*current)) return;
      for (const FragmentDefinition* next : shapeOf(*current).spreads)
        if (std::exchange(visitMarks_[indexOf(*next)], mark) != mark) pending.push_back(next);
    }
  }

  std::size_t indexOf(const FragmentDefinition& fragment) const {
    return static_cast<std::size_t>(&fragment - context_.document().fragments.data());
  }

  std::uint32_t newVisitMark() {
    if (visitMarks_.empty()) visitMarks_.assign(context_.document().fragments.size(), 0);
    return ++visitMark_;
  }

  bool closureHas(const FragmentDefinition& fragment, std::string_view key) {
    bool found = false;
    forEachReachable(fragment, [&](const FragmentDefinition& reached) {
      found = shapeOf(reached).direct.byKey.contains(key);
      return !found;
    });
    return found;
  }

  // Work is counted in fields and fragments looked at. A document built to make the
  // comparisons explode is refused once the count passes a limit far above any real query's.
  void spend(std::size_t units) {
    work_ += units;
    if (work_ > kWorkLimit && !exhaustedReported_) {
      exhaustedReported_ = true;
      context_.report(std::string(kTooComplex), std::vector<Position>{});
    }
  }
  bool exhausted() const { return exhaustedReported_; }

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
    for (Position position : at)
      signature += ":" + std::to_string(position.line) + "," + std::to_string(position.column);
    if (reported_.insert(std::move(signature)).second) context_.report(std::move(message), std::move(at));
  }

  std::vector<Source> pending_;
  std::vector<const std::string*> keys_;  // the response keys of one selection set (nothingMeets)
  std::vector<Task> tasks_;
  std::deque<Entry> levelEntries_;     // entries of the selection set being checked
  std::deque<Entry> fragmentEntries_;  // the fields written in fragments, kept for the whole document
  std::unordered_map<const FragmentDefinition*, FragmentShape> shapes_;
  std::unordered_set<std::vector<const void*>, GroupHash> checked_;
  std::unordered_set<std::string> reported_;
  std::set<std::pair<const Selection*, const Selection*>> differentFields_;
  std::vector<std::uint32_t> visitMarks_;  // per fragment: the walk that last reached it
  std::uint32_t visitMark_ = 0;
  std::size_t work_ = 0;
  bool exhaustedReported_ = false;
  const char shapeTag_ = 0;
  const char fieldTag_ = 0;
};

}  // namespace

std::vector<RuleEntry> mergingRules() { return {{"OverlappingFieldsCanBeMerged", make<OverlappingFieldsCanBeMerged>}}; }

}  // namespace graphql::validation
