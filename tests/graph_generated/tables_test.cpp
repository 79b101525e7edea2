#include <gtest/gtest.h>

#include "graph/generated/inputs.h"
#include "graph/generated/output.h"
#include "graph/generated/parsed_schema.h"
#include "graph/generated/roots.h"

namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The executors are tables; the schema is text. Both must describe the same types, fields,
// arguments, order and nullability, or the service would answer with the wrong shape.
TEST(Tables, AgreeWithTheSchema) {
  const auto schema = generated::loadParsedSchema();
  EXPECT_EQ(joined(generated::checkInputTables(*schema)), "");
  EXPECT_EQ(joined(generated::checkObjectTables(*schema)), "");
  EXPECT_EQ(joined(generated::checkRootTables(*schema)), "");
}

// Every schema type other than the declared-only ones has a table; a type added to the schema
// without a table would otherwise go unnoticed by the check above.
TEST(Tables, CoverEveryTypeOfTheSchema) {
  const auto schema = generated::loadParsedSchema();
  std::vector<std::string> inputs, objects;
  for (const graphql::Type* type : schema->types()) {
    if (type->builtIn) continue;
    if (type->kind == graphql::TypeKind::InputObject) inputs.push_back(type->name);
    if (type->kind == graphql::TypeKind::Object) objects.push_back(type->name);
  }
  std::vector<std::string> tabled(std::begin(generated::kInputTypeNames), std::end(generated::kInputTypeNames));
  std::sort(inputs.begin(), inputs.end());
  std::sort(tabled.begin(), tabled.end());
  EXPECT_EQ(inputs, tabled);
  EXPECT_EQ(objects.size(), 33u + 5u);  // 33 with records, Meta, Permissions and the three roots
  EXPECT_EQ(generated::queryFields().size() + generated::mutationFields().size(), 79u);
}

}  // namespace
