/*
 * Drives the generated GraphQL executor end to end through testing_resolver::run, which takes a
 * TestRoot, a query, optional variables and options (field middleware, fan-out, response budget,
 * recover hook) and returns an Outcome whose data and errors are JSON text. Each test first
 * programs answers on the resolver's state by operation name. It then checks the calls the state
 * recorded, each an operation name followed by its decoded arguments, together with the JSON. The
 * tests cover argument decoding, null propagation, error paths, list and mutation ordering, how
 * many query root fields wait at once, response budgets, aliases that share an answer, and
 * subscriptions.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "graph/generated/roots.h"
#include "support/thread_pool.h"
#include "executor_harness.h"

namespace {

using testing_resolver::Outcome;
using testing_resolver::run;
using testing_resolver::TestRoot;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Lets a test register a successful answer without building the Result itself: the plain value the
// function returns is wrapped in support::Result<V> and stored under the operation name. Errors
// have to be registered through state.answer directly.
template <class V>
void answer(TestRoot& root, const std::string& operation, std::function<V(const generated::Context&)> value) {
  // The function is captured by copy, so the stored answer stays valid after this helper returns.
  root.state.answer<support::Result<V>>(operation, [value](const generated::Context& ctx) {
    return support::Result<V>(value(ctx));
  });
}

// ----- every root field reaches its operation ----------------------------------------------------

// A literal of the given type with the required parts filled, so the field can be called.
std::string sampleLiteral(const graphql::Schema& schema, const graphql::TypeRef& type) {
  // Wrappers are peeled recursively; a list becomes a one-element list, so [Int!]! gives [7].
  if (type.isNonNull()) return sampleLiteral(schema, *type.ofType);
  if (type.isList()) return "[" + sampleLiteral(schema, *type.ofType) + "]";
  const std::string& name = type.name;
  if (name == "Boolean") return "true";
  if (name == "Int") return "7";
  if (name == "Float") return "1.5";
  // Date is treated like the string scalars and gets the same quoted text.
  if (name == "String" || name == "ID" || name == "Date") return "\"s\"";
  // Any other name is looked up in the schema: an enum gives its first declared value, and
  // anything else is built as an input object.
  const graphql::Type* named = schema.type(name);
  if (named->kind == graphql::TypeKind::Enum) return named->enumValues.front().name;
  // Only the non-null input fields are filled, each recursively, so an input with a required name:
  // String! and an optional age gives {name: "s" }.
  std::string fields;
  for (const auto& field : named->inputFields)
    if (field.type.isNonNull()) fields += field.name + ": " + sampleLiteral(schema, field.type) + " ";
  return "{" + fields + "}";
}

// Gives the name the resolver records for a root field: the first letter is upper-cased, so
// getCompanies becomes GetCompanies, and restoreCompanyById is the single spelling that differs.
std::string operationName(const std::string& field) {
  if (field == "restoreCompanyById") return "RestoreCompanyByID";
  // Reads field[0], so the name must not be empty.
  return static_cast<char>(std::toupper(field[0])) + field.substr(1);
}

// Each root field gets the smallest valid request, with only its non-null arguments. For example,
// a query field f with a required Int argument n and an object result gives query { f(n: 7 ) {
// __typename } }.
TEST(Executor, EveryRootFieldReachesItsOperationWithItsArguments) {
  const auto schema = generated::parsedSchema();
  for (const auto* root : {schema->queryType(), schema->mutationType()}) {
    for (const auto& field : root->fields) {
      std::string arguments;
      for (const auto& argument : field.arguments)
        if (argument.type.isNonNull()) arguments += argument.name + ": " + sampleLiteral(*schema, argument.type) + " ";
      // Object results need a selection set, and __typename is the smallest one that works for any
      // object; scalar and enum results take none.
      const bool object = schema->type(field.type.namedType())->kind == graphql::TypeKind::Object;
      const std::string query = std::string(root == schema->queryType() ? "query" : "mutation") + " { " +
                                field.name + (arguments.empty() ? "" : "(" + arguments + ")") +
                                (object ? " { __typename }" : "") + " }";
      // A fresh resolver for each field, so the call list holds this field's call alone.
      TestRoot resolver;
      const Outcome outcome = run(resolver, query);
      const auto calls = resolver.state.calls();
      ASSERT_EQ(calls.size(), 1u) << query;
      // Only the text before '(' is compared: this checks that the field reaches its operation,
      // while ArgumentsArriveDecodedAbsentAndEmptyToldApart checks the arguments.
      EXPECT_EQ(calls[0].substr(0, calls[0].find('(')), operationName(field.name)) << query;
      // Even with no programmed answer, the resolver must yield something that raises no error and
      // leaves data non-null.
      EXPECT_EQ(outcome.errors, "[]") << query;
      EXPECT_NE(outcome.data, "null") << query;
    }
  }
}

TEST(Executor, ArgumentsArriveDecodedAbsentAndEmptyToldApart) {
  // Each case pairs a request with the exact call text it must produce. Absent arguments print as
  // null and an explicit [] stays [], while a lone value for a list variable becomes a one-element
  // list. An undefined variable ($m) counts as absent, and the literal 12 for projectId arrives as
  // the text "12". A __typename key inside a variable's input object is dropped, enums arrive as
  // their text, and numbers beyond 32 bits stay whole, even when given as a quoted string in a
  // variable.
  const struct {
    std::string query;
    std::string variables;
    std::string call;
  } cases[] = {
      {R"({ buildings(realmName: "r") { id } })", "{}", "Buildings(\"r\", null, null, null)"},
      {R"({ buildings(realmName: "r", filterIDs: []) { id } })", "{}", "Buildings(\"r\", null, [], null)"},
      {R"(query($f: [ID]) { buildings(realmName: "r", filterIDs: $f) { id } })", R"({"f": "a"})",
       "Buildings(\"r\", null, [\"a\"], null)"},
      {R"({ getCompanies(realmName: "r", deleted: false) { __typename } })", "{}",
       "GetCompanies(\"r\", false, null)"},
      {R"(query($m: Boolean) { getCompanies(realmName: "r", deleted: true, matchByCompanyName: $m) { __typename } })",
       "{}", "GetCompanies(\"r\", true, null)"},
      {R"({ leakagesOfProject(projectId: 12, realmName: "r") { __typename } })", "{}",
       "LeakagesOfProject(\"12\", null, \"r\")"},
      {R"(mutation { createOrUpdateUser { email } })", "{}", "CreateOrUpdateUser(null)"},
      {R"(mutation($c: [UpdateCompany!]!) { createOrUpdateCompanies(companies: $c, realmName: "r") { id } })",
       R"({"c": {"company": "A", "__typename": "UpdateCompany"}})",
       "CreateOrUpdateCompanies([{company:\"A\"}], \"r\")"},
      {R"(mutation { updateMigration(id: "1670259403", status: SUCCESS) { success } })", "{}",
       "UpdateMigration(\"1670259403\", \"SUCCESS\")"},
      // A whole number beyond 32 bits, as a literal and as a variable.
      {R"({ deletedLeakages(params: {page: 5000000000, size: -5000000000}, realmName: "r") { __typename } })", "{}",
       "DeletedLeakages({page:5000000000,size:-5000000000}, \"r\")"},
      {R"(query($p: PageableParam) { deletedLeakages(params: $p, realmName: "r") { __typename } })",
       R"({"p": {"page": 5000000000, "size": "-5000000000"}})",
       "DeletedLeakages({page:5000000000,size:-5000000000}, \"r\")"},
  };
  for (const auto& c : cases) {
    TestRoot resolver;
    // The outcome is ignored here; only the decoded call matters.
    run(resolver, c.query, c.variables);
    // ElementsAre also proves the resolver was called exactly once per request.
    EXPECT_THAT(resolver.state.calls(), ElementsAre(c.call)) << c.query;
  }
}

TEST(Executor, ArgumentErrorLeavesTheResolverUncalled) {
  TestRoot resolver;
  // The second company carries a role value that is not a valid Role, so argument coercion fails
  // before any resolver runs.
  const Outcome outcome =
      run(resolver, R"(mutation($c: [UpdateCompany!]!) { x: createOrUpdateCompanies(companies: $c, realmName: "r") { id } })",
          R"({"c": [{"company": "A"}, {"company": "B", "contact": {"role": "customer"}}]})");
  EXPECT_TRUE(resolver.state.calls().empty());
  EXPECT_EQ(outcome.data, "null");
  // The error path starts at the alias x and then walks the argument name, list index 1 and the
  // nested input fields down to role.
  EXPECT_EQ(outcome.errors,
            R"([{"message":"customer is not a valid Role","path":["x","companies",1,"contact","role"]}])");
}

// ----- results: null propagation, error paths, lists ------------------------------------------

model::Building* building(const generated::Context& ctx, std::string id) {
  // Allocated in the request's arena; the name is "B" followed by the id, so building(ctx, "1") is
  // named "B1", which the expected JSON below relies on.
  auto* b = ctx.arena.make<model::Building>();
  b->ID = std::move(id);
  b->Name = "B" + b->ID;
  return b;
}

TEST(Executor, ResultsNullPropagationAndErrorPaths) {
  const struct {
    std::string what;
    std::function<void(TestRoot&)> setUp;
    std::string query;
    std::string data;
    std::string errors;
  } cases[] = {
      {"non-null object missing inside a nullable root field",
       [](TestRoot& r) {
         // The result's company is left unset; it is non-null in the schema, so the null moves up
         // to the nullable alias one and the error points at one.company.
         answer<model::SingleCompanyResult*>(r, "GetCompany", [](const generated::Context& ctx) {
           return ctx.arena.make<model::SingleCompanyResult>();
         });
       },
       R"({ one: getCompany(name: "n", realmName: "r") { company { id } } })", R"({"one":null})",
       R"([{"message":"the requested element is null which the schema does not allow","path":["one","company"]}])"},
      {"null element in a non-null list makes data null",
       [](TestRoot& r) {
         // The null second element breaks a list of non-null elements; the null then climbs
         // through the non-null buildings field to the root, so data is null even though
         // healthCheck answered.
         answer<std::vector<model::Building*>>(r, "Buildings", [](const generated::Context& ctx) {
           return std::vector<model::Building*>{building(ctx, "1"), nullptr};
         });
       },
       R"({ buildings(realmName: "r") { id } healthCheck { health } })", "null",
       R"([{"message":"the requested element is null which the schema does not allow","path":["buildings",1]}])"},
      {"null element in a nullable list stays null without an error",
       [](TestRoot& r) {
         // Company elements are nullable, so the null element is written as null with no error,
         // and the alias i2 repeats the id.
         answer<model::CompanyPage*>(r, "GetCompanies", [](const generated::Context& ctx) {
           auto* company = ctx.arena.make<model::Company>();
           company->ID = "c1";
           auto* page = ctx.arena.make<model::CompanyPage>();
           page->Data = std::vector<model::Company*>{company, nullptr};
           return page;
         });
       },
       R"({ getCompanies(realmName: "r", deleted: false) { data { id i2: id } } })",
       R"({"getCompanies":{"data":[{"id":"c1","i2":"c1"},null]}})", "[]"},
      {"resolver error at the alias, other root fields answered",
       [](TestRoot& r) {
         // A failed Result is registered directly, since answer only wraps successes. The error is
         // reported at the alias p, and healthCheck is still answered.
         r.state.answer<support::Result<model::Project*>>(
             "GetProject", [](const generated::Context&) { return support::Result<model::Project*>(support::Error{"no project"}); });
       },
       R"({ p: getProject(id: "1", realmName: "r") { id } healthCheck { health } })",
       R"({"p":null,"healthCheck":{"health":false}})", R"([{"message":"no project","path":["p"]}])"},
      {"non-null root field missing makes data null",
       [](TestRoot& r) {
         // Returning nullptr for the non-null healthCheck nulls the whole data; the user field
         // produces no error of its own.
         answer<model::HealthCheckResponse*>(r, "HealthCheck", [](const generated::Context&) { return nullptr; });
       },
       R"({ healthCheck { health } user { email } })", "null",
       R"([{"message":"the requested element is null which the schema does not allow","path":["healthCheck"]}])"},
      {"absent lists: nullable gives null, non-null gives []",
       [](TestRoot& r) {
         // The building's Places is never set, and places is nullable, so it is written as null;
         // the non-null case ([]) is shown by allowedCompanies further down.
         answer<model::Building*>(r, "CreateBuilding", [](const generated::Context& ctx) { return building(ctx, "1"); });
       },
       R"(mutation { createBuilding(building: {name: "n", company: "c"}, realmName: "r") { places { id } } })",
       R"({"createBuilding":{"places":null}})", "[]"},
      {"failure inside list elements empties the list",
       [](TestRoot& r) {
         // Selecting a field the type does not have fails in each element, with one internal error
         // per element index, and the list is written empty rather than holding nulls.
         answer<std::vector<model::Building*>>(r, "DeletedBuildings", [](const generated::Context& ctx) {
           return std::vector<model::Building*>{building(ctx, "1"), building(ctx, "2")};
         });
       },
       R"({ deletedBuildings(realmName: "r") { nope } })", R"({"deletedBuildings":[]})",
       R"([{"message":"internal system error","path":["deletedBuildings",0]},{"message":"internal system error","path":["deletedBuildings",1]}])"},
      {"non-finite Float is null with a deferred error, the object stays",
       [](TestRoot& r) {
         answer<model::Project*>(r, "GetProject", [](const generated::Context& ctx) {
           auto* project = ctx.arena.make<model::Project>();
           project->ID = "p";
           // A NaN cannot be written as JSON: the field becomes null with an error at its path,
           // while the project object and its id are kept.
           project->TotalCost = std::nan("");
           return project;
         });
       },
       R"({ getProject(id: "1", realmName: "r") { id totalCost } })", R"({"getProject":{"id":"p","totalCost":null}})",
       R"([{"message":"cannot marshal infinite no NaN float values","path":["getProject","totalCost"]}])"},
      {"leaf values as written: numbers, escapes, unchecked enum text, absent non-null list",
       [](TestRoot& r) {
         answer<model::Project*>(r, "GetProject", [](const generated::Context& ctx) {
           auto* project = ctx.arena.make<model::Project>();
           // The expected JSON shows how numbers are written: 1000000 becomes 1e+06, 0.00001
           // becomes 1e-05, and 5000000000 stays whole. The unset ID is written as "".
           project->CostBase = 3;
           project->TotalLeakage = 1000000;
           project->TotalCost = 0.00001;
           project->CostTime = 5000000000;
           project->Description = "tab\t\"q\"\x01";
           // An enum value built from arbitrary text is written unchanged, so "bogus" appears in
           // the output as is.
           project->EnergyUnit = model::Unit("bogus");
           project->Co2Unit = model::UnitKhwCf;
           return project;
         });
         // Meta is set but empty: the non-null list allowedCompanies comes out as [], while
         // totalElements and the unset Data come out as null.
         answer<model::CompanyPage*>(r, "GetCompanies", [](const generated::Context& ctx) {
           auto* page = ctx.arena.make<model::CompanyPage>();
           page->Meta = ctx.arena.make<model::CompanyMeta>();
           return page;
         });
       },
       R"({ getProject(id: "1", realmName: "r") { id costBase totalLeakage totalCost costTime description
            energyUnit co2Unit unitV leakages { id } }
          getCompanies(realmName: "r", deleted: true) { _meta { allowedCompanies totalElements } data { id } } })",
       R"({"getProject":{"id":"","costBase":3,"totalLeakage":1e+06,"totalCost":1e-05,"costTime":5000000000,)"
       R"("description":"tab\t\"q\"\u0001","energyUnit":"bogus","co2Unit":"KHW_CF","unitV":null,"leakages":null},)"
       R"("getCompanies":{"_meta":{"allowedCompanies":[],"totalElements":null},"data":null}})",
       "[]"},
      {"meta fields of the root", [](TestRoot&) {},
       R"({ __typename t: __type(name: "Time") { description } __schema { queryType { name } } })",
       R"({"__typename":"Query","t":{"description":"`Time` is a simple type only containing the current time as\na )"
       R"(unix epoch timestamp and a string timestamp."},"__schema":{"queryType":{"name":"Query"}}})",
       "[]"},
      {"__typename, fragments and merged fields in first-seen order",
       [](TestRoot& r) {
         // The place points back at its building, so places { building { id } } walks the cycle
         // once.
         answer<model::Building*>(r, "CreateBuilding", [](const generated::Context& ctx) {
           auto* b = building(ctx, "1");
           auto* place = ctx.arena.make<model::Place>();
           place->ID = "p1";
           place->Building = b;
           b->Places = std::vector<model::Place*>{place};
           // Fragment F is merged into the selection in first-seen order: __typename, name, id,
           // then places, whose subfields merge as id and then building.
           return b;
         });
       },
       R"(mutation { createBuilding(building: {name: "n", company: "c"}, realmName: "r") {
            __typename name ...F places { building { id } } } }
          fragment F on Building { id name places { id } })",
       R"({"createBuilding":{"__typename":"Building","name":"B1","id":"1","places":[{"id":"p1","building":{"id":"1"}}]}})",
       "[]"},
  };
  for (const auto& c : cases) {
    TestRoot resolver;
    // setUp programs answers on the fresh resolver before the run; a setUp that does nothing
    // leaves every operation on its default answer.
    c.setUp(resolver);
    const Outcome outcome = run(resolver, c.query);
    EXPECT_EQ(outcome.data, c.data) << c.what;
    EXPECT_EQ(outcome.errors, c.errors) << c.what;
  }
}

// A list whose elements take long is shared out in runs on the pool, one whose elements are
// quick is written on the calling task; either way the elements keep their order, and a field
// that fails in one element nulls that element, the list of non-null elements and so the whole
// data, with the error at the field. The field middleware makes every field take a while.
TEST(Executor, ListOrderAndFailuresAreKeptWhereverElementsAreWritten) {
  TestRoot resolver;
  // The resolver is reused across all four runs below; its calls accumulate but are never checked
  // in this test.
  answer<std::vector<model::Building*>>(resolver, "DeletedBuildings", [](const generated::Context& ctx) {
    std::vector<model::Building*> list;
    for (int i = 0; i < 200; ++i) list.push_back(building(ctx, std::to_string(i)));
    return list;
  });
  std::string expected = R"({"deletedBuildings":[)";
  // Builds the expected output, the 200 buildings with ids "0" to "199" in order, comma-separated.
  for (int i = 0; i < 200; ++i) expected += (i ? "," : "") + std::string(R"({"id":")") + std::to_string(i) + "\"}";
  expected += "]}";
  // With no pause the elements are quick; with 50 microseconds per field they are slow enough to
  // be shared out on the pool.
  for (const auto pause : {std::chrono::microseconds(0), std::chrono::microseconds(50)}) {
    // Wraps every field resolution: it sleeps first, then hands on to the real resolver.
    const auto slowFields = [pause](const graphql::Context& ctx, const graphql::ResolveFunction& next) {
      std::this_thread::sleep_for(pause);
      return next(ctx);
    };
    const Outcome outcome = run(resolver, R"({ deletedBuildings(realmName: "r") { id } })", "{}",
                                {.fieldMiddleware = slowFields});
    EXPECT_EQ(outcome.data, expected) << pause.count();
    EXPECT_EQ(outcome.errors, "[]");

    const auto failingElement = [&](const graphql::Context& ctx, const graphql::ResolveFunction& next) {
      // For the id field, the parent is the field context of the list element, and index is that
      // element's position in the list.
      const graphql::FieldContext* element = ctx.field ? ctx.field->parent : nullptr;
      // Throwing from the middleware is an unexpected failure, which the executor also writes to
      // standard error.
      if (element && element->index == 150u) throw std::runtime_error("element 150");
      return slowFields(ctx, next);
    };
    ::testing::internal::CaptureStderr();
    const Outcome failed = run(resolver, R"({ deletedBuildings(realmName: "r") { id } })", "{}",
                               {.fieldMiddleware = failingElement});
    (void)::testing::internal::GetCapturedStderr();
    // id is non-null, so element 150 becomes null; the list does not allow null elements, so
    // deletedBuildings and then all of data become null.
    EXPECT_EQ(failed.data, "null") << pause.count();
    EXPECT_EQ(failed.errors, R"([{"message":"internal system error","path":["deletedBuildings",150,"id"]}])");
  }
}

TEST(Executor, UnexpectedFailureIsAnInternalErrorWithItsTextOnStandardError) {
  TestRoot resolver;
  // The lambda's return type is given explicitly because its body only throws and so has no return
  // to deduce it from.
  resolver.state.answer<support::Result<model::TestResponse*>>("Test", [](const generated::Context&) -> support::Result<model::TestResponse*> {
    throw std::logic_error("not implemented: Test - test");
  });
  ::testing::internal::CaptureStderr();
  // user is requested too, but the single expected error shows that the failure of the non-null
  // test field nulls all of data.
  const Outcome outcome = run(resolver, R"({ test { success } user { email } })");
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.data, "null");
  EXPECT_EQ(outcome.errors, R"([{"message":"internal system error","path":["test"]}])");
  // The error message sent to the client stays generic, while the exception's own text goes to
  // standard error.
  EXPECT_THAT(stderrText, HasSubstr("not implemented: Test - test"));
}

// Mutation fields run one after the other, in request order, on the task that runs the
// operation. Both checks hold for any run: fanning the fields out would put all but the first on
// other threads, and with a fan-out that runs its items backwards, reverse their order.
TEST(Executor, MutationFieldsRunInRequestOrderOnTheCallingTask) {
  // Runs the items from last to first, so any fan-out of the mutation fields would reverse the
  // recorded call order.
  const auto backwards = [](std::size_t count, const std::function<void(std::size_t)>& body) {
    for (std::size_t i = count; i-- > 0;) body(i);
  };
  for (const graphql::ParallelFor& fanOut : {graphql::sharedPoolFanOut(), graphql::ParallelFor(backwards)}) {
    TestRoot resolver;
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    // Records which thread runs each resolver; the mutex guards the vector in case a fan-out makes
    // calls concurrently.
    const auto recordThread = [&](const generated::Context& ctx) {
      std::lock_guard lock(mutex);
      threads.push_back(std::this_thread::get_id());
      return ctx.arena.make<model::CommX>();
    };
    // The same recorder serves both create operations; deletePlace keeps its default answer.
    answer<model::CommX*>(resolver, "CreateMeasure", recordThread);
    answer<model::CommX*>(resolver, "CreateFailure", recordThread);
    const Outcome outcome = run(resolver, R"(mutation {
        c: createMeasure(text: "3") { text } a: createMeasure(text: "1") { text } b: deletePlace(id: "2") { success }
        f: createFailure(text: "4") { id } })", "{}", {.fanOut = fanOut});
    EXPECT_THAT(resolver.state.calls(), ElementsAre("CreateMeasure(\"3\")", "CreateMeasure(\"1\")",
                                                    "DeletePlace(\"2\")", "CreateFailure(\"4\")"));
    // Every resolver must run on the test's own thread, because run executes the operation on the
    // calling task.
    EXPECT_THAT(threads, ::testing::Each(std::this_thread::get_id()));
    // The CommX fields are never set, so text and id are "" and success is null.
    EXPECT_EQ(outcome.data, R"({"c":{"text":""},"a":{"text":""},"b":{"success":null},"f":{"id":""}})");
  }
}

// Root fields of a query that wait (on the store, on the network) wait side by side, a few at a
// time however busy or small the shared pool; more take turns, never more than that many at
// once, so that one request cannot have the store answer all of its fields at the same time.
// Each resolver here waits until every field of its turn has started, and would fail after a
// minute if they had to wait for one another.
TEST(Executor, QueryRootFieldsThatWaitWaitAFewAtATime) {
  constexpr std::size_t kAtOnce = graphql::kDeferredAtOnce;
  // Three times the pool size plus two fields means that neither a busy pool nor a small one can
  // make all the fields run at once. With a pool of 4 threads, for example, there are 14 fields.
  const std::size_t fields = support::ThreadPool::shared().size() * 3 + 2;
  TestRoot resolver;
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t started = 0, running = 0, mostRunning = 0;
  resolver.state.answer<support::Result<model::HealthCheckResponse*>>(
      "HealthCheck", [&](const generated::Context& ctx) -> support::Result<model::HealthCheckResponse*> {
        std::unique_lock lock(mutex);
        // turnEnd is how many fields must have started before this field's turn is full. If
        // kAtOnce were 4, the sixth field would see started == 5 and get min(fields, 8); the last
        // turn is cut short at fields.
        const std::size_t turnEnd = std::min(fields, (started / kAtOnce + 1) * kAtOnce);
        ++started;
        // mostRunning keeps the largest number of resolvers ever inside at once.
        mostRunning = std::max(mostRunning, ++running);
        arrived.notify_all();
        // Waits until the whole turn has started. If the executor ran fewer fields side by side,
        // this would time out after a minute and return an error.
        const bool together = arrived.wait_for(lock, std::chrono::minutes(1), [&] { return started >= turnEnd; });
        --running;
        if (!together) return support::Error{"the fields of one turn did not run side by side"};
        auto* health = ctx.arena.make<model::HealthCheckResponse>();
        health->Health = true;
        return health;
      });
  std::string query = "{";
  std::string expected = "{";
  for (std::size_t i = 0; i < fields; ++i) {
    query += " h" + std::to_string(i) + ": healthCheck { health }";
    expected += (i ? "," : "") + std::string("\"h") + std::to_string(i) + "\":{\"health\":true}";
  }
  // All fields use the same operation with the same arguments, but aliases differ only by name.
  // Every alias must still appear, since health is answered per field.
  const Outcome outcome = run(resolver, query + " }");
  EXPECT_EQ(outcome.errors, "[]");
  EXPECT_EQ(outcome.data, expected + "}");
  // The turn wait forces at least kAtOnce fields to be inside at once, and the executor's limit
  // allows no more, so the maximum must equal it exactly.
  EXPECT_EQ(mostRunning, kAtOnce);
}

// Buildings and places point at each other, so a small nested query can ask for more than
// memory holds; the response's budget ends it with one error instead.
TEST(Executor, CyclicGraphCannotGrowTheResponseBeyondItsBudget) {
  TestRoot resolver;
  answer<std::vector<model::Building*>>(resolver, "DeletedBuildings", [](const generated::Context& ctx) {
    auto* b = building(ctx, "1");
    std::vector<model::Place*> places;
    // Ten places all point back at the same building, so each level of places { building }
    // multiplies the rows by ten.
    for (int i = 0; i < 10; ++i) {
      auto* place = ctx.arena.make<model::Place>();
      place->Building = b;
      places.push_back(place);
    }
    b->Places = places;
    return std::vector<model::Building*>{b};
  });
  std::string query = "{ deletedBuildings(realmName: \"r\") { id ";
  // Twelve levels would ask for on the order of 10^12 ids.
  for (int level = 0; level < 12; ++level) query += "places { building { id ";
  // Twenty-four braces close the two selections opened on each of the twelve levels; the last two
  // close deletedBuildings and the operation.
  query += std::string(24, '}') + " } }";
  const Outcome outcome = run(resolver, query, "{}", {.maxResponseValues = 10'000});
  // Where the budget runs out depends on the order in which concurrent elements were written.
  EXPECT_THAT(outcome.errors, ::testing::StartsWith(R"([{"message":"the response is too large","path":["deletedBuildings",0,)"));
  // The first "message" starts at offset 3 after [{", so any match found from offset 5 on would be
  // a second error.
  EXPECT_EQ(outcome.errors.find("message", 5), std::string::npos) << "one error only";
  EXPECT_LT(outcome.data.size(), 100'000u);
}

// Aliases that ask a read the same question (the same field with the same arguments, and
// selections alike wherever the resolver looked) share one answer, each written with its own
// selection; a read asked otherwise, and a field that is no plain read, is asked for each alias.
TEST(Executor, AliasesAskingTheSameQuestionShareOneAnswer) {
  // names reads only the company name, while leakages reaches Project.leakages, which the resolver
  // below checks for.
  const std::string names = R"(data { company } )";
  const std::string leakages = R"(data { projects { projects { leakages { id } } } } )";
  // calls is how many times GetCompanies must be called: 1 when all aliases share one answer, 2
  // when one alias must be asked again.
  const struct {
    std::string what;
    std::string query;
    std::string variables;
    std::size_t calls;
  } cases[] = {
      {"the same arguments, selections the resolver never looked at",
       R"({ a: getCompanies(realmName: "r", deleted: false) { )" + names + R"(}
            b: getCompanies(realmName: "r", deleted: false) { __typename }
            c: getCompanies(deleted: false, realmName: "r") { )" + names + "} }",
       "{}", 1},
      {"the same value as a variable", R"(query($d: Boolean!) { a: getCompanies(realmName: "r", deleted: false) { )" +
       names + R"(} b: getCompanies(realmName: "r", deleted: $d) { )" + names + "} }",
       R"({"d": false})", 1},
      {"arguments the resolver never reads", R"(query($r: String!) { a: getCompanies(realmName: "r", deleted: false) { )" +
       names + R"(} b: getCompanies(realmName: $r, deleted: false, matchByCompanyName: true) { )" + names + "} }",
       R"({"r": "another realm"})", 1},
      {"other arguments", R"({ a: getCompanies(realmName: "r", deleted: false) { )" + names +
       R"(} b: getCompanies(realmName: "r", deleted: true) { )" + names + "} }",
       "{}", 2},
      {"selections that differ where the resolver looked",
       R"({ a: getCompanies(realmName: "r", deleted: false) { )" + names +
           R"(} b: getCompanies(realmName: "r", deleted: false) { )" + leakages +
           R"(} c: getCompanies(realmName: "r", deleted: false) { )" + names + "} }",
       "{}", 2},
      {"a field that is no plain read", R"({ a: exportDatabase { error } b: exportDatabase { error } })", "{}", 2},
  };
  for (const auto& c : cases) {
    TestRoot resolver;
    answer<model::CompanyPage*>(resolver, "GetCompanies", [](const generated::Context& ctx) {
      auto* company = ctx.arena.make<model::Company>();
      // The answer depends on the selection. If a shared answer were computed for a selection
      // reaching leakages and then written into an alias selecting company, "with leakages" would
      // show up in the output.
      company->Company = ctx.selects("Project", "leakages") ? "with leakages" : "Acme";
      auto* page = ctx.arena.make<model::CompanyPage>();
      page->Data = std::vector<model::Company*>{company};
      return page;
    });
    const Outcome outcome = run(resolver, c.query, c.variables);
    // The first three cases share a single call, even when arguments the resolver never reads
    // differ. Different arguments, different selections where the resolver looked, and
    // exportDatabase each cost a second call.
    EXPECT_EQ(resolver.state.calls().size(), c.calls) << c.what;
    EXPECT_EQ(outcome.errors, "[]") << c.what;
    EXPECT_THAT(outcome.data, ::testing::Not(HasSubstr(R"("company":"with leakages")"))) << c.what;
  }
}

// What a request holds of its own counts against the budget of its answer: the arguments each
// alias decodes from a variable (read where it is, not copied), and the rows a read holds while
// it converts them, given back once converted.
TEST(Executor, WhatARequestHoldsCountsAgainstItsBudget) {
  std::string ids = "[";
  // A JSON list of the 1000 ids "0" to "999", which the variable x decodes into for each alias
  // that uses it.
  for (int i = 0; i < 1000; ++i) ids += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  const std::string variables = R"({"x": )" + ids + "]}";
  // Replacing # with the alias index gives each alias its own companyId, so the aliases never
  // share an answer.
  const auto aliases = [](int count, const std::string& arguments) {
    std::string query = "query($x: [ID]) {";
    for (int i = 0; i < count; ++i)
      query += " a" + std::to_string(i) + ": buildings(realmName: \"r\", " +
               std::regex_replace(arguments, std::regex("#"), std::to_string(i)) + ") { id }";
    return query + " }";
  };
  constexpr std::size_t kRowBytes = 40'000;  // 1,250 values of the budget
  const struct {
    std::string what;
    std::string query;
    bool holdsRows;
    bool tooLarge;
  } cases[] = {
      {"a list of ids decoded for two aliases", aliases(2, "filterIDs: $x"), false, false},
      {"the same list decoded for three aliases", aliases(3, "filterIDs: $x"), false, true},
      {"rows held one read after the other", aliases(4, R"(companyId: "#")"), true, false},
      {"rows held by reads side by side", aliases(4, R"(companyId: "#")"), true, true},
  };
  for (const auto& c : cases) {
    // Side by side the four reads hold 5,000 values at once; one after the other 1,250.
    const bool sideBySide = c.tooLarge && c.holdsRows;
    std::atomic<int> reads = 0;
    TestRoot resolver;
    answer<std::vector<model::Building*>>(resolver, "Buildings", [&](const generated::Context& ctx) {
      ++reads;
      // Holding the bytes counts them against the request's budget until they are released.
      if (c.holdsRows) ctx.arena.hold(kRowBytes);
      // Side by side, each read holds its rows until every read has tried to take its own, or
      // the request has passed its budget and tells the reads to give up.
      for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
           sideBySide && reads < 4 && !ctx.givenUp() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Released once converted, so reads made one after the other never hold more than one batch
      // of rows at a time.
      if (c.holdsRows) ctx.arena.release(kRowBytes);
      return std::vector<model::Building*>{building(ctx, "1")};
    });
    // With a budget of 2,500 values, four reads held side by side (5,000) overrun it and one at a
    // time (1,250) do not. The decoded id list fits for two aliases but not for three.
    const Outcome outcome =
        run(resolver, c.query, variables,
            {.maxResponseValues = 2'500, .fanOut = sideBySide ? graphql::ParallelFor(graphql::sharedPoolFanOut())
                                                              : graphql::ParallelFor(graphql::sequentialFor)});
    if (c.tooLarge) {
      EXPECT_THAT(outcome.errors, HasSubstr(R"("message":"the request is too large")")) << c.what;
      // Searching again after the first "message" proves only one error was reported.
      EXPECT_EQ(outcome.errors.find("message", outcome.errors.find("message") + 1), std::string::npos)
          << c.what << ": one error only: " << outcome.errors;
    } else {
      EXPECT_EQ(outcome.errors, "[]") << c.what;
    }
  }
}

// Once the answer has outgrown its budget it is the error alone: root fields not yet started do
// not start, list elements not yet written are left, a resolver still waiting is told to give
// up, and nothing of what was written is copied into the answer.
TEST(Executor, WorkStopsOnceTheAnswerOutgrowsItsBudget) {
  constexpr int kAliases = 200;
  constexpr int kBuildings = 1000;
  TestRoot resolver;
  std::atomic<bool> waiting = false;
  // Every GetCompany call blocks until healthCheck has started, so the budget runs out while
  // healthCheck is still waiting.
  answer<model::SingleCompanyResult*>(resolver, "GetCompany", [&](const generated::Context& ctx) {
    waiting.wait(false);  // the budget runs out while the other field waits
    auto* company = ctx.arena.make<model::Company>();
    company->Buildings.emplace();
    // One thousand buildings per company make each list large against the budget.
    for (int i = 0; i < kBuildings; ++i) company->Buildings->push_back(building(ctx, std::to_string(i)));
    auto* result = ctx.arena.make<model::SingleCompanyResult>();
    result->Company = company;
    return result;
  });
  std::atomic<bool> toldToGiveUp = false;
  // Releases the waiting companies, then polls for up to a minute until the request says to give
  // up.
  answer<model::HealthCheckResponse*>(resolver, "HealthCheck", [&](const generated::Context& ctx) {
    waiting = true;
    waiting.notify_all();
    for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !ctx.givenUp() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Saved so the test can check that the request really told this resolver to give up, and that
    // it did not just time out.
    toldToGiveUp = ctx.givenUp();
    return ctx.arena.make<model::HealthCheckResponse>();
  });
  std::atomic<int> failures = 0;
  // Counts each failure passed to recover, then keeps the default handling.
  const auto countFailures = [&](const graphql::Context& ctx, std::exception_ptr failure) {
    ++failures;
    return graphql::defaultRecover(ctx, failure);
  };
  std::string query = "{ waiting: healthCheck { health }";
  for (int i = 0; i < kAliases; ++i)
    query += " c" + std::to_string(i) + ": getCompany(name: \"c" + std::to_string(i) + "\", realmName: \"r\") { company { buildings { id } } }";
  // About ten lists fit. The fields are nullable, so what was written of the others would show.
  const Outcome outcome = run(resolver, query + " }", "{}", {.maxResponseValues = 10 * 2 * kBuildings, .recover = countFailures});
  EXPECT_THAT(outcome.errors, ::testing::StartsWith(R"([{"message":"the response is too large","path":[)"));
  EXPECT_EQ(outcome.errors.find("message", 5), std::string::npos) << "one error only";
  // Although every root field is nullable, data is null: nothing already written survives once the
  // budget is exceeded.
  EXPECT_EQ(outcome.data, "null");
  EXPECT_TRUE(toldToGiveUp);
  const auto calls = resolver.state.calls();
  // Far fewer than the 200 aliases are ever called, because root fields not yet started do not
  // start after the budget runs out.
  EXPECT_LT(std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("GetCompany"); }),
            20 + static_cast<long>(graphql::kDeferredAtOnce));
  // One for each list being written when the budget ran out, not one for each element after.
  EXPECT_LT(failures, 200);
}

TEST(Executor, ComplexityIsNeverKnown) {
  TestRoot resolver;
  generated::executableSchema executable(generated::Config{&resolver}, generated::parsedSchema());
  // Complexity reports no value for a field that exists and for a type that does not, alike.
  EXPECT_EQ(executable.Complexity("Query", "getCompanies", 3, {}), std::make_pair(0, false));
  EXPECT_EQ(executable.Complexity("Nothing", "here", 3, {}), std::make_pair(0, false));
}

// ----- subscription ------------------------------------------------------------------------------

TEST(Executor, SubscriptionGivesOneResponsePerEventUntilTheStreamCloses) {
  TestRoot resolver;
  // The stream is shared between the resolver's answer and the producer thread.
  auto stream = std::make_shared<generated::TimeStream>();
  resolver.state.answer<support::Result<std::shared_ptr<generated::TimeStream>>>(
      "CurrentTime", [stream](const generated::Context&) { return support::Result(stream); });
  // The jthread's stop token is passed to send; its destructor requests a stop and joins at the
  // end of the test.
  std::jthread producer([stream](std::stop_token stop) {
    stream->send(model::Time{1, "a"}, stop);
    stream->send(model::Time{2, "b"}, stop);
    // Closing the stream ends the subscription, so run returns after the two events.
    stream->close();
  });
  const Outcome outcome = run(resolver, "subscription { now: currentTime { timeStamp unixTime } }");
  // One response per event, in send order, joined by '|' in the outcome.
  EXPECT_EQ(outcome.data, R"({"now":{"timeStamp":"a","unixTime":1}}|{"now":{"timeStamp":"b","unixTime":2}})");
  EXPECT_EQ(outcome.errors, "[]");
}

TEST(Executor, SubscriptionMustSelectExactlyOneStream) {
  // Two aliases of one stream, or a single stream skipped by @skip, both fail to select exactly
  // one stream.
  for (const char* query : {"subscription { currentTime { unixTime } again: currentTime { unixTime } }",
                            "subscription { currentTime @skip(if: true) { unixTime } }"}) {
    TestRoot resolver;
    const Outcome outcome = run(resolver, query);
    // data is empty rather than "null", because the request never starts running.
    EXPECT_EQ(outcome.data, "") << query;
    EXPECT_EQ(outcome.errors, R"([{"message":"must subscribe to exactly one stream"}])") << query;
    // The check comes before any resolver runs, so no call is recorded.
    EXPECT_TRUE(resolver.state.calls().empty());
  }
}

}  // namespace
