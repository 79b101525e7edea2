/*
 * Builds a checked Schema from schema-language sources and answers type, field and subtype
 * questions on it. loadSchema feeds the built-in source and then each user source to
 * SchemaBuilder::add, which parses them and merges every type, directive and schema definition
 * into the one Schema it owns, copying each directive use aside for later. SchemaBuilder::finish
 * then runs the checks and fills the derived tables in a fixed order: root types, possible types,
 * meta-fields, the open-addressed field table and each definition's link to its named type. The
 * Schema's lookups read only what finish filled in, so a Schema is meant to be queried only after
 * finish returns it.
 */
#include "graphql/schema.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <set>
#include <span>
#include <unordered_set>
#include <utility>

#include "graphql/errors.h"
#include "graphql/parser.h"

namespace graphql {

namespace {

// The reason given to a @deprecated element whose reason argument is absent or is not a string
// literal.
constexpr std::string_view kDefaultDeprecationReason = "No longer supported";

// A linear scan that returns the first item with the name, or null. The pointer points into the
// vector, so it lasts only until that vector next grows.
template <class Item>
const Item* findByName(const std::vector<Item>& items, std::string_view name) {
  for (const auto& item : items)
    if (item.name == name) return &item;
  return nullptr;
}

// Any name starting with two underscores counts, "__" itself included.
bool isReservedName(std::string_view name) { return name.size() >= 2 && name.substr(0, 2) == "__"; }

}  // namespace

// The builder uses these scans while merging, to reject a second argument, field, enum value or
// input field of a name already present.
const InputValue* Field::argument(std::string_view name) const { return findByName(arguments, name); }
const Field* Type::field(std::string_view name) const { return findByName(fields, name); }
const EnumValue* Type::enumValue(std::string_view name) const { return findByName(enumValues, name); }
const InputValue* Type::inputField(std::string_view name) const { return findByName(inputFields, name); }
const InputValue* DirectiveDef::argument(std::string_view name) const { return findByName(arguments, name); }

// Exact comparison with the declared location names, such as "FIELD_DEFINITION" or "INPUT_OBJECT".
bool DirectiveDef::allowedAt(std::string_view location) const {
  return std::find(locations.begin(), locations.end(), location) != locations.end();
}

Schema::Schema() = default;
Schema::~Schema() = default;

// Null for a name with no type.
const Type* Schema::type(std::string_view name) const {
  const auto found = typeIndex_.find(name);
  return found == typeIndex_.end() ? nullptr : found->second;
}

const DirectiveDef* Schema::directive(std::string_view name) const {
  const auto found = directiveIndex_.find(name);
  return found == directiveIndex_.end() ? nullptr : found->second;
}

// FNV-1a over the name, then the type's address mixed in: short names hash in a few cycles.
std::size_t Schema::fieldHash(const Type& type, std::string_view name) {
  // Folds the name's bytes in one at a time, then mixes in the Type's address, so that the same
  // field name on two types starts its probe at different slots.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  hash ^= reinterpret_cast<std::uintptr_t>(&type) * 0x9E3779B97F4A7C15ULL;
  // The table index keeps only the low bits (hash & mask), so the high half is folded down into
  // them.
  return static_cast<std::size_t>(hash ^ (hash >> 29));
}

// Mutation and subscription are null when the schema has no such root; query is never null once
// finish has returned.
const Type* Schema::rootType(OperationType operation) const {
  switch (operation) {
    case OperationType::Query:
      return query_;
    case OperationType::Mutation:
      return mutation_;
    case OperationType::Subscription:
      return subscription_;
  }
  // Reached only for a value outside the three enumerators.
  return nullptr;
}

// __typename is answered for every composite type, unions included, while __schema and __type
// exist only on the query root type.
const Field* Schema::fieldOf(const Type& type, std::string_view name) const {
  if (!type.isComposite()) return nullptr;
  if (name == "__typename") return typenameField_.get();
  if (&type == query_) {
    if (name == "__schema") return schemaField_.get();
    if (name == "__type") return typeField_.get();
  }
  // Only a Schema that finish has not indexed has no slots: indexFields always makes at least one.
  if (fieldSlots_.empty()) return nullptr;
  // The slot count is a power of two, so masking wraps the probe around the end: with 8 slots the
  // mask is 7, and slot 7 is followed by slot 0.
  const std::size_t mask = fieldSlots_.size() - 1;
  // Linear probing from the hash's slot. The table is more than half empty, so an empty slot is
  // always met and ends a search for a missing field.
  for (std::size_t slot = fieldHash(type, name) & mask;; slot = (slot + 1) & mask) {
    const FieldSlot& candidate = fieldSlots_[slot];
    if (!candidate.field) return nullptr;
    if (candidate.type == &type && candidate.field->name == name) return candidate.field;
  }
}

// Keyed by type name. An object type lists itself, an interface its implementing objects, a union
// its members; any other type gets a shared empty vector that lives for the whole program.
const std::vector<const Type*>& Schema::possibleTypes(const Type& type) const {
  static const std::vector<const Type*> none;
  const auto found = possible_.find(type.name);
  return found == possible_.end() ? none : found->second;
}

// A pointer comparison, so the object type must be this schema's own Type.
bool Schema::isPossibleType(const Type& abstractType, const Type& objectType) const {
  const auto& candidates = possibleTypes(abstractType);
  return std::find(candidates.begin(), candidates.end(), &objectType) != candidates.end();
}

// Whether a value of maybeSub may stand where super is expected. A non-null super needs a non-null
// sub, a non-null sub may fill a nullable place, lists match only lists, and at the bottom the
// names must be equal or super must be abstract with sub among its possible types. For example,
// [Dog!]! against [Pet] strips the outer non-null, matches the lists, strips Dog!'s non-null and
// ends in Dog against Pet, which is true when Pet's possible types include Dog.
bool Schema::isSubType(const TypeRef& maybeSub, const TypeRef& super) const {
  if (super.isNonNull()) return maybeSub.isNonNull() && isSubType(*maybeSub.ofType, *super.ofType);
  if (maybeSub.isNonNull()) return isSubType(*maybeSub.ofType, super);
  if (super.isList()) return maybeSub.isList() && isSubType(*maybeSub.ofType, *super.ofType);
  if (maybeSub.isList()) return false;
  if (maybeSub.name == super.name) return true;
  const Type* superType = type(super.name);
  const Type* subType = type(maybeSub.name);
  return superType && subType && superType->isAbstract() && isPossibleType(*superType, *subType);
}

// Whether some object type can be both a and b at run time. An object type's possible types are
// just itself, so two different object types never overlap, and a type with no entry overlaps only
// itself.
bool Schema::overlap(const Type& a, const Type& b) const {
  if (&a == &b) return true;
  for (const Type* candidate : possibleTypes(a))
    if (isPossibleType(b, *candidate)) return true;
  return false;
}

// The message reads "source:line: message" when the position is known, e.g. "schema.graphql:12:
// Undefined type Foo.", and "source: message" when it is not.
SchemaError::SchemaError(std::string sourceName, Position at, std::string message)
    : std::runtime_error(sourceName + (at.known() ? ":" + std::to_string(at.line) : std::string()) + ": " + message),
      sourceName_(std::move(sourceName)),
      position_(at),
      message_(std::move(message)) {}

// Collects the definitions of every source and turns them into a checked Schema.
class SchemaBuilder {
 public:
  // The schema is shared from the start, so finish can hand the same object out as const without
  // copying it.
  SchemaBuilder() : schema_(std::make_shared<Schema>()) {}

