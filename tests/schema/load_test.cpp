#include <gtest/gtest.h>

#include "graph/generated/executable_schema.h"
#include "graph/generated/parsed_schema.h"

namespace {

std::vector<std::string> declaredTypes(const graphql::Schema& schema) {
  std::vector<std::string> names;
  for (const graphql::Type* type : schema.types())
    if (!type->builtIn) names.push_back(type->name);
  return names;
}

// Introspection lists the types in the order the sources declare them, and clients see exactly
// these names, descriptions and values.
TEST(SchemaLoad, TypesInSourceOrderWithTheirDeclaredDetails) {
  const auto schema = generated::loadParsedSchema();
  const std::vector<std::string> expected = {
      "AuditorInput", "Mutation", "Auditor", "Query", "Contact", "Address", "Image", "Meta", "Permissions",
      "UpdateUser", "UpdateContact", "UpdateAddress", "PageInfo", "PageableParam", "ExecutionResultResource",
      "Date", "Unit", "Priority", "Role", "Link", "UpdateBuilding", "ImportBuilding", "Building", "Company",
      "CompanyMeta", "CompanyPage", "SingleCompanyMeta", "SingleCompanyResult", "ImportCompany", "ImportImage",
      "UpdateCompany", "ExportCompany", "ExcelReportResponse", "DatabaseExportResponse", "LastExportResponse",
      "HealthCheckResponse", "UpdateLeakageImage", "ImportLeakage", "UpdateLeakage", "MoveLeakage",
      "MoveLeakageResult", "Leakage", "LeakageResult", "UpdateLeakageDescription", "LeakageDescriptionResults",
      "CommX", "LeakageDocumentInput", "PlaceInput", "LocationInput", "CommXInput", "AddressInput", "RoleInput",
      "ContactInput", "CompanyInput", "ProjectInput", "LeakageInput", "ImagesInput", "InputResponse",
      "TestResponse", "MigrationStatus", "Migration", "UpdatePlace", "CreatePlace", "Place", "UpdateProject",
      "ImportProject", "Project", "ProjectMeta", "ProjectPage", "DeviceVersion", "SoftwareVersionResponse",
      "Time", "Subscription", "UserInput", "User"};
  EXPECT_EQ(declaredTypes(*schema), expected);

  EXPECT_EQ(schema->queryType()->fields.size(), 30u);
  EXPECT_EQ(schema->mutationType()->fields.size(), 49u);
  EXPECT_EQ(schema->queryType()->fields.front().name, "getAuditors");
  EXPECT_EQ(schema->mutationType()->fields.back().name, "createOrUpdateUser");

  EXPECT_EQ(schema->type("Time")->description,
            "`Time` is a simple type only containing the current time as\n"
            "a unix epoch timestamp and a string timestamp.");
  for (const graphql::Type* type : schema->types()) {
    if (!type->builtIn && type->name != "Time") {
      EXPECT_EQ(type->description, "") << type->name;
    }
  }

  const auto* unit = schema->type("Unit");
  ASSERT_EQ(unit->enumValues.size(), 17u);
  EXPECT_EQ(unit->enumValues[2].name, "KHW_CF");
  EXPECT_EQ(unit->enumValues[12].name, "KWH_CF");
  EXPECT_EQ(schema->type("MoveLeakageResult")->fields.size(), 2u);
  EXPECT_NE(schema->type("Permissions")->field("Leakage"), nullptr);
  EXPECT_EQ(schema->type("ImportLeakage")->inputFields.back().name, "SigE3");
}

}  // namespace

namespace {

// A schema that does not load ends the program before it serves anything: the loader's message
// names the source and the line, and the exit status is 2.
TEST(SchemaLoadDeathTest, BrokenSourceEndsTheProcessWithItsNameAndLine) {
  const std::vector<graphql::Source> sources = {
      {"../schema/base.graphqls", "scalar Date\n"},
      {"../schema/broken.graphqls", "type Query {\n  a: Int\n  b: Nope\n}\n"},
  };
  EXPECT_EXIT(generated::loadSchemaOrExit(sources), ::testing::ExitedWithCode(2), "\\.\\./schema/broken\\.graphqls:3");
}

}  // namespace
