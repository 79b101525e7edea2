#include "projection.h"

#include "compare.h"
#include "errors.h"

namespace devmongo {

struct Projection::Node {
  enum class Kind { Include, Exclude, Computed, Child };
  struct Entry {
    std::string name;
    Kind kind;
    ExprPtr expr;
    std::shared_ptr<Node> child;
  };
  std::vector<Entry> entries;

  Entry* find(std::string_view name) {
    for (auto& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }
  const Entry* find(std::string_view name) const { return const_cast<Node*>(this)->find(name); }
  bool hasComputed() const {
    for (const auto& e : entries)
      if (e.kind == Kind::Computed || (e.kind == Kind::Child && e.child->hasComputed())) return true;
    return false;
  }
};

namespace {

using Node = Projection::Node;
using Kind = Node::Kind;

struct Builder {
  Builder(std::string stage, bool project) : stageName(std::move(stage)), forProject(project) {}
  std::string stageName;
  bool forProject = false;
  bool sawInclusion = false;
  bool sawExclusion = false;
  bool sawComputed = false;
  ParseScope scope;

  [[noreturn]] void error(int errorCode, const std::string& why) const {
    fail(errorCode, "Invalid " + stageName + " :: caused by :: " + why);
  }

  void add(Node& root, const std::string& fullPath, Kind kind, ExprPtr expr) {
    std::vector<std::string> parts = splitPath(fullPath);
    Node* node = &root;
    for (size_t i = 0; i < parts.size(); ++i) {
      validateFieldName(parts[i]);
      Node::Entry* entry = node->find(parts[i]);
      bool last = i + 1 == parts.size();
      if (last) {
        if (entry) error(31250, "Path collision at " + fullPath);
        node->entries.push_back({parts[i], kind, expr, nullptr});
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

  void parse(Node& root, const std::string& prefix, const Document& spec) {
    for (const auto& [key, value] : spec) {
      std::string path = prefix.empty() ? key : prefix + "." + key;
      if (key.empty()) error(40352, "FieldPath cannot be constructed with empty string");
      bool nestedSpec = value.isDocument() && !value.doc().empty() && value.doc().front().first[0] != '$';
      if (nestedSpec) {
        parse(root, path, value.doc());
        continue;
      }
      if (forProject && value.isDocument() && value.doc().empty())
        error(51270, "An empty sub-projection is not a valid value. Found empty object at path");
      if (forProject && (value.isBool() || value.isNumber())) {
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

// $addFields semantics for one value at a subtree: documents get the fields, arrays map
// element-wise, anything else is replaced by a new document of the computed fields.
Value addFieldsToValue(const Node& node, const Value& value, EvalContext& ctx);

Document addFieldsToDocument(const Node& node, Document doc, EvalContext& ctx, bool computedOnly) {
  for (const auto& entry : node.entries) {
    if (entry.kind == Kind::Computed) {
      setField(doc, entry.name, entry.expr->evaluate(ctx));
    } else if (entry.kind == Kind::Child && (!computedOnly || entry.child->hasComputed())) {
      const Value* current = findField(doc, entry.name);
      setField(doc, entry.name, addFieldsToValue(*entry.child, current ? *current : Value(), ctx));
    }
  }
  return doc;
}

Value addFieldsToValue(const Node& node, const Value& value, EvalContext& ctx) {
  if (value.isDocument()) return Value(addFieldsToDocument(node, value.doc(), ctx, true));
  if (value.isArray()) {
    Array out;
    for (const Value& element : value.arr()) out.push_back(addFieldsToValue(node, element, ctx));
    return Value(std::move(out));
  }
  return Value(addFieldsToDocument(node, Document{}, ctx, true));
}

Value includeValue(const Node& node, const Value& value);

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
      Value kept = includeValue(*entry->child, value);
      if (!kept.isMissing()) out.emplace_back(name, std::move(kept));
    }
  }
  return out;
}

Value includeValue(const Node& node, const Value& value) {
  if (value.isDocument()) return Value(includeDocument(node, value.doc(), false));
  if (value.isArray()) {
    Array out;
    for (const Value& element : value.arr()) {
      Value kept = includeValue(node, element);
      if (!kept.isMissing()) out.push_back(std::move(kept));
    }
    return Value(std::move(out));
  }
  return Value();
}

Value excludeValue(const Node& node, const Value& value);

Document excludeDocument(const Node& node, const Document& doc) {
  Document out;
  for (const auto& [name, value] : doc) {
    const Node::Entry* entry = node.find(name);
    if (!entry) {
      out.emplace_back(name, value);
    } else if (entry->kind == Kind::Child) {
      out.emplace_back(name, excludeValue(*entry->child, value));
    }
  }
  return out;
}

Value excludeValue(const Node& node, const Value& value) {
  if (value.isDocument()) return Value(excludeDocument(node, value.doc()));
  if (value.isArray()) {
    Array out;
    for (const Value& element : value.arr()) out.push_back(excludeValue(node, element));
    return Value(std::move(out));
  }
  return value;
}

}  // namespace

Projection Projection::addFields(const Value& spec, const std::string& stageName) {
  if (!spec.isDocument())
    fail(40272, stageName + " specification stage must be an object, got " + typeName(spec.type()));
  if (spec.doc().empty()) fail(40177, "Invalid " + stageName + " :: caused by :: specification must have at least one field");
  Builder builder(stageName, false);
  auto root = std::make_shared<Node>();
  builder.parse(*root, "", spec.doc());
  return Projection(Mode::AddFields, root);
}

Projection Projection::project(const Value& spec, const std::string& stageName) {
  if (!spec.isDocument())
    fail(15969, stageName + " specification must be an object");
  if (spec.doc().empty())
    fail(51272, "Invalid " + stageName + " :: caused by :: projection specification must have at least one field");
  Builder builder(stageName, true);
  auto root = std::make_shared<Node>();
  builder.parse(*root, "", spec.doc());
  if (builder.sawExclusion && (builder.sawInclusion || builder.sawComputed))
    builder.error(31254, "Cannot do exclusion on field in inclusion projection");
  // {_id: 0} alone is an exclusion; with anything included or computed it only drops _id.
  return Projection(builder.sawInclusion || builder.sawComputed ? Mode::Inclusion : Mode::Exclusion, root);
}

Projection Projection::unset(const std::vector<std::string>& paths) {
  if (paths.empty()) fail(31119, "$unset specification must be a string or an array with at least one field");
  Builder builder("$unset", true);
  auto root = std::make_shared<Node>();
  for (const auto& path : paths) builder.add(*root, path, Kind::Exclude, nullptr);
  return Projection(Mode::Exclusion, root);
}

Value Projection::apply(const Value& document) const {
  if (!document.isDocument()) return document;
  switch (mode_) {
    case Mode::AddFields: {
      EvalContext ctx(document);
      return Value(addFieldsToDocument(*root_, document.doc(), ctx, false));
    }
    case Mode::Inclusion: {
      Document included = includeDocument(*root_, document.doc(), true);
      const Node::Entry* id = root_->find("_id");
      if (id && id->kind == Kind::Exclude) removeField(included, "_id");
      EvalContext ctx(document);
      return Value(addFieldsToDocument(*root_, std::move(included), ctx, true));
    }
    case Mode::Exclusion: return Value(excludeDocument(*root_, document.doc()));
  }
  return document;
}

}  // namespace devmongo