  // Types are merged first, then directive definitions, then schema definitions, each kind in the
  // order of the source. A syntax error is rethrown as a SchemaError carrying the source's name.
  void add(const Source& source, bool builtIn) {
    SchemaDocument document;
    try {
      document = parseSchema(source.text);
    } catch (const SyntaxError& error) {
      throw SchemaError(source.name, error.position(), error.message());
    }
    for (auto& definition : document.types) addType(source, std::move(definition), builtIn);
    for (auto& definition : document.directives) addDirective(source, std::move(definition), builtIn);
    for (auto& definition : document.schemas) addSchemaDefinition(source, definition);
  }

  // The checks come first and may throw before any derived table is built. makeMetaFields must run
  // before resolveNamedTypes, which dereferences the meta-fields, and indexFields must run after
  // every field is in place, because the table keeps pointers into each type's field vector.
  std::shared_ptr<const Schema> finish() {
    Schema& schema = *schema_;
    for (const Type* type : schema.typeList_) checkType(*type);
    for (const DirectiveDef* directive : schema.directiveList_)
      for (const auto& argument : directive->arguments) checkInputValue(argument, "@" + directive->name, directive->builtIn);
    checkInputObjectCycles();
    checkDirectiveUses();
    resolveRootTypes();
    collectPossibleTypes();
    makeMetaFields();
    indexFields();
    resolveNamedTypes();
    return schema_;
  }

 private:
  // A directive use copied aside at merge time, so that it can be checked in finish against
  // directives defined in any source, including later ones.
  struct DirectiveUse {
    std::string sourceName;
    Directive directive;
    std::string location;
    // e.g. "Query.a" for a field, "Query.a(id" for one of its arguments, "In.x" for an input field
    // and "schema" for the schema definition. Equal sites make a non-repeatable directive a
    // repeat.
    std::string site;  // the one declaration the directive stands at
  };

