/*
 * Answers the "__schema" and "__type" meta fields by walking the schema model. Each introspection
 * object is a Node that pairs its meta kind with a pointer to the schema item it describes.
 * Introspector::object collects the selected fields against that meta type's name. It then
 * computes each field's value inside recoverInto, and value dispatches on the node kind. Lists and
 * type references recurse back into object for nested objects. Wrapper types (LIST, NON_NULL) are
 * nodes that hold a TypeRef instead of a named Type, so a reference such as [String!] unfolds into
 * LIST, then NON_NULL, then the named String.
 */
#include "graphql/introspection.h"

#include <array>

namespace graphql::introspection {

namespace {

// One introspection object: which meta type it is and what it describes.
struct Node {
  // Members are filled by position in brace initializers, so an InputValue node is written as
  // three nullptrs followed by the pointer. Reordering these members silently changes what every
  // such initializer sets. Only the pointer that matches kind is set, except for Type nodes, which
  // use either type or wrapper.
  enum class Kind { Schema, Type, Field, InputValue, EnumValue, Directive } kind;
  const Type* type = nullptr;        // Type (named)
  const TypeRef* wrapper = nullptr;  // Type (LIST or NON_NULL)
  const Field* field = nullptr;
  const InputValue* inputValue = nullptr;
  const EnumValue* enumValue = nullptr;
  const DirectiveDef* directive = nullptr;
};

// The name serves both as the answer to __typename and as the type condition against which object
// collects fields, so fragments on "__Field" and similar apply.
const char* metaTypeName(Node::Kind kind) {
  switch (kind) {
    case Node::Kind::Schema: return "__Schema";
    case Node::Kind::Type: return "__Type";
    case Node::Kind::Field: return "__Field";
    case Node::Kind::InputValue: return "__InputValue";
    case Node::Kind::EnumValue: return "__EnumValue";
    case Node::Kind::Directive: return "__Directive";
  }
  // Reached only for a kind value outside the enumerators, since every enumerator returns above.
  return "__Type";
}

class Introspector {
 public:
  // Requires ctx.operation and its schema to be non-null; schema_ refers into that operation's
  // schema, which must outlive this object.
  explicit Introspector(const Context& ctx) : ctx_(ctx), schema_(*ctx.operation->schema) {}

  // The field set is allocated in the context's arena and returned as the object's marshaler.
  // metaType stays null if the schema lacks the meta type, and argument lookup then runs without a
  // definition.
  const Marshaler* object(const Context& ctx, const Node& node, const SelectionList& selections) {
    const std::string_view typeName = metaTypeName(node.kind);
    const std::array<std::string_view, 1> satisfies{typeName};
    auto* set = ctx.arena().make<FieldSet>(collectFields(*ctx.operation, selections, satisfies));
    const Type* metaType = schema_.type(typeName);
    for (std::size_t i = 0; i < set->size(); ++i) {
      const CollectedField& field = set->fields()[i];
      // Each collected field gets its own context, naming the parent field and the meta type, so
      // that a failure in one field is handled per field by recoverInto.
      FieldContext fieldContext{ctx.field, typeName, &field};
      const Context inner = ctx.with(fieldContext);
      set->set(i, recoverInto(inner, [&] { return value(inner, node, field, metaType); }));
    }
    return set;
  }

 private:
  const Marshaler* text(const Context& ctx, const std::string& value) { return marshalString(ctx, value); }
  // An empty string counts as absent, so an empty description is reported as null rather than "".
  const Marshaler* optionalText(const Context& ctx, const std::string& value) {
    return value.empty() ? nullMarshaler() : marshalString(ctx, value);
  }

  // metaType is the meta type of the node that owns this field, so for "fields" on a __Type node
  // the definition looked up is __Type.fields. The result is true only when the argument is
  // present and is the boolean true. For example, fields(includeDeprecated: true) yields true,
  // while an omitted argument or a non-boolean value yields false.
  bool includeDeprecated(const CollectedField& field, const Type* metaType) {
    const Field* definition = metaType ? metaType->field(field.name()) : nullptr;
    const RawArguments args = argumentValues(*ctx_.operation, definition, *field.field);
    const auto found = args.find("includeDeprecated");
    return found != args.end() && found->second.kind == ValueKind::Boolean && found->second.boolean;
  }

