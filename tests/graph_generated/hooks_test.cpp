// The executor's hooks, all unset in the service: field middleware around every resolver call
// and field read, root-field middleware, the child lookups of field contexts, typed complexity
// hooks and the registry of input decoders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "executor_harness.h"
#include "graph/generated/inputs.h"
#include "graph/generated/roots.h"

namespace {

using testing_resolver::Outcome;
using testing_resolver::run;
using testing_resolver::TestRoot;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Company pages come with their meta part; getAuditor finds none.
void answerPagesAndNoAuditor(TestRoot& root) {
  root.state.answer<support::Result<model::CompanyPage*>>("GetCompanies", [](const generated::Context& ctx) {
    auto* page = ctx.arena.make<model::CompanyPage>();
    page->Meta = ctx.arena.make<model::CompanyMeta>();
    return support::Result<model::CompanyPage*>(page);
  });
  root.state.answer<support::Result<model::Auditor*>>(
      "GetAuditor", [](const generated::Context&) { return support::Result<model::Auditor*>(nullptr); });
}

// The name of the field a context stands for, or "".
std::string fieldName(const graphql::Context& ctx) { return ctx.field && ctx.field->field ? ctx.field->field->name() : ""; }

// A field middleware that acts on one field by name and lets every other through.
graphql::FieldMiddleware on(std::string field,
                            std::function<graphql::Resolved(const graphql::Context&, const graphql::ResolveFunction&)> act) {
  return [field, act](const graphql::Context& ctx, const graphql::ResolveFunction& next) {
    return fieldName(ctx) == field ? act(ctx, next) : next(ctx);
  };
}

// What a field middleware answers decides the field: its error, no value at all, a value of its
// own; and a field that already has an error gets no second one for being null.
TEST(FieldMiddleware, DecidesTheFieldAndAddsNoSecondError) {
  const auto denyThen = [](const graphql::Context& ctx, const graphql::ResolveFunction& next) {
    ctx.addError("denied");
    return next(ctx);
  };
  const auto nothing = [](const graphql::Context&, const graphql::ResolveFunction&) { return graphql::Resolved{}; };
  const struct {
    std::string what;
    std::string query;
    graphql::FieldMiddleware middleware;
    std::string data;
    std::string errors;
  } cases[] = {
      {"a missing non-null object after an error of the field's own (object field)",
       R"({ getCompany(name: "n", realmName: "r") { company { id } meta { addBuildings } } })", on("company", denyThen),
       R"({"getCompany":null})", R"([{"message":"denied","path":["getCompany","company"]}])"},
      {"a missing non-null object after an error of the field's own (root field)",
       R"({ getAuditor(auditor_id: "1", realmName: "r") { id } })", on("getAuditor", denyThen), "null",
       R"([{"message":"denied","path":["getAuditor"]}])"},
      {"no value at all for a non-null field", R"({ getCompanies(realmName: "r", deleted: false) { _meta { rootAccess } } })",
       on("rootAccess", nothing), R"({"getCompanies":{"_meta":null}})",
       R"([{"message":"must not be null","path":["getCompanies","_meta","rootAccess"]}])"},
      {"no value at all for a non-null field that has an error",
       R"({ getCompanies(realmName: "r", deleted: false) { _meta { rootAccess } } })",
       on("rootAccess",
          [](const graphql::Context& ctx, const graphql::ResolveFunction&) {
            ctx.addError("denied");
            return graphql::Resolved{};
          }),
       R"({"getCompanies":{"_meta":null}})", R"([{"message":"denied","path":["getCompanies","_meta","rootAccess"]}])"},
      {"no value at all for a nullable field", R"({ user { email } })", on("user", nothing), R"({"user":null})", "[]"},
      {"an error instead of the resolver's value", R"({ user { email } })",
       on("user",
          [](const graphql::Context& ctx, const graphql::ResolveFunction& next) {
            next(ctx);
            return graphql::Resolved{{}, graphql::Error("offline")};
          }),
       R"({"user":null})", R"([{"message":"offline","path":["user"]}])"},
      {"a value of its own", R"({ user { email } })",
       on("email",
          [](const graphql::Context&, const graphql::ResolveFunction&) {
            return graphql::Resolved{std::optional<std::string>("a@b.c"), {}};
          }),
       R"({"user":{"email":"a@b.c"}})", "[]"},
      {"a value of another type than the field's", R"({ user { email } })",
       on("email", [](const graphql::Context&, const graphql::ResolveFunction&) { return graphql::Resolved{42, {}}; }),
       R"({"user":{"email":null}})", R"([{"message":"internal system error","path":["user","email"]}])"},
  };
  for (const auto& c : cases) {
    TestRoot resolver;
    answerPagesAndNoAuditor(resolver);
    ::testing::internal::CaptureStderr();
    const Outcome outcome = run(resolver, c.query, "{}", {.fieldMiddleware = c.middleware});
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.data, c.data) << c.what;
    EXPECT_EQ(outcome.errors, c.errors) << c.what;
  }
}