  [[noreturn]] static void fail(const std::string& sourceName, Position at, std::string message) {
    throw SchemaError(sourceName, at, std::move(message));
  }

  Type* findType(const std::string& name) {
    const auto found = schema_->typeIndex_.find(name);
    return found == schema_->typeIndex_.end() ? nullptr : found->second;
  }

  // The first definition or extension of a name creates the Type, so an extension may come before
  // its definition. defined_ records names that have had a non-extension definition, and a second
  // one fails.
  void addType(const Source& source, TypeDefinition definition, bool builtIn) {
    if (!builtIn) checkName(source.name, definition.position, definition.name);
    Type* type = findType(definition.name);
    if (!type) {
      auto owned = std::make_unique<Type>();
      type = owned.get();
      type->kind = definition.kind;
      type->name = definition.name;
      type->builtIn = builtIn;
      type->sourceName = source.name;
      type->position = definition.position;
      schema_->ownedTypes_.push_back(std::move(owned));
      schema_->typeList_.push_back(type);
      schema_->typeIndex_.emplace(type->name, type);
      // A Type created by an extension stays out of defined_, so the later definition of that name
      // is still accepted.
      if (!definition.extension) defined_.insert(type->name);
    } else if (!definition.extension) {
      if (defined_.count(type->name))
        fail(source.name, definition.position, "Cannot redeclare type " + definition.name + ".");
      defined_.insert(type->name);
    }
    // Checked against the kind of the first occurrence: "extend union U" after "type U" fails
    // here, and so does a definition whose kind differs from an earlier extension's.
    if (type->kind != definition.kind)
      fail(source.name, definition.position,
           "Cannot extend type " + definition.name + " because it is not of kind " + typeKindName(definition.kind) + ".");
    // Only a definition sets the description and the position, so errors about the type point at
    // the definition rather than at an extension.
    if (!definition.extension) {
      type->description = std::move(definition.description);
      type->sourceName = source.name;
      type->position = definition.position;
    }
    mergeInto(source, *type, std::move(definition));
  }

  // Appends the definition's members to the type in order, and rejects a repeat of any member
  // already present, whether it came from the definition or from an extension.
  void mergeInto(const Source& source, Type& type, TypeDefinition definition) {
    for (auto& name : definition.interfaces) {
      if (std::find(type.interfaces.begin(), type.interfaces.end(), name) != type.interfaces.end())
        fail(source.name, definition.position, "Type " + type.name + " can only implement " + name + " once.");
      type.interfaces.push_back(std::move(name));
    }
    for (auto& member : definition.unionMembers) {
      if (std::find(type.unionMembers.begin(), type.unionMembers.end(), member) != type.unionMembers.end())
        fail(source.name, definition.position, "Union type " + type.name + " can only include type " + member + " once.");
      type.unionMembers.push_back(std::move(member));
    }
    for (auto& field : definition.fields) {
      if (type.field(field.name))
        fail(source.name, field.position, "Field \"" + type.name + "." + field.name + "\" can only be defined once.");
      type.fields.push_back(makeField(source, type.name, std::move(field)));
    }
    for (auto& value : definition.enumValues) {
      if (type.enumValue(value.name))
        fail(source.name, value.position, "Enum value \"" + type.name + "." + value.name + "\" can only be defined once.");
      EnumValue enumValue;
      enumValue.name = std::move(value.name);
      enumValue.description = std::move(value.description);
      enumValue.position = value.position;
      enumValue.directives = std::move(value.directives);
      applyDeprecation(enumValue.directives, enumValue.deprecated, enumValue.deprecationReason);
      recordDirectives(source, enumValue.directives, "ENUM_VALUE", type.name + "." + enumValue.name);
      type.enumValues.push_back(std::move(enumValue));
    }
    for (auto& field : definition.inputFields) {
      if (type.inputField(field.name))
        fail(source.name, field.position, "Field \"" + type.name + "." + field.name + "\" can only be defined once.");
      type.inputFields.push_back(makeInputValue(source, std::move(field), "INPUT_FIELD_DEFINITION", type.name + "."));
    }
    // A type and its extensions are one location: a directive repeated across them is repeated.
    recordDirectives(source, definition.directives, typeKindLocation(type.kind), type.name);
    for (auto& directive : definition.directives) {
      // The url is taken as the argument's text, and a later @specifiedBy with a url replaces an
      // earlier one.
      if (directive.name == "specifiedBy")
        if (const Argument* url = directive.argument("url")) type.specifiedByURL = url->value.text;
      type.directives.push_back(std::move(directive));
    }
  }

