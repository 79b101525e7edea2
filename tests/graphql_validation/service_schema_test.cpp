// Validation against the service's own schema: what the front end sends passes, each rule
// still refuses, and the values the service takes more leniently than GraphQL itself (numbers
// given as text and the like) reach coercion instead of being refused up front.
#include <gtest/gtest.h>

#include "graphql/introspection.h"
#include "graphql/variables.h"
#include "schema/sources.h"
#include "support/json.h"
#include "validation_helpers.h"

namespace graphql {
namespace {

using testing::validationMessages;

// The schema is loaded once, on the first call, and every test in this file shares it. A
// function-local static is initialised once even when several threads call at the same time.
const Schema& serviceSchema() {
  static const auto schema = [] {
    std::vector<Source> sources;
    // The name and text of each schema source are copied into owned strings before the sources are
    // handed to the loader.
    for (const auto& source : schema::sources())
      sources.push_back({std::string(source.name), std::string(source.text)});
    return loadSchema(sources);
  }();
  return *schema;
}

// A company page as the front end asks for it: the company with its buildings and places,
// one project with its leakages, and the description lists.
constexpr const char* kCompanyPage = R"GRAPHQL(
query CompanyPage($name: String!, $realm: String!, $projectId: ID!, $page: PageableParam, $deleted: Boolean = false) {
  getCompany(name: $name, realmName: $realm, matchByCompanyName: true) {
    company {
      ...CompanyHead
      buildings { ...BuildingRow places { id name deletable usedLeakages _deleted_at building { id name } } }
      projects { meta { canAdd } projects { ...ProjectHead } }
    }
    meta { editBuildings addBuildings }
  }
  getProject(id: $projectId, realmName: $realm) { ...ProjectHead leakages { ...LeakageRow } }
  leakagesOfProject(projectId: $projectId, params: $page, realmName: $realm) {
    leakages { ...LeakageRow }
    pageInfo { offset count size }
  }
  leakageDescriptionFields { measures { id text } failures { id text } replacements { id text _deleted_at } }
  getCompanies(realmName: $realm, deleted: $deleted) { _meta { totalElements rootAccess allowedCompanies } data { id company } }
  user { email prename surname language }
}
fragment CompanyHead on Company {
  id company logo nProjects nBuildings _deleted_at canEdit
  address { street number zip city }
  contact { email phone prename surname role }
}
fragment BuildingRow on Building { id name deletable usedLeakages _deleted_at }
fragment ProjectHead on Project {
  id name description importDate costBase costTime costUnit energyAmount energyUnit unitV
  nLeakages totalLeakage totalCost co2Amount co2Unit energyCost elPr spPw uSpPw spPwId cMod sigE3 company canEdit
}
fragment LeakageRow on Leakage {
  id leakTag date pressure unitP distance unitD resLeakage resUnitL lossCosts priority status
  commF commM commR commRup comment resolvableUnderPressure note resolved resolvedAt resolvedBy
  place placeId location building { id name } images { id name selected originalImage }
  sn sw version _deleted_at canEdit
}
)GRAPHQL";

// Every document must produce an empty list of messages. On a failure the document is printed, so
// the failing entry can be found.
TEST(ServiceSchemaValidation, WhatTheFrontEndSendsIsValid) {
  // The entries cover a full front-end page, the standard introspection query, and cases that lean
  // on the service's own types. The ID passed to updateMigration is plain text, and nothing in the
  // test depends on its digits.
  const char* documents[] = {
      kCompanyPage,
      introspection::kIntrospectionQuery,
      // literals of every kind, Date given as a number, units as enum names
      R"(mutation { createOrUpdateLeakage(realmName: "r", leakage: {buildingName: "Hall", buildingId: "b1",
           project_id: 7, date: 5, distance: 2, unitP: BAR, unitD: "m", priority: HIGH, deletedImages: "one",
           images: [{checked: true, fileId: "f"}]}) { id date } })",
      R"(mutation ($ids: [ID!]!) { softDeleteLeakages(ids: $ids, realmName: "r") { success }
           moveLeakage(realmName: "r", params: {ids: $ids, companyName: "c", copy: false}) { companyId projectId } })",
      R"(query { buildings(realmName: "r", filterIDs: "a", placesFilterIDs: [null, "b"]) { id } })",
      R"(mutation { updateMigration(id: "1670259403", status: SUCCESS) { __typename } })",
      // whole numbers beyond 32 bits, as the variables may give them too
      R"({ deletedLeakages(realmName: "r", params: {page: 5000000000, size: -5000000000}) { pageInfo { size } } })",
      // the same stream under two aliases, or skipped, is left to execution
      "subscription { a: currentTime { unixTime } b: currentTime { timeStamp } }",
      "subscription ($off: Boolean!) { currentTime @skip(if: $off) { unixTime timeStamp } }",
  };
  // validationMessages returns the messages sorted, so comparing with an empty vector checks for
  // no message without depending on their order.
  for (const char* document : documents)
    EXPECT_EQ(validationMessages(serviceSchema(), document), std::vector<std::string>{}) << document;
}