// Every resolver call and every field read passes the middleware, with the field's context: its
// root type or object type, whether a resolver of its own answers it, the decoded arguments and,
// afterwards, the result.
TEST(FieldMiddleware, SeesEveryFieldWithItsContext) {
  TestRoot resolver;
  answerPagesAndNoAuditor(resolver);
  std::mutex mutex;
  std::vector<std::string> seen;
  const graphql::FieldMiddleware record = [&](const graphql::Context& ctx, const graphql::ResolveFunction& next) {
    graphql::Resolved resolved = next(ctx);
    const graphql::FieldContext& field = *ctx.field;
    std::string line = std::string(field.object) + "." + field.field->name() + (field.isResolver ? " resolver" : "");
    using Arguments = std::tuple<std::string, bool, std::optional<bool>>;
    if (const auto* arguments = field.arguments.as<Arguments>()) line += " realm " + std::get<0>(*arguments);
    std::lock_guard lock(mutex);
    seen.push_back(line);
    return resolved;
  };
  const Outcome outcome = run(resolver, R"({ getCompanies(realmName: "r", deleted: false) { _meta { rootAccess } } })",
                              "{}", {.fieldMiddleware = record});
  EXPECT_EQ(outcome.errors, "[]");
  EXPECT_THAT(seen, ElementsAre("Query.getCompanies resolver realm r", "CompanyPage._meta", "CompanyMeta.rootAccess"));
}

// The root-field middleware wraps every root field of a query or mutation and sees the field;
// a failure of its own in a query is the operation's, without a path.
TEST(RootFieldMiddleware, WrapsEveryRootFieldOnce) {
  TestRoot resolver;
  std::mutex mutex;
  std::vector<std::string> wrapped;
  const graphql::RootFieldMiddleware record = [&](const graphql::Context& ctx, const graphql::RootFieldBody& next) {
    {
      std::lock_guard lock(mutex);
      wrapped.push_back(std::string(ctx.rootField->object) + "/" + ctx.rootField->field->responseKey());
    }
    if (ctx.rootField->object == "user") throw std::runtime_error("middleware fault");
    return next(ctx);
  };
  ::testing::internal::CaptureStderr();
  const Outcome outcome =
      run(resolver, R"({ __typename a: healthCheck { health } user { email } __type(name: "Time") { name } })", "{}",
          {.rootFieldMiddleware = record});
  ::testing::internal::GetCapturedStderr();
  std::sort(wrapped.begin(), wrapped.end());
  EXPECT_THAT(wrapped, ElementsAre("__type/__type", "healthCheck/a", "user/user"));
  EXPECT_EQ(outcome.data, R"({"__typename":"Query","a":{"health":false},"user":null,"__type":{"name":"Time"}})");
  EXPECT_EQ(outcome.errors, R"([{"message":"internal system error"}])");
}

// The fields of a selection as the executor collects them, from a document of their own.
struct Selection {
  explicit Selection(std::string query) : document(graphql::parseQuery(query)) {
    operation.document = &document;
    operation.operation = document.operation("");
    const std::string_view root[] = {"Query"};
    fields = graphql::collectFields(operation, operation.operation->selectionSet, root);
  }
  graphql::Document document;
  graphql::OperationContext operation;
  std::vector<graphql::CollectedField> fields;
};

// The child lookups that field middleware may use to look ahead: an object field's context for
// every field of the value's type, a leaf that has none, and an error for a name the type lacks.
TEST(ChildLookup, GivesTheContextOfEveryFieldOfTheValue) {
  Selection children("{ data buildings places id nope __typename }");
  auto lookup = [&](const graphql::FieldContext& parent, const graphql::Context& ctx, std::size_t child) {
    const graphql::ChildContext found = parent.child(ctx, children.fields[child]);
    if (!found.context) return "error: " + found.error;
    return std::string(found.context->object) + "." + found.context->field->name() +
           (found.context->isResolver ? " resolver" : "");
  };
  TestRoot resolver;
  std::vector<std::string> answers;
  const graphql::FieldMiddleware lookAhead = [&](const graphql::Context& ctx, const graphql::ResolveFunction& next) {
    if (fieldName(ctx) != "getCompanies") return next(ctx);
    const graphql::FieldContext& root = *ctx.field;
    const graphql::ChildContext data = root.child(ctx, children.fields[0]);  // CompanyPage.data
    const graphql::ChildContext buildings = data.context->child(ctx, children.fields[1]);
    const graphql::ChildContext places = buildings.context->child(ctx, children.fields[2]);
    const graphql::ChildContext id = places.context->child(ctx, children.fields[3]);
    answers = {lookup(root, ctx, 0), lookup(*data.context, ctx, 1), lookup(*buildings.context, ctx, 2),
               lookup(*places.context, ctx, 3), lookup(*id.context, ctx, 3), lookup(*places.context, ctx, 4),
               lookup(*places.context, ctx, 5)};
    return next(ctx);
  };
  run(resolver, R"({ getCompanies(realmName: "r", deleted: false) { __typename } })", "{}", {.fieldMiddleware = lookAhead});
  EXPECT_THAT(answers, ElementsAre("CompanyPage.data", "Company.buildings", "Building.places", "Place.id",
                                   "error: field of type ID does not have child fields",
                                   "error: no field named \"nope\" was found under type Place",
                                   "error: no field named \"__typename\" was found under type Place"));
  // A root field of a scalar type has no child fields either.
  std::string leaf;
  const graphql::FieldMiddleware rootLeaf = [&](const graphql::Context& ctx, const graphql::ResolveFunction& next) {
    leaf = lookup(*ctx.field, ctx, 3);
    return next(ctx);
  };
  run(resolver, R"(mutation { deleteAuditor(auditor_id: "1", realmName: "r") })", "{}", {.fieldMiddleware = rootLeaf});
  EXPECT_EQ(leaf, "error: field of type Boolean does not have child fields");
}