  // Input objects get the location name "INPUT_OBJECT"; every other kind uses the name
  // typeKindName gives it.
  static const char* typeKindLocation(TypeKind kind) {
    return kind == TypeKind::InputObject ? "INPUT_OBJECT" : typeKindName(kind);
  }

  // The last @deprecated in the list decides the reason. A reason that is not a string literal,
  // null for instance, falls back to the default text.
  static void applyDeprecation(const std::vector<Directive>& directives, bool& deprecated, std::string& reason) {
    for (const auto& directive : directives) {
      if (directive.name != "deprecated") continue;
      deprecated = true;
      const Argument* given = directive.argument("reason");
      reason = given && given->value.kind == ValueKind::String ? given->value.text : std::string(kDefaultDeprecationReason);
    }
  }

  // The field's own directives are recorded under the site "Owner.field", and its arguments under
  // "Owner.field(name", so the same directive on a field and on one of its arguments is not
  // counted as a repeat.
  Field makeField(const Source& source, const std::string& owner, FieldDefinition definition) {
    Field field;
    field.name = std::move(definition.name);
    field.description = std::move(definition.description);
    field.type = std::move(definition.type);
    field.position = definition.position;
    for (auto& argument : definition.arguments) {
      if (field.argument(argument.name))
        fail(source.name, argument.position, "Argument \"" + field.name + "(" + argument.name + ":)\" can only be defined once.");
      field.arguments.push_back(
          makeInputValue(source, std::move(argument), "ARGUMENT_DEFINITION", owner + "." + field.name + "("));
    }
    recordDirectives(source, definition.directives, "FIELD_DEFINITION", owner + "." + field.name);
    field.directives = std::move(definition.directives);
    applyDeprecation(field.directives, field.deprecated, field.deprecationReason);
    field.sourceName = source.name;
    return field;
  }

  // `sitePrefix` names where the value is declared ("Query.a(", "In."), for telling directive
  // locations apart.
  InputValue makeInputValue(const Source& source, InputValueDefinition definition, const char* location,
                            const std::string& sitePrefix) {
    InputValue value;
    value.name = std::move(definition.name);
    value.description = std::move(definition.description);
    value.type = std::move(definition.type);
    value.defaultValue = std::move(definition.defaultValue);
    value.position = definition.position;
    recordDirectives(source, definition.directives, location, sitePrefix + value.name);
    value.directives = std::move(definition.directives);
    applyDeprecation(value.directives, value.deprecated, value.deprecationReason);
    value.sourceName = source.name;
    return value;
  }

  // A directive cannot be extended, and it cannot be redeclared. Because the built-in source is
  // added first, a user source that defines a built-in directive again fails here.
  void addDirective(const Source& source, DirectiveDefinition definition, bool builtIn) {
    if (schema_->directiveIndex_.count(definition.name))
      fail(source.name, definition.position, "Cannot redeclare directive @" + definition.name + ".");
    if (!builtIn) checkName(source.name, definition.position, definition.name);
    auto directive = std::make_unique<DirectiveDef>();
    directive->name = std::move(definition.name);
    directive->description = std::move(definition.description);
    directive->locations = std::move(definition.locations);
    directive->repeatable = definition.repeatable;
    directive->builtIn = builtIn;
    for (auto& argument : definition.arguments)
      directive->arguments.push_back(
          makeInputValue(source, std::move(argument), "ARGUMENT_DEFINITION", "@" + directive->name + "("));
    schema_->directiveIndex_.emplace(directive->name, directive.get());
    schema_->directiveList_.push_back(directive.get());
    schema_->ownedDirectives_.push_back(std::move(directive));
  }

  // Only one non-extension schema definition is allowed, and only it sets the description.
  // Extensions may add root operations, but each operation type may be given only once across all
  // of them.
  void addSchemaDefinition(const Source& source, const SchemaDefinition& definition) {
    if (!definition.extension) {
      if (schemaDefined_) fail(source.name, definition.position, "Must provide only one schema definition.");
      schemaDefined_ = true;
      description_ = definition.description;
    }
    recordDirectives(source, definition.directives, "SCHEMA", "schema");
    for (const auto& root : definition.rootOperations) {
      // roots_ is indexed by the OperationType value; resolveRootTypes reads it in the order
      // Query, Mutation, Subscription.
      auto& slot = roots_[static_cast<int>(root.operation)];
      if (!slot.type.empty())
        fail(source.name, root.position, std::string("Type for ") + operationTypeName(root.operation) + " already defined in the schema.");
      slot = {root.type, source.name, root.position};
    }
  }

  // --- checks ---------------------------------------------------------------------------------

