/*
 * Implements the lookups, factories and printing of the GraphQL document model. The Value
 * factories set kind, text and position, and printValue writes a value back as GraphQL text by
 * recursing through lists and objects. The TypeRef helpers walk the chain of List and NonNull
 * wrappers through `ofType` down to a Named type. Document finds fragments through an
 * open-addressing table that indexFragments builds, falling back to a search in order when the
 * table's size does not match the fragment count. operation() picks the operation to run by name
 * or, unnamed, the single one.
 */
#include "graphql/ast.h"

#include <bit>
#include <functional>

#include "graphql/json_writer.h"
#include "support/numtext.h"

namespace graphql {

const Value* Value::field(std::string_view name) const {
  // Searches in member order, so of two members with the same name the first is returned.
  for (const auto& member : fields)
    if (member.name == name) return &member.value;
  return nullptr;
}

Value Value::ofNull(Position at) {
  Value value;
  value.position = at;
  return value;
}

Value Value::ofString(std::string text, Position at) {
  Value value;
  value.kind = ValueKind::String;
  value.text = std::move(text);
  value.position = at;
  return value;
}

Value Value::ofBoolean(bool flag, Position at) {
  Value value;
  value.kind = ValueKind::Boolean;
  value.boolean = flag;
  // Boolean also fills `text`, so printing it goes through the default case.
  value.text = flag ? "true" : "false";
  value.position = at;
  return value;
}

Value Value::ofInt(std::string digits, Position at) {
  Value value;
  value.kind = ValueKind::Int;
  value.text = std::move(digits);
  value.position = at;
  return value;
}

namespace {

void print(const Value& value, std::string& out) {
  switch (value.kind) {
    case ValueKind::Variable:
      out += '$';
      out += value.text;
      return;
    case ValueKind::String:
      appendJsonString(out, value.text);
      return;
    case ValueKind::Null:
      out += "null";
      return;
    case ValueKind::List: {
      out += '[';
      // The separator starts empty and becomes ", " after the first item, so a list prints as [1,
      // 2] with no leading comma.
      const char* separator = "";
      for (const auto& item : value.list) {
        out += separator;
        print(item, out);
        separator = ", ";
      }
      out += ']';
      return;
    }
    case ValueKind::Object: {
      out += '{';
      const char* separator = "";
      for (const auto& member : value.fields) {
        out += separator;
        out += member.name;
        out += ": ";
        print(member.value, out);
        separator = ", ";
      }
      out += '}';
      return;
    }
    default:  // Int, Float, Number, Boolean, Enum: their text is their spelling
      out += value.text;
      return;
  }
}

}  // namespace

// The digits fit when readInt's result is ok; any other result counts as not fitting.
bool isInt64Literal(std::string_view digits) { return support::numtext::readInt(digits).ok(); }

std::string printValue(const Value& value) {
  std::string out;
  print(value, out);
  return out;
}

const std::string& TypeRef::namedType() const {
  // Follows `ofType` through the wrappers until a Named type; for [Company!]! that is NonNull,
  // List, NonNull, then Named "Company".
  const TypeRef* type = this;
  while (type->kind != Kind::Named) type = type->ofType.get();
  return type->name;
}

// Strips a single outer NonNull only; a List is returned as it is.
const TypeRef& TypeRef::nullable() const { return kind == Kind::NonNull ? *ofType : *this; }

std::string TypeRef::toString() const {
  switch (kind) {
    case Kind::Named:
      return name;
    case Kind::List:
      return "[" + ofType->toString() + "]";
    case Kind::NonNull:
      return ofType->toString() + "!";
  }
  return name;
}

TypeRef TypeRef::named(std::string name, Position at) {
  TypeRef type;
  type.name = std::move(name);
  type.position = at;
  return type;
}

TypeRef TypeRef::listOf(TypeRef item, Position at) {
  TypeRef type;
  type.kind = Kind::List;
  type.ofType = std::make_shared<const TypeRef>(std::move(item));
  type.position = at;
  return type;
}

TypeRef TypeRef::nonNull(TypeRef inner, Position at) {
  TypeRef type;
  type.kind = Kind::NonNull;
  type.ofType = std::make_shared<const TypeRef>(std::move(inner));
  type.position = at;
  return type;
}

// Named types compare by name, wrappers by kind and then their inner types recursively; positions
// are not compared.
bool operator==(const TypeRef& a, const TypeRef& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == TypeRef::Kind::Named) return a.name == b.name;
  return *a.ofType == *b.ofType;
}

