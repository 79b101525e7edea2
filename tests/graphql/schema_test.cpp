/*
 * Tests loadSchema and the Schema it returns. The cases cover loading the real service sources,
 * merging extensions spread over several source files in declaration order, binding each field,
 * argument and input field to the schema's own named type, and the exact text of each load error
 * with its source name and line. They also cover the subtype queries possibleTypes, overlap and
 * isSubType. realSources copies the embedded service sources into the Source values that
 * loadSchema takes.
 */
#include <gtest/gtest.h>

#include "graphql/schema.h"
#include "schema/sources.h"

namespace graphql {
namespace {

// Copies each embedded source's name and text into new strings, so the returned Source values own
// their text.
std::vector<Source> realSources() {
  std::vector<Source> sources;
  for (const auto& source : schema::sources()) sources.push_back({std::string(source.name), std::string(source.text)});
  return sources;
}

// The field counts pin the current service sources; adding or removing a root field there means
// changing these numbers.
TEST(LoadSchema, TheServiceSchemaLoadsWithItsRootTypes) {
  const auto schema = loadSchema(realSources());
  ASSERT_NE(schema->queryType(), nullptr);
  ASSERT_NE(schema->mutationType(), nullptr);
  ASSERT_NE(schema->subscriptionType(), nullptr);
  EXPECT_EQ(schema->queryType()->fields.size(), 30u);
  EXPECT_EQ(schema->mutationType()->fields.size(), 49u);
  // Present even though the sources declare no __ names, which loadSchema refuses in them (see the
  // error cases below).
  EXPECT_NE(schema->type("__Schema"), nullptr);
  EXPECT_EQ(schema->types().front()->name, "Int");  // built-ins come first
}

// The extension of Query in a.graphqls comes before its definition in b.graphqls and still loads,
// with b ahead of a: fields follow the order in which the sources declare them.
TEST(LoadSchema, ExtensionsMergeAndCreateTypesInDeclarationOrder) {
  const auto schema = loadSchema({
      {"a.graphqls", "extend type Query { b: Int }\nenum E { X Y @deprecated(reason: \"old\") }"},
      {"b.graphqls", "type Query { a: String @deprecated }\nextend enum E { Z }\ninput In { x: E = X }"},
  });
  const Type& query = *schema->queryType();
  ASSERT_EQ(query.fields.size(), 2u);
  EXPECT_EQ(query.fields[0].name, "b");
  EXPECT_EQ(query.fields[1].name, "a");
  EXPECT_TRUE(query.fields[1].deprecated);
  // @deprecated without a reason gets this default reason.
  EXPECT_EQ(query.fields[1].deprecationReason, "No longer supported");
  const Type& e = *schema->type("E");
  ASSERT_EQ(e.enumValues.size(), 3u);
  EXPECT_EQ(e.enumValues[1].deprecationReason, "old");
  // fieldOf also answers the meta fields __typename and __schema on the query type, which are not
  // in its fields list, but gives no __typename on an input type.
  EXPECT_EQ(schema->fieldOf(query, "__typename")->type.toString(), "String!");
  EXPECT_EQ(schema->fieldOf(query, "__schema")->type.toString(), "__Schema!");
  EXPECT_EQ(schema->fieldOf(*schema->type("In"), "__typename"), nullptr);
}

// Validation takes the type a field, argument or input field names from the definition, and
// finds every field of a composite type by name, also fields that an extension added.
TEST(LoadSchema, DefinitionsKnowTheTypesTheyNameAndFieldsAreFoundByName) {
  const auto schema = loadSchema(realSources());
  // Requires the bound pointer to be the very object that schema->type returns for the unwrapped
  // name, not merely a type with the same name.
  const auto expectResolved = [&](const auto& definition, const std::string& where) {
    ASSERT_NE(definition.namedType, nullptr) << where;
    EXPECT_EQ(definition.namedType, schema->type(definition.type.namedType())) << where;
  };
  for (const Type* type : schema->types()) {
    for (const Field& field : type->fields) {
      const std::string where = type->name + "." + field.name;
      expectResolved(field, where);
      // Pointer equality shows that fieldOf returns the stored Field itself, including fields that
      // extensions added.
      EXPECT_EQ(schema->fieldOf(*type, field.name), &field) << where;
      for (const auto& argument : field.arguments) expectResolved(argument, where + "(" + argument.name + ")");
    }
    for (const auto& inputField : type->inputFields) expectResolved(inputField, type->name + "." + inputField.name);
  }
  for (const DirectiveDef* directive : schema->directives())
    for (const auto& argument : directive->arguments)
      expectResolved(argument, "@" + directive->name + "(" + argument.name + ")");
  for (const char* meta : {"__typename", "__schema", "__type"})
    expectResolved(*schema->fieldOf(*schema->queryType(), meta), meta);
  // A near-miss name is not found, and a query field is not found on the mutation type.
  EXPECT_EQ(schema->fieldOf(*schema->queryType(), "healthCheckX"), nullptr);
  EXPECT_EQ(schema->fieldOf(*schema->mutationType(), "healthCheck"), nullptr);
}

TEST(LoadSchema, ErrorsNameTheSourceAndLine) {
  struct Case {
    const char* text;
    const char* what;
  };
  const Case cases[] = {
      {"type Query { a: Int }\ntype Query { b: Int }", "bad.graphqls:2: Cannot redeclare type Query."},
      {"type Query {\n  a: Missing\n}", "bad.graphqls:2: Undefined type Missing."},
      {"type Query { a: Int\n  a: String }", "bad.graphqls:2: Field \"Query.a\" can only be defined once."},
      {"type Query { a(x: Query): Int }", "bad.graphqls:1: The type of Query.a.x must be Input Type but got: Query."},
      {"input In { a: Int }\ntype Query { a: In }", "bad.graphqls:2: The type of Query.a must be Output Type but got: In."},
      {"type Query { a: Int @unknown }", "bad.graphqls:1: Undefined directive unknown."},
      {"type Query { a: Int }\nextend enum Query { X }", "bad.graphqls:2: Cannot extend type Query because it is not of kind ENUM."},
      {"type Query {\n  a: Int\n", "bad.graphqls:3: Expected Name, found <EOF>"},
      {"type Mutation { a: Int }", "bad.graphqls: Query root type must be provided."},
      {"type __Mine { a: Int }\ntype Query { a: Int }", "bad.graphqls:1: Name \"__Mine\" must not begin with \"__\", which is reserved by GraphQL introspection."},
      {"interface I { a: Int }\ntype Query implements I { b: Int }", "bad.graphqls:2: Interface field I.a expected but Query does not provide it."},
      {"enum E { A }\ntype Query { a(e: E = B): Int }", "bad.graphqls:2: Invalid default value B for Query.a.e: expected type E."},
      {"input In { x: Int! }\ntype Query {\n  a(i: In = {y: 1}): Int }", "bad.graphqls:3: Invalid default value {y: 1} for Query.a.i: expected type In."},
      {"type Query { a(i: [Int!] = [1, \"2\"]): Int }", "bad.graphqls:1: Invalid default value [1, \"2\"] for Query.a.i: expected type [Int!]."},
      {"type Query { a(i: Int = 9223372036854775808): Int }",
       "bad.graphqls:1: Invalid default value 9223372036854775808 for Query.a.i: expected type Int."},
      {"interface I { a: Int }\ntype Query implements I {\n  a(x: Int!): Int }",
       "bad.graphqls:3: Object field Query.a includes required argument x that is missing from the Interface field I.a."},
      {"interface B { a: Int }\ninterface A implements B { a: Int }\ntype Query implements A { a: Int }",
       "bad.graphqls:3: Type Query must implement B because it is implemented by A."},
      {"interface A implements A { a: Int }\ntype Query { a: Int }",
       "bad.graphqls:1: Type A cannot implement itself because it would create a circular reference."},
      {"input A { b: B! }\ninput B {\n  c: [A!]\n  a: A! }\ntype Query { a(x: A): Int }",
       "bad.graphqls:4: Cannot reference Input Object \"A\" within itself through a series of non-null fields: \"b.a\"."},
      {"type Query {\n  a(x: Int! @deprecated): Int }", "bad.graphqls:2: Required Query.a.x cannot be deprecated."},
      {"type Query { a: Int @deprecated(reason: 5) }",
       "bad.graphqls:1: Invalid value 5 for argument \"reason\" of directive \"@deprecated\": expected type String."},
      {"type Query { a: Int @deprecated(why: \"x\") }", "bad.graphqls:1: Unknown argument \"why\" on directive \"@deprecated\"."},
      {"scalar D @specifiedBy\ntype Query { a: D }",
       "bad.graphqls:1: Directive \"@specifiedBy\" argument \"url\" of type \"String!\" is required, but it was not provided."},
      {"type Query { a: Int }\nextend type Query @d\nextend type Query @d\ndirective @d on OBJECT",
       "bad.graphqls:3: The directive \"@d\" can only be used once at this location."},
      {"schema @nope { query: Query }\ntype Query { a: Int }", "bad.graphqls:1: Undefined directive nope."},
  };
  for (const auto& c : cases) {
    try {
      loadSchema({{"ok.graphqls", "scalar Date"}, {"bad.graphqls", c.text}});
      ADD_FAILURE() << c.text << ": loaded";
    } catch (const SchemaError& error) {
      // The whole what() text is compared, so the source prefix, line and wording must all match.
      EXPECT_EQ(std::string(error.what()), c.what);
    }
  }
}

// Node is implemented by A and B, and U holds only A. Node and U overlap through A; B and U share
// no type.
TEST(Schema, SubTypesAndPossibleTypes) {
  const auto schema = loadSchema({{"s", R"(
    interface Node { id: ID! }
    type A implements Node { id: ID! }
    type B implements Node { id: ID! }
    union U = A
    type Query { n: Node }
  )"}});
  const Type& node = *schema->type("Node");
  ASSERT_EQ(schema->possibleTypes(node).size(), 2u);
  EXPECT_TRUE(schema->overlap(node, *schema->type("U")));
  EXPECT_FALSE(schema->overlap(*schema->type("B"), *schema->type("U")));
  const auto named = [](const char* n) { return TypeRef::named(n); };
  // A non-null A fits a nullable Node, but a nullable A does not fit a non-null Node. A list of
  // non-null B fits a list of Node, while a list never fits a named type.
  EXPECT_TRUE(schema->isSubType(TypeRef::nonNull(named("A")), named("Node")));
  EXPECT_FALSE(schema->isSubType(named("A"), TypeRef::nonNull(named("Node"))));
  EXPECT_TRUE(schema->isSubType(TypeRef::listOf(TypeRef::nonNull(named("B"))), TypeRef::listOf(named("Node"))));
  EXPECT_FALSE(schema->isSubType(TypeRef::listOf(named("B")), named("Node")));
}

}  // namespace
}  // namespace graphql