  const Type& requireType(const std::string& sourceName, const TypeRef& ref) {
    // Looks up the named type under any list or non-null wrappers, and fails at the reference's
    // position when there is none.
    const Type* type = findType(ref.namedType());
    if (!type) fail(sourceName, ref.position, "Undefined type " + ref.namedType() + ".");
    return *type;
  }

  // Besides the name and type checks, a non-null value without a default may not be deprecated,
  // and a default must be a literal of the value's type.
  void checkInputValue(const InputValue& value, const std::string& owner, bool builtIn) {
    if (!builtIn) checkName(value.sourceName, value.position, value.name);
    const Type& type = requireType(value.sourceName, value.type);
    if (!type.isInputType())
      fail(value.sourceName, value.position,
           "The type of " + owner + "." + value.name + " must be Input Type but got: " + value.type.toString() + ".");
    if (value.deprecated && value.type.isNonNull() && !value.defaultValue)
      fail(value.sourceName, value.position, "Required " + owner + "." + value.name + " cannot be deprecated.");
    if (value.defaultValue && !literalFits(*value.defaultValue, value.type))
      fail(value.sourceName, value.defaultValue->position,
           "Invalid default value " + printValue(*value.defaultValue) + " for " + owner + "." + value.name +
               ": expected type " + value.type.toString() + ".");
  }

  // Whether a constant literal is a value of the type (input objects checked field by field).
  bool literalFits(const Value& literal, const TypeRef& ref) {
    // A non-null type rejects null and checks the inner type. Otherwise null fits. A list type
    // also takes a single item as a one-element list, so 3 fits [Int], while [1, null] does not
    // fit [Int!].
    if (ref.isNonNull()) return !literal.isNull() && literalFits(literal, *ref.ofType);
    if (literal.isNull()) return true;
    if (ref.isList()) {
      if (literal.kind != ValueKind::List) return literalFits(literal, *ref.ofType);
      return std::all_of(literal.list.begin(), literal.list.end(),
                         [&](const Value& item) { return literalFits(item, *ref.ofType); });
    }
    const Type* type = findType(ref.name);
    if (!type) return false;
    switch (type->kind) {
      case TypeKind::Scalar:
        // Int needs an integer literal whose text isInt64Literal accepts.
        if (ref.name == "Int") return literal.kind == ValueKind::Int && isInt64Literal(literal.text);
        // Float also takes an integer literal such as 3.
        if (ref.name == "Float") return literal.kind == ValueKind::Int || literal.kind == ValueKind::Float;
        if (ref.name == "String") return literal.kind == ValueKind::String;
        if (ref.name == "Boolean") return literal.kind == ValueKind::Boolean;
        if (ref.name == "ID") return literal.kind == ValueKind::String || literal.kind == ValueKind::Int;
        return true;  // custom scalars accept any literal
      case TypeKind::Enum:
        return literal.kind == ValueKind::Enum && type->enumValue(literal.text);
      case TypeKind::InputObject:
        // An input object rejects a member it does not declare, and a missing non-null field that
        // has no default.
        if (literal.kind != ValueKind::Object) return false;
        for (const auto& member : literal.fields)
          if (!type->inputField(member.name)) return false;
        for (const auto& field : type->inputFields) {
          const Value* given = literal.field(field.name);
          if (given ? !literalFits(*given, field.type) : field.type.isNonNull() && !field.defaultValue) return false;
        }
        return true;
      default:
        // Interfaces, unions and object types are not input types, so no literal fits them.
        return false;
    }
  }

  static void checkName(const std::string& sourceName, Position at, const std::string& name) {
    if (isReservedName(name))
      fail(sourceName, at, "Name \"" + name + "\" must not begin with \"__\", which is reserved by GraphQL introspection.");
  }

  // Built-in types skip the reserved-name check on fields and arguments, so they may use names
  // beginning with "__".
  void checkType(const Type& type) {
    const std::string& sourceName = type.sourceName;
    switch (type.kind) {
      case TypeKind::Object:
      case TypeKind::Interface:
        if (type.fields.empty())
          fail(sourceName, type.position, "Type " + type.name + " must define one or more fields.");
        for (const auto& field : type.fields) {
          if (!type.builtIn) checkName(field.sourceName, field.position, field.name);
          if (!requireType(field.sourceName, field.type).isOutputType())
            fail(field.sourceName, field.position,
                 "The type of " + type.name + "." + field.name + " must be Output Type but got: " + field.type.toString() + ".");
          for (const auto& argument : field.arguments)
            checkInputValue(argument, type.name + "." + field.name, type.builtIn);
        }
        // Each interface listed on the type is checked by checkImplements.
        for (const auto& name : type.interfaces) checkImplements(type, name);
        break;
      case TypeKind::Union:
        if (type.unionMembers.empty())
          fail(sourceName, type.position, "Union type " + type.name + " must define one or more member types.");
        for (const auto& member : type.unionMembers) {
          const Type* memberType = findType(member);
          if (!memberType) fail(sourceName, type.position, "Undefined type " + member + ".");
          // Undefined members are rejected just above, before their kind is read.
          if (memberType->kind != TypeKind::Object)
            fail(sourceName, type.position, "Union type " + type.name + " can only include Object types, it cannot include " + member + ".");
        }
        break;
      case TypeKind::Enum:
        if (type.enumValues.empty())
          fail(sourceName, type.position, "Enum type " + type.name + " must define one or more values.");
        break;
      case TypeKind::InputObject:
        if (type.inputFields.empty())
          fail(sourceName, type.position, "Input Object type " + type.name + " must define one or more fields.");
        for (const auto& field : type.inputFields) checkInputValue(field, type.name, type.builtIn);
        break;
      case TypeKind::Scalar:
        break;
    }
  }

