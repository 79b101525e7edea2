/*
 * Runs generated::decodeValue on raw GraphQL values at the types of real arguments from the parsed
 * schema. Each case decodes a query literal or a JSON variable value and compares the text
 * describeValue gives, or the error message and path, with what is expected. Literals and JSON
 * differ for numbers and Dates, as the cases show. A non-object that reaches an input-object
 * decoder throws InputShapeError instead of returning an error.
 */
#include <gtest/gtest.h>

#include "graph/generated/inputs.h"
#include "graph/generated/parsed_schema.h"
#include "graphql/parser.h"
#include "graphql/variables.h"
#include "support/json.h"

namespace {

using generated::DecodeContext;

const graphql::Schema& schema() {
  // Parsed once, on first use, and kept for the life of the test binary; argumentType hands out
  // references into it, so it must outlive every case.
  static const auto parsed = generated::loadParsedSchema();
  return *parsed;
}

// Each lookup is dereferenced without a check, so root, field and argument must be names the
// schema has.
const graphql::TypeRef& argumentType(std::string_view root, std::string_view field, std::string_view argument) {
  return schema().type(root)->field(field)->argument(argument)->type;
}

// The decoded value as text, or "error: <message> at <path>". The path starts with the field's
// response key and the argument, as the root field's decoding starts it.
template <class T>
std::string decodeArgument(std::string_view root, std::string_view field, std::string_view argument,
                           const graphql::Value& raw) {
  // "f" stands for the field's response key, so every expected error path begins ["f", argument,
  // ...], and a deeper failure adds list indexes and field names after those two.
  DecodeContext context{schema(), {std::string("f"), std::string(argument)}};
  // Value-initialised, so a type with no value yet holds its default: false for bool, nullopt for
  // an optional.
  T value{};
  // decodeValue returns an optional error; when one is set, the partly filled value is not
  // described at all.
  if (auto error = generated::decodeValue(raw, argumentType(root, field, argument), value, context))
    return "error: " + error->message + " at " + graphql::pathJson(error->path);
  return generated::describeValue(value);
}

// literal reads GraphQL syntax, where keys are unquoted and enums are bare names; json reads JSON
// text and converts it with fromJson, the way variables arrive, and .value() expects the text to
// be valid JSON.
graphql::Value literal(std::string_view text) { return graphql::parseValue(text); }
graphql::Value json(std::string_view text) { return graphql::fromJson(support::json::parse(text).value()); }

// what names the case in a failure message; decode is one of the position decoders below, and
// expected is the decoded text or an "error: ... at <path>" line.
struct Case {
  std::string_view what;
  std::string (*decode)(const graphql::Value&);
  graphql::Value raw;
  std::string expected;
};

// Decoders for the positions the cases use.
std::string realmName(const graphql::Value& raw) {
  return decodeArgument<std::string>("Query", "getCompanies", "realmName", raw);
}
std::string idArgument(const graphql::Value& raw) {
  return decodeArgument<std::string>("Mutation", "deleteCompany", "id", raw);
}
std::string deleted(const graphql::Value& raw) { return decodeArgument<bool>("Query", "getCompanies", "deleted", raw); }
std::string filterIDs(const graphql::Value& raw) {
  // A nullable list of nullable IDs: the outer optional lets null stay null, the inner one keeps
  // null elements as they are.
  return decodeArgument<std::optional<std::vector<std::optional<std::string>>>>("Query", "buildings", "filterIDs",
                                                                                 raw);
}
std::string ids(const graphql::Value& raw) {
  // A non-null list of non-null IDs; the cases show null decoding to an empty list here rather
  // than failing.
  return decodeArgument<std::vector<std::string>>("Mutation", "softDeleteLeakages", "ids", raw);
}
std::string status(const graphql::Value& raw) {
  // MigrationStatus is an enum, so the cases check names, case and a non-string value.
  return decodeArgument<model::MigrationStatus>("Mutation", "updateMigration", "status", raw);
}
std::string company(const graphql::Value& raw) {
  return decodeArgument<model::UpdateCompany>("Mutation", "createOrUpdateCompany", "company", raw);
}
std::string companies(const graphql::Value& raw) {
  // A list of input objects, so errors carry the element index before the field path, as in
  // ["f","companies",1,"contact","role"].
  return decodeArgument<std::vector<model::UpdateCompany>>("Mutation", "createOrUpdateCompanies", "companies", raw);
}
std::string leakage(const graphql::Value& raw) {
  return decodeArgument<model::UpdateLeakage>("Mutation", "createOrUpdateLeakage", "leakage", raw);
}
std::string params(const graphql::Value& raw) {
  // An optional input object; null decodes to nullopt and is described as null.
  return decodeArgument<std::optional<model::PageableParam>>("Query", "leakagesOfProject", "params", raw);
}
std::string move(const graphql::Value& raw) {
  // Named move, yet it decodes the params argument of moveLeakage.
  return decodeArgument<model::MoveLeakage>("Mutation", "moveLeakage", "params", raw);
}

TEST(Decode, ScalarsEnumsInputsAndListsWithTheirErrors) {
  // Where the expected text differs from the raw input it shows a conversion: a float literal
  // becomes a String with six decimals ("2.500000"), a boolean inside [ID!]! becomes "true", and a
  // leakTag above 32 bits keeps every digit (9007199254740993).
  const Case cases[] = {
      // Text: numbers from the variables are IDs as written, never Strings.
      {"String from a JSON number", realmName, json("5"), R"(error: number is not a string at ["f","realmName"])"},
      {"ID from a JSON number keeps its text", idArgument, json("1.50"), R"("1.50")"},
      {"ID from an int literal", idArgument, literal("12"), R"("12")"},
      {"String from a float literal", realmName, literal("2.5"), R"("2.500000")"},
      {"String from a boolean literal", realmName, literal("true"), R"("true")"},
      // Boolean.
      {"Boolean from text in any case", deleted, json(R"("TRUE")"), "true"},
      {"Boolean from other text", deleted, json(R"("yes")"), "false"},
      {"Boolean from a number", deleted, json("1"), R"(error: number is not a bool at ["f","deleted"])"},
      // Lists of IDs: a single value is a list of one; null elements stay.
      {"[ID] given one text", filterIDs, json(R"("a")"), R"(["a"])"},
      {"[ID] given null", filterIDs, json("null"), "null"},
      {"[ID] given an empty list", filterIDs, json("[]"), "[]"},
      {"[ID] with a null element", filterIDs, json(R"([null,"b"])"), R"([null,"b"])"},
      {"[ID!]! given null", ids, json("null"), "[]"},
      {"[ID!]! with a boolean element", ids, json(R"(["a","b",true])"), R"(["a","b","true"])"},
      {"[ID!]! element of the wrong kind", ids, literal(R"(["a", {x: 1}])"),
       R"(error: object is not a string at ["f","ids",1])"},
      // Enums.
      {"enum by name", status, json(R"("NOT_STARTED")"), R"("NOT_STARTED")"},
      {"enum in the wrong case", status, json(R"("success")"),
       R"(error: success is not a valid MigrationStatus at ["f","status"])"},
      {"enum from a number", status, json("1"), R"(error: enums must be strings at ["f","status"])"},
      // Input objects: absent, null and {} told apart; schema order decides the first error.
      {"only the required field", company, json(R"({"company":"A"})"), R"({company:"A"})"},
      {"nullable object given null", company, json(R"({"company":"A","address":null})"), R"({company:"A"})"},
      {"nullable object given {}", company, json(R"({"company":"A","address":{}})"), R"({company:"A",address:{}})"},
      {"unknown keys are ignored", company, json(R"({"zzz":1,"company":"A","__typename":"UpdateCompany"})"),
       R"({company:"A"})"},
      {"error path through a list and an object", companies,
       json(R"([{"company":"A"},{"company":"B","contact":{"role":"customer"}}])"),
       R"(error: customer is not a valid Role at ["f","companies",1,"contact","role"])"},
      {"a single object for a list", companies, json(R"({"company":"A"})"), R"([{company:"A"}])"},
      {"first failing field in schema order", leakage,
       json(R"({"unitP":"bar","costTime":"x","buildingName":"b","buildingId":"1","project_id":"2"})"),
       R"(error: cannot read "x" as a whole number: invalid syntax at ["f","leakage","costTime"])"},
      {"images given []", leakage, json(R"({"buildingName":"b","buildingId":"1","project_id":"2","images":[]})"),
       R"({buildingName:"b",buildingId:"1",project_id:"2",images:[]})"},
      {"error inside a list of inputs", leakage,
       json(R"({"buildingName":"b","buildingId":"1","project_id":"2","images":[{"checked":true},{"checked":false},{"fileId":5,"checked":true}]})"),
       R"(error: number is not a string at ["f","leakage","images",2,"fileId"])"},
      {"Int from text, beyond 32 bits", leakage,
       json(R"({"buildingName":"b","buildingId":"1","project_id":"2","sn":"12","leakTag":9007199254740993})"),
       R"({buildingName:"b",buildingId:"1",project_id:"2",leakTag:9007199254740993,sn:12})"},
      {"Date takes any literal", leakage, literal(R"({buildingName: "b", buildingId: "1", project_id: "2", date: 5})"),
       R"({buildingName:"b",buildingId:"1",project_id:"2",date:"5"})"},
      {"Date refuses a JSON number", leakage,
       json(R"({"buildingName":"b","buildingId":"1","project_id":"2","date":5})"),
       R"(error: number is not a string at ["f","leakage","date"])"},
      {"Float given NaN as text", leakage,
       json(R"({"buildingName":"b","buildingId":"1","project_id":"2","pressure":"NaN"})"),
       R"(error: cannot read "NaN" as a real number: not a finite number at ["f","leakage","pressure"])"},
      {"Float given an out-of-range number", leakage,
       json(R"({"buildingName":"b","buildingId":"1","project_id":"2","pressure":1e400})"),
       R"(error: cannot read "1e400" as a real number: value out of range at ["f","leakage","pressure"])"},
      {"nullable input absent or null", params, json("null"), "null"},
      {"third id of a move fails", move, literal(R"({ids: ["a", "b", ["c"]], companyName: "x", copy: true})"),
       R"(error: list is not a string at ["f","params","ids",2])"},
  };
  // The case label is streamed into the failure message, so a mismatch names its case; EXPECT_EQ
  // does not stop the loop, so every case runs even after one fails.
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.raw), c.expected) << c.what;
}

// Validation keeps non-objects away from input decoders; one that gets through anyway is an
// unexpected failure, which the root field reports as "internal system error".
TEST(Decode, NonObjectForAnInputObjectIsAnUnexpectedFailure) {
  // The input decoder is reached directly here, with no validation in front of it: a bare number
  // for an object, and a null element inside a list of non-null objects.
  EXPECT_THROW(company(json("5")), generated::InputShapeError);
  EXPECT_THROW(companies(json("[null]")), generated::InputShapeError);
}

}  // namespace
