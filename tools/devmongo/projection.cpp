/*
 * Turns a stage specification into a tree of path entries, then reshapes documents with it. A
 * Builder walks the specification and files each dotted path into Node entries that include,
 * exclude or compute a field. Each computed entry gets a slot number in specification order. apply
 * picks one of three modes: add fields in place, build a new document of included fields and then
 * set computed ones, or strip excluded fields in place. Computed values are all evaluated against
 * the incoming document before any is written. The reordering queries read the same tree through
 * its top-level entries.
 */
#include "projection.h"

#include <algorithm>

#include "compare.h"
#include "errors.h"

namespace devmongo {

// One level of the path tree. Each entry is a leaf (Include, Exclude, Computed) or a Child holding
// the next level, and names are unique within a level because add refuses a second one.
struct Projection::Node {
  enum class Kind { Include, Exclude, Computed, Child };
  struct Entry {
    std::string name;
    Kind kind;
    ExprPtr expr;
    std::shared_ptr<Node> child;
    size_t slot = 0;  // of a computed entry: where its value is kept while the stage applies
  };
  std::vector<Entry> entries;

  // Linear search in entry order; levels are small and the order must be kept for output, so no
  // index is built.
  Entry* find(std::string_view name) {
    for (auto& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }
  const Entry* find(std::string_view name) const { return const_cast<Node*>(this)->find(name); }
  // True if any computed leaf lies anywhere below; an inclusion uses it to skip subtrees that only
  // include.
  bool hasComputed() const {
    for (const auto& e : entries)
      if (e.kind == Kind::Computed || (e.kind == Kind::Child && e.child->hasComputed())) return true;
    return false;
  }
};

namespace {

using Node = Projection::Node;
using Kind = Node::Kind;

// Gathers what parse saw across the whole specification, so project can reject a mix of inclusion
// and exclusion afterwards; computedCount becomes the number of slots.
struct Builder {
  Builder(std::string stage, bool project) : stageName(std::move(stage)), forProject(project) {}
  std::string stageName;
  bool forProject = false;
  bool sawInclusion = false;
  bool sawExclusion = false;
  bool sawComputed = false;
  size_t computedCount = 0;
  ParseScope scope;

  // Every parse error carries the stage name, e.g. "Invalid $project :: caused by :: Path
  // collision at a.b".
  [[noreturn]] void error(int errorCode, const std::string& why) const {
    fail(errorCode, "Invalid " + stageName + " :: caused by :: " + why);
  }

  // Files one dotted path, creating Child levels on the way. For example "a.b" then "a.c" share
  // one Child "a", while "a" then "a.b", or "a.b" twice, fail with 31250.
  void add(Node& root, const std::string& fullPath, Kind kind, ExprPtr expr) {
    std::vector<std::string> parts = splitPath(fullPath);
    Node* node = &root;
    for (size_t i = 0; i < parts.size(); ++i) {
      validateFieldName(parts[i]);
      Node::Entry* entry = node->find(parts[i]);
      bool last = i + 1 == parts.size();
      if (last) {
        if (entry) error(31250, "Path collision at " + fullPath);
        // Only computed leaves take a slot; the counter numbers them in the order they are added.
        node->entries.push_back({parts[i], kind, expr, nullptr, kind == Kind::Computed ? computedCount++ : 0});
        return;
      }
      if (!entry) {
        node->entries.push_back({parts[i], Kind::Child, nullptr, std::make_shared<Node>()});
        entry = &node->entries.back();
      } else if (entry->kind != Kind::Child) {
        error(31250, "Path collision at " + fullPath);
      }
      node = entry->child.get();
    }
  }