  // The interface must exist, be an interface and not be the type itself, and every interface it
  // implements must also be listed on the type directly. Each interface field must exist on the
  // type with a subtype of its type, and each of its arguments with exactly the same type. An
  // argument the interface field lacks must be nullable or have a default.
  void checkImplements(const Type& type, const std::string& interfaceName) {
    const Type* interface = findType(interfaceName);
    if (!interface) fail(type.sourceName, type.position, "Undefined type " + interfaceName + ".");
    if (interface->kind != TypeKind::Interface)
      fail(type.sourceName, type.position, "Type " + type.name + " must only implement Interface types, it cannot implement " + interfaceName + ".");
    if (interface == &type)
      fail(type.sourceName, type.position,
           "Type " + type.name + " cannot implement itself because it would create a circular reference.");
    for (const auto& inherited : interface->interfaces)
      if (std::find(type.interfaces.begin(), type.interfaces.end(), inherited) == type.interfaces.end())
        fail(type.sourceName, type.position,
             "Type " + type.name + " must implement " + inherited + " because it is implemented by " + interfaceName + ".");
    for (const auto& expected : interface->fields) {
      const Field* actual = type.field(expected.name);
      if (!actual)
        fail(type.sourceName, type.position,
             "Interface field " + interfaceName + "." + expected.name + " expected but " + type.name + " does not provide it.");
      if (!schema_->isSubType(actual->type, expected.type))
        fail(type.sourceName, actual->position,
             "Interface field " + interfaceName + "." + expected.name + " expects type " + expected.type.toString() + " but " +
                 type.name + "." + expected.name + " is type " + actual->type.toString() + ".");
      for (const auto& argument : expected.arguments) {
        const InputValue* given = actual->argument(argument.name);
        if (!given || !(given->type == argument.type))
          fail(type.sourceName, actual->position,
               "Interface field argument " + interfaceName + "." + expected.name + "(" + argument.name + ":) expected but " +
                   type.name + "." + expected.name + " does not provide it with the same type.");
      }
      for (const auto& argument : actual->arguments)
        if (argument.type.isNonNull() && !argument.defaultValue && !expected.argument(argument.name))
          fail(type.sourceName, argument.position,
               "Object field " + type.name + "." + expected.name + " includes required argument " + argument.name +
                   " that is missing from the Interface field " + interfaceName + "." + expected.name + ".");
    }
  }

  // An input object that needs itself through a chain of non-null fields could never be written.
  void checkInputObjectCycles() {
    // Types whose non-null field chains have been fully followed without finding a cycle; a type
    // met again is skipped, so each input object is expanded at most once.
    std::unordered_set<const Type*> cleared;
    std::vector<const Type*> chain;
    std::vector<std::string> fieldNames;
    for (const Type* type : schema_->typeList_)
      if (type->kind == TypeKind::InputObject) followNonNullFields(*type, chain, fieldNames, cleared);
  }

  // A depth-first walk. chain holds the input objects on the current path, and fieldNames[i] holds
  // the field that leads from chain[i] to chain[i + 1]. With input A { b: B! } and input B { a: A!
  // }, the walk reaches chain [A, B] with fieldNames [b, a], finds A at index 0 and reports the
  // route "b.a" at B.a.
  void followNonNullFields(const Type& type, std::vector<const Type*>& chain, std::vector<std::string>& fieldNames,
                           std::unordered_set<const Type*>& cleared) {
    if (cleared.count(&type)) return;
    chain.push_back(&type);
    for (const auto& field : type.inputFields) {
      // A nullable field can be given null, and a list can be given an empty list, so neither can
      // force a cycle.
      if (!field.type.isNonNull() || field.type.ofType->isList()) continue;
      const Type* next = findType(field.type.namedType());
      if (!next || next->kind != TypeKind::InputObject) continue;
      fieldNames.push_back(field.name);
      const auto start = std::find(chain.begin(), chain.end(), next);
      if (start != chain.end()) {
        std::string route;
        for (auto name = fieldNames.begin() + (start - chain.begin()); name != fieldNames.end(); ++name)
          route += (route.empty() ? "" : ".") + *name;
        fail(field.sourceName, field.position,
             "Cannot reference Input Object \"" + next->name + "\" within itself through a series of non-null fields: \"" +
                 route + "\".");
      }
      followNonNullFields(*next, chain, fieldNames, cleared);
      fieldNames.pop_back();
    }
    chain.pop_back();
    cleared.insert(&type);
  }

