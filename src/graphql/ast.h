#pragma once
// The document model of the GraphQL language: executable documents (operations and
// fragments) and schema documents (SDL). Plain data, filled by the parser (parser.h) and read
// by validation, execution and the schema loader. Every node carries the position where it
// starts in its source (1-based line and column), so errors can point at it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace graphql {

struct Position {
  std::uint32_t line = 0;    // 1-based; 0 means "no position" (built for the caller, not parsed)
  std::uint32_t column = 0;  // 1-based, counted in characters of the source line
  bool known() const { return line != 0; }
  friend bool operator==(const Position&, const Position&) = default;
};

// ---------------------------------------------------------------------------------------------
// Values

enum class ValueKind {
  Variable,  // $name in a document; `text` holds the name without "$"
  Int,       // integer literal; `text` holds it as written
  Float,     // float literal; `text` holds it as written
  String,    // string or block string literal; `text` holds the decoded text
  Boolean,   // `boolean` holds it; `text` holds "true" or "false"
  Null,
  Enum,      // enum literal; `text` holds the name
  List,      // `list` holds the items
  Object,    // `fields` holds the members in the order written
  // A number read from the request's JSON variables. It never comes out of the parser:
  // `text` keeps the number exactly as the client wrote it, so that coercion can decide
  // what it means for the target type (an ID keeps "0012", an Int reads it).
  Number,
};

struct ObjectField;

struct Value {
  ValueKind kind = ValueKind::Null;
  std::string text;
  bool boolean = false;
  std::vector<Value> list;
  std::vector<ObjectField> fields;
  Position position;

  bool isNull() const { return kind == ValueKind::Null; }
  // The member of an object value named `name`, or nullptr.
  const Value* field(std::string_view name) const;

  static Value ofNull(Position at = {});
  static Value ofString(std::string text, Position at = {});
  static Value ofBoolean(bool flag, Position at = {});
  static Value ofInt(std::string digits, Position at = {});
};

struct ObjectField {
  std::string name;
  Value value;
  Position position;
};

// The GraphQL text of a value as it would be written in a document ("[1, \"a\"]", "{a: B}").
std::string printValue(const Value& value);

// Whether the digits of an Int literal fit 64 bits, the range of this library's Int.
bool isInt64Literal(std::string_view digits);

// ---------------------------------------------------------------------------------------------
// Type references: Name, [Type], Type!

struct TypeRef {
  enum class Kind { Named, List, NonNull };
  Kind kind = Kind::Named;
  std::string name;                      // Named only
  std::shared_ptr<const TypeRef> ofType;  // List and NonNull
  Position position;

  bool isNonNull() const { return kind == Kind::NonNull; }
  bool isList() const { return kind == Kind::List; }
  // The innermost named type ("Company" for "[Company!]!").
  const std::string& namedType() const;
  // The type without a trailing "!" (itself when nullable).
  const TypeRef& nullable() const;
  // The GraphQL spelling: "[Company!]!".
  std::string toString() const;

  static TypeRef named(std::string name, Position at = {});
  static TypeRef listOf(TypeRef item, Position at = {});
  static TypeRef nonNull(TypeRef inner, Position at = {});
};

bool operator==(const TypeRef& a, const TypeRef& b);

// ---------------------------------------------------------------------------------------------
// Executable documents

struct Argument {
  std::string name;
  Value value;
  Position position;
};

struct Directive {
  std::string name;
  std::vector<Argument> arguments;
  Position position;
  const Argument* argument(std::string_view name) const;
};

enum class SelectionKind { Field, FragmentSpread, InlineFragment };

// One entry of a selection set. The members used depend on `kind`:
//  Field:           alias (empty when none), name, arguments, directives, selectionSet
//  FragmentSpread:  name (the fragment's), directives
//  InlineFragment:  typeCondition (empty when none) at typeConditionPosition, directives,
//                   selectionSet
struct Selection {
  // Made by the member initialisers alone: a value-initialised Selection would first be filled
  // with zeros, and a parser makes one per field of every document.
  Selection() {}

  SelectionKind kind = SelectionKind::Field;
  std::string alias;
  std::string name;
  std::vector<Argument> arguments;
  std::vector<Directive> directives;
  std::string typeCondition;
  Position typeConditionPosition;  // of the type's name after "on"
  std::vector<Selection> selectionSet;
  Position position;

