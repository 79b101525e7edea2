#pragma once
// Decoding of raw GraphQL input values (arguments, input-object fields, list elements) into the
// member types of the API records. Which decoder runs follows from the C++ type of the target
// member; the schema type of the position only tells an ID (which also takes a JSON number as
// written) from a String or Date. Decoding stops at the first failure, which comes back as one
// GraphQL error carrying the input path of the failing value. A raw value of the wrong shape
// where an input object is needed is an unexpected failure and is thrown.
#include <any>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "graph/generated/tables.h"
#include "graph/model/enums.h"
#include "graph/model/models_gen.h"
#include "graphql/ast.h"
#include "graphql/errors.h"
#include "graphql/schema.h"

namespace generated {

// The state of one decoding: the schema and the input path of the value being decoded (the
// root field's response path, the argument name, input field names and list indexes).
struct DecodeContext {
  const graphql::Schema& schema;
  graphql::Path path;

  graphql::Error error(std::string message) const;
};

// Enters one input field name or list index on the path for the life of the guard.
class PathStep {
 public:
  PathStep(DecodeContext& context, graphql::PathSegment step) : context_(context) {
    context_.path.push_back(std::move(step));
  }
  ~PathStep() { context_.path.pop_back(); }
  PathStep(const PathStep&) = delete;
  PathStep& operator=(const PathStep&) = delete;

 private:
  DecodeContext& context_;
};

// The name the type messages ("%s is not a string") give a raw value's kind.
std::string_view rawKindName(const graphql::Value& raw);

// Scalar decoders (non-null forms; the nullable forms wrap them in decodeValue).
DecodeResult decodeText(const graphql::Value& raw, bool isID, std::string& out, const DecodeContext& context);
DecodeResult decodeInt(const graphql::Value& raw, std::int64_t& out, const DecodeContext& context);
DecodeResult decodeFloat(const graphql::Value& raw, double& out, const DecodeContext& context);
DecodeResult decodeBoolean(const graphql::Value& raw, bool& out, const DecodeContext& context);

template <class Traits>
DecodeResult decodeEnum(const graphql::Value& raw, model::TextEnum<Traits>& out,
                        const DecodeContext& context) {
  const bool isText = raw.kind == graphql::ValueKind::String || raw.kind == graphql::ValueKind::Enum;
  auto failure = out.UnmarshalGQL(isText ? std::optional<std::string_view>(raw.text) : std::nullopt);
  if (failure) return context.error(std::move(*failure));
  return std::nullopt;
}

// ----- input objects ---------------------------------------------------------------------------

template <class Record>
struct InputField {
  std::string_view name;
  std::string_view text;  // the scalar a text member stands for
  DecodeResult (*decode)(const graphql::Value& raw, const graphql::TypeRef& type, Record& record,
                         DecodeContext& context);
  // The GraphQL type the member stands for, "Text" standing for the row's text scalar; compared
  // with the schema so that table and schema cannot drift apart.
  std::string (*graphqlType)();
  // Appends the member as JSON-like text, or nothing when it is absent (for logs and tests).
  bool (*describe)(const Record& record, std::string& out);
};

template <class Record>
struct InputRegistration {
  static const bool done;
};

template <class Record>
struct InputTable {
  InputTable(std::string_view typeName, std::vector<InputField<Record>> rows)
      : name(typeName), fields(std::move(rows)) {
    (void)InputRegistration<Record>::done;  // every table that exists takes part in the checks
  }
  std::string_view name;                   // the input type's name in the schema
  std::vector<InputField<Record>> fields;  // in the schema's field order
};

// One table per input type, in inputs.cpp.
template <class Record>
const InputTable<Record>& inputTable();

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsEnum : std::false_type {};
template <class Tr>
struct IsEnum<model::TextEnum<Tr>> : std::true_type {};

// An unexpected failure: a raw value that cannot be an input object where one is required.
class InputShapeError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

template <class T>
DecodeResult decodeValue(const graphql::Value& raw, const graphql::TypeRef& type, T& out,
                         DecodeContext& context);

template <class Record>
DecodeResult decodeRecord(const graphql::Value& raw, Record& out, DecodeContext& context) {
  const auto& table = inputTable<Record>();
  if (raw.kind != graphql::ValueKind::Object)
    throw InputShapeError("input object " + std::string(table.name) + " expected, got " +
                          std::string(rawKindName(raw)));
  const graphql::Type* schemaType = context.schema.type(table.name);
  if (!schemaType) throw std::logic_error("input type " + std::string(table.name) + " is not in the schema");
  out = Record{};
  for (const auto& field : table.fields) {
    const graphql::Value* value = raw.field(field.name);
    if (!value) continue;  // absent: the member keeps its absent value
    const graphql::InputValue* declared = schemaType->inputField(field.name);
    if (!declared)
      throw std::logic_error("input field " + std::string(table.name) + "." + std::string(field.name) +
                             " is not in the schema");
    PathStep step(context, std::string(field.name));
    if (auto error = field.decode(*value, declared->type, out, context)) return error;
  }
  return std::nullopt;
}

// Lists: a single value stands for a list of that one value; the first failing element ends
// the decoding.
template <class Element>
DecodeResult decodeList(const graphql::Value& raw, const graphql::TypeRef& listType,
                        std::vector<Element>& out, DecodeContext& context) {
  out.clear();
  if (raw.isNull()) return std::nullopt;  // a non-null list given null: empty
  const graphql::TypeRef& nullable = listType.nullable();
  const graphql::TypeRef& elementType = nullable.isList() && nullable.ofType ? *nullable.ofType : nullable;
  auto decodeOne = [&](const graphql::Value& item, std::size_t index) -> DecodeResult {
    PathStep step(context, index);
    Element element{};
    if (auto error = decodeValue(item, elementType, element, context)) return error;
    out.push_back(std::move(element));
    return std::nullopt;
  };
  if (raw.kind != graphql::ValueKind::List) return decodeOne(raw, 0);
  out.reserve(raw.list.size());
  for (std::size_t i = 0; i < raw.list.size(); ++i)
    if (auto error = decodeOne(raw.list[i], i)) {
      out.clear();
      return error;
    }
  return std::nullopt;
}

template <class T>
DecodeResult decodeValue(const graphql::Value& raw, const graphql::TypeRef& type, T& out,
                         DecodeContext& context) {
  if constexpr (IsOptional<T>::value) {
    out.reset();
    if (raw.isNull()) return std::nullopt;
    typename T::value_type value{};
    if (auto error = decodeValue(raw, type.nullable(), value, context)) return error;
    out = std::move(value);
    return std::nullopt;
  } else if constexpr (IsVector<T>::value) {
    return decodeList(raw, type, out, context);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return decodeText(raw, type.namedType() == "ID", out, context);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return decodeInt(raw, out, context);
  } else if constexpr (std::is_same_v<T, double>) {
    return decodeFloat(raw, out, context);
  } else if constexpr (std::is_same_v<T, bool>) {
    return decodeBoolean(raw, out, context);
  } else if constexpr (IsEnum<T>::value) {
    return decodeEnum(raw, out, context);
  } else {
    return decodeRecord(raw, out, context);
  }
}

// The GraphQL spelling of a member type ("Text", "Int!", "[UpdateLeakageImage!]").
template <class T>
std::string graphqlTypeOf() {
  if constexpr (IsOptional<T>::value) {
    std::string inner = graphqlTypeOf<typename T::value_type>();
    return inner.substr(0, inner.size() - 1);  // drop the "!"
  } else if constexpr (IsVector<T>::value) {
    return "[" + graphqlTypeOf<typename T::value_type>() + "]!";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "Text!";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return "Int!";
  } else if constexpr (std::is_same_v<T, double>) {
    return "Float!";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "Boolean!";
  } else if constexpr (IsEnum<T>::value) {
    return std::string(T::typeName()) + "!";
  } else {
    return std::string(inputTable<T>().name) + "!";
  }
}

// Appends a decoded value as JSON-like text: absent optional values are left out of records
// (and written null elsewhere), so a record given {} reads "{}" and differs from none.
template <class T>
void describeValue(const T& value, std::string& out) {
  if constexpr (IsOptional<T>::value) {
    if (value)
      describeValue(*value, out);
    else
      out += "null";
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      describeValue(value[i], out);
    }
    out += ']';
  } else if constexpr (std::is_same_v<T, std::string>) {
    out += '"' + value + '"';
  } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
    out += std::to_string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (IsEnum<T>::value) {
    out += '"' + value.String() + '"';
  } else {
    out += '{';
    bool first = true;
    for (const auto& field : inputTable<T>().fields) {
      std::string text;
      if (!field.describe(value, text)) continue;
      if (!first) out += ',';
      first = false;
      out += std::string(field.name) + ':' + text;
    }
    out += '}';
  }
}