  // Recurses into nested objects with the joined prefix, so {a: {b: 1}} files the same path as
  // {"a.b": 1}; every path lands in the one root.
  void parse(Node& root, const std::string& prefix, const Document& spec) {
    for (const auto& [key, value] : spec) {
      std::string path = prefix.empty() ? key : prefix + "." + key;
      if (key.empty()) error(40352, "FieldPath cannot be constructed with empty string");
      // An object whose first key starts with '$' is an expression, not a nested specification,
      // e.g. {a: {$add: [...]}}.
      bool nestedSpec = value.isDocument() && !value.doc().empty() && value.doc().front().first[0] != '$';
      if (nestedSpec) {
        parse(root, path, value.doc());
        continue;
      }
      // An empty object is rejected only in $project; in $addFields it falls through and is parsed
      // as an expression.
      if (forProject && value.isDocument() && value.doc().empty())
        error(51270, "An empty sub-projection is not a valid value. Found empty object at path");
      if (forProject && (value.isBool() || value.isNumber())) {
        // Numbers and booleans are flags only in $project; in $addFields they reach the computed
        // branch below as literal expressions.
        bool include = isTruthy(value);
        if (include) {
          sawInclusion = true;
        } else if (path != "_id") {
          sawExclusion = true;
        }
        add(root, path, include ? Kind::Include : Kind::Exclude, nullptr);
        continue;
      }
      sawComputed = true;
      add(root, path, Kind::Computed, parseExpression(value, scope));
    }
  }
};

// --- computed fields ($addFields, and the computed part of $project) ---------------------
//
// Every expression sees the document as it entered the stage, so the values are computed
// first and only then written into the document, in place where the stage holds it alone.
// A subtree is applied to a document by setting its fields, to an array element by element,
// and to anything else by replacing it with a new document of the computed fields.

bool appliesTo(const Node::Entry& entry, bool computedOnly) {
  // With computedOnly set, a Child whose subtree holds no computed leaf is skipped; its includes
  // were already handled by includeDocument.
  return entry.kind == Kind::Computed || (entry.kind == Kind::Child && (!computedOnly || entry.child->hasComputed()));
}

// Declared ahead because markReached and markReachedIn call each other.
void markReachedIn(const Node& node, const Value* value, std::vector<char>& reached);

// Which computed fields applying `node` to `document` evaluates (nullptr: a new document).
// Only an empty array on the way leaves some out, and then, as in MongoDB, they are never
// evaluated (nor can they fail).
void markReached(const Node& node, const Value* document, std::vector<char>& reached, bool computedOnly) {
  // Marks the slots of computed leaves of the tree; a Child is followed into the matching field of
  // the document, if there is one.
  for (const auto& entry : node.entries) {
    if (!appliesTo(entry, computedOnly)) continue;
    if (entry.kind == Kind::Computed) {
      reached[entry.slot] = 1;
      continue;
    }
    // Anything but a document has no fields to follow, so the child is treated as applied to a new
    // document and all its computed leaves are marked.
    const Value* field = document && document->isDocument() ? findField(document->doc(), entry.name) : nullptr;
    markReachedIn(*entry.child, field, reached);
  }
}

// An array spreads the subtree over its elements, so [] marks nothing below and [x, y] marks what
// either element would reach.
void markReachedIn(const Node& node, const Value* value, std::vector<char>& reached) {
  if (value && value->isArray()) {
    for (const Value& element : value->arr()) markReachedIn(node, &element, reached);
    return;
  }
  markReached(node, value && value->isDocument() ? value : nullptr, reached, true);
}

// Evaluates the reached computed fields in the order of the tree.
void evaluateReached(const Node& node, EvalContext& ctx, const std::vector<char>& reached, std::vector<Value>& values) {
  for (const auto& entry : node.entries) {
    // Only marked slots are evaluated, so an expression under an empty array is never run.
    if (entry.kind == Kind::Computed && reached[entry.slot]) values[entry.slot] = entry.expr->evaluate(ctx);
    else if (entry.kind == Kind::Child) evaluateReached(*entry.child, ctx, reached, values);
  }
}

// The computed values of one application; a value applied to many array elements is copied,
// one applied once is moved.
struct Computed {
  std::vector<Value>& values;
  // Copies for arrays, where one slot is written into every element; a single write moves the
  // value out.
  Value take(size_t slot, bool repeated) { return repeated ? values[slot] : std::move(values[slot]); }
};

// Clears the reached flags and sizes the values to the slot count, keeping the buffers' capacity.
// Marks use the shape of target, but expressions read input; in an inclusion, target is the
// already projected document.
Computed evaluateComputed(const Node& root, size_t count, const Value& input, const Value& target, bool computedOnly,
                          Projection::Scratch& scratch) {
  scratch.reached.assign(count, 0);
  markReached(root, &target, scratch.reached, computedOnly);
  scratch.values.resize(count);
  EvalContext ctx(input);
  evaluateReached(root, ctx, scratch.reached, scratch.values);
  return Computed{scratch.values};
}

void setComputedInValue(const Node& node, Value& value, Computed& computed, bool repeated);

// Returns how many leading fields of the document it left as they were.
size_t setComputed(const Node& node, Document& doc, Computed& computed, bool computedOnly, bool repeated) {
  // Starts at the full size, and each written or descended field can only lower the count, keeping
  // the smallest.
  size_t unchanged = doc.size();
  for (const auto& entry : node.entries) {
    if (!appliesTo(entry, computedOnly)) continue;
    if (entry.kind == Kind::Computed) {
      unchanged = std::min(unchanged, setField(doc, entry.name, computed.take(entry.slot, repeated)));
      continue;
    }
    // A field is looked up by name in document order; an existing one is edited in place,
    // otherwise a new subdocument is appended at the end.
    auto field = std::find_if(doc.begin(), doc.end(), [&](const Field& f) { return f.first == entry.name; });
    if (field != doc.end()) {
      unchanged = std::min(unchanged, static_cast<size_t>(field - doc.begin()));
      setComputedInValue(*entry.child, field->second, computed, repeated);
    } else {
      Document fresh;
      // A new subdocument holds every computed leaf below, even in a child that also includes,
      // since there is nothing to include from.
      setComputed(*entry.child, fresh, computed, true, repeated);
      doc.emplace_back(entry.name, Value(std::move(fresh)));
    }
  }
  return unchanged;
}

void setComputedInValue(const Node& node, Value& value, Computed& computed, bool repeated) {
  if (value.isDocument()) {
    // Passes setComputed's count of unchanged leading fields back through editDocFields, with the
    // number of entries at this level.
    value.editDocFields([&](Document& doc) { return setComputed(node, doc, computed, true, repeated); },
                        node.entries.size());
  } else if (value.isArray()) {
    value.editArr([&](Array& elements) {
      // Each element receives the same slots, so values are copied rather than moved.
      for (Value& element : elements) setComputedInValue(node, element, computed, true);
    });
  } else {
    // A scalar is replaced: {a: 5} with $addFields {"a.b": 1} yields {a: {b: 1}}.
    Document fresh;
    setComputed(node, fresh, computed, true, repeated);
    value = Value(std::move(fresh));
  }
}

// --- inclusion and exclusion ------------------------------------------------------------

Value includeValue(const Node& node, const Value& value);

// Builds a new document in the input's field order, not the specification's; fields with no entry
// are dropped except a top-level _id.
Document includeDocument(const Node& node, const Document& doc, bool topLevel) {
  Document out;
  for (const auto& [name, value] : doc) {
    const Node::Entry* entry = node.find(name);
    if (!entry) {
      if (topLevel && name == "_id") out.emplace_back(name, value);
      continue;
    }
    if (entry->kind == Kind::Include) {
      out.emplace_back(name, value);
    } else if (entry->kind == Kind::Child) {
      // A nested include keeps the field only where something below survives: {a: [1, {b: 2, c:
      // 3}]} with {"a.b": 1} gives {a: [{b: 2}]}.
      Value kept = includeValue(*entry->child, value);
      if (!kept.isMissing()) out.emplace_back(name, std::move(kept));
    }
  }
  return out;
}

Value includeValue(const Node& node, const Value& value) {
  // A subdocument is included as its own level; only the top level keeps _id by default.
  if (value.isDocument()) return Value(includeDocument(node, value.doc(), false));
  if (value.isArray()) {
    Array out;
    for (const Value& element : value.arr()) {
      Value kept = includeValue(node, element);
      if (!kept.isMissing()) out.push_back(std::move(kept));
    }
    return Value(std::move(out));
  }
  // A scalar under a dotted inclusion returns the missing value, which callers drop.
  return Value();
}

void excludeInValue(const Node& node, Value& value);

void excludeFields(const Node& node, Document& doc) {
  // Compacts in place, moving kept fields forward so their order stays and no new document is
  // built.
  size_t kept = 0;
  for (size_t i = 0; i < doc.size(); ++i) {
    const Node::Entry* entry = node.find(doc[i].first);
    // Any leaf entry removes the field; a Child entry keeps it and recurses into it.
    if (entry && entry->kind != Kind::Child) continue;
    if (entry) excludeInValue(*entry->child, doc[i].second);
    if (kept != i) doc[kept] = std::move(doc[i]);
    ++kept;
  }
  doc.resize(kept);
}

void excludeInValue(const Node& node, Value& value) {
  if (value.isDocument()) {
    // Scalars under an excluded path are left as they are.
    value.editDoc([&](Document& doc) { excludeFields(node, doc); });
  } else if (value.isArray()) {
    value.editArr([&](Array& elements) {
      for (Value& element : elements) excludeInValue(node, element);
    });
  }
}

}  // namespace

// Uses a Builder with forProject false, so every value of the specification is parsed as an
// expression.
Projection Projection::addFields(const Value& spec, const std::string& stageName) {
  if (!spec.isDocument())
    fail(40272, stageName + " specification stage must be an object, got " + typeName(spec.type()));
  if (spec.doc().empty()) fail(40177, "Invalid " + stageName + " :: caused by :: specification must have at least one field");
  Builder builder(stageName, false);
  auto root = std::make_shared<Node>();
  builder.parse(*root, "", spec.doc());
  return Projection(Mode::AddFields, root, builder.computedCount);
}

Projection Projection::project(const Value& spec, const std::string& stageName) {
  if (!spec.isDocument())
    fail(15969, stageName + " specification must be an object");
  if (spec.doc().empty())
    fail(51272, "Invalid " + stageName + " :: caused by :: projection specification must have at least one field");
  Builder builder(stageName, true);
  auto root = std::make_shared<Node>();
  builder.parse(*root, "", spec.doc());
  // Inclusion and computed fields may mix with each other and with _id: 0, but with no other
  // exclusion.
  if (builder.sawExclusion && (builder.sawInclusion || builder.sawComputed))
    builder.error(31254, "Cannot do exclusion on field in inclusion projection");
  // {_id: 0} alone is an exclusion; with anything included or computed it only drops _id.
  return Projection(builder.sawInclusion || builder.sawComputed ? Mode::Inclusion : Mode::Exclusion, root,
                    builder.computedCount);
}

// Each path goes through add, so a duplicate or overlapping path fails with 31250. No computed
// slots exist, so the count is 0.
Projection Projection::unset(const std::vector<std::string>& paths) {
  if (paths.empty()) fail(31119, "$unset specification must be a string or an array with at least one field");
  Builder builder("$unset", true);
  auto root = std::make_shared<Node>();
  for (const auto& path : paths) builder.add(*root, path, Kind::Exclude, nullptr);
  return Projection(Mode::Exclusion, root, 0);
}

// --- reordering -------------------------------------------------------------------------

namespace {

// Gathers, across the subtree, what each computed expression reads.
void collectNodeReads(const Node& node, Reads& reads) {
  for (const auto& entry : node.entries) {
    if (entry.kind == Kind::Computed) entry.expr->collectReads(reads);
    if (entry.kind == Kind::Child) collectNodeReads(*entry.child, reads);
  }
}

// Uses prefix as a stack, so each leaf gives its full path: "a.b.c" and "a.d" below "a" give [a,
// b, c] and [a, d].
void collectPathsSet(const Node& node, std::vector<std::string>& prefix, std::vector<std::vector<std::string>>& out) {
  for (const auto& entry : node.entries) {
    prefix.push_back(entry.name);
    if (entry.kind == Kind::Child)
      collectPathsSet(*entry.child, prefix, out);
    else
      out.push_back(prefix);
    prefix.pop_back();
  }
}

bool named(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Only top-level fields reached through a Child, i.e. set below rather than whole.
std::vector<std::string> Projection::nestedTopFields() const {
  std::vector<std::string> out;
  for (const auto& entry : root_->entries)
    if (entry.kind == Kind::Child) out.push_back(entry.name);
  return out;
}

std::vector<std::string> Projection::topFields() const {
  std::vector<std::string> out;
  for (const auto& entry : root_->entries) out.push_back(entry.name);
  return out;
}

// Empty when the top field is absent or set as a whole.
std::vector<std::vector<std::string>> Projection::pathsSetBelow(std::string_view topField) const {
  std::vector<std::vector<std::string>> out;
  const Node::Entry* entry = root_->find(topField);
  if (!entry || entry->kind != Kind::Child) return out;
  std::vector<std::string> prefix{entry->name};
  collectPathsSet(*entry->child, prefix, out);
  return out;
}

Reads Projection::readsBelow(std::string_view topField) const {
  Reads reads;
  const Node::Entry* entry = root_->find(topField);
  if (entry && entry->kind == Kind::Child) collectNodeReads(*entry->child, reads);
  return reads;
}

Reads Projection::reads() const {
  Reads reads;
  collectNodeReads(*root_, reads);
  return reads;
}

// Entries are copied with their subtrees shared, and the full slot count is kept so each slot
// number still indexes the buffers.
Projection Projection::only(const std::vector<std::string>& topFields) const {
  auto root = std::make_shared<Node>();
  for (const auto& entry : root_->entries)
    if (named(topFields, entry.name)) root->entries.push_back(entry);
  return Projection(mode_, root, computedCount_);
}

Projection Projection::without(const std::vector<std::string>& topFields) const {
  auto root = std::make_shared<Node>();
  for (const auto& entry : root_->entries)
    if (!named(topFields, entry.name)) root->entries.push_back(entry);
  return Projection(mode_, root, computedCount_);
}

// A non-document is passed through unchanged in every mode.
Value Projection::apply(Value document, Scratch& scratch) const {
  if (!document.isDocument()) return document;
  switch (mode_) {
    case Mode::AddFields: {
      // Input and target are the same document, and all values are computed before setComputed
      // edits it.
      Computed computed = evaluateComputed(*root_, computedCount_, document, document, false, scratch);
      document.editDocFields([&](Document& doc) { return setComputed(*root_, doc, computed, false, false); },
                             root_->entries.size());
      return document;
    }
    case Mode::Inclusion: {
      // Inclusion first builds the included document, which may drop _id, and only then adds
      // computed fields, evaluated against the original document.
      Value included(includeDocument(*root_, document.doc(), true));
      const Node::Entry* id = root_->find("_id");
      if (id && id->kind == Kind::Exclude)
        included.editDoc([](Document& doc) { removeField(doc, "_id"); });
      Computed computed = evaluateComputed(*root_, computedCount_, document, included, true, scratch);
      // computedOnly true: include-only children were handled by includeDocument and are not
      // applied again.
      included.editDoc([&](Document& doc) { setComputed(*root_, doc, computed, true, false); }, root_->entries.size());
      return included;
    }
    case Mode::Exclusion:
      // Only Exclude and Child entries exist in this mode, so the document is pared in place.
      document.editDoc([&](Document& doc) { excludeFields(*root_, doc); });
      return document;
  }
  return document;
}

}  // namespace devmongo