  // The key the field's value is written under: the alias, else the name.
  const std::string& responseKey() const { return alias.empty() ? name : alias; }
  const Argument* argument(std::string_view name) const;
};

using SelectionSet = std::vector<Selection>;

enum class OperationType { Query, Mutation, Subscription };

// "query", "mutation" or "subscription".
const char* operationTypeName(OperationType type);

struct VariableDefinition {
  std::string name;  // without "$"
  TypeRef type;
  std::optional<Value> defaultValue;
  std::vector<Directive> directives;
  Position position;
};

struct OperationDefinition {
  OperationType operation = OperationType::Query;
  std::string name;  // empty for an anonymous operation (also the query shorthand "{...}")
  std::vector<VariableDefinition> variableDefinitions;
  std::vector<Directive> directives;
  SelectionSet selectionSet;
  Position position;
};

struct FragmentDefinition {
  std::string name;
  std::string typeCondition;
  Position typeConditionPosition;  // of the type's name after "on"
  std::vector<Directive> directives;
  SelectionSet selectionSet;
  Position position;
};

// A type-system definition or extension found in an executable document. It is kept (not a
// syntax error) so that validation can report it as "not executable" with its position.
struct ForeignDefinition {
  std::string kind;  // "schema", "scalar", "type", "interface", "union", "enum", "input", "directive"
  std::string name;  // empty for a schema definition
  Position position;
};

struct Document {
  std::vector<OperationDefinition> operations;
  std::vector<FragmentDefinition> fragments;
  std::vector<ForeignDefinition> foreignDefinitions;
  // A table from name to fragment, so that a document of a hundred thousand fragments finds each
  // spread's fragment without a search through all of them: open addressing over positions in
  // `fragments` plus one (0 marks a free slot), hashed by name. Made by indexFragments(); a
  // document whose fragments were added to since is searched in full.
  std::vector<std::uint32_t> fragmentsByName;

  // The first fragment definition of that name, or nullptr.
  const FragmentDefinition* fragment(std::string_view name) const;
  void indexFragments();
  // The operation to run: the one named `name`, or the only one when `name` is empty.
  // nullptr when there is no such operation (or several and no name).
  const OperationDefinition* operation(std::string_view name) const;
};

// ---------------------------------------------------------------------------------------------
// Schema documents (SDL)

enum class TypeKind { Scalar, Object, Interface, Union, Enum, InputObject };

// "SCALAR", "OBJECT", ... as introspection spells the kinds.
const char* typeKindName(TypeKind kind);

struct InputValueDefinition {
  std::string description;
  std::string name;
  TypeRef type;
  std::optional<Value> defaultValue;
  std::vector<Directive> directives;
  Position position;
};

struct FieldDefinition {
  std::string description;
  std::string name;
  std::vector<InputValueDefinition> arguments;
  TypeRef type;
  std::vector<Directive> directives;
  Position position;
};

struct EnumValueDefinition {
  std::string description;
  std::string name;
  std::vector<Directive> directives;
  Position position;
};

// A type definition or, with `extension` set, an "extend ..." of one.
struct TypeDefinition {
  TypeKind kind = TypeKind::Object;
  bool extension = false;
  std::string description;
  std::string name;
  std::vector<std::string> interfaces;  // Object, Interface
  std::vector<Directive> directives;
  std::vector<FieldDefinition> fields;  // Object, Interface
  std::vector<std::string> unionMembers;
  std::vector<EnumValueDefinition> enumValues;
  std::vector<InputValueDefinition> inputFields;
  Position position;
};

struct DirectiveDefinition {
  std::string description;
  std::string name;
  std::vector<InputValueDefinition> arguments;
  bool repeatable = false;
  std::vector<std::string> locations;  // "FIELD", "QUERY", "FIELD_DEFINITION", ...
  Position position;
};

// "schema { query: Q ... }" or, with `extension` set, "extend schema ...".
struct SchemaDefinition {
  bool extension = false;
  std::string description;
  std::vector<Directive> directives;
  struct RootOperation {
    OperationType operation;
    std::string type;
    Position position;
  };
  std::vector<RootOperation> rootOperations;
  Position position;
};

struct SchemaDocument {
  std::vector<TypeDefinition> types;  // definitions and extensions, in source order
  std::vector<DirectiveDefinition> directives;
  std::vector<SchemaDefinition> schemas;
  // Executable definitions found in a schema source are refused by the parser.
};

}  // namespace graphql
