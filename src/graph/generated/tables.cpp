/*
 * Holds the registered tables in a list made on first use and checks them against a schema. Each
 * table's rows are compared with its type's fields or input fields. Then the schema's types are
 * checked against the tables, and then the root tables are checked. Every check appends text to
 * one problem list instead of stopping, so a single run reports all differences at once.
 */
#include "graph/generated/tables.h"

#include <algorithm>
#include <set>

#include "graph/generated/roots.h"

namespace generated {
namespace {

std::vector<RegisteredTable>& tables() {
  // A function-local static is built on first use, so tables that register from other files'
  // static initializers never find it unconstructed.
  static std::vector<RegisteredTable> registered;
  return registered;
}

constexpr std::string_view kTextMarker = "Text";

// The names of the types that some field of the schema (or an argument's input type) refers to.
std::set<std::string, std::less<>> referencedTypes(const graphql::Schema& schema) {
  std::set<std::string, std::less<>> referenced;
  for (const graphql::Type* type : schema.types())
    for (const auto& field : type->fields) referenced.insert(field.type.namedType());
  return referenced;
}

bool isRootType(const graphql::Schema& schema, const graphql::Type* type) {
  return type == schema.queryType() || type == schema.mutationType() || type == schema.subscriptionType();
}

void checkTable(const graphql::Schema& schema, const RegisteredTable& table, std::vector<std::string>& problems) {
  const std::string name(table.name());
  const graphql::Type* type = schema.type(name);
  // A type of the right name but another kind counts as missing: an Object table named after an
  // input type gets "no such type".
  if (!type || type->kind != table.kind) {
    problems.push_back(name + ": no such type in the schema");
    return;
  }
  // Input tables are compared with the input fields, the others with the fields, whose argument
  // counts then take part too.
  compareShapes(name, table.rows(),
                table.kind == graphql::TypeKind::InputObject ? schemaShapes(type->inputFields)
                                                              : schemaShapes(type->fields),
                problems);
}

// Every input type and every object type a field returns has a table.
void checkCoverage(const graphql::Schema& schema, std::vector<std::string>& problems) {
  std::set<std::pair<std::string, graphql::TypeKind>> tabled;
  // Keyed by name and kind, so a table covers only a type of its own kind.
  for (const auto& table : tables()) tabled.emplace(std::string(table.name()), table.kind);
  const auto referenced = referencedTypes(schema);
  for (const graphql::Type* type : schema.types()) {
    if (type->builtIn) continue;
    const bool needsTable =
        type->kind == graphql::TypeKind::InputObject ||
        (type->kind == graphql::TypeKind::Object && !isRootType(schema, type) && referenced.count(type->name));
    if (needsTable && !tabled.count({type->name, type->kind})) problems.push_back(type->name + ": no table");
  }
}

}  // namespace

void registerTable(RegisteredTable table) { tables().push_back(table); }
const std::vector<RegisteredTable>& registeredTables() { return tables(); }

// Only the first "Text" is replaced: "[Text!]!" with "ID" gives "[ID!]!". With no marker, a String
// row keeps the type as it is, and any other scalar appends a note, so "Int" with "ID" becomes
// "Int (ID on no text)" and cannot match the schema's spelling.
std::string withTextScalar(const std::string& memberType, std::string_view textScalar) {
  const auto marker = memberType.find(kTextMarker);
  if (marker == std::string::npos)
    return textScalar == "String" ? memberType : memberType + " (" + std::string(textScalar) + " on no text)";
  std::string type = memberType;
  type.replace(marker, kTextMarker.size(), textScalar);
  return type;
}

void compareShapes(std::string_view where, const std::vector<FieldShape>& table,
                   const std::vector<FieldShape>& schema, std::vector<std::string>& problems) {
  const std::string prefix(where);
  // A count mismatch is reported once, and the rows both sides have are still compared pair by
  // pair: 3 table rows against 4 schema rows give the count line plus checks of rows 0 to 2.
  if (table.size() != schema.size())
    problems.push_back(prefix + ": " + std::to_string(table.size()) + " in the table, " +
                       std::to_string(schema.size()) + " in the schema");
  const auto describe = [](const FieldShape& shape) {
    std::string text = shape.name + " " + shape.type;
    // Zero arguments are left out of the description.
    if (shape.arguments) text += " with " + std::to_string(shape.arguments) + " arguments";
    return text;
  };
  for (std::size_t i = 0; i < std::min(table.size(), schema.size()); ++i)
    if (table[i].name != schema[i].name || table[i].type != schema[i].type || table[i].arguments != schema[i].arguments)
      problems.push_back(prefix + " #" + std::to_string(i) + ": " + describe(table[i]) + " in the table, " +
                         describe(schema[i]) + " in the schema");
}

std::vector<std::string> checkTables(const graphql::Schema& schema) {
  std::vector<std::string> problems;
  for (const auto& table : tables()) checkTable(schema, table, problems);
  checkCoverage(schema, problems);
  // Problems of the root tables come last, after those of the registered tables and the coverage
  // check.
  for (auto& problem : checkRootTables(schema)) problems.push_back(std::move(problem));
  return problems;
}

}  // namespace generated