const Argument* Directive::argument(std::string_view name) const {
  for (const auto& argument : arguments)
    if (argument.name == name) return &argument;
  return nullptr;
}

const Argument* Selection::argument(std::string_view name) const {
  for (const auto& argument : arguments)
    if (argument.name == name) return &argument;
  return nullptr;
}

const char* operationTypeName(OperationType type) {
  switch (type) {
    case OperationType::Query:
      return "query";
    case OperationType::Mutation:
      return "mutation";
    case OperationType::Subscription:
      return "subscription";
  }
  return "query";
}

const char* typeKindName(TypeKind kind) {
  switch (kind) {
    case TypeKind::Scalar:
      return "SCALAR";
    case TypeKind::Object:
      return "OBJECT";
    case TypeKind::Interface:
      return "INTERFACE";
    case TypeKind::Union:
      return "UNION";
    case TypeKind::Enum:
      return "ENUM";
    case TypeKind::InputObject:
      return "INPUT_OBJECT";
  }
  return "SCALAR";
}

namespace {
// The size of the table of `count` fragments: at most half full, so that searches stay short.
std::size_t slotsFor(std::size_t count) { return std::bit_ceil(2 * count + 1); }
}  // namespace

const FragmentDefinition* Document::fragment(std::string_view name) const {
  // The table is used when its size equals slotsFor of the current fragment count; otherwise every
  // fragment is compared in order.
  if (fragmentsByName.size() != slotsFor(fragments.size())) {
    for (const auto& fragment : fragments)
      if (fragment.name == name) return &fragment;
    return nullptr;
  }
  // Slot counts are powers of two, so masking with size minus one keeps a hash or a step in range.
  const std::size_t mask = fragmentsByName.size() - 1;
  // Probes from the name's hash slot onward, wrapping around, until a free slot (0) ends the
  // search; fewer than half the slots are filled, so a free one always exists.
  for (std::size_t slot = std::hash<std::string_view>()(name) & mask; fragmentsByName[slot]; slot = (slot + 1) & mask) {
    // Slots hold positions plus one, so one is subtracted to index `fragments`.
    const FragmentDefinition& fragment = fragments[fragmentsByName[slot] - 1];
    if (fragment.name == name) return &fragment;
  }
  return nullptr;
}

void Document::indexFragments() {
  // For example, 3 fragments give bit_ceil(7) = 8 slots, all cleared to 0.
  fragmentsByName.assign(slotsFor(fragments.size()), 0);
  const std::size_t mask = fragmentsByName.size() - 1;
  for (std::uint32_t at = 0; at < fragments.size(); ++at) {
    const std::string& name = fragments[at].name;
    // Probing skips slots holding other names and stops at a free slot or one with the same name,
    // which leaves an earlier definition in place.
    std::size_t slot = std::hash<std::string_view>()(name) & mask;
    while (fragmentsByName[slot] && fragments[fragmentsByName[slot] - 1].name != name) slot = (slot + 1) & mask;
    if (!fragmentsByName[slot]) fragmentsByName[slot] = at + 1;  // of a name given twice the first counts
  }
}

const OperationDefinition* Document::operation(std::string_view name) const {
  // An unnamed lookup succeeds only when the document holds exactly one operation.
  if (name.empty()) return operations.size() == 1 ? &operations.front() : nullptr;
  for (const auto& operation : operations)
    if (operation.name == name) return &operation;
  return nullptr;
}

}  // namespace graphql
