/*
 * Runs introspection queries through a Server built on the stub schema and checks the JSON answers
 * against expected names, kinds and type spellings. Each test goes through answer, which executes
 * one request, requires a 200 status with no errors member and returns the data member. member,
 * typeNamed and names then walk that data, and spell rebuilds the written form of a nested type
 * reference. The last test loads the real service sources and requires the answer to list every
 * type, member and argument of the loaded schema in the schema's own order.
 */
#include <gtest/gtest.h>

#include "graphql/introspection.h"
#include "graphql/server.h"
#include "schema/sources.h"
#include "stub_schema.h"
#include "support/json.h"

namespace graphql {
namespace {

using support::json::Value;

// Expectation failures here do not stop the test, so the function still returns, with a default
// Value when the answer has no data member; the caller then fails on its own later checks.
Value answer(Server& server, const std::string& query) {
  const Result result = server.execute(RawRequest{query});
  EXPECT_EQ(result.httpStatus, 200) << result.json;
  auto parsed = support::json::parse(result.json);
  EXPECT_TRUE(parsed.ok()) << result.json;
  EXPECT_EQ(parsed->find("errors"), nullptr) << result.json;
  return parsed->find("data") ? *parsed->find("data") : Value();
}

// Returns a reference to a function-local static when the member is absent, so the reference stays
// valid after return and callers can nest calls without checking each step.
const Value& member(const Value& object, std::string_view name) {
  static const Value null;
  const Value* found = object.find(name);
  return found ? *found : null;
}

// Linear search in the order of the answered types list; returns nullptr when no name matches, and
// the tests below dereference the result, so every name they pass must be present in the answer.
const Value* typeNamed(const Value& schema, std::string_view name) {
  for (const auto& type : member(schema, "types").items())
    if (member(type, "name").text() == name) return &type;
  return nullptr;
}

// Keeps list order, so comparing the result with an expected vector checks order as well as
// membership.
std::vector<std::string> names(const Value& list) {
  std::vector<std::string> out;
  for (const auto& item : list.items()) out.push_back(member(item, "name").text());
  return out;
}

// "[Item!]!" from a TypeRef answer.
std::string spell(const Value& type) {
  // Wrappers recurse into ofType first and add their marks around the inner spelling. For NON_NULL
  // over LIST over NON_NULL over Item, the recursion yields Item, then Item!, then [Item!], then
  // [Item!]!.
  const std::string kind = member(type, "kind").text();
  if (kind == "NON_NULL") return spell(member(type, "ofType")) + "!";
  if (kind == "LIST") return "[" + spell(member(type, "ofType")) + "]";
  return member(type, "name").text();
}

// Only the first five type names are pinned, the built-in scalars in this order; the rest of the
// list comes from the stub schema.
TEST(Introspection, TheStandardQueryDescribesTheSchema) {
  Server server(std::make_shared<testing::StubSchema>());
  const Value data = answer(server, introspection::kIntrospectionQuery);
  const Value& schema = member(data, "__schema");
  EXPECT_EQ(member(member(schema, "queryType"), "name").text(), "Query");
  EXPECT_EQ(member(member(schema, "subscriptionType"), "name").text(), "Subscription");
  const auto typeNames = names(member(schema, "types"));
  // ASSERT rather than EXPECT, because the slice below reads begin() + 5 and must not run on a
  // shorter list.
  ASSERT_GE(typeNames.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(typeNames.begin(), typeNames.begin() + 5),
            (std::vector<std::string>{"Int", "Float", "String", "Boolean", "ID"}));

  const Value& query = *typeNamed(schema, "Query");
  EXPECT_EQ(member(query, "description").text(), "Root of all reads.");
  // The indexes used below rely on this order: 0 is hello, 2 is maybe and 3 is items.
  EXPECT_EQ(names(member(query, "fields")), (std::vector<std::string>{"hello", "fail", "maybe", "items", "ratio"}));
  const Value& hello = member(query, "fields").items()[0];
  // A default value is answered as its printed literal, so a string default keeps its quotes.
  EXPECT_EQ(member(member(hello, "args").items()[0], "defaultValue").text(), "\"world\"");
  const Value& maybe = member(query, "fields").items()[2];
  EXPECT_TRUE(member(maybe, "isDeprecated").asBool());
  EXPECT_EQ(member(maybe, "deprecationReason").text(), "use hello");
  EXPECT_EQ(spell(member(member(query, "fields").items()[3], "type")), "[Item!]!");
  // An object type answers inputFields as null rather than as an empty list.
  EXPECT_TRUE(member(query, "inputFields").isNull());

  EXPECT_EQ(names(member(*typeNamed(schema, "Item"), "interfaces")), (std::vector<std::string>{"Node"}));
  EXPECT_EQ(names(member(*typeNamed(schema, "Node"), "possibleTypes")), (std::vector<std::string>{"Item"}));
  EXPECT_EQ(member(*typeNamed(schema, "Thing"), "kind").text(), "UNION");
  EXPECT_EQ(names(member(*typeNamed(schema, "Color"), "enumValues")), (std::vector<std::string>{"RED", "GREEN", "BLUE"}));
  EXPECT_EQ(member(*typeNamed(schema, "Date"), "specifiedByURL").text(), "https://example.com/date");
  const Value& filter = *typeNamed(schema, "Filter");
  EXPECT_EQ(member(filter, "kind").text(), "INPUT_OBJECT");
  EXPECT_EQ(member(member(filter, "inputFields").items()[1], "defaultValue").text(), "10");

  const auto directives = names(member(schema, "directives"));
  EXPECT_EQ(directives, (std::vector<std::string>{"include", "skip", "deprecated", "specifiedBy"}));
  const Value& skip = member(schema, "directives").items()[1];
  // Writing the locations back as compact JSON checks the exact values and their order in one
  // comparison.
  EXPECT_EQ(support::json::write(member(skip, "locations")), R"(["FIELD","FRAGMENT_SPREAD","INLINE_FRAGMENT"])");
}

// enumValues and queryType fields without includeDeprecated leave out GREEN and maybe, which the
// full query showed as present; __type with an unknown name answers null, and answer has already
// required that no errors member came with it.
TEST(Introspection, TypeLookupsTypenameAndDeprecatedFiltering) {
  Server server(std::make_shared<testing::StubSchema>());
  const Value data = answer(server, R"({
    __typename
    color: __type(name: "Color") { __typename name enumValues { name } all: enumValues(includeDeprecated: true) { name } }
    none: __type(name: "Nope") { name }
    __schema { queryType { fields { name } } }
  })");
  EXPECT_EQ(member(data, "__typename").text(), "Query");
  const Value& color = member(data, "color");
  EXPECT_EQ(member(color, "__typename").text(), "__Type");
  EXPECT_EQ(names(member(color, "enumValues")), (std::vector<std::string>{"RED", "BLUE"}));
  EXPECT_EQ(names(member(color, "all")), (std::vector<std::string>{"RED", "GREEN", "BLUE"}));
  EXPECT_TRUE(member(data, "none").isNull());
  EXPECT_EQ(names(member(member(member(data, "__schema"), "queryType"), "fields")),
            (std::vector<std::string>{"hello", "fail", "items", "ratio"}));
}

// Builds the schema from the real service sources, so the expectations come from the loaded schema
// itself rather than from a fixed list.
TEST(Introspection, TheServiceSchemaAnswersEveryTypeFieldAndArgumentInOrder) {
  std::vector<Source> sources;
  for (const auto& source : schema::sources()) sources.push_back({std::string(source.name), std::string(source.text)});
  const auto loaded = loadSchema(sources);
  Server server(std::make_shared<testing::StubSchema>(loaded));
  const Value data = answer(server, introspection::kIntrospectionQuery);
  const Value& schema = member(data, "__schema");
  std::vector<std::string> expectedTypes;
  for (const Type* type : loaded->types()) expectedTypes.push_back(type->name);
  // ASSERT stops the test here if the type lists differ, before the loop below dereferences
  // typeNamed for a name the answer might lack.
  ASSERT_EQ(names(member(schema, "types")), expectedTypes);
  for (const Type* type : loaded->types()) {
    const Value& answered = *typeNamed(schema, type->name);
    EXPECT_EQ(member(answered, "kind").text(), typeKindName(type->kind)) << type->name;
    std::vector<std::string> members, answeredMembers;
    // Fields, input fields and enum values go into one list on each side, in declaration order, as
    // name:type, using TypeRef::toString for the schema and spell for the answer. The two
    // spellings must agree, and the order must match as well as the set.
    for (const auto& field : type->fields) members.push_back(field.name + ":" + field.type.toString());
    for (const auto& field : type->inputFields) members.push_back(field.name + ":" + field.type.toString());
    for (const auto& value : type->enumValues) members.push_back(value.name);
    for (const char* list : {"fields", "inputFields"})
      for (const auto& field : member(answered, list).items())
        answeredMembers.push_back(member(field, "name").text() + ":" + spell(member(field, "type")));
    for (const auto& name : names(member(answered, "enumValues"))) answeredMembers.push_back(name);
    ASSERT_EQ(answeredMembers, members) << type->name;

    // Answered fields are taken by position i, which holds only because the ASSERT above proved
    // that the answered field list matches the declared one in the same order.
    for (std::size_t i = 0; i < type->fields.size(); ++i) {
      std::vector<std::string> args, answeredArgs;
      for (const auto& argument : type->fields[i].arguments)
        args.push_back(argument.name + ":" + argument.type.toString());
      for (const auto& argument : member(member(answered, "fields").items()[i], "args").items())
        answeredArgs.push_back(member(argument, "name").text() + ":" + spell(member(argument, "type")));
      EXPECT_EQ(answeredArgs, args) << type->name << "." << type->fields[i].name;
    }
  }
}

}  // namespace
}  // namespace graphql
