// Rules about the literal values written in a document: arguments and variable defaults.
#include "graphql/validation/rules.h"

namespace graphql::validation {

namespace {

// Why a literal cannot be read as the built-in scalar `scalar`, or "" when it can. Scalars of
// the schema's own (such as Date) take any literal; their coercion decides what it means. An
// Int literal is not checked for range here: Int is read as a 64-bit whole number by the
// field's coercion, which answers a literal and a variable of the same value alike.
std::string scalarProblem(const Type& scalar, const Value& value) {
  const std::string printed = printValue(value);
  const ValueKind kind = value.kind;
  if (scalar.name == "Int") {
    if (kind != ValueKind::Int) return "Int cannot represent non-integer value: " + printed;
  } else if (scalar.name == "Float") {
    if (kind != ValueKind::Int && kind != ValueKind::Float)
      return "Float cannot represent non numeric value: " + printed;
  } else if (scalar.name == "String") {
    if (kind != ValueKind::String) return "String cannot represent a non string value: " + printed;
  } else if (scalar.name == "Boolean") {
    if (kind != ValueKind::Boolean) return "Boolean cannot represent a non boolean value: " + printed;
  } else if (scalar.name == "ID") {
    if (kind != ValueKind::String && kind != ValueKind::Int)
      return "ID cannot represent a non-string and non-integer value: " + printed;
  }
  return {};
}

std::string enumProblem(const Type& enumType, const Value& value) {
  const std::string printed = printValue(value);
  if (value.kind == ValueKind::Enum && enumType.enumValue(value.text)) return {};
  const std::string hint = didYouMeanList(suggestionList(printed, namesOf(enumType.enumValues)), "the enum value");
  if (value.kind != ValueKind::Enum)
    return "Enum " + quoted(enumType.name) + " cannot represent non-enum value: " + printed + "." + hint;
  return "Value " + quoted(printed) + " does not exist in " + quoted(enumType.name) + " enum." + hint;
}

// Values of correct type, input object field names and required input object fields.
class ValuesOfCorrectType : public Rule {
 public:
  using Rule::Rule;
  void enterInputValue(const Value& value, const TypeRef* expected) override {
    forEachValueNode(context_, value, expected, nullptr,
                     [this](const Value& node, const TypeRef* type, const InputValue*) { return check(node, type); });
  }

 private:
  // Reports what is wrong with one node; true when its members or items are worth checking.
  bool check(const Value& node, const TypeRef* type) {
    if (!type || node.kind == ValueKind::Variable) return true;
    const Type* named = context_.typeNamed(type->namedType());
    if (!named) return false;
    switch (node.kind) {
      case ValueKind::Null:
        if (type->isNonNull()) expectedButFound(*type, node);
        return false;
      case ValueKind::List:
        if (type->nullable().isList()) return true;
        checkLeaf(*type, *named, node);
        return false;
      case ValueKind::Object:
        if (named->kind != TypeKind::InputObject) {
          checkLeaf(*type, *named, node);
          return false;
        }
        checkInputObject(*named, node);
        return true;
      default:
        checkLeaf(*type, *named, node);
        return false;
    }
  }

  void checkInputObject(const Type& inputObject, const Value& node) {
    for (const auto& field : inputObject.inputFields)
      if (field.type.isNonNull() && !field.defaultValue && !node.field(field.name))
        context_.report("Field " + quoted(inputObject.name + "." + field.name) + " of required type " +
                            quoted(field.type.toString()) + " was not provided.",
                        node.position);
    for (const auto& member : node.fields) {
      if (inputObject.inputField(member.name)) continue;
      context_.report("Field " + quoted(member.name) + " is not defined by type " + quoted(inputObject.name) + "." +
                          didYouMean(member.name, namesOf(inputObject.inputFields)),
                      member.position);
    }
  }

  void checkLeaf(const TypeRef& type, const Type& named, const Value& node) {
    std::string problem;
    if (named.kind == TypeKind::Scalar)
      problem = scalarProblem(named, node);
    else if (named.kind == TypeKind::Enum)
      problem = enumProblem(named, node);
    else
      return expectedButFound(type, node);
    if (!problem.empty()) context_.report(std::move(problem), node.position);
  }

  void expectedButFound(const TypeRef& type, const Value& node) {
    context_.report("Expected value of type " + quoted(type.toString()) + ", found " + printValue(node) + ".",
                    node.position);
  }
};

class UniqueInputFieldNames : public Rule {
 public:
  using Rule::Rule;
  void enterInputValue(const Value& value, const TypeRef*) override {
    forEachValueNode(context_, value, nullptr, nullptr, [this](const Value& node, const TypeRef*, const InputValue*) {
      if (node.kind == ValueKind::Object) check(node);
      return true;
    });
  }

 private:
  void check(const Value& object) {
    std::vector<std::pair<std::string_view, Position>> given;
    for (const auto& member : object.fields) given.emplace_back(member.name, member.position);
    for (const auto& repeated : repeatedNames(given))
      context_.report("There can be only one input field named " + quoted(repeated.name) + ".", repeated.positions);
  }
};

}  // namespace

std::vector<RuleEntry> valueRules() {
  return {
      {"ValuesOfCorrectType", make<ValuesOfCorrectType>},
      {"UniqueInputFieldNames", make<UniqueInputFieldNames>},
  };
}

}  // namespace graphql::validation
