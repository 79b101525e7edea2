#pragma once
// The schema model: every type with its fields, arguments, enum values and input fields, the
// directives, and the root operation types. Built once by `loadSchema` from the built-in
// definitions followed by the caller's named sources; read-only afterwards, so any number of
// requests may read it at the same time. Declaration order is kept everywhere (types in the
// order they were first declared, fields in source order with extensions appended).
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graphql/ast.h"

namespace graphql {

struct Type;

struct InputValue {
  std::string name;
  std::string description;
  TypeRef type;
  const Type* namedType = nullptr;  // the type `type` names, found when the schema is loaded
  std::optional<Value> defaultValue;
  std::vector<Directive> directives;
  bool deprecated = false;
  std::string deprecationReason;
  std::string sourceName;
  Position position;
};

struct Field {
  std::string name;
  std::string description;
  std::vector<InputValue> arguments;
  TypeRef type;
  const Type* namedType = nullptr;  // the type `type` names, found when the schema is loaded
  bool deprecated = false;
  std::string deprecationReason;
  std::vector<Directive> directives;
  std::string sourceName;
  Position position;

  const InputValue* argument(std::string_view name) const;
};

struct EnumValue {
  std::string name;
  std::string description;
  bool deprecated = false;
  std::string deprecationReason;
  std::vector<Directive> directives;
  Position position;
};

struct Type {
  TypeKind kind = TypeKind::Object;
  std::string name;
  std::string description;
  std::string specifiedByURL;           // Scalar, from @specifiedBy
  std::vector<Field> fields;            // Object, Interface
  std::vector<std::string> interfaces;  // Object, Interface
  std::vector<std::string> unionMembers;
  std::vector<EnumValue> enumValues;
  std::vector<InputValue> inputFields;  // InputObject
  std::vector<Directive> directives;
  bool builtIn = false;  // one of the library's own definitions
  std::string sourceName;
  Position position;

  const Field* field(std::string_view name) const;
  const EnumValue* enumValue(std::string_view name) const;
  const InputValue* inputField(std::string_view name) const;

  bool isLeaf() const { return kind == TypeKind::Scalar || kind == TypeKind::Enum; }
  bool isAbstract() const { return kind == TypeKind::Interface || kind == TypeKind::Union; }
  bool isComposite() const {
    return kind == TypeKind::Object || kind == TypeKind::Interface || kind == TypeKind::Union;
  }
  bool isInputType() const { return isLeaf() || kind == TypeKind::InputObject; }
  bool isOutputType() const { return kind != TypeKind::InputObject; }
};

struct DirectiveDef {
  std::string name;
  std::string description;
  std::vector<InputValue> arguments;
  std::vector<std::string> locations;  // "FIELD", "FRAGMENT_SPREAD", "FIELD_DEFINITION", ...
  bool repeatable = false;
  bool builtIn = false;

  const InputValue* argument(std::string_view name) const;
  bool allowedAt(std::string_view location) const;
};

// Hashes names of either string type, so that maps keyed by std::string are searched with a
// std::string_view without making a string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
};

template <class Value>
using NameMap = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

class Schema {
 public:
  Schema();
  ~Schema();
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;

  // Every type, built-ins first, in declaration order.
  const std::vector<const Type*>& types() const { return typeList_; }
  const Type* type(std::string_view name) const;
  const std::vector<const DirectiveDef*>& directives() const { return directiveList_; }
  const DirectiveDef* directive(std::string_view name) const;

  // The description of the schema definition, if it had one.
  const std::string& description() const { return description_; }
  const Type* queryType() const { return query_; }
  const Type* mutationType() const { return mutation_; }         // may be nullptr
  const Type* subscriptionType() const { return subscription_; }  // may be nullptr
  const Type* rootType(OperationType operation) const;

  // The field `name` of the composite type, including the meta fields: "__typename" on every
  // composite type, "__schema" and "__type" on the query type. nullptr when there is none.
  const Field* fieldOf(const Type& type, std::string_view name) const;

  // The object types an abstract type can be (union members, interface implementors), or
  // the type itself for an object type; in declaration order.
  const std::vector<const Type*>& possibleTypes(const Type& type) const;
  bool isPossibleType(const Type& abstractType, const Type& objectType) const;

  // Whether a value of type `maybeSub` may be used where `super` is expected (covariance of
  // field types, variables in allowed positions).
  bool isSubType(const TypeRef& maybeSub, const TypeRef& super) const;
  // Whether two composite types can have a common object type.
  bool overlap(const Type& a, const Type& b) const;

 private:
  friend class SchemaBuilder;
  std::vector<std::unique_ptr<Type>> ownedTypes_;
  std::vector<const Type*> typeList_;
  NameMap<Type*> typeIndex_;
  std::vector<std::unique_ptr<DirectiveDef>> ownedDirectives_;
  std::vector<const DirectiveDef*> directiveList_;
  NameMap<DirectiveDef*> directiveIndex_;
  // The fields of every composite type by type and name, in a table of open addressing with a
  // power of two of slots: validation looks up every field of every document, and an object
  // type may have tens of them.
  struct FieldSlot {
    const Type* type = nullptr;
    const Field* field = nullptr;
  };
  std::vector<FieldSlot> fieldSlots_;
  static std::size_t fieldHash(const Type& type, std::string_view name);
  std::unordered_map<std::string, std::vector<const Type*>> possible_;
  const Type* query_ = nullptr;
  const Type* mutation_ = nullptr;
  const Type* subscription_ = nullptr;
  std::unique_ptr<Field> typenameField_, schemaField_, typeField_;
  std::string description_;
};

// One schema text with the name that errors report (e.g. "../schema/base.graphqls").
struct Source {
  std::string name;
  std::string text;
};

// A schema that does not load. what() is "<source name>:<line>: <message>" (the line is left
// out when the error has no position), ready to be printed before the process ends.
class SchemaError : public std::runtime_error {
 public:
  SchemaError(std::string sourceName, Position at, std::string message);
  const std::string& sourceName() const { return sourceName_; }
  Position position() const { return position_; }
  const std::string& message() const { return message_; }

 private:
  std::string sourceName_;
  Position position_;
  std::string message_;
};

// The library's own definitions: the standard scalars, @include, @skip, @deprecated,
// @specifiedBy and the introspection types. Loaded ahead of every schema.
const Source& builtInSource();

// Parses the built-in definitions and then `sources` in order, merges every extension into its
// type (an "extend type" of an unknown type creates the type), and checks the whole: unknown
// type references, types and fields declared twice, input/output positions, root types,
// interface implementations. Throws SchemaError at the first problem.
std::shared_ptr<const Schema> loadSchema(const std::vector<Source>& sources);

}  // namespace graphql
