// The company, building and place resolvers when the store fails: the read is logged with the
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

TEST(StoreResolvers, FailedReadsAreLoggedAndAnsweredAtTheField) {
  const struct {
    const char* query;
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
  };
  const db::DB offline;  // a store without a client: every call fails
  graph::Resolver resolver(&offline, {});
  for (const auto& c : cases) {
    testlog::LogCapture log;
    const auto outcome = testing_resolver::run(resolver, c.query);
    EXPECT_THAT(outcome.errors, HasSubstr(R"("message":")")) << c.query;
    EXPECT_THAT(outcome.errors, Not(HasSubstr("internal system error"))) << c.query;
    if (*c.logged) {
      EXPECT_THAT(log.text(), HasSubstr(std::string("msg=\"") + c.logged + "\"")) << c.query;
    }
  }
}

}  // namespace