  void checkDirectiveUses() {
    // The string_views point into directiveUses_ and the definitions' names, neither of which
    // changes during the loop.
    std::set<std::pair<std::string_view, std::string_view>> seen;  // (site, directive) of non-repeatable uses
    for (const auto& use : directiveUses_) {
      const DirectiveDef* directive = schema_->directive(use.directive.name);
      if (!directive) fail(use.sourceName, use.directive.position, "Undefined directive " + use.directive.name + ".");
      if (!directive->allowedAt(use.location))
        fail(use.sourceName, use.directive.position,
             "Directive \"@" + use.directive.name + "\" may not be used on " + use.location + ".");
      if (!directive->repeatable && !seen.emplace(use.site, directive->name).second)
        fail(use.sourceName, use.directive.position,
             "The directive \"@" + directive->name + "\" can only be used once at this location.");
      checkDirectiveArguments(use, *directive);
    }
    // Every use has been checked here, so the copies are freed.
    directiveUses_.clear();
  }

  // Each given argument must be declared, given once, and fit its type. Then each non-null
  // argument without a default must have been given.
  void checkDirectiveArguments(const DirectiveUse& use, const DirectiveDef& directive) {
    const std::string quotedName = "\"@" + directive.name + "\"";
    std::unordered_set<std::string_view> given;
    for (const auto& argument : use.directive.arguments) {
      const InputValue* definition = directive.argument(argument.name);
      if (!definition)
        fail(use.sourceName, argument.position, "Unknown argument \"" + argument.name + "\" on directive " + quotedName + ".");
      if (!given.insert(argument.name).second)
        fail(use.sourceName, argument.position, "There can be only one argument named \"" + argument.name + "\".");
      if (!literalFits(argument.value, definition->type))
        fail(use.sourceName, argument.value.position,
             "Invalid value " + printValue(argument.value) + " for argument \"" + argument.name + "\" of directive " +
                 quotedName + ": expected type " + definition->type.toString() + ".");
    }
    for (const auto& definition : directive.arguments)
      if (definition.type.isNonNull() && !definition.defaultValue && !given.count(definition.name))
        fail(use.sourceName, use.directive.position,
             "Directive " + quotedName + " argument \"" + definition.name + "\" of type \"" +
                 definition.type.toString() + "\" is required, but it was not provided.");
  }

  // Once a schema definition exists, an operation it names no type for has no root, even if a type
  // called Mutation exists. Without one, including when only "extend schema" was given, unset
  // roots fall back to the conventional names.
  void resolveRootTypes() {
    static constexpr const char* defaults[] = {"Query", "Mutation", "Subscription"};
    const Type** slots[] = {&schema_->query_, &schema_->mutation_, &schema_->subscription_};
    for (int i = 0; i < 3; ++i) {
      const RootName& root = roots_[i];
      if (root.type.empty()) {
        // Without a schema definition the root types are found by their conventional names.
        if (!schemaDefined_) *slots[i] = findType(defaults[i]);
      } else {
        const Type* type = findType(root.type);
        if (!type) fail(root.sourceName, root.position, "Undefined type " + root.type + ".");
        *slots[i] = type;
      }
      if (*slots[i] && (*slots[i])->kind != TypeKind::Object) {
        fail((*slots[i])->sourceName, (*slots[i])->position,
             std::string(operationTypeName(static_cast<OperationType>(i))) + " root type must be Object type, it cannot be " +
                 (*slots[i])->name + ".");
      }
    }
    // A missing query root has no position of its own, so the error names the last user source, or
    // the built-in one when no user source was given.
    if (!schema_->query_) fail(lastSource_, {}, "Query root type must be provided.");
  }

