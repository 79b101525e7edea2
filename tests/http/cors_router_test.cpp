// The router, the CORS middleware and the playground, called without a network.
#include <gtest/gtest.h>

#include "http/cors.h"
#include "http/playground.h"
#include "http/router.h"
#include "http/routes.h"
#include "loopback_client.h"

namespace http {
namespace {

Request request(std::string method, std::string path, HeaderList headers = {}) {
  Request r;
  r.method = std::move(method);
  r.path = path;
  r.target = std::move(path);
  r.headers = std::move(headers);
  return r;
}

class ServiceRoutes : public ::testing::Test {
 protected:
  ServiceRoutes() {
    auto graphql = std::make_shared<GraphqlServer>(engine, GraphqlServerOptions{{{"http://localhost:3002"}, "8081"}});
    addServiceRoutes(router, graphql, "/nonexistent-static-root");
  }
  testing::StubEngine engine;
  Router router;
};

TEST_F(ServiceRoutes, PreflightFromTheFrontEndIsAnsweredByTheMiddleware) {
  auto response = router.dispatch(request("OPTIONS", "/query",
                                          {{"Origin", "http://localhost:3002"},
                                           {"Access-Control-Request-Method", "POST"},
                                           {"Access-Control-Request-Headers", "content-type, apollographql-client-name"}}));
  EXPECT_EQ(response.status, 204);
  EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "http://localhost:3002");
  EXPECT_EQ(response.header("Access-Control-Allow-Methods"), "POST");
  EXPECT_EQ(response.header("Access-Control-Allow-Headers"), "content-type, apollographql-client-name");
  EXPECT_EQ(response.header("Access-Control-Max-Age"), "300");
  EXPECT_FALSE(response.header("Access-Control-Allow-Credentials"));
  EXPECT_FALSE(engine.last()) << "the GraphQL server saw the preflight";
}

TEST_F(ServiceRoutes, PreflightsThatAskForTooMuchGetNoPermission) {
  struct Case {
    const char* what;
    HeaderList headers;
  } cases[] = {
      {"foreign origin", {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}}},
      {"method not allowed", {{"Origin", "http://localhost:3002"}, {"Access-Control-Request-Method", "PATCH"}}},
      {"header not allowed",
       {{"Origin", "http://localhost:3002"}, {"Access-Control-Request-Method", "POST"}, {"Access-Control-Request-Headers", "X-Other"}}},
      {"no origin", {{"Access-Control-Request-Method", "POST"}}},
  };
  for (const auto& c : cases) {
    auto response = router.dispatch(request("OPTIONS", "/query", c.headers));
    EXPECT_EQ(response.status, 204) << c.what;
    EXPECT_FALSE(response.header("Access-Control-Allow-Origin")) << c.what;
    EXPECT_FALSE(response.header("Access-Control-Allow-Methods")) << c.what;
  }
  EXPECT_FALSE(engine.last());
}

TEST_F(ServiceRoutes, ActualRequestsCarryPermissionOnlyForTheAllowedOrigin) {
  auto allowed = router.dispatch(request("GET", "/", {{"Origin", "http://localhost:3002"}}));
  EXPECT_EQ(allowed.header("Access-Control-Allow-Origin"), "http://localhost:3002");
  EXPECT_EQ(allowed.header("Access-Control-Expose-Headers"), "Link");
  auto foreign = router.dispatch(request("GET", "/", {{"Origin", "http://localhost:3003"}}));
  EXPECT_EQ(foreign.status, 200);
  EXPECT_FALSE(foreign.header("Access-Control-Allow-Origin"));
  EXPECT_FALSE(foreign.header("Access-Control-Expose-Headers"));
}

TEST_F(ServiceRoutes, UnknownPathsAreNotFoundForEveryMethod) {
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH"})
    for (const char* path : {"/x", "/query/", "/queryx", "/static", "/Query", "/subscriptions/x"})
      EXPECT_EQ(router.dispatch(request(method, path)).status, 404) << method << " " << path;
}

TEST_F(ServiceRoutes, PlaygroundAnswersEveryMethodAndPostsToQuery) {
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    auto response = router.dispatch(request(method, "/"));
    EXPECT_EQ(response.status, 200) << method;
    EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(response.body.find("<title>GraphQL playground</title>"), std::string::npos);
    EXPECT_NE(response.body.find(R"(const endpoint = "/query";)"), std::string::npos);
    EXPECT_EQ(response.body.find("http://"), std::string::npos) << "the page must not load anything from outside";
  }
}

TEST(Playground, EscapesTitleAndEndpoint) {
  auto page = playgroundPage("<b>&", "/q</script>");
  EXPECT_NE(page.find("<title>&lt;b&gt;&amp;</title>"), std::string::npos);
  EXPECT_EQ(page.find("/q</script>"), std::string::npos);
}

TEST(Router, MiddlewareRunsInOrderAroundTheRoute) {
  Router router;
  std::string trace;
  router.use([&](const Request& r, const Handler& next) { trace += "a"; auto res = next(r); trace += "A"; return res; });
  router.use([&](const Request& r, const Handler& next) { trace += "b"; auto res = next(r); trace += "B"; return res; });
  router.handle("/x", [&](const Request&) { trace += "x"; return Response{}; });
  router.dispatch(request("GET", "/x"));
  EXPECT_EQ(trace, "abxBA");
}

}  // namespace
}  // namespace http
