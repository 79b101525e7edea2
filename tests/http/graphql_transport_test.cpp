// The GraphQL endpoint's HTTP transports and its origin check, over loopback connections.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>

#include "http/routes.h"
#include "loopback_client.h"

namespace http {
namespace {

using testing::HttpClient;

// Every test but the transport table uses this fixture: one GraphqlServer on a StubEngine whose
// last() and executed() show what reached it, routed and served over loopback. Members are
// destroyed in reverse order, so the loopback server goes first and stops serving before the
// router, the GraphqlServer and the engine they use are destroyed.
class GraphqlTransportTest : public ::testing::Test {
 protected:
  GraphqlTransportTest() {
    graphql = std::make_shared<GraphqlServer>(engine, GraphqlServerOptions{{{"http://localhost:3002"}, "8081"}});
    addServiceRoutes(router, graphql, "/nonexistent");
    server = std::make_unique<testing::LoopbackServer>(router);
  }

  testing::StubEngine engine;
  std::shared_ptr<GraphqlServer> graphql;
  Router router;
  std::unique_ptr<testing::LoopbackServer> server;
};

// Builds a form with boundary B: the operations part, an optional map part, and optionally a file
// part named "0" for a map to point at, then the closing "--B--". With map
// {"0":["variables.file"]} and withFile false, the map names a part that does not exist, and the
// request is refused with 400.
std::string multipartBody(const std::string& operations, const std::string& map, bool withFile) {
  std::string body = "--B\r\nContent-Disposition: form-data; name=\"operations\"\r\n\r\n" + operations + "\r\n";
  if (!map.empty()) body += "--B\r\nContent-Disposition: form-data; name=\"map\"\r\n\r\n" + map + "\r\n";
  if (withFile) body += "--B\r\nContent-Disposition: form-data; name=\"0\"; filename=\"f.txt\"\r\n\r\ncontent\r\n";
  return body + "--B--\r\n";
}

TEST_F(GraphqlTransportTest, PicksTheTransportByMethodAndContentType) {
  struct Case {
    const char* what;
    const char* method;
    const char* target;
    const char* contentType;
    std::string body;
    int status;
    std::optional<graphql::Transport> transport;  // what reached the engine, if anything
  } cases[] = {
      {"GET", "GET", "/query?query=%7Ba%7D", "", "", 200, graphql::Transport::Get},
      {"POST JSON", "POST", "/query", "application/json", R"({"query":"{a}"})", 200, graphql::Transport::Post},
      {"POST JSON with charset", "POST", "/subscriptions", "application/json; charset=utf-8", R"({"query":"{a}"})", 200,
       graphql::Transport::Post},
      {"multipart", "POST", "/query", "multipart/form-data; boundary=B",
       multipartBody(R"({"query":"{a}","variables":{"file":null}})", R"({"0":["variables.file"]})", true), 200,
       graphql::Transport::Multipart},
      {"OPTIONS without preflight", "OPTIONS", "/query", "", "", 200, std::nullopt},
      {"POST form", "POST", "/query", "application/x-www-form-urlencoded", "query=%7Ba%7D", 400, std::nullopt},
      {"POST text", "POST", "/query", "text/plain", R"({"query":"{a}"})", 400, std::nullopt},
      {"POST without type", "POST", "/query", "", R"({"query":"{a}"})", 400, std::nullopt},
      {"PUT", "PUT", "/query", "application/json", R"({"query":"{a}"})", 400, std::nullopt},
      {"unreadable JSON", "POST", "/query", "application/json", R"({"query":)", 400, std::nullopt},
      {"JSON list", "POST", "/query", "application/json", R"([{"query":"{a}"}])", 400, std::nullopt},
      {"query not a string", "POST", "/query", "application/json", R"({"query":1})", 400, std::nullopt},
      {"GET with broken variables", "GET", "/query?query=x&variables=%7B", "", "", 400, std::nullopt},
      {"multipart without operations", "POST", "/query", "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-data; name=\"map\"\r\n\r\n{}\r\n--B--\r\n", 400, std::nullopt},
      {"multipart map naming a missing file", "POST", "/query", "multipart/form-data; boundary=B",
       multipartBody(R"({"query":"{a}"})", R"({"0":["variables.file"]})", false), 400, std::nullopt},
      {"parse error from the engine", "POST", "/query", "application/json", R"({"query":"invalid"})", 422,
       graphql::Transport::Post},
  };
  // Each case gets its own engine, router and loopback server, so last() shows only that case's
  // request; the fixture's server plays no part here.
  for (const auto& c : cases) {
    testing::StubEngine fresh;
    auto server = std::make_shared<GraphqlServer>(fresh, GraphqlServerOptions{{{"http://localhost:3002"}, "8081"}});
    Router local;
    addServiceRoutes(local, server, "/nonexistent");
    testing::LoopbackServer loopback(local);
    HttpClient client(loopback.port());
    HeaderList headers;
    // An empty contentType sends no Content-Type header at all, which gives the "POST without
    // type" case.
    if (*c.contentType) headers.emplace_back("Content-Type", c.contentType);
    auto response = client.request(c.method, c.target, headers, c.body);
    EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body;
    auto seen = fresh.last();
    // A nullopt transport means the request must be refused or answered before reaching the
    // engine, as for OPTIONS and every 400 case.
    EXPECT_EQ(seen.has_value(), c.transport.has_value()) << c.what;
    if (seen && c.transport) {
      EXPECT_EQ(seen->transport, *c.transport) << c.what;
    }
    // JSON is expected on every error answer and every answer from the engine; only the 200
    // OPTIONS answer, which is neither, is left out.
    if (c.status != 200 || c.transport) {
      EXPECT_EQ(response.header("Content-Type"), "application/json") << c.what;
    }
  }
}

TEST_F(GraphqlTransportTest, AnUpgradeWithoutHandshakeIsRefusedAndOtherPathsIgnoreUpgrades) {
  HttpClient client(server->port());
  // An Upgrade to /query without the Sec-WebSocket-Key and Sec-WebSocket-Version headers is
  // refused with 400 and never reaches the engine.
  auto broken = client.request("GET", "/query?query=x", {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}});
  EXPECT_EQ(broken.status, 400);
  EXPECT_FALSE(engine.last());
  HttpClient other(server->port());
  // On "/" even a complete handshake is ignored, and the playground page is served as for a plain
  // GET.
  auto page = other.request("GET", "/", {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"},
                                         {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("GraphQL playground"), std::string::npos);
}

TEST_F(GraphqlTransportTest, PassesVariablesAndExtensionsAsTheirExactText) {
  HttpClient client(server->port());
  // Parsing 1.10 as a double and printing it again could give 1.1, and 12345678901234567890
  // exceeds a signed 64-bit integer, so the expectations below show that variables and extensions
  // reach the engine as their original text.
  client.request("POST", "/query", {{"Content-Type", "application/json"}},
                 R"({"query":"q","operationName":"Op","variables":{"n":1.10,"big":12345678901234567890},)"
                 R"("extensions":{"persistedQuery":{"version":1,"sha256Hash":"ab"}}})");
  auto seen = engine.last();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->query, "q");
  EXPECT_EQ(seen->operationName, "Op");
  EXPECT_EQ(seen->variablesJson, R"({"n":1.10,"big":12345678901234567890})");
  EXPECT_EQ(seen->extensionsJson, R"({"persistedQuery":{"version":1,"sha256Hash":"ab"}})");

  // The query string decodes to variables {"n":1.10} and extensions {}, with no query parameter,
  // so the engine gets an empty query.
  client.request("GET", "/query?operationName=Op&variables=%7B%22n%22%3A1.10%7D&extensions=%7B%7D");
  seen = engine.last();
  EXPECT_EQ(seen->query, "") << "a persisted query may come without its text";
  EXPECT_EQ(seen->variablesJson, R"({"n":1.10})");
  EXPECT_EQ(seen->extensionsJson, "{}");
}

// The CPU time of the calling thread.
std::chrono::duration<double> threadCpu() {
  // CLOCK_THREAD_CPUTIME_ID counts only this thread, and graphql->handle runs on it, so the
  // loopback server's threads are not counted.
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Every file that a map names is looked up once; a map of 200,000 files (an 18 MB form) is
// checked in a moment, not in the time that comparing each with each would take.
TEST_F(GraphqlTransportTest, AMapOfManyFilesIsCheckedInLinearTime) {
  constexpr int kFiles = 200'000;
  std::string map = "{";
  std::string files;
  for (int i = 0; i < kFiles; ++i) {
    const std::string key = std::to_string(i);
    // Entry i maps key "i" to variables.files.i, and a file part named "i" follows, so every map
    // entry names a part that exists; for i = 0 there is no leading comma.
    map += (i ? ",\"" : "\"") + key + "\":[\"variables.files." + key + "\"]";
    files += "--B\r\nContent-Disposition: form-data; name=\"" + key + "\"; filename=\"f\"\r\n\r\nx\r\n";
  }
  map += "}";
  // The request goes straight to handle(), with no connection, so only the multipart and map
  // checks are timed.
  Request request;
  request.method = "POST";
  request.headers = {{"Content-Type", "multipart/form-data; boundary=B"}};
  request.body = "--B\r\nContent-Disposition: form-data; name=\"operations\"\r\n\r\n{\"query\":\"{a}\"}\r\n"
                 "--B\r\nContent-Disposition: form-data; name=\"map\"\r\n\r\n" + map + "\r\n" + files + "--B--\r\n";
  const auto start = threadCpu();
  EXPECT_EQ(graphql->handle(request).status, 200);
  // A generous bound (memory touched for the first time costs much of it, more so under the
  // sanitizers): comparing each name with each took over half a minute.
  EXPECT_LT(threadCpu() - start, std::chrono::seconds(5));
}

TEST_F(GraphqlTransportTest, RefusesRequestsFromForeignPages) {
  struct Case {
    HeaderList headers;
    int status;
  } cases[] = {
      {{}, 200},
      {{{"Origin", "http://localhost:3002"}}, 200},
      {{{"Origin", "http://localhost:8081"}}, 200},
      {{{"Origin", "http://127.0.0.1:8081"}}, 200},
      {{{"Sec-Fetch-Site", "same-site"}, {"Origin", "http://localhost:3002"}}, 200},
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Origin", "http://localhost:3002.evil.example"}}, 403},
      {{{"Origin", "http://localhost:9999"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},
  };
  // One connection is reused for every case and method, so a 403 must leave it usable for the next
  // request.
  HttpClient client(server->port());
  for (const auto& c : cases) {
    for (const char* method : {"GET", "POST"}) {
      HeaderList headers = c.headers;
      headers.emplace_back("Content-Type", "application/json");
      // GET carries the mutation in its query string and POST in its body, so both transports meet
      // the same origin check.
      std::string target = std::string("/query") + (std::string(method) == "GET" ? "?query=mutation%7BfactoryReset%7D" : "");
      // The change in executed() shows whether the engine ran: once for a 200, never for a 403.
      int before = engine.executed();
      auto response = client.request(method, target, headers, R"({"query":"mutation{factoryReset}"})");
      // The label is the first header's value, so the Sec-Fetch-Site cases show that value instead
      // of an origin.
      std::string what = std::string(method) + " " + (c.headers.empty() ? "no origin" : c.headers[0].second);
      EXPECT_EQ(response.status, c.status) << what;
      EXPECT_EQ(engine.executed() - before, c.status == 200 ? 1 : 0) << what;
      if (c.status == 403) {
        EXPECT_EQ(response.body, R"({"errors":[{"message":"request origin not allowed"}],"data":null})") << what;
      }
    }
  }
}

}  // namespace
}  // namespace http
