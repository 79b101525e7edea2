// One request of many aliases through the running service: aliases that ask the store the same
// question (arguments the reads ignore aside) have it answered once, and an answer past the
// response's budget ends the request's work early, the memory of the service and of the store
// staying near its size.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <boost/json.hpp>
#include <iostream>
#include <string>

#include "common/sanitizers.h"
#include "graphql_client.h"
#include "process_memory.h"
#include "running_service.h"

namespace e2e {
namespace {

namespace json = boost::json;

constexpr int kLeakages = 400;
const std::string kCompany = R"({"id": "c1", "name": "Acme", "deletedAt": ""})";

// Two hundred fields of every leakage: about a hundred aliases of the project's leakages fill the
// response's budget of values.
std::string leakageFields() {
  std::string fragment = "fragment F on Leakage {";
  for (int i = 0; i < 200; ++i) fragment += " t" + std::to_string(i) + ": leakTag";
  return fragment + " }";
}

std::string aliased(int aliases, const std::string& field) {
  std::string query = "{";
  for (int i = 0; i < aliases; ++i) {
    std::string asked = field;
    for (auto at = asked.find("#"); at != std::string::npos; at = asked.find("#")) asked.replace(at, 1, std::to_string(i));
    query += " a" + std::to_string(i) + ": " + asked;
  }
  return query + " } " + leakageFields();
}

class AliasesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service = new RunningService();
    store = mongoc_client_new(service->storeUri().c_str());
    std::string rows;
    for (int i = 0; i < kLeakages; ++i)
      rows += (i ? "," : "") + std::string(R"({"company": )") + kCompany +
              R"(, "project": {"id": "p1", "name": "Audit", "deletedAt": ""}, "leakage": {"id": "l)" + std::to_string(i) +
              R"(", "leakTag": ")" + std::to_string(i) + R"(", "deletedAt": ""}})";
    const std::string insert = R"({"insert": "leakage", "documents": [)" + rows + "]}";
    bson_error_t error;
    bson_t* command = bson_new_from_json(reinterpret_cast<const uint8_t*>(insert.c_str()), -1, &error);
    ASSERT_NE(command, nullptr) << error.message;
    EXPECT_TRUE(mongoc_client_command_simple(store, "ovRxGqlElectron", command, nullptr, nullptr, &error)) << error.message;
    bson_destroy(command);
  }
  static void TearDownTestSuite() {
    mongoc_client_destroy(store);
    delete service;
  }

  // A figure of the store's serverStatus ("metrics.commands.aggregate.total", "mem.resident").
  static int64_t storeStatus(const char* path) {
    bson_t command = BSON_INITIALIZER;
    BSON_APPEND_INT32(&command, "serverStatus", 1);
    bson_t reply;
    bson_error_t error;
    int64_t value = -1;
    if (mongoc_client_command_simple(store, "admin", &command, nullptr, &reply, &error)) {
      bson_iter_t it, found;
      if (bson_iter_init(&it, &reply) && bson_iter_find_descendant(&it, path, &found)) value = bson_iter_as_int64(&found);
    } else {
      ADD_FAILURE() << error.message;
    }
    bson_destroy(&reply);
    bson_destroy(&command);
    return value;
  }

  static RunningService* service;
  static mongoc_client_t* store;
};

RunningService* AliasesTest::service = nullptr;
mongoc_client_t* AliasesTest::store = nullptr;

TEST_F(AliasesTest, StoreQuestionsOfManyAliasesAreBoundedAndAnAnswerTooLargeStopsEarly) {
  const std::string page = R"(getCompanies(realmName: "r", deleted: false) { data { projects { projects { leakages { ...F } } } } })";
  const struct {
    const char* what;
    std::string query;
    bool tooLarge;
    int64_t mostReads;
  } cases[] = {
      {"an answer that fits, the same question", aliased(4, page), false, 1},
      {"the same question", aliased(200, page), true, 1},
      // The reads never look at the realm, nor at the page asked for: the same question.
      {"questions that differ only in arguments the reads ignore",
       aliased(300, R"(leakagesOfProject(projectId: "p1", realmName: "r#", params: {page: #, size: 10}) { leakages { ...F } })"),
       true, 1},
  };
  // A read of companies or of a project's leakages asks the store one pipeline.
  constexpr int64_t kAggregationsPerRead = 1;
  GraphqlClient client(*service);
  const int64_t idleMib = storeStatus("mem.resident");
  for (const auto& c : cases) {
    const int64_t before = storeStatus("metrics.commands.aggregate.total");
    const long serviceIdle = statusMib(service->pid(), "VmRSS:");
    resetPeak(service->pid());
    const json::object answer = client.run(c.query);
    const long servicePeak = statusMib(service->pid(), "VmHWM:");
    const int64_t aggregations = storeStatus("metrics.commands.aggregate.total") - before;
    // The service held a few hundred megabytes at most (see the store's size below).
    if (!testcommon::kAddressSanitizer) {
      EXPECT_LE(servicePeak - serviceIdle, 768) << c.what;
    }
    std::cout << c.what << ": " << servicePeak - serviceIdle << " MiB above the idle " << serviceIdle << " MiB\n";
    if (c.tooLarge) {
      ASSERT_TRUE(answer.contains("errors")) << c.what;
      EXPECT_EQ(answer.at("errors").as_array().size(), 1u) << c.what;
      EXPECT_EQ(text(answer.at("errors").as_array().front().at("message")), "the response is too large") << c.what;
      EXPECT_TRUE(answer.at("data").is_null()) << c.what;
    } else {
      EXPECT_FALSE(answer.contains("errors")) << c.what;
      EXPECT_EQ(answer.at("data").as_object().size(), 4u) << c.what;
    }
    EXPECT_GE(aggregations, 1) << c.what;
    EXPECT_LE(aggregations, c.mostReads * kAggregationsPerRead) << c.what;
  }
  // The store never held much more than its rows (a build with AddressSanitizer keeps what is
  // freed in quarantine, so its size says nothing there).
  if (!testcommon::kAddressSanitizer) {
    EXPECT_LE(storeStatus("mem.resident"), idleMib + 256);
  }
}

}  // namespace
}  // namespace e2e