template <class T>
std::string describeValue(const T& value) {
  std::string out;
  describeValue(value, out);
  return out;
}

// A table row for the input field `name` held in the member `Member`.
template <auto Member>
struct MemberTraits;
template <class Record, class T, T Record::*Member>
struct MemberTraits<Member> {
  using RecordType = Record;
  using MemberType = T;
};

template <auto Member>
InputField<typename MemberTraits<Member>::RecordType> in(FieldName field) {
  using Record = typename MemberTraits<Member>::RecordType;
  using T = typename MemberTraits<Member>::MemberType;
  return {field.name, field.text,
          [](const graphql::Value& raw, const graphql::TypeRef& type, Record& record,
             DecodeContext& context) { return decodeValue(raw, type, record.*Member, context); },
          &graphqlTypeOf<T>,
          [](const Record& record, std::string& out) {
            if constexpr (IsOptional<T>::value)
              if (!(record.*Member)) return false;
            describeValue(record.*Member, out);
            return true;
          }};
}

// The rows of a table as the shape check compares them with the schema.
template <class Table>
std::vector<FieldShape> tableShapes(const Table& table) {
  std::vector<FieldShape> shapes;
  for (const auto& row : table.fields) shapes.push_back({std::string(row.name), withTextScalar(row.graphqlType(), row.text)});
  return shapes;
}

template <class Record>
DecodeResult decodeAnyRecord(const graphql::Schema& schema, const graphql::Value& raw, graphql::Path path,
                             std::any& record) {
  DecodeContext context{schema, std::move(path)};
  Record decoded{};
  DecodeResult error = decodeRecord(raw, decoded, context);
  record = std::move(decoded);
  return error;
}

template <class Record>
const bool InputRegistration<Record>::done = (registerTable({[] { return inputTable<Record>().name; },
                                                             graphql::TypeKind::InputObject,
                                                             [] { return tableShapes(inputTable<Record>()); },
                                                             &decodeAnyRecord<Record>}),
                                              true);

}  // namespace generated
