// The router, the CORS middleware and the playground, called without a network.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "http/cors.h"
#include "http/playground.h"
#include "http/router.h"
#include "http/routes.h"
#include "loopback_client.h"

namespace http {
namespace {

// Builds a request with no network involved; path and target are set to the same string.
Request request(std::string method, std::string path, HeaderList headers = {}) {
  Request r;
  r.method = std::move(method);
  // path is copied before target takes the string by move. Reversing these two lines would leave
  // path holding a moved-from string.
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
  // Members are constructed before the constructor body runs, so engine and router both exist when
  // the routes are added. engine.last() later shows whether a request reached GraphQL.
  testing::StubEngine engine;
  Router router;
};

// A preflight asking only for what is allowed gets 204, and each allowance is echoed back. The
// cache time is 300 seconds, and no credentials header is sent.
TEST_F(ServiceRoutes, PreflightFromTheFrontEndIsAnsweredByTheMiddleware) {
  auto response = router.dispatch(request("OPTIONS", "/query",
                                          {{"Origin", "http://localhost:3002"},
                                           {"Access-Control-Request-Method", "POST"},
                                           {"Access-Control-Request-Headers", "content-type, apollographql-client-name"}}));
  EXPECT_EQ(response.status, 204);
  EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "http://localhost:3002");
  EXPECT_EQ(response.header("Access-Control-Allow-Methods"), "POST");
  // The requested header list is echoed back exactly as sent, including case and the space after
  // the comma.
  EXPECT_EQ(response.header("Access-Control-Allow-Headers"), "content-type, apollographql-client-name");
  EXPECT_EQ(response.header("Access-Control-Max-Age"), "300");
  EXPECT_FALSE(response.header("Access-Control-Allow-Credentials"));
  // An empty engine.last() shows the middleware answered the OPTIONS request itself instead of
  // passing it on.
  EXPECT_FALSE(engine.last()) << "the GraphQL server saw the preflight";
}

// The four cases each break a different condition. Each still gets 204, but without the allow
// headers a browser will not send the real request.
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
  // This is checked once after the loop: none of the refused preflights reached the engine.
  EXPECT_FALSE(engine.last());
}

// Real requests are answered whatever their origin. Only the CORS headers depend on whether the
// origin matches.
TEST_F(ServiceRoutes, ActualRequestsCarryPermissionOnlyForTheAllowedOrigin) {
  auto allowed = router.dispatch(request("GET", "/", {{"Origin", "http://localhost:3002"}}));
  EXPECT_EQ(allowed.header("Access-Control-Allow-Origin"), "http://localhost:3002");
  EXPECT_EQ(allowed.header("Access-Control-Expose-Headers"), "Link");
  auto foreign = router.dispatch(request("GET", "/", {{"Origin", "http://localhost:3003"}}));
  // The foreign origin still gets the page, status 200; it only lacks permission to read it from
  // script.
  EXPECT_EQ(foreign.status, 200);
  EXPECT_FALSE(foreign.header("Access-Control-Allow-Origin"));
  EXPECT_FALSE(foreign.header("Access-Control-Expose-Headers"));
}

// Paths must match exactly for every method. A trailing slash, an extra suffix, different case or
// a deeper path each give 404.
TEST_F(ServiceRoutes, UnknownPathsAreNotFoundForEveryMethod) {
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH"})
    for (const char* path : {"/x", "/query/", "/queryx", "/static", "/Query", "/subscriptions/x"})
      EXPECT_EQ(router.dispatch(request(method, path)).status, 404) << method << " " << path;
}

// "/" answers GET, POST, PUT and DELETE with the same playground page.
TEST_F(ServiceRoutes, PlaygroundAnswersEveryMethodAndPostsToQuery) {
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    auto response = router.dispatch(request(method, "/"));
    EXPECT_EQ(response.status, 200) << method;
    EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(response.body.find("<title>GraphQL playground</title>"), std::string::npos);
    // The page sends its queries to the relative path /query, so it works whatever host serves it.
    EXPECT_NE(response.body.find(R"(const endpoint = "/query";)"), std::string::npos);
    EXPECT_EQ(response.body.find("http://"), std::string::npos) << "the page must not load anything from outside";
  }
}

