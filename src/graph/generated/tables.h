#pragma once
// Every input and object table of the executor registers itself here when the program starts,
// so that what is checked against the schema, and what the registry of input decoders holds, is
// found from the tables themselves: a table cannot be left out of a hand-kept list.
#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphql/ast.h"
#include "graphql/errors.h"
#include "graphql/schema.h"

namespace generated {

// A table row's field or argument name, with the scalar of the schema that its text member
// stands for: String unless the row says otherwise with id("...") or date("..."), since a C++
// text does not tell them apart.
// An argument that the resolver operation takes but never reads is marked with unread("..."):
// calls that differ in it alone get the same answer.
struct FieldName {
  constexpr FieldName(const char* fieldName) : name(fieldName) {}
  constexpr FieldName(std::string_view fieldName, std::string_view textScalar, bool isRead = true)
      : name(fieldName), text(textScalar), read(isRead) {}
  std::string_view name;
  std::string_view text = "String";
  bool read = true;
};
constexpr FieldName id(std::string_view name) { return {name, "ID"}; }
constexpr FieldName date(std::string_view name) { return {name, "Date"}; }
constexpr FieldName unread(std::string_view name) { return {name, "String", false}; }

// One field or argument as a table gives it and as the schema declares it.
struct FieldShape {
  std::string name;
  std::string type;  // the schema's spelling: "[ID!]!", "Company", "Int"
  std::size_t arguments = 0;
};

// A member type's GraphQL spelling ("Text!" for a text) with the row's text scalar put in.
std::string withTextScalar(const std::string& memberType, std::string_view textScalar);

// The error of a failed decoding, or nothing.
using DecodeResult = std::optional<graphql::Error>;

struct RegisteredTable {
  std::string_view (*name)();
  graphql::TypeKind kind;  // InputObject or Object
  std::vector<FieldShape> (*rows)();
  // Input tables only: decodes a raw input object into a new record of the table's type, held
  // in `record`; errors carry `path` and what the decoding enters below it.
  DecodeResult (*decode)(const graphql::Schema& schema, const graphql::Value& raw, graphql::Path path,
                         std::any& record);
};

void registerTable(RegisteredTable table);
const std::vector<RegisteredTable>& registeredTables();

// Adds a line to `problems` for every difference between a table's rows and the schema's
// declarations: count, names in order, exact types and the number of arguments.
void compareShapes(std::string_view where, const std::vector<FieldShape>& table,
                   const std::vector<FieldShape>& schema, std::vector<std::string>& problems);

template <class Declared>
std::vector<FieldShape> schemaShapes(const std::vector<Declared>& declared) {
  std::vector<FieldShape> shapes;
  for (const auto& field : declared) {
    FieldShape shape{field.name, field.type.toString()};
    if constexpr (requires { field.arguments; }) shape.arguments = field.arguments.size();
    shapes.push_back(std::move(shape));
  }
  return shapes;
}

// Checks every registered table against the schema and the schema's types against the tables:
// every input type has its table, and every object type has one unless it is a root type
// (the root tables stand for those) or no field of the schema returns it. One line per
// difference; none when they agree.
std::vector<std::string> checkTables(const graphql::Schema& schema);

}  // namespace generated
