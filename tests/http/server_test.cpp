// The server over real loopback connections: HTTP/1.1 details, the static route, concurrency
// and clients that have gone.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

#include "http/routes.h"
#include "http/server.h"
#include "loopback_client.h"

namespace http {
namespace {

namespace fs = std::filesystem;
using testing::HttpClient;
using testing::LoopbackServer;

class ServerTest : public ::testing::Test {
 protected:
  // Each test gets its own folder, named by process id and test name. It holds files under static,
  // a secret outside it, and a symlink inside static that leads to the secret.
  ServerTest() {
    root = fs::temp_directory_path() / ("http-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Cleared first, so leftovers of an earlier run under the same name do not affect the test.
    fs::remove_all(root);
    fs::create_directories(root / "static" / "temp" / "sub");
    write(root / "static" / "temp" / "export.zip", "PK-bytes");
    write(root / "static" / "temp" / "a b.xlsx", "sheet");
    write(root / "secret.txt", "do not serve");
    fs::create_symlink(root / "secret.txt", root / "static" / "link.txt");
    // Answers the method, the body length, the X-Long length and the body's first 16 bytes; a POST
    // of "hello world" without X-Long gives POST:11:0:hello world.
    router.handle("/echo", [](const Request& r) {
      Response response;
      response.body = r.method + ":" + std::to_string(r.body.size()) + ":" +
                      std::to_string(r.header("X-Long").value_or("").size()) + ":" + r.body.substr(0, 16);
      return response;
    });
    // Lets a test check that a throwing handler becomes a 500.
    router.handle("/throw", [](const Request&) -> Response { throw std::runtime_error("handler failed"); });
    auto graphql = std::make_shared<GraphqlServer>(engine, GraphqlServerOptions{{{"http://localhost:3002"}, "0"}});
    addServiceRoutes(router, graphql, root / "static");
    // Started last, after every route has been added.
    server = std::make_unique<LoopbackServer>(router);
  }
  ~ServerTest() override {
    // The engine is released first, so a request held by "wait" can finish; then the server is
    // stopped before the folder it serves is removed.
    engine.release();
    server.reset();
    fs::remove_all(root);
  }
  static void write(const fs::path& file, const std::string& content) { std::ofstream(file, std::ios::binary) << content; }

  testing::StubEngine engine;
  Router router;
  fs::path root;
  std::unique_ptr<LoopbackServer> server;
};

TEST_F(ServerTest, StaticFilesAreAttachmentsWithTheirType) {
  HttpClient client(server->port());
  auto zip = client.request("GET", "/static/temp/export.zip");
  EXPECT_EQ(zip.status, 200);
  EXPECT_EQ(zip.body, "PK-bytes");
  EXPECT_EQ(zip.header("Content-Disposition"), "attachment;");
  // The type comes from the file's extension, and static answers are sent as attachments.
  EXPECT_EQ(zip.header("Content-Type"), "application/zip");
  // The target's %20 is decoded to find the file "a b.xlsx".
  auto sheet = client.request("GET", "/static/temp/a%20b.xlsx");
  EXPECT_EQ(sheet.body, "sheet");
  EXPECT_EQ(sheet.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

TEST_F(ServerTest, StaticRouteServesNothingOutsideItsFolderOrThatIsNoFile) {
  // Traversal by plain and encoded dots, encoded slashes and backslashes, folders with and without
  // a slash, a symlink leading outside, a missing file and an encoded NUL.
  const char* targets[] = {
      "/static/../secret.txt",     "/static/%2e%2e/secret.txt", "/static/temp/..%2f..%2fsecret.txt",
      "/static/..%5csecret.txt",   "/static/temp/..%5c..%5csecret.txt", "/static/temp",
      "/static/temp/sub/",         "/static/",                  "/static/link.txt",
      "/static/temp/missing.zip",  "/static/temp/export.zip%00.txt",
  };
  HttpClient client(server->port());
  for (const char* target : targets) {
    auto response = client.request("GET", target);
    EXPECT_EQ(response.status, 404) << target;
    // Even a 404 from this route is marked as an attachment.
    EXPECT_EQ(response.header("Content-Disposition"), "attachment;") << target;
    EXPECT_EQ(response.body.find("do not serve"), std::string::npos) << target;
  }
  EXPECT_EQ(client.request("GET", "/static").status, 404);
}

TEST_F(ServerTest, HeadAnswersTheLengthWithoutABody) {
  HttpClient client(server->port());
  auto head = client.request("HEAD", "/static/temp/export.zip");
  EXPECT_EQ(head.status, 200);
  // 8 is the length of "PK-bytes", sent although no body follows.
  EXPECT_EQ(head.header("Content-Length"), "8");
  EXPECT_EQ(head.body, "");
  // The connection is still in step: the next answer is the right one.
  EXPECT_EQ(client.request("GET", "/static/temp/export.zip").body, "PK-bytes");
}

TEST_F(ServerTest, ReadsChunkedAndExpectContinueBodies) {
  HttpClient client(server->port());
  // Chunks of 5 and 6 bytes join to the 11-byte body "hello world".
  auto chunked = client.raw(
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.body, "POST:11:0:hello world");
  auto continued = client.raw("POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  // The server sends the interim 100 before any body byte arrives; the body then goes on the same
  // connection and its answer follows.
  EXPECT_EQ(continued.status, 100);
  auto final = client.raw("body");
  EXPECT_EQ(final.status, 200);
  EXPECT_EQ(final.body, "POST:4:0:body");
}

TEST_F(ServerTest, AcceptsLargeBodiesAndHeaders) {
  HttpClient client(server->port());
  std::string picture(24u << 20, 'A');  // a Base64 picture far above common default limits
  // More than 1 MiB of headers in all (a single field value is limited to 64 KiB).
  std::string header(60000, 'h');
  HeaderList headers{{"X-Long", header}};
  // Twenty fillers plus X-Long: 21 headers of 60000 bytes, about 1.26 MB.
  for (int i = 0; i < 20; ++i) headers.emplace_back("X-Filler-" + std::to_string(i), header);
  auto response = client.request("POST", "/echo", headers, picture);
  EXPECT_EQ(response.status, 200);
  // Only X-Long's length is echoed; the fillers just swell the head.
  EXPECT_EQ(response.body, "POST:" + std::to_string(picture.size()) + ":" + std::to_string(header.size()) + ":AAAAAAAAAAAAAAAA");
}

TEST_F(ServerTest, KeepsConnectionsAliveUntilTheClientSaysClose) {
  HttpClient client(server->port());
  // Three requests on one connection, each answered while it stays open.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.request("GET", "/echo").status, 200);
  auto last = client.request("GET", "/echo", {{"Connection", "close"}});
  EXPECT_EQ(last.status, 200);
  // After the request that asks for close, the server ends the connection.
  EXPECT_TRUE(client.closedByServer());
}

TEST_F(ServerTest, UnreadableRequestsGetAnErrorNotACrash) {
  // An unreadable request line, an invalid escape in the target and a non-numeric Content-Length,
  // each on its own connection.
  for (const char* raw : {"GARBAGE\r\n\r\n", "GET /bad%zz HTTP/1.1\r\nHost: localhost\r\n\r\n",
                          "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: nope\r\n\r\n"}) {
    HttpClient client(server->port());
    EXPECT_EQ(client.raw(raw).status, 400) << raw;
  }
  HttpClient client(server->port());
  // The throwing handler yields 500, and the same connection still serves the next request.
  EXPECT_EQ(client.request("GET", "/throw").status, 500);
  EXPECT_EQ(client.request("GET", "/echo").status, 200);
}

TEST_F(ServerTest, ASlowOperationDoesNotHoldUpOthers) {
  // The first request waits inside the engine until released; the others must finish first.
  auto slow = std::async(std::launch::async, [&] {
    HttpClient client(server->port());
    return client.request("GET", "/query?query=wait").body;
  });
  for (int i = 0; i < 20; ++i) {
    HttpClient client(server->port());
    EXPECT_EQ(client.request("GET", "/query?query=fast").status, 200);
  }
  // A zero wait shows the slow request is still held after twenty others finished.
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  engine.release();
  EXPECT_EQ(slow.get(), R"({"data":{"query":"wait"}})");
}

// A handler asks whether its client has gone, again and again, until it has or the test lets the
// handler answer.
class ClientGoneTest : public ::testing::Test {
 protected:
  ClientGoneTest() {
    // Polls clientGone() every 10 ms, giving up the mutex while waiting, until the client is gone,
    // answer() is called, or 30 s pass; sawGone records what it found.
    router.handle("/watch", [this](const Request& request) {
      std::unique_lock lock(mutex);
      bool gone = false;
      const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!(gone = request.clientGone()) && !letGo && std::chrono::steady_clock::now() < guard)
        changed.wait_for(lock, std::chrono::milliseconds(10));
      sawGone = gone;
      changed.notify_all();
      return textResponse(200, "answered");
    });
    server = std::make_unique<LoopbackServer>(router);
  }
  // Answering here keeps a handler that is still polling from holding up the server's teardown.
  ~ClientGoneTest() override { answer(); }

  void answer() {
    std::lock_guard lock(mutex);
    letGo = true;
    changed.notify_all();
  }
  // Waits up to 30 s for the handler to finish; nothing means it never did.
  std::optional<bool> handlerSawGone() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return sawGone.has_value(); });
    return sawGone;
  }