// With the GraphQL IDE's files in the folder "playground" of the static-files folder, "/" is the
// IDE, which loads them from "/playground/"; without them it is the plain page, and the log says why.
class PlaygroundIde : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in the array itself and returns a pointer into it. The path is
  // copied into staticRoot before the array goes out of scope.
  PlaygroundIde() {
    char pattern[] = "/tmp/ov-playground-XXXXXX";
    staticRoot = ::mkdtemp(pattern);
  }
  // Removes the temporary folder along with every file that install wrote.
  ~PlaygroundIde() override { std::filesystem::remove_all(staticRoot); }

  // Can be called more than once: existing files are overwritten, and each file holds only a short
  // comment. The routes check for each file's presence, not its content.
  void install(const std::vector<std::string>& files) {
    std::filesystem::create_directories(staticRoot / "playground");
    for (const auto& file : files) std::ofstream(staticRoot / "playground" / file) << "/* " << file << " */";
  }
  // A new router is built on every call, so the routes reflect the files present at that moment.
  // stderr is captured only while the routes are added, so log holds just what setup printed.
  Response get(const std::string& path) {
    Router router;
    auto graphql = std::make_shared<GraphqlServer>(engine, GraphqlServerOptions{{{"http://localhost:3002"}, "8081"}});
    ::testing::internal::CaptureStderr();
    addServiceRoutes(router, graphql, staticRoot);
    log = ::testing::internal::GetCapturedStderr();
    return router.dispatch(request("GET", path));
  }

  testing::StubEngine engine;
  std::filesystem::path staticRoot;
  std::string log;
};

TEST_F(PlaygroundIde, TheIdeWhereItsFilesAreInstalledAndThePlainPageElsewhere) {
  // Every IDE file except the last, which leaves an incomplete set.
  std::vector<std::string> allButOne(playgroundIdeFiles().begin(), playgroundIdeFiles().end() - 1);
  install(allButOne);
  auto plain = get("/");
  // With the set incomplete, "/" falls back to the plain page, which has its own operation
  // textarea.
  EXPECT_NE(plain.body.find(R"(<textarea id="operation")"), std::string::npos) << "an incomplete IDE is none";
  EXPECT_NE(log.find("level=warning msg=\"the GraphQL IDE is not installed"), std::string::npos) << log;
  // While the set is incomplete, the file route also answers 404.
  EXPECT_EQ(get("/playground/graphiql.min.css").status, 404);

  // Installing the full list rewrites the earlier files and adds the missing one.
  install(playgroundIdeFiles());
  auto ide = get("/");
  // A complete install logs nothing. The warning from the first get is gone because log is
  // replaced on each call.
  EXPECT_EQ(log, "");
  EXPECT_EQ(ide.status, 200);
  EXPECT_NE(ide.body.find("<title>GraphQL playground</title>"), std::string::npos);
  EXPECT_NE(ide.body.find(R"(const endpoint = "/query";)"), std::string::npos);
  // The subscriptions endpoint is built in the page by adding "/subscriptions" to another value,
  // not written out as a full URL.
  EXPECT_NE(ide.body.find(R"(+ "/subscriptions";)"), std::string::npos);
  for (const auto& file : playgroundIdeFiles())
    EXPECT_NE(ide.body.find("\"/playground/" + file + "\""), std::string::npos) << file;
  EXPECT_EQ(ide.body.find("http://"), std::string::npos) << "the page must not load anything from outside";
  // Together these two headers stop other sites from framing the IDE page.
  EXPECT_EQ(ide.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(ide.header("Content-Security-Policy"), "frame-ancestors 'none'");
}

// Secret.txt sits beside the playground folder, to show that ".." in the path cannot reach it
// through the playground route.
TEST_F(PlaygroundIde, ServesTheIdesFilesAsPagesNotDownloads) {
  install(playgroundIdeFiles());
  std::ofstream(staticRoot / "secret.txt") << "not for the playground route";
  const struct {
    const char* path;
    int status;
    // Null means only the status and the absence of Content-Disposition are checked.
    const char* contentType;
  } cases[] = {
      {"/playground/graphiql.min.js", 200, "text/javascript; charset=utf-8"},
      {"/playground/graphiql.min.css", 200, "text/css; charset=utf-8"},
      {"/playground/../secret.txt", 404, nullptr},
      {"/playground/missing.js", 404, nullptr},
      {"/playground", 404, nullptr},
  };
  for (const auto& c : cases) {
    auto response = get(c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    // No case may carry Content-Disposition, so a browser shows the file instead of downloading
    // it.
    EXPECT_FALSE(response.header("Content-Disposition")) << c.path;
    if (c.contentType) {
      EXPECT_EQ(response.header("Content-Type"), c.contentType) << c.path;
    }
  }
}

// The title is HTML-escaped. The endpoint must not appear as raw "</script>", which would end the
// page's script element early.
TEST(Playground, EscapesTitleAndEndpoint) {
  auto page = playgroundPage("<b>&", "/q</script>");
  EXPECT_NE(page.find("<title>&lt;b&gt;&amp;</title>"), std::string::npos);
  EXPECT_EQ(page.find("/q</script>"), std::string::npos);
}

// The first middleware registered with use is the outermost. Its code before next runs first, and
// its code after next runs last, which gives the trace abxBA.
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
