#include "graphql/variables.h"

#include <cmath>

#include "support/json.h"
#include "support/numtext.h"

namespace graphql {

namespace {

constexpr std::string_view kVariablePathRoot = "variable";

std::string_view jsonKind(const support::json::Value& json) {
  using support::json::Kind;
  switch (json.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "list";
    case Kind::Object: return "object";
  }
  return "value";
}

// Whether number text reads as NaN or an infinity ("NaN", "-inf", "1e999"), whatever the
// process locale.
bool readsAsNonFinite(std::string_view text) {
  const support::numtext::RealRead read = support::numtext::readReal(text);
  return read.error == support::numtext::ReadError::Range || (read.ok() && !std::isfinite(read.value));
}

// The text of a JSON value the caller keeps is copied; that of a value handed over is taken.
std::string textOf(const support::json::Value& json) { return json.text(); }
std::string textOf(support::json::Value& json) { return std::move(json.text()); }

// `Json` is support::json::Value to take the strings over, or const support::json::Value to copy them.
template <class Json>
Value convert(Json& json) {
  using support::json::Kind;
  Value value;
  switch (json.kind()) {
    case Kind::Null:
      break;
    case Kind::Bool:
      return Value::ofBoolean(json.asBool());
    case Kind::Number:
      value.kind = ValueKind::Number;
      value.text = textOf(json);
      break;
    case Kind::String:
      return Value::ofString(textOf(json));
    case Kind::Array:
      value.kind = ValueKind::List;
      value.list.reserve(json.items().size());
      for (auto& item : json.items()) value.list.push_back(convert(item));
      break;
    case Kind::Object:
      value.kind = ValueKind::Object;
      value.fields.reserve(json.members().size());
      for (auto& member : json.members()) value.fields.push_back(ObjectField{member.name, convert(member.value), {}});
      break;
  }
  return value;
}

template <class Json>
class Coercer {
 public:
  Coercer(const Schema& schema, ErrorList& errors) : schema_(schema), errors_(errors) {}

  // nullopt after an error was recorded.
  std::optional<Value> coerce(Json& json, const TypeRef& type, Path& path) {
    if (type.isNonNull()) {
      if (json.isNull()) return fail(path, "cannot be null");
      return coerce(json, *type.ofType, path);
    }
    if (json.isNull()) return Value::ofNull();
    if (type.isList()) {
      if (!json.isArray()) return coerce(json, *type.ofType, path);  // one value stands for a list of it
      Value list;
      list.kind = ValueKind::List;
      for (std::size_t i = 0; i < json.items().size(); ++i) {
        path.emplace_back(i);
        auto item = coerce(json.items()[i], *type.ofType, path);
        path.pop_back();
        if (!item) return std::nullopt;
        list.list.push_back(std::move(*item));
      }
      return list;
    }
    const Type* named = schema_.type(type.name);
    if (!named) return fail(path, "unknown type " + type.name);
    switch (named->kind) {
      case TypeKind::Scalar:
        return scalar(json, *named, path);
      case TypeKind::Enum:
        if (!json.isString()) return mismatch(json, *named, path);
        return convert(json);
      case TypeKind::InputObject:
        return inputObject(json, *named, path);
      default:
        return fail(path, type.name + " is not an input type");
    }
  }

  std::optional<Value> fail(const Path& path, std::string message) {
    Error error(std::move(message));
    error.path = path;
    errors_.push_back(std::move(error));
    return std::nullopt;
  }

 private:
  std::optional<Value> mismatch(const Json& json, const Type& type, const Path& path) {
    return fail(path, "cannot use " + std::string(jsonKind(json)) + " as " + type.name);
  }

  std::optional<Value> scalar(Json& json, const Type& type, const Path& path) {
    const std::string& name = type.name;
    const bool ok = name == "Boolean"                    ? json.isBool()
                    : name == "String" || name == "ID"   ? json.isString() || json.isNumber()
                    : name == "Int" || name == "Float"   ? json.isString() || json.isNumber()
                                                         : true;  // custom scalars take any value
    if (!ok) return mismatch(json, type, path);
    if (name == "Float" && readsAsNonFinite(json.text()))
      return fail(path, "cannot use " + json.text() + " as Float: not a finite number");
    return convert(json);
  }

  std::optional<Value> inputObject(Json& json, const Type& type, Path& path) {
    if (!json.isObject()) return mismatch(json, type, path);
    Value object;
    object.kind = ValueKind::Object;
    for (const auto& member : json.members()) {
      if (member.name == "__typename") continue;  // clients that echo fetched objects send it
      if (!type.inputField(member.name)) {
        path.emplace_back(member.name);
        fail(path, "unknown field");
        path.pop_back();
        return std::nullopt;
      }
    }
    for (const auto& field : type.inputFields) {
      path.emplace_back(field.name);
      Json* given = json.find(field.name);
      std::optional<Value> value;
      if (given) {
        value = coerce(*given, field.type, path);
        if (!value) return std::nullopt;
      } else if (field.defaultValue) {
        value = *field.defaultValue;
      } else if (field.type.isNonNull()) {
        fail(path, "must be defined");
        return std::nullopt;
      }
      path.pop_back();
      if (value) object.fields.push_back(ObjectField{field.name, std::move(*value), {}});
    }
    return object;
  }

  const Schema& schema_;
  ErrorList& errors_;
};

}  // namespace

Value fromJson(const support::json::Value& json) { return convert(json); }

namespace {

template <class Json>
CoercedVariables coerce(const Schema& schema, const OperationDefinition& operation, Json* provided) {
  CoercedVariables result;
  Coercer<Json> coercer(schema, result.errors);
  for (const auto& definition : operation.variableDefinitions) {
    Path path{std::string(kVariablePathRoot), definition.name};
    Json* given = provided && provided->isObject() ? provided->find(definition.name) : nullptr;
    if (!given) {
      if (definition.defaultValue)
        result.values.emplace(definition.name, *definition.defaultValue);
      else if (definition.type.isNonNull())
        coercer.fail(path, "must be defined");
      continue;
    }
    if (auto value = coercer.coerce(*given, definition.type, path)) result.values.emplace(definition.name, std::move(*value));
  }
  return result;
}

}  // namespace

CoercedVariables coerceVariables(const Schema& schema, const OperationDefinition& operation,
                                 const support::json::Value* provided) {
  return coerce(schema, operation, provided);
}

CoercedVariables coerceVariables(const Schema& schema, const OperationDefinition& operation,
                                 support::json::Value&& provided) {
  return coerce(schema, operation, &provided);
}

}  // namespace graphql