  template <class Item, class MakeNode>
  const Marshaler* list(const Context& ctx, const std::vector<Item>& items, const CollectedField& field, MakeNode makeNode) {
    std::vector<const Marshaler*> elements;
    elements.reserve(items.size());
    // Sized before the loop so that no element moves while later ones are filled. Each element
    // records the parent field and its index i in the list.
    std::vector<FieldContext> contexts(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      contexts[i].parent = ctx.field;
      contexts[i].index = i;
      elements.push_back(object(ctx.with(contexts[i]), makeNode(items[i]), field.selections));
    }
    return marshalList(ctx, std::move(elements));
  }

  const Marshaler* typeRef(const Context& ctx, const TypeRef& ref, const SelectionList& selections) {
    // A LIST or NON_NULL reference becomes a wrapper node over the TypeRef itself; only named
    // references are looked up in the schema.
    if (ref.kind != TypeRef::Kind::Named) return object(ctx, Node{Node::Kind::Type, nullptr, &ref}, selections);
    const Type* type = schema_.type(ref.name);
    // A name with no type in the schema yields null instead of throwing.
    if (!type) return nullMarshaler();
    return object(ctx, Node{Node::Kind::Type, type}, selections);
  }

  const Marshaler* namedTypes(const Context& ctx, const std::vector<std::string>& names, const CollectedField& field) {
    std::vector<const Type*> types;
    // Names the schema does not know are skipped, so the list can be shorter than names.
    for (const auto& name : names)
      if (const Type* type = schema_.type(name)) types.push_back(type);
    return list(ctx, types, field, [](const Type* t) { return Node{Node::Kind::Type, t}; });
  }

  template <class Item>
  std::vector<const Item*> visible(const std::vector<Item>& items, bool withDeprecated) {
    // Holds pointers into items, so items must outlive the returned vector; here items are always
    // owned by the schema.
    std::vector<const Item*> shown;
    for (const auto& item : items)
      if (withDeprecated || !item.deprecated) shown.push_back(&item);
    return shown;
  }

  const Marshaler* inputValues(const Context& ctx, const std::vector<InputValue>& values, const CollectedField& field,
                               const Type* metaType) {
    // Deprecated input values appear only with includeDeprecated: true on this field itself.
    // kIntrospectionQuery passes it to neither args nor inputFields, so that query never shows
    // them.
    return list(ctx, visible(values, includeDeprecated(field, metaType)), field,
                [](const InputValue* v) { return Node{Node::Kind::InputValue, nullptr, nullptr, nullptr, v}; });
  }

  const Marshaler* deprecation(const Context& ctx, const std::string& name, bool deprecated, const std::string& reason) {
    // Any name other than isDeprecated is answered as deprecationReason. A deprecated item with an
    // empty reason yields "" rather than null, unlike description.
    if (name == "isDeprecated") return marshalBoolean(ctx, deprecated);
    return deprecated ? marshalString(ctx, reason) : nullMarshaler();
  }

