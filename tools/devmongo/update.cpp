/*
 * Turns an update document that may use only $set into a tree of paths (SetTree), then applies
 * that tree to documents. A missing parent becomes a new document and arrays grow with nulls. The
 * constructor fails for a pipeline, a replacement or any modifier other than $set. insertPath
 * refuses a path that overlaps another. apply keeps a present _id unchanged, and upsertDocument
 * builds a document from the filter's equality fields before applying the same tree, with _id
 * first.
 */
#include "update.h"

#include "compare.h"
#include "errors.h"
#include "matcher.h"

namespace devmongo {

namespace {

constexpr std::string_view kSetOperator = "$set";
// How many nulls a $set into an array may add in front of the element it sets.
constexpr size_t kMaxBackfill = 1500000;

// Modifiers MongoDB knows that this server does not carry out.
constexpr std::string_view kUnsupportedModifiers[] = {
    "$inc", "$unset", "$push", "$pull", "$pullAll", "$addToSet", "$pop", "$rename", "$min", "$max",
    "$mul", "$currentDate", "$setOnInsert", "$bit",
};

void insertPath(SetTree& tree, const std::string& path, const Value& value, int conflictCode) {
  if (path.empty()) fail(code::EmptyFieldName, "An empty update path is not valid.");
  std::vector<std::string> parts = splitPath(path);
  SetTree* node = &tree;
  std::string prefix;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty())
      fail(code::EmptyFieldName,
           "The update path '" + path + "' contains an empty field name, which is not allowed.");
    if (part[0] == '$')
      fail(code::BadValue, "The positional operator in '" + path + "' is not supported by this server.");
    prefix += (i ? "." : "") + part;
    // Nodes are created along the way, so paths that share a prefix share its nodes.
    node = &node->children[part];
    bool last = i + 1 == parts.size();
    // A conflict is either a leaf already on the way or a leaf that already has children. Given
    // "a.b" then "a", the second stops at 'a' because it has children; given "a" then "a.b" or "a"
    // twice, 'a' already holds a value.
    if (node->value || (last && !node->children.empty()))
      fail(conflictCode, conflictCode == code::ConflictingUpdateOperators
                             ? "Updating the path '" + path + "' would create a conflict at '" + prefix + "'"
                             : "cannot infer query fields to set, path '" + prefix + "' is matched twice");
  }
  node->value = value;
}

Value applyTree(const SetTree& tree, const Value& existing, const std::string& name);

[[noreturn]] void cannotCreate(const std::string& child, const std::string& name, const Value& existing) {
  fail(code::PathNotViable,
       "Cannot create field '" + child + "' in element {" + name + ": " + toDisplayString(existing) + "}");
}

Document applyToDocument(const SetTree& tree, Document doc) {
  for (const auto& [name, child] : tree.children) {
    const Value* current = findField(doc, name);
    Value updated = applyTree(child, current ? *current : Value(), name);
    setField(doc, name, std::move(updated));
  }
  return doc;
}

Array applyToArray(const SetTree& tree, Array arr, const std::string& name, const Value& original) {
  for (const auto& [part, child] : tree.children) {
    // A negative index means the part is not an array position, such as "x" under an array, and no
    // named field can be made there.
    long index = arrayIndexOf(part);
    if (index < 0) cannotCreate(part, name, original);
    auto position = static_cast<size_t>(index);
    // The limit is measured from the current size. With 3 elements, position 1500003 or more
    // fails, while position 5 grows the array to 6, with nulls at 3 and 4.
    if (position >= arr.size() + kMaxBackfill)
      fail(code::BadValue, "can't backfill array to larger than " + std::to_string(kMaxBackfill) + " elements");
    if (position >= arr.size()) arr.resize(position + 1, Value::null());
    // A backfilled null under a child that has children of its own reaches cannotCreate in
    // applyTree.
    arr[position] = applyTree(child, arr[position], part);
  }
  return arr;
}

// The new value at one node: the set value for a leaf, else the existing value with the
// children applied (a missing parent becomes a new document).
Value applyTree(const SetTree& tree, const Value& existing, const std::string& name) {
  if (tree.value) return *tree.value;
  if (existing.isMissing()) return Value(applyToDocument(tree, Document{}));
  if (existing.isDocument()) return Value(applyToDocument(tree, existing.doc()));
  if (existing.isArray()) return Value(applyToArray(tree, existing.arr(), name, existing));
  // Reached for a scalar or null that must hold children; the error names the first child.
  cannotCreate(tree.children.begin()->first, name, existing);
}

}  // namespace

Updater::Updater(const Value& update) {
  if (update.isArray())
    fail(code::NotImplemented, "pipeline-style updates are not supported by this server; use $set");
  if (!update.isDocument()) fail(code::FailedToParse, "Update argument must be either an object or an array");
  const Document& doc = update.doc();
  // Only the first key is checked here; a later key without '$' fails below as an unknown
  // modifier.
  if (doc.empty() || doc.front().first.empty() || doc.front().first[0] != '$')
    fail(code::NotImplemented, "replacement-style updates are not supported by this server; use $set");
  for (const auto& [op, fields] : doc) {
    if (op != kSetOperator) {
      for (auto known : kUnsupportedModifiers)
        if (op == known) fail(code::NotImplemented, "The update modifier " + op + " is not supported by this server; only $set is");
      fail(code::FailedToParse, "Unknown modifier: " + op +
                                    ". Expected a valid update modifier or pipeline-style update specified as an array");
    }
    if (!fields.isDocument())
      fail(code::FailedToParse, "Modifiers operate on fields but we found type " + typeName(fields.type()) +
                                    " instead. For example: {$mod: {<field>: ...}} not {" + op + ": " +
                                    toDisplayString(fields) + "}");
    // Every $set shares set_, so the same path in two $set entries also conflicts.
    for (const auto& [path, value] : fields.doc()) insertPath(set_, path, value, code::ConflictingUpdateOperators);
  }
}

Document Updater::apply(const Document& document) const {
  Document updated = applyToDocument(set_, document);
  const Value* before = findField(document, "_id");
  const Value* after = findField(updated, "_id");
  // A document without _id may gain one; a present _id must stay identical.
  if (before && (!after || !before->identical(*after)))
    fail(code::ImmutableField, "Performing an update on the path '_id' would modify the immutable field '_id'");
  return updated;
}

Document Updater::upsertDocument(const Document& filter) const {
  auto equalities = equalityFields(filter);
  SetTree all;  // refuses a path given twice or inside another
  // Checks the whole set of equality paths for overlaps before any is applied.
  for (const auto& [path, value] : equalities) insertPath(all, path, value, code::NotSingleValueField);
  // Seeded one path at a time in the byte order of the whole paths, each new field appended.
  Document doc;
  for (const auto& [path, value] : equalities) {
    SetTree one;
    insertPath(one, path, value, code::NotSingleValueField);
    // Each path gets a tree of its own, so each new top-level field is appended in the order
    // equalityFields gives.
    doc = applyToDocument(one, std::move(doc));
  }
  // An _id the filter fixes is as immutable as a stored one.
  doc = findField(doc, "_id") ? apply(doc) : applyToDocument(set_, std::move(doc));
  if (!findField(doc, "_id")) doc.insert(doc.begin(), Field("_id", Value(ObjectId::generate())));
  // _id always leads the stored document.
  for (size_t i = 1; i < doc.size(); ++i) {
    if (doc[i].first == "_id") {
      Field id = std::move(doc[i]);
      doc.erase(doc.begin() + static_cast<long>(i));
      doc.insert(doc.begin(), std::move(id));
      break;
    }
  }
  return doc;
}

}  // namespace devmongo