  static constexpr const char* kRequest = "GET /watch HTTP/1.1\r\nHost: localhost\r\n\r\n";
  std::mutex mutex;
  std::condition_variable changed;
  bool letGo = false;
  std::optional<bool> sawGone;
  Router router;
  std::unique_ptr<LoopbackServer> server;
};

// A client may close its sending side once the request is out: it still reads the answer.
TEST_F(ClientGoneTest, AHalfClosedClientHasNotGoneAndGetsItsAnswer) {
  HttpClient client(server->port());
  client.send(kRequest);
  client.closeSending();
  // The server tells a closed socket from a half-closed one by what the client's system does
  // with an interim answer; the client skips it.
  EXPECT_EQ(client.receive().status, 100);
  // Only now may the handler answer; until this point it was polling and found the client still
  // there.
  answer();
  auto response = client.receive();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "answered");
  EXPECT_EQ(handlerSawGone(), false);
}

TEST_F(ClientGoneTest, AClientThatClosedItsSocketHasGone) {
  // The temporary client is destroyed at the end of the statement, closing its whole socket while
  // the handler polls.
  HttpClient(server->port()).send(kRequest);
  EXPECT_EQ(handlerSawGone(), true);
}

TEST(ServerListen, ReportsAPortInUseAndAnInvalidPort) {
  Router router;
  testing::LoopbackServer first(router);
  ServerOptions options;
  options.addresses = {"127.0.0.1"};
  options.port = std::to_string(first.port());
  // The second server asks for the port the first holds; its error must name the address and port.
  Server second(router, options);
  auto error = second.listen();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("127.0.0.1:" + options.port), std::string::npos) << *error;
  // A port that is not a number also makes listen fail.
  options.port = "80x";
  Server third(router, options);
  EXPECT_TRUE(third.listen());
}

