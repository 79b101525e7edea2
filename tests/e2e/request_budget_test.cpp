// What one request holds of its own, through the running service: a body of millions of small
// values in its variables is read only as far as the request's budget allows, a variable the
// operation does not declare is never built, and the service goes on answering.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <iostream>
#include <string>

#include "common/sanitizers.h"
#include "graphql_client.h"
#include "loopback_client.h"
#include "process_memory.h"
#include "running_service.h"

namespace e2e {
namespace {

namespace json = boost::json;

// A request body whose variable `name` is a list of `count` copies of the JSON value `item`.
std::string bodyWithList(const std::string& query, const std::string& name, const std::string& item, std::size_t count) {
  std::string body = json::serialize(json::object{{"query", query}});
  body.pop_back();
  body += R"(,"variables":{")" + name + R"(":[)";
  body.reserve(body.size() + count * (item.size() + 1) + 8);
  for (std::size_t i = 0; i < count; ++i) {
    body += item;
    body += ',';
  }
  body.back() = ']';
  body += "}}";
  return body;
}

// Resident size above the service's before a request that a broken build took gigabytes for.
constexpr long kMostMibAboveIdle = 768;

TEST(RequestBudget, VariablesOfHundredsOfMegabytesStayWithinTheBudget) {
  const std::string buildings = R"(query($x: [ID]) { buildings(realmName: "r", filterIDs: $x) { id } })";
  const struct {
    const char* what;
    std::string body;
    int status;
    const char* error;  // the one error's message, or none: the data of { __typename }
  } cases[] = {
      {"160 MB of one-letter ids", bodyWithList(buildings, "x", R"("a")", 40'000'000), 413, "the request is too large"},
      {"80 MB of numbers", bodyWithList(buildings, "x", "1", 40'000'000), 413, "the request is too large"},
      {"120 MB in a variable the operation does not declare",
       bodyWithList("{ __typename }", "unused", R"("a")", 30'000'000), 200, nullptr},
  };
  RunningService service;
  GraphqlClient client(service);
  for (const auto& c : cases) {
    const long idle = statusMib(service.pid(), "VmRSS:");
    resetPeak(service.pid());
    http::testing::HttpClient poster(service.port());
    const auto response = poster.request("POST", "/query", {{"Content-Type", "application/json"}}, c.body);
    const long peak = statusMib(service.pid(), "VmHWM:");
    ASSERT_EQ(response.status, c.status) << c.what << "\n" << response.body.substr(0, 500);
    const json::object answer = json::parse(response.body).as_object();
    if (c.error) {
      ASSERT_TRUE(answer.contains("errors")) << c.what;
      const json::array& errors = answer.at("errors").as_array();
      ASSERT_EQ(errors.size(), 1u) << c.what;
      EXPECT_EQ(text(errors.front().at("message")), c.error) << c.what;
      EXPECT_EQ(json::serialize(errors.front().at("path")), R"(["variable","x"])") << c.what;
    } else {
      EXPECT_EQ(json::serialize(answer), R"({"data":{"__typename":"Query"}})") << c.what;
    }
    // AddressSanitizer's allocator keeps what is freed in quarantine: sizes say nothing there.
    if (!testcommon::kAddressSanitizer) {
      EXPECT_LE(peak - idle, kMostMibAboveIdle) << c.what;
    }
    std::cout << c.what << ": " << peak - idle << " MiB above the idle " << idle << " MiB\n";
    // The service goes on answering.
    EXPECT_EQ(client.data("{ __typename }", "__typename"), json::value("Query")) << c.what;
  }
}

}  // namespace
}  // namespace e2e