// A query that breaks one rule can also break others. So each case names one message that must
// appear, not the full list.
struct Refused {
  const char* query;
  const char* message;  // one of the messages
};

// Each case aims at one validation rule using real types and fields of the service schema.
// Examples are Query.migration with its required String! id, PageableParam with its required size,
// and the MigrationStatus enum.
TEST(ServiceSchemaValidation, EveryRuleRefusesOnTheServiceSchema) {
  // Some queries trip more than their target rule. For example, the duplicated "A" operations
  // select different user fields. Only the listed message is checked.
  const Refused cases[] = {
      {"{ user { email } } type Extra { a: Int }", "The \"Extra\" definition is not executable."},
      {"query A { user { email } } query A { user { city } }", "There can be only one operation named \"A\"."},
      {"{ user { email } } query B { user { city } }", "This anonymous operation must be the only defined operation."},
      {"subscription { currentTime { unixTime } __typename }",
       "Anonymous Subscription must not select an introspection top level field."},
      {"subscription Ticks { currentTime { unixTime } user: currentTime { unixTime } __typename }",
       "Subscription \"Ticks\" must select only one top level field."},
      {"{ nope }", "Cannot query field \"nope\" on type \"Query\"."},
      {"{ user { email: city email } }",
       "Fields \"email\" conflict because \"city\" and \"email\" are different fields. Use different aliases on the "
       "fields to fetch both if this was intentional."},
      {"{ user }",
       "Field \"user\" of type \"User\" must have a selection of subfields. Did you mean \"user { ... }\"?"},
      {"{ migration(id: \"1\", name: \"x\") { id } }", "Unknown argument \"name\" on field \"Query.migration\"."},
      {"{ migration(id: \"1\", id: \"2\") { id } }", "There can be only one argument named \"id\"."},
      {"{ migration { id } }",
       "Field \"migration\" argument \"id\" of type \"String!\" is required, but it was not provided."},
      {"{ user { ...U } } fragment U on User { email } fragment U on User { city }",
       "There can be only one fragment named \"U\"."},
      {"{ user { ... on Usr { email } } }", "Unknown type \"Usr\". Did you mean \"User\"?"},
      {"{ user { ... on Unit { email } } }", "Fragment cannot condition on non composite type \"Unit\"."},
      {"{ user { email } } fragment U on User { email }", "Fragment \"U\" is never used."},
      {"{ user { ...Missing } }", "Unknown fragment \"Missing\"."},
      {"{ user { ...U } } fragment U on User { ...U }", "Cannot spread fragment \"U\" within itself."},
      {"{ user { ... on Place { name } } }",
       "Fragment cannot be spread here as objects of type \"User\" can never be of type \"Place\"."},
      {"mutation { updateMigration(id: \"1\", status: DONE) { __typename } }",
       "Value \"DONE\" does not exist in \"MigrationStatus\" enum."},
      {"{ deletedLeakages(realmName: \"r\", params: {page: 1, size: 2, sort: 3}) { pageInfo { size } } }",
       "Field \"sort\" is not defined by type \"PageableParam\"."},
      {"{ deletedLeakages(realmName: \"r\", params: {page: 1, page: 2, size: 3}) { pageInfo { size } } }",
       "There can be only one input field named \"page\"."},
      {"{ deletedLeakages(realmName: \"r\", params: {page: 1}) { pageInfo { size } } }",
       "Field \"PageableParam.size\" of required type \"Int!\" was not provided."},
      {"{ user @defer { email } }", "Unknown directive \"@defer\"."},
      {"{ user { email @deprecated } }", "Directive \"@deprecated\" may not be used on FIELD."},
      {"{ user @skip(if: true) @skip(if: true) { email } }",
       "The directive \"@skip\" can only be used once at this location."},
      {"query ($id: String!, $id: String!) { migration(id: $id) { id } }",
       "There can be only one variable named \"$id\"."},
      {"query ($u: User) { user { email } }", "Variable \"$u\" cannot be non-input type \"User\"."},
      {"query Q { migration(id: $id) { id } }", "Variable \"$id\" is not defined by operation \"Q\"."},
      {"query Q($id: String!) { user { email } }", "Variable \"$id\" is never used in operation \"Q\"."},
      {"query ($id: ID!) { migration(id: $id) { id } }",
       "Variable \"$id\" of type \"ID!\" used in position expecting type \"String!\"."},
  };
  // All cases run even after one fails, because EXPECT_NE does not stop the loop.
  for (const auto& c : cases) {
    const auto messages = validationMessages(serviceSchema(), c.query);
    // std::find compares each std::string message with the C string for equality. On a miss, the
    // query, the expected text and every message received are printed.
    EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end())
        << c.query << "\nexpected: " << c.message << "\ngot: " << ::testing::PrintToString(messages);
  }
}

