// The resolvers of the store's entities when the store fails: the read is logged with the
// operation's message and the client gets the store's error at the field; a write's error
// reaches the client unlogged by the resolver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "executor_harness.h"
#include "graph/resolver/resolver.h"
#include "support/log_capture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Every case runs against one store that cannot answer, so each operation must fail; the log is
// checked only for cases with a non-empty logged text.
TEST(StoreResolvers, FailedReadsAreLoggedAndAnsweredAtTheField) {
  const struct {
    const char* query;
    // Besides the writes, the leakageDescriptionFields query also carries an empty text, so its
    // log is not checked either.
    const char* logged;  // "" for a write
  } cases[] = {
      {R"({ getCompanies(realmName: "r", deleted: false) { _meta { totalElements } } })", "failed to get companies"},
      {R"({ getCompany(name: "Acme", realmName: "r") { meta { editBuildings } } })", "failed to get company: Acme"},
      {R"({ buildings(realmName: "r") { id } })", "failed to get buildings"},
      {R"({ deletedBuildings(realmName: "r") { id } })", "failed to get buildings"},
      {R"({ places(realmName: "r") { id } })", "failed to get places"},
      {R"({ deletedPlaces(realmName: "r") { id } })", "failed to get places"},
      {R"(mutation { softDeleteCompany(id: "c", realmName: "r") { success } })", ""},
      {R"(mutation { mergePlaces(sourcePlaceId: "a", targetPlaceId: "b", targetLocationId: "c") { success } })", ""},
      {R"({ getProject(id: "p", realmName: "r") { id } })", "failed to get project: p"},
      {R"({ deletedProjects(realmName: "r") { id } })", "failed to get deleted project"},
      {R"({ leakagesOfProject(projectId: "p", realmName: "r") { pageInfo { size } } })",
       "failed to get leakages for project: p"},
      {R"({ deletedLeakages(realmName: "r") { pageInfo { size } } })", "failed to get deleted leakages"},
      {R"({ leakageDescriptionFields { measures { id } } })", ""},
      {R"({ user { email } })", "decode error on GetUser"},
      {R"(mutation { createOrUpdateProject(project: {name: "P", companyName: "c"}, realmName: "r") { id } })",
       "company could not be fetched: c"},
      {R"(mutation { createOrUpdateLeakage(leakage: {id: "l", buildingName: "b", buildingId: "b", project_id: "p"},
                                           realmName: "r") { id } })",
       "cannot get leakage"},
      {R"(mutation { moveLeakage(params: {ids: ["l"], companyName: "c", copy: true}, realmName: "r") { projectId } })",
       ""},
      {R"(mutation { softDeleteLeakages(ids: ["l"], realmName: "r") { success } })", ""},
      {R"(mutation { createMeasure(text: "Seal") { id } })", ""},
      {R"(mutation { updateLeakageDescription(id: "m", text: "x", type: "measure") { success } })",
       "measure could got not be updated: m"},
      {R"(mutation { createOrUpdateUser(user: {email: "a@b.c"}) { email } })", ""},
  };
  const db::DB offline;  // a store without a client: every call fails
  graph::Resolver resolver(&offline, {});
  for (const auto& c : cases) {
    // A fresh capture per case, so log lines of an earlier query cannot satisfy a later case;
    // buildings and deletedBuildings log the same message.
    testlog::LogCapture log;
    // The query goes through the resolver, and its data and errors come back as text.
    const auto outcome = testing_resolver::run(resolver, c.query);
    // The store's error must reach the client as a message in the errors list, not vanish.
    EXPECT_THAT(outcome.errors, HasSubstr(R"("message":")")) << c.query;
    // It must also not be replaced by the generic internal error text.
    EXPECT_THAT(outcome.errors, Not(HasSubstr("internal system error"))) << c.query;
    // This reads the first character of logged; for an empty text that is the terminating zero, so
    // the log check is skipped.
    if (*c.logged) {
      // The closing quote pins the whole value: msg="failed to get company: Acme" matches, but a
      // message that goes on after Acme does not.
      EXPECT_THAT(log.text(), HasSubstr(std::string("msg=\"") + c.logged + "\"")) << c.query;
    }
  }
}

}  // namespace