TEST(ServerListen, ServesBothLoopbackAddressesOnOnePort) {
  Router router;
  router.handle("/", [](const Request&) { return textResponse(200, "ok"); });
  // One port serves both addresses; the client reaches it through 127.0.0.1.
  testing::LoopbackServer server(router, {"127.0.0.1", "::1"});
  HttpClient client(server.port());
  EXPECT_EQ(client.request("GET", "/").body, "ok");
}

// The server run on a thread of its own, as the service runs it, and stopped gracefully.
class GracefulStopTest : public ::testing::Test {
 protected:
  // listen and run are called directly instead of through LoopbackServer: run() blocks on runner,
  // and returned marks when it comes back.
  GracefulStopTest() {
    auto graphql = std::make_shared<GraphqlServer>(engine, GraphqlServerOptions{{{"http://localhost:3002"}, "0"}});
    addServiceRoutes(router, graphql, fs::temp_directory_path() / "no-static-files");
    ServerOptions options;
    options.addresses = {"127.0.0.1"};
    options.port = "0";
    options.ioThreads = 4;
    server = std::make_unique<Server>(router, options);
    if (auto error = server->listen()) throw std::runtime_error(*error);
    runner = std::thread([this] {
      server->run();
      returned = true;
    });
  }
  ~GracefulStopTest() override {
    // Release first so a held request can end, then stop and join, so run() has returned before
    // the members go.
    engine.release();
    if (server) server->stop();
    if (runner.joinable()) runner.join();
  }