// Values the service takes in the request's variables although GraphQL would refuse them:
// the document validates and the variables pass coercion, to be read by the field's decoder.
struct Lenient {
  // A short label, printed with any failure so the case can be identified.
  const char* what;
  const char* query;
  // The variables as JSON text, parsed separately from the query.
  const char* variables;
};

// Each case goes through two stages. First, the query must validate with no errors. Then its
// variables must pass coercion against the first operation with no errors.
TEST(ServiceSchemaValidation, LenientVariableValuesReachTheDecoders) {
  // The mutation shared by the UpdateLeakage cases. Each of those cases gives buildingName,
  // buildingId and project_id, so the only difference is the field under test.
  constexpr const char* kLeakage =
      "mutation ($l: UpdateLeakage!) { createOrUpdateLeakage(leakage: $l, realmName: \"r\") { id } }";
  // The query text is well-formed GraphQL in every case. The leniency is tested only in the JSON
  // variables, which validation never sees.
  const Lenient cases[] = {
      {"a JSON number for a String", "mutation ($t: String!) { createMeasure(text: $t) { id } }", R"({"t": 5})"},
      {"a JSON number for an ID", "mutation ($id: ID!) { deleteLeakage(id: $id, realmName: \"r\") { success } }",
       R"({"id": 12})"},
      {"a JSON number for a Date", kLeakage,
       R"({"l": {"buildingName": "b", "buildingId": "1", "project_id": "2", "date": 5}})"},
      {"any value for a Date", kLeakage,
       R"({"l": {"buildingName": "b", "buildingId": "1", "project_id": "2", "date": {"day": [1, 2]}}})"},
      {"text for an Int",
       "query ($p: PageableParam) { deletedLeakages(params: $p, realmName: \"r\") { pageInfo { size } } }",
       R"({"p": {"page": "1", "size": "20"}})"},
      {"text for a Float", kLeakage,
       R"({"l": {"buildingName": "b", "buildingId": "1", "project_id": "2", "distance": "2.5"}})"},
      {"any text for an enum", kLeakage,
       R"({"l": {"buildingName": "b", "buildingId": "1", "project_id": "2", "unitP": "bar"}})"},
      {"a __typename key inside an input object", kLeakage,
       R"({"l": {"__typename": "UpdateLeakage", "buildingName": "b", "buildingId": "1", "project_id": "2",
               "images": [{"__typename": "UpdateLeakageImage", "checked": true}]}})"},
  };
  for (const auto& c : cases) {
    // The document is parsed once, so validation and coercion work on the same Document.
    const Document document = parseQuery(c.query);
    // EXPECT rather than ASSERT, so coercion is still tried and reported when validation fails.
    EXPECT_TRUE(validate(serviceSchema(), document).empty()) << c.what;
    auto variables = support::json::parse(c.variables);
    // ASSERT ends the whole test on unparsable JSON, because the next line dereferences the parsed
    // value.
    ASSERT_TRUE(variables) << c.what;
    // front() assumes the document holds at least one operation; each query here declares exactly
    // one.
    const auto coerced = coerceVariables(serviceSchema(), document.operations.front(), &*variables);
    // Only the first coercion error is printed. The ternary avoids calling front() on an empty
    // list.
    EXPECT_TRUE(coerced.errors.empty()) << c.what << ": "
                                        << (coerced.errors.empty() ? "" : coerced.errors.front().message);
  }
}

}  // namespace
}  // namespace graphql