  const Marshaler* value(const Context& ctx, const Node& node, const CollectedField& field, const Type* metaType) {
    const std::string& name = field.name();
    // Checked before the kind dispatch, so __typename works on every meta object.
    if (name == "__typename") return marshalString(ctx, metaTypeName(node.kind));
    switch (node.kind) {
      case Node::Kind::Schema: return schemaValue(ctx, name, field);
      case Node::Kind::Type: return typeValue(ctx, node, name, field, metaType);
      case Node::Kind::Field: {
        const Field& f = *node.field;
        if (name == "name") return text(ctx, f.name);
        if (name == "description") return optionalText(ctx, f.description);
        if (name == "args") return inputValues(ctx, f.arguments, field, metaType);
        if (name == "type") return typeRef(ctx, f.type, field.selections);
        // Any remaining field name reaches deprecation, so unknown names on __Field, __InputValue
        // and __EnumValue never reach the throw below.
        return deprecation(ctx, name, f.deprecated, f.deprecationReason);
      }
      case Node::Kind::InputValue: {
        const InputValue& v = *node.inputValue;
        if (name == "name") return text(ctx, v.name);
        if (name == "description") return optionalText(ctx, v.description);
        if (name == "type") return typeRef(ctx, v.type, field.selections);
        // The default is printed back as literal text through printValue; a missing default is
        // null.
        if (name == "defaultValue") return v.defaultValue ? marshalString(ctx, printValue(*v.defaultValue)) : nullMarshaler();
        return deprecation(ctx, name, v.deprecated, v.deprecationReason);
      }
      case Node::Kind::EnumValue: {
        const EnumValue& v = *node.enumValue;
        if (name == "name") return text(ctx, v.name);
        if (name == "description") return optionalText(ctx, v.description);
        return deprecation(ctx, name, v.deprecated, v.deprecationReason);
      }
      case Node::Kind::Directive: {
        const DirectiveDef& d = *node.directive;
        if (name == "name") return text(ctx, d.name);
        if (name == "description") return optionalText(ctx, d.description);
        if (name == "isRepeatable") return marshalBoolean(ctx, d.repeatable);
        if (name == "args") return inputValues(ctx, d.arguments, field, metaType);
        if (name == "locations") {
          std::vector<const Marshaler*> locations;
          for (const auto& location : d.locations) locations.push_back(marshalString(ctx, location));
          return marshalList(ctx, std::move(locations));
        }
        break;
      }
    }
    // Reached only from the Directive case for an unrecognized field name.
    throw std::logic_error("unknown field \"" + name + "\"");
  }

  const Marshaler* schemaValue(const Context& ctx, const std::string& name, const CollectedField& field) {
    if (name == "description") return optionalText(ctx, schema_.description());
    if (name == "types")
      return list(ctx, schema_.types(), field, [](const Type* t) { return Node{Node::Kind::Type, t}; });
    if (name == "directives")
      return list(ctx, schema_.directives(), field,
                  [](const DirectiveDef* d) { return Node{Node::Kind::Directive, nullptr, nullptr, nullptr, nullptr, nullptr, d}; });
    // A root type the schema does not have yields null, so a schema without mutations answers
    // mutationType with null.
    const Type* root = name == "queryType"      ? schema_.queryType()
                       : name == "mutationType" ? schema_.mutationType()
                       : name == "subscriptionType" ? schema_.subscriptionType()
                                                    : nullptr;
    // Names other than the three root fields are rejected here, after the selection above has
    // already mapped them to nullptr.
    if (name != "queryType" && name != "mutationType" && name != "subscriptionType")
      throw std::logic_error("unknown field \"" + name + "\"");
    return root ? object(ctx, Node{Node::Kind::Type, root}, field.selections) : nullMarshaler();
  }

