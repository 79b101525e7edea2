// Documents and bodies built to exhaust the stack or the time of whoever reads them, sent to the
// running service: each gets an answer, data or an error, and the service goes on answering.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "common/documents.h"
#include "loopback_client.h"
#include "running_service.h"

namespace e2e {
namespace {

using http::testing::HttpClient;
using http::testing::WsClient;
using testcommon::repeat;

// Some 3 MB for a hundred thousand fragments.
std::string fragmentChain(int length) { return testcommon::fragmentChain(length, "Query", "__typename"); }

// The query is escaped as a JSON string, but the variables text is inserted verbatim, so deeply
// nested variables built as plain text go out exactly as written.
std::string body(const std::string& query, const std::string& variables = "") {
  std::string text = R"({"query":)" + boost::json::serialize(boost::json::string(query));
  if (!variables.empty()) text += R"(,"variables":)" + variables;
  return text + "}";
}

class HostileDocuments : public ::testing::Test {
 protected:
  // One service serves the whole suite; it is started before the first test and deleted after the
  // last, so every probe checks the same process that took the earlier hostile bodies.
  static void SetUpTestSuite() { service = new RunningService(); }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }

  static http::testing::ClientResponse post(const std::string& text, const std::string& type = "application/json") {
    HttpClient client(service->port());
    return client.request("POST", "/query", {{"Content-Type", type}}, text);
  }

  // The answer must match byte for byte; a crashed or hung service fails here, labelled with the
  // case that came before.
  static void expectStillAnswering(const std::string& after) {
    const auto answer = post(R"({"query":"{ __typename }"})");
    EXPECT_EQ(answer.body, R"({"data":{"__typename":"Query"}})") << "after " << after;
  }

  static RunningService* service;
};

RunningService* HostileDocuments::service = nullptr;

TEST_F(HostileDocuments, EachIsAnsweredAndTheServiceGoesOn) {
  constexpr int kDeep = 100000;
  // 100,000 opening brackets followed by 100,000 closing ones, balanced but 200,000 characters
  // deep-nested.
  const std::string deepList = repeat("[", kDeep) + repeat("]", kDeep);
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answerHolds;
  };
  // The fragment chain must be resolved to data. Deep selections and deep arguments are refused
  // with 422 while the document is handled. Deep JSON anywhere in the body or variables is refused
  // with 400 at decoding.
  const Case cases[] = {
      {"a chain of 100,000 fragment spreads", body(fragmentChain(100000)), 200, R"({"data":{"__typename":"Query"}})"},
      {"deeply nested selections", body(repeat("{ healthCheck ", kDeep)), 422, "nested too deeply"},
      {"a deeply nested list argument", body("{ getCompany(name: " + deepList + ") { meta { editBuildings } } }"), 422,
       "nested too deeply"},
      {"a deeply nested object argument",
       body("{ getCompany(name: " + repeat("{a: ", kDeep) + "1" + repeat("}", kDeep) + ") { meta { editBuildings } } }"), 422,
       "nested too deeply"},
      {"deeply nested variables", body("query ($n: String!) { getCompany(name: $n) { meta { editBuildings } } }",
                                       R"({"n":)" + deepList + "}"),
       400, "could not be decoded"},
      {"a deeply nested body", deepList, 400, "could not be decoded"},
      {"a deeply nested member of the body", R"({"query":"{ __typename }","extensions":)" + deepList + "}", 400,
       "could not be decoded"},
  };
  for (const auto& c : cases) {
    const auto answer = post(c.body);
    // Failure output shows only the first 300 characters of the answer.
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body.substr(0, 300);
    EXPECT_NE(answer.body.find(c.answerHolds), std::string::npos) << c.name << ": " << answer.body.substr(0, 300);
    // Health is probed after every case, not once at the end, so a failure names the case that
    // broke the service.
    expectStillAnswering(c.name);
  }
}

TEST_F(HostileDocuments, OverTheOtherTransportsToo) {
  const std::string deepList = repeat("[", 100000) + repeat("]", 100000);
  HttpClient client(service->port());
  // %5B is an encoded '[', so the variables are 100,000 unclosed brackets; only the 400 status is
  // checked.
  const auto get = client.request("GET", "/query?query=%7B__typename%7D&variables=" + repeat("%5B", 100000));
  EXPECT_EQ(get.status, 400) << get.body.substr(0, 300);
  expectStillAnswering("deeply nested variables over GET");

  // A multipart form with boundary X whose "operations" part carries the deeply nested variables.
  const std::string form = "--X\r\nContent-Disposition: form-data; name=\"operations\"\r\n\r\n" +
                           body("{ __typename }", deepList) + "\r\n--X--\r\n";
  const auto multipart = post(form, "multipart/form-data; boundary=X");
  EXPECT_EQ(multipart.status, 400) << multipart.body.substr(0, 300);
  expectStillAnswering("deeply nested operations of a multipart form");

  // The graphql-transport-ws handshake: connection_init must be acknowledged before any subscribe
  // is sent.
  WsClient socket(service->port(), "/query", "graphql-transport-ws");
  ASSERT_TRUE(socket.open());
  socket.send(R"({"type":"connection_init"})");
  EXPECT_EQ(socket.receive(), R"({"type":"connection_ack"})");
  // The service's keep-alive pongs may come before the answer of a long operation.
  const auto answer = [&socket] {
    auto message = socket.receive();
    while (message == R"({"type":"pong"})") message = socket.receive();
    return message;
  };
  // The 100,000-fragment chain over the socket must give one next message with the data, then
  // complete, both under id 1.
  socket.send(R"({"id":"1","type":"subscribe","payload":)" + body(fragmentChain(100000)) + "}");
  EXPECT_EQ(answer(), R"({"id":"1","type":"next","payload":{"data":{"__typename":"Query"}}})");
  EXPECT_EQ(answer(), R"({"id":"1","type":"complete"})");
  socket.send(R"({"id":"2","type":"subscribe","payload":)" + body("{ __typename }", deepList) + "}");
  // The reply's content is not checked; only the HTTP probe that follows decides the outcome.
  socket.receive();  // the connection is refused or the operation answered with an error, whichever
  expectStillAnswering("a deeply nested websocket message");
}

}  // namespace
}  // namespace e2e
