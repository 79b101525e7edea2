#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/generated/parsed_schema.h"
#include "graph/generated/roots.h"
#include "graph/generated/tables.h"
#include "schema/sources.h"

namespace {

using ::testing::HasSubstr;

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The service's schema with one text replaced in the source that holds it.
std::shared_ptr<const graphql::Schema> schemaWith(std::string_view from, std::string_view to) {
  std::vector<graphql::Source> sources;
  bool replaced = false;
  for (const auto& source : schema::sources()) {
    std::string text(source.text);
    if (const auto at = text.find(from); !replaced && at != std::string::npos) {
      text.replace(at, from.size(), to);
      replaced = true;
    }
    sources.push_back({std::string(source.name), std::move(text)});
  }
  EXPECT_TRUE(replaced) << from;
  return graphql::loadSchema(sources);
}

// The executors are tables; the schema is text. Both must describe the same types, fields,
// arguments, order, exact types and nullability, or the service would answer with the wrong
// shape; every type the schema has must have its table.
TEST(Tables, AgreeWithTheSchema) {
  EXPECT_EQ(joined(generated::checkTables(*generated::loadParsedSchema())), "");
  std::size_t inputs = 0, objects = 0;
  for (const auto& table : generated::registeredTables())
    ++(table.kind == graphql::TypeKind::InputObject ? inputs : objects);
  EXPECT_EQ(inputs, 31u);
  EXPECT_EQ(objects, 33u);
}

// What the check must notice when the schema moves away from the tables.
TEST(Tables, CheckFindsEveryKindOfDrift) {
  const struct {
    std::string_view from, to;
    std::string_view problem;
  } cases[] = {
      {"type Company {\n  id: ID!", "type Company {\n  id: String!", "Company #0: id ID! in the table, id String! in the schema"},
      {"  logo: ID\n", "  logo: ID!\n", "Company #2: logo ID in the table, logo ID! in the schema"},
      {"input ExportCompany {\n  companyIDs: [ID!]!", "input ExportCompany {\n  companyIDs: [String!]!",
       "ExportCompany #0: companyIDs [ID!]! in the table, companyIDs [String!]! in the schema"},
      {"type Image {", "type Unused { a: Int }\ntype Image {", ""},  // a type no field returns needs no table
      {"type Image {", "type Extra { a: Int }\ntype Holder { extra: Extra }\ntype Image {", "Extra: no table"},
      {"input UserInput {", "input SpareInput { a: Int }\ninput UserInput {", "SpareInput: no table"},
      {"measures(id: ID!)", "measures(id: String!)",
       "Query.measures #0: id ID! in the table, id String! in the schema"},
  };
  for (const auto& c : cases) {
    const std::string problems = joined(generated::checkTables(*schemaWith(c.from, c.to)));
    if (c.problem.empty())
      EXPECT_EQ(problems, "") << c.to;
    else
      EXPECT_THAT(problems, HasSubstr(c.problem)) << c.to;
  }
}

}  // namespace