  // Starts a request that the engine holds until released, and waits until it is there.
  std::future<testing::ClientResponse> requestUnderWay() {
    // Blocks in the engine until released, so it runs on a thread of its own.
    auto response = std::async(std::launch::async, [port = server->port()] {
      HttpClient client(port);
      return client.request("GET", "/query?query=wait");
    });
    // Checks every 10 ms for up to 1000 rounds, about 10 s, until the engine has recorded the held
    // request; the future is returned either way.
    auto arrived = [&] { return engine.last() && engine.last()->query == "wait"; };
    for (int i = 0; i < 1000 && !arrived(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return response;
  }

  bool awaitReturn(std::chrono::seconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!returned && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return returned;
  }

  bool refusesConnections() {
    // Up to 500 tries 10 ms apart; HttpClient's constructor throws on a refused connection, which
    // is what makes this true.
    for (int i = 0; i < 500; ++i) {
      try {
        HttpClient client(server->port());
      } catch (const std::exception&) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  testing::StubEngine engine;
  Router router;
  std::unique_ptr<Server> server;
  std::thread runner;
  std::atomic<bool> returned{false};
};

TEST_F(GracefulStopTest, FinishesTheRequestUnderWayAndEndsEverythingElse) {
  // Before shutdown: an idle keep-alive connection, an acknowledged websocket session and one held
  // request.
  HttpClient idle(server->port());
  EXPECT_EQ(idle.request("GET", "/query?query=fast").status, 200);
  testing::WsClient socket(server->port(), "/subscriptions", "graphql-transport-ws");
  ASSERT_TRUE(socket.open());
  socket.send(R"({"type":"connection_init"})");
  EXPECT_EQ(socket.receive(), R"({"type":"connection_ack"})");
  auto slow = requestUnderWay();

  // A 30 s grace lets the held request finish while everything else is ended.
  server->shutdown(std::chrono::seconds(30));
  EXPECT_TRUE(idle.closedByServer());
  // Drains the websocket until it ends; the close code must then be 1001.
  while (socket.receive(std::chrono::seconds(10))) {
  }
  EXPECT_EQ(socket.closeCode(), 1001);
  // New connections are refused although run() has not yet returned, since the held request is
  // still under way.
  EXPECT_TRUE(refusesConnections());
  EXPECT_FALSE(returned) << "a request is still under way";

  engine.release();
  auto answer = slow.get();
  EXPECT_EQ(answer.body, R"({"data":{"query":"wait"}})");
  // The held request's answer carries Connection: close, since the server is stopping.
  EXPECT_EQ(answer.header("Connection"), "close");
  EXPECT_TRUE(awaitReturn(std::chrono::seconds(30)));
  // Once run() returns, nothing is counted as under way.
  EXPECT_EQ(server->underway(), 0u);
}

TEST_F(GracefulStopTest, TheGracePeriodBoundsTheWait) {
  auto slow = requestUnderWay();
  // A grace of 200 ms ends well before the held request is released.
  server->shutdown(std::chrono::milliseconds(200));
  EXPECT_TRUE(awaitReturn(std::chrono::seconds(30)));
  // run() returned with the held request still counted as under way.
  EXPECT_EQ(server->underway(), 1u);
  engine.release();
  runner.join();
  server.reset();  // closes the connection that was cut off
  // The answer may fail or never come, so an exception here is accepted.
  try {
    slow.get();
  } catch (const std::exception&) {
    // The connection went with the server.
  }
}

}  // namespace
}  // namespace http