  // Each object type is listed under its own name and under each interface it declares; each union
  // lists its members. Interfaces inherited through other interfaces are also declared directly,
  // because checkImplements requires that.
  void collectPossibleTypes() {
    for (const Type* type : schema_->typeList_) {
      if (type->kind == TypeKind::Object) {
        schema_->possible_[type->name].push_back(type);
        for (const auto& interface : type->interfaces) schema_->possible_[interface].push_back(type);
      } else if (type->kind == TypeKind::Union) {
        // findType cannot return null here, because checkType has already rejected undefined
        // members.
        for (const auto& member : type->unionMembers) schema_->possible_[type->name].push_back(findType(member));
      }
    }
  }

  // The table holds at least 2n + 1 slots rounded up to a power of two: 3 fields give 7, rounded
  // to 8 slots with mask 7, and no fields give one slot. The probing must match fieldOf's, because
  // fieldOf looks fields up with the same hash and mask.
  void indexFields() {
    std::size_t fields = 0;
    for (const Type* type : schema_->typeList_) fields += type->fields.size();
    auto& slots = schema_->fieldSlots_;
    slots.assign(std::bit_ceil(2 * fields + 1), {});
    const std::size_t mask = slots.size() - 1;
    for (const Type* type : schema_->typeList_) {
      for (const Field& field : type->fields) {
        std::size_t slot = Schema::fieldHash(*type, field.name) & mask;
        while (slots[slot].field && !(slots[slot].type == type && slots[slot].field->name == field.name))
          slot = (slot + 1) & mask;
        // If the same type and name were met twice, the first field would keep the slot.
        if (!slots[slot].field) slots[slot] = {type, &field};  // the first of a name stays
      }
    }
  }

  // Every field, argument and input field knows the type it names, so that a walk over a
  // document needs no look-up by name for them.
  void resolveNamedTypes() {
    // A name with no type resolves to null.
    const auto resolve = [&](auto& definition) { definition.namedType = findType(definition.type.namedType()); };
    const auto resolveField = [&](Field& field) {
      resolve(field);
      for (auto& argument : field.arguments) resolve(argument);
    };
    for (const auto& type : schema_->ownedTypes_) {
      for (auto& field : type->fields) resolveField(field);
      for (auto& inputField : type->inputFields) resolve(inputField);
    }
    for (const auto& directive : schema_->ownedDirectives_)
      for (auto& argument : directive->arguments) resolve(argument);
    for (Field* meta : {schema_->typenameField_.get(), schema_->schemaField_.get(), schema_->typeField_.get()})
      resolveField(*meta);
  }

  // __type takes one argument, name: String!. The schema description saved from the schema
  // definition is copied onto the Schema here as well.
  void makeMetaFields() {
    const auto metaField = [](std::string name, TypeRef type, std::string description) {
      auto field = std::make_unique<Field>();
      field->name = std::move(name);
      field->type = std::move(type);
      field->description = std::move(description);
      return field;
    };
    schema_->typenameField_ = metaField("__typename", TypeRef::nonNull(TypeRef::named("String")),
                                        "The name of the current Object type at runtime.");
    schema_->schemaField_ = metaField("__schema", TypeRef::nonNull(TypeRef::named("__Schema")),
                                      "Access the current type schema of this server.");
    schema_->typeField_ = metaField("__type", TypeRef::named("__Type"), "Request the type information of a single type.");
    InputValue name;
    name.name = "name";
    name.type = TypeRef::nonNull(TypeRef::named("String"));
    schema_->typeField_->arguments.push_back(std::move(name));
    schema_->description_ = description_;
  }


  // The directives are copied, because the callers move the originals into the definitions
  // afterwards.
  void recordDirectives(const Source& source, std::span<const Directive> directives, std::string_view location,
                        const std::string& site) {
    for (const auto& directive : directives)
      directiveUses_.push_back({source.name, directive, std::string(location), site});
  }
  // An empty type means that no schema definition or extension named a root for this operation.
  struct RootName {
    std::string type;
    std::string sourceName;
    Position position;
  };

  std::shared_ptr<Schema> schema_;
  // Names that have had a non-extension definition, so that a second one is rejected.
  std::unordered_set<std::string> defined_;
  std::vector<DirectiveUse> directiveUses_;
  RootName roots_[3];
  bool schemaDefined_ = false;
  std::string description_;

 public:
  // Kept public so that loadSchema can update it after each source; resolveRootTypes uses it to
  // name the source of a missing query root.
  std::string lastSource_ = builtInSource().name;
};

// The built-in source is added first, so its types and directives exist before any user source. A
// user source may extend a built-in type, but defining one again fails as a redeclaration.
std::shared_ptr<const Schema> loadSchema(const std::vector<Source>& sources) {
  SchemaBuilder builder;
  builder.add(builtInSource(), true);
  for (const auto& source : sources) {
    builder.add(source, false);
    builder.lastSource_ = source.name;
  }
  return builder.finish();
}

}  // namespace graphql