// Complexity hooks, one per field, typed: a root field's hook gets its arguments decoded as the
// resolver would, apart from any request; unset hooks, unknown fields and arguments that do not
// decode give (0, false).
TEST(Complexity, TypedHooksGetTheDecodedArguments) {
  TestRoot resolver;
  generated::Config config{&resolver};
  std::vector<std::string> calls;
  config.Complexity.set<&generated::QueryResolver::GetCompanies>(
      [&](int children, const std::string& realm, bool deleted, std::optional<bool> byName) {
        calls.push_back(realm + (deleted ? " deleted" : "") + (byName ? " by name" : ""));
        return children + 10;
      });
  config.Complexity.set<&generated::QueryResolver::HealthCheck>([](int children) { return children + 1; });
  config.Complexity.set("Company", "buildings", [](int children) { return children * 2; });
  generated::executableSchema executable(config, generated::parsedSchema());
  const auto raw = [](std::string_view literal) {
    graphql::RawArguments arguments;
    for (const auto& field : graphql::parseValue(literal).fields) arguments.emplace(field.name, field.value);
    return arguments;
  };
  EXPECT_EQ(executable.Complexity("Query", "getCompanies", 3, raw(R"({realmName: "r", deleted: true})")),
            std::make_pair(13, true));
  EXPECT_EQ(executable.Complexity("Query", "getCompanies", 3, raw(R"({realmName: {x: 1}, deleted: true})")),
            std::make_pair(0, false));
  EXPECT_THAT(calls, ElementsAre("r deleted")) << "a hook is not called for arguments that do not decode";
  EXPECT_EQ(executable.Complexity("Query", "healthCheck", 4, {}), std::make_pair(5, true));
  EXPECT_EQ(executable.Complexity("Company", "buildings", 4, {}), std::make_pair(8, true));
  EXPECT_EQ(executable.Complexity("Company", "projects", 4, {}), std::make_pair(0, false));
  EXPECT_EQ(executable.Complexity("Nothing", "here", 4, {}), std::make_pair(0, false));

  generated::Config misfit{&resolver};
  misfit.Complexity.set("Query", "getCompanies", [](int children) { return children; });
  EXPECT_THROW(generated::executableSchema(misfit, generated::parsedSchema()), std::invalid_argument);
}

// Queries and mutations carry the registry of input decoders, one for every input type; a
// subscription does not.
TEST(InputDecoders, QueriesAndMutationsCarryOneForEveryInputType) {
  TestRoot resolver;
  std::map<std::string, std::string> seen;
  const graphql::FieldMiddleware peek = [&](const graphql::Context& ctx, const graphql::ResolveFunction& next) {
    const auto& decoders = generated::executorState(ctx).inputDecoders;
    std::string text = decoders ? std::to_string(decoders->size()) : "none";
    if (decoders) {
      std::any record;
      const auto error = decoders->decode("UpdateCompany", graphql::parseValue(R"({company: "A", id: 7})"), {}, record);
      if (!error) text += " " + generated::describeValue(std::any_cast<model::UpdateCompany>(record));
      const auto refused = decoders->decode("UpdateContact", graphql::parseValue(R"({role: "x"})"), {"c"}, record);
      if (refused) text += " " + refused->message + " at " + graphql::pathJson(refused->path);
    }
    seen.emplace(fieldName(ctx), text);
    return next(ctx);
  };
  run(resolver, "{ user { city } }", "{}", {.fieldMiddleware = peek});
  run(resolver, "mutation { emptyTrash { success } }", "{}", {.fieldMiddleware = peek});
  run(resolver, "subscription { currentTime { unixTime } }", "{}", {.fieldMiddleware = peek});
  const std::string registry = "31 {company:\"A\",id:\"7\"} x is not a valid Role at [\"c\",\"role\"]";
  EXPECT_EQ(seen["user"], registry);
  EXPECT_EQ(seen["emptyTrash"], registry);
  EXPECT_EQ(seen["currentTime"], "none");
}

}  // namespace