  const Marshaler* typeValue(const Context& ctx, const Node& node, const std::string& name, const CollectedField& field,
                             const Type* metaType) {
    // A wrapper answers only kind and ofType. Its ofType must be non-null, since it is
    // dereferenced without a check.
    if (node.wrapper) {
      const TypeRef& ref = *node.wrapper;
      if (name == "kind") return marshalString(ctx, ref.isList() ? "LIST" : "NON_NULL");
      if (name == "ofType") return typeRef(ctx, *ref.ofType, field.selections);
      return nullMarshaler();  // every other member of a wrapper type is null
    }
    const Type& type = *node.type;
    if (name == "kind") return marshalString(ctx, typeKindName(type.kind));
    if (name == "name") return text(ctx, type.name);
    if (name == "description") return optionalText(ctx, type.description);
    if (name == "specifiedByURL") return optionalText(ctx, type.specifiedByURL);
    // A named type never wraps another, so ofType is always null here.
    if (name == "ofType") return nullMarshaler();
    if (name == "fields") {
      // Per the kind rules, fields and interfaces exist only on object and interface types; every
      // other kind answers null rather than an empty list.
      if (type.kind != TypeKind::Object && type.kind != TypeKind::Interface) return nullMarshaler();
      return list(ctx, visible(type.fields, includeDeprecated(field, metaType)), field,
                  [](const Field* f) { return Node{Node::Kind::Field, nullptr, nullptr, f}; });
    }
    if (name == "interfaces") {
      if (type.kind != TypeKind::Object && type.kind != TypeKind::Interface) return nullMarshaler();
      return namedTypes(ctx, type.interfaces, field);
    }
    if (name == "possibleTypes") {
      // Only abstract types list possible types, which the schema derives from the type itself.
      if (!type.isAbstract()) return nullMarshaler();
      return list(ctx, schema_.possibleTypes(type), field, [](const Type* t) { return Node{Node::Kind::Type, t}; });
    }
    if (name == "enumValues") {
      if (type.kind != TypeKind::Enum) return nullMarshaler();
      return list(ctx, visible(type.enumValues, includeDeprecated(field, metaType)), field,
                  [](const EnumValue* v) { return Node{Node::Kind::EnumValue, nullptr, nullptr, nullptr, nullptr, v}; });
    }
    if (name == "inputFields") {
      if (type.kind != TypeKind::InputObject) return nullMarshaler();
      return inputValues(ctx, type.inputFields, field, metaType);
    }
    throw std::logic_error("unknown field \"" + name + "\"");
  }

  Context ctx_;
  const Schema& schema_;
};

}  // namespace

const Marshaler* schemaField(const Context& ctx, const CollectedField& field) {
  // A fresh Introspector is built per call; the schema node carries no pointer because the schema
  // comes from ctx.
  Introspector introspector(ctx);
  return introspector.object(ctx, Node{Node::Kind::Schema}, field.selections);
}

const Marshaler* typeField(const Context& ctx, const CollectedField& field) {
  const Schema& schema = *ctx.operation->schema;
  // The argument is read against __type's definition on the query root, so the schema must have a
  // query type. A missing or non-string name yields null, as does a name that matches no type.
  const RawArguments args = argumentValues(*ctx.operation, schema.fieldOf(*schema.queryType(), "__type"), *field.field);
  const auto name = args.find("name");
  if (name == args.end() || name->second.kind != ValueKind::String) return nullMarshaler();
  const Type* type = schema.type(name->second.text);
  if (!type) return nullMarshaler();
  Introspector introspector(ctx);
  return introspector.object(ctx, Node{Node::Kind::Type, type}, field.selections);
}

// TypeRef nests ofType seven levels deep, so a client sees a reference's wrappers only down to
// that depth. Deprecated fields and enum values are requested explicitly with includeDeprecated:
// true.
const char* const kIntrospectionQuery = R"(query IntrospectionQuery {
  __schema {
    description
    queryType { name }
    mutationType { name }
    subscriptionType { name }
    types {
      ...FullType
    }
    directives {
      name
      description
      isRepeatable
      locations
      args {
        ...InputValue
      }
    }
  }
}

fragment FullType on __Type {
  kind
  name
  description
  specifiedByURL
  fields(includeDeprecated: true) {
    name
    description
    args {
      ...InputValue
    }
    type {
      ...TypeRef
    }
    isDeprecated
    deprecationReason
  }
  inputFields {
    ...InputValue
  }
  interfaces {
    ...TypeRef
  }
  enumValues(includeDeprecated: true) {
    name
    description
    isDeprecated
    deprecationReason
  }
  possibleTypes {
    ...TypeRef
  }
}

fragment InputValue on __InputValue {
  name
  description
  type { ...TypeRef }
  defaultValue
}

fragment TypeRef on __Type {
  kind
  name
  ofType {
    kind
    name
    ofType {
      kind
      name
      ofType {
        kind
        name
        ofType {
          kind
          name
          ofType {
            kind
            name
            ofType {
              kind
              name
              ofType {
                kind
                name
              }
            }
          }
        }
      }
    }
  }
}
)";

}  // namespace graphql::introspection
