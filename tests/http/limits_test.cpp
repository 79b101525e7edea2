// What one client may hold of the server: request heads and bodies, idle connections, and the
// messages and operations of a websocket. Past each bound the client gets a clear answer or a
// close, and the server goes on serving the others.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "common/sanitizers.h"
#include "http/routes.h"
#include "http/server.h"
#include "loopback_client.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using testing::HttpClient;
using testing::LoopbackServer;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

constexpr bool kMeasuresMemory = !testcommon::kAddressSanitizer;

// The resident size of this process, in megabytes.
long residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE) / (1 << 20);
}

// Holds the handlers that pass it until it opens.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait_for(lock, 120s, [&] { return open_; });
    --waiting_;
  }
  bool awaitWaiting(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 120s, [&] { return waiting_ == count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

class LimitsTest : public ::testing::Test {
 protected:
  explicit LimitsTest(ServerOptions options = shortLimits()) {
    router.handle("/echo", [](const Request& r) { return textResponse(200, std::to_string(r.body.size())); });
    router.handle("/hold", [this](const Request& r) {
      gate.pass();
      return textResponse(200, std::to_string(r.body.size()));
    });
    auto graphql = std::make_shared<GraphqlServer>(engine, GraphqlServerOptions{{{}, "0"}, 10s, 10s, 3});
    addServiceRoutes(router, graphql, ".");
    server = std::make_unique<LoopbackServer>(router, std::move(options));
  }
  ~LimitsTest() override {
    engine.release();
    gate.open();
    server.reset();
  }

  static ServerOptions shortLimits() {
    ServerOptions options = testing::loopbackOptions();
    options.bodyLimit = 1 << 20;
    options.headerTimeout = 500ms;
    options.idleTimeout = 1500ms;
    options.bodyIdleTimeout = 500ms;
    options.bodyDeadlineFloor = 1s;
    options.bodyMemoryWait = 1500ms;
    options.webSocketQueueLimit = 4 << 20;
    return options;
  }

  Gate gate;
  testing::StubEngine engine;
  Router router;
  std::unique_ptr<LoopbackServer> server;
};

TEST_F(LimitsTest, BodiesPastTheLimitAreAnswered413AndTheServerGoesOn) {
  struct Case {
    const char* name;
    std::string raw;
  } cases[] = {
      {"a declared 100 GB", "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 107374182400\r\n\r\n"},
      {"past the limit by one byte", "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1048577\r\n\r\n" +
                                         std::string(1048577, 'a')},
      {"a 100-continue that would be too large",
       "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5000000\r\nExpect: 100-continue\r\n\r\n"},
      {"chunks that add up past the limit", "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                                [] {
                                                  std::string chunks;
                                                  for (int i = 0; i < 3; ++i) chunks += "80000\r\n" + std::string(0x80000, 'b') + "\r\n";
                                                  return chunks + "0\r\n\r\n";
                                                }()},
  };
  for (const auto& c : cases) {
    HttpClient client(server->port());
    auto response = client.raw(c.raw);
    EXPECT_EQ(response.status, 413) << c.name;
    EXPECT_EQ(response.header("Connection"), "close") << c.name;
    EXPECT_TRUE(client.closedByServer()) << c.name;
  }
  HttpClient client(server->port());
  auto atTheLimit = client.request("POST", "/echo", {}, std::string(1 << 20, 'c'));
  EXPECT_EQ(atTheLimit.status, 200);
  EXPECT_EQ(atTheLimit.body, std::to_string(1 << 20));
}

TEST_F(LimitsTest, ConnectionsThatStallAreClosedAtTheirDeadline) {
  struct Case {
    const char* name;
    std::string sent;
  } cases[] = {
      {"half a head", "GET /echo HTTP/1.1\r\nHost: localhost\r\nX-Slow: "},
      {"a body that stops", "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc"},
      {"nothing at all", ""},
  };
  for (const auto& c : cases) {
    HttpClient client(server->port());
    if (!c.sent.empty()) client.send(c.sent);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.closedByServer()) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
  }
  // A head sent a piece at a time is read on, within its deadline.
  HttpClient client(server->port());
  client.send("GET /echo HTTP/1.1\r\n");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(client.raw("Host: localhost\r\n\r\n").status, 200);
}

// Besides its pauses (500 ms here), a body has a deadline: the floor (1 s here) plus its length
// at the minimum rate. A body that keeps coming, but a byte at a time, is cut there; one that
// keeps the rate may take longer than the floor.
TEST_F(LimitsTest, BodiesMustArriveWithinADeadlineThatGrowsWithTheirLength) {
  const std::string post = "POST /echo HTTP/1.1\r\nHost: localhost\r\n";
  const struct {
    const char* what;
    std::string head;
    std::vector<std::string> pieces;  // sent 100 ms apart
    int status;
    std::string body;
  } cases[] = {
      {"a declared length, a byte at a time", post + "Content-Length: 1000\r\n\r\n", std::vector<std::string>(25, "x"),
       408, ""},
      {"chunked, a byte at a time", post + "Transfer-Encoding: chunked\r\n\r\n",
       std::vector<std::string>(25, "1\r\nx\r\n"), 408, ""},
      {"192 KB at 120 KB/s", post + "Content-Length: 196608\r\n\r\n", std::vector<std::string>(16, std::string(12288, 'y')),
       200, "196608"},
  };
  for (const auto& c : cases) {
    HttpClient client(server->port());
    client.send(c.head);
    for (const auto& piece : c.pieces) {
      client.send(piece);
      std::this_thread::sleep_for(100ms);
    }
    const auto response = client.raw("");
    EXPECT_EQ(response.status, c.status) << c.what;
    if (c.status != 408) {
      EXPECT_EQ(response.body, c.body) << c.what;
      continue;
    }
    EXPECT_EQ(response.header("Connection"), "close") << c.what;
    EXPECT_TRUE(client.closedByServer()) << c.what;
  }
}

// The bodies being received and handled hold at most twice the body limit together (2 MB here,
// and a little more for small bodies). A body whose length does not fit waits for room, and
// gets 503 when none came in time; a chunked body that cannot grow gets 503 at once; small
// requests pass all the while.
TEST_F(LimitsTest, BodiesTogetherStayWithinTheMemorySetAsideForThem) {
  const std::string largest(1 << 20, 'b');
  const auto post = [port = server->port()](std::string target, std::string body) {
    return std::async(std::launch::async, [port, target, body] {
      HttpClient client(port);
      return client.request("POST", target, {}, body);
    });
  };
  std::vector<std::future<testing::ClientResponse>> holders;
  for (int i = 0; i < 2; ++i) holders.push_back(post("/hold", largest));
  ASSERT_TRUE(gate.awaitWaiting(2));

  HttpClient small(server->port());
  EXPECT_EQ(small.request("POST", "/echo", {}, std::string(1000, 's')).body, "1000");

  const auto refused = post("/echo", largest).get();
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("Retry-After"), "5");
  EXPECT_EQ(refused.header("Connection"), "close");

  HttpClient chunked(server->port());
  const std::string chunk(1 << 16, 'c');
  EXPECT_EQ(chunked.raw("POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n" + chunk +
                        "\r\n0\r\n\r\n")
                .status,
            503);

  auto waiting = post("/echo", largest);
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  gate.open();
  EXPECT_EQ(waiting.get().body, std::to_string(1 << 20));
  for (auto& holder : holders) EXPECT_EQ(holder.get().status, 200);
}

TEST_F(LimitsTest, AnIdleKeepAliveConnectionIsClosedAfterItsTimeOut) {
  HttpClient client(server->port());
  EXPECT_EQ(client.request("GET", "/echo").status, 200);
  std::this_thread::sleep_for(300ms);  // well inside the idle time-out: still served
  EXPECT_EQ(client.request("GET", "/echo").status, 200);
  EXPECT_TRUE(client.closedByServer());
}

TEST_F(LimitsTest, RequestsThatBlockNeverHoldUpTheOthers) {
  // Many more handlers waiting (as on a store that does not answer) than workers are kept.
  std::vector<std::future<int>> blocked;
  for (int i = 0; i < 40; ++i)
    blocked.push_back(std::async(std::launch::async, [&] {
      HttpClient client(server->port());
      return client.request("GET", "/query?query=wait").status;
    }));
  for (int i = 0; i < 50 && engine.executed() < 40; ++i) std::this_thread::sleep_for(100ms);
  HttpClient client(server->port());
  EXPECT_EQ(client.request("GET", "/query?query=fast").status, 200);
  EXPECT_EQ(std::count_if(blocked.begin(), blocked.end(),
                          [](auto& status) { return status.wait_for(0s) == std::future_status::ready; }),
            0);
  engine.release();
  for (auto& status : blocked) EXPECT_EQ(status.get(), 200);
}

class ConnectionLimitTest : public LimitsTest {
 protected:
  ConnectionLimitTest() : LimitsTest(atMost(3)) {}
  static ServerOptions atMost(size_t connections) {
    ServerOptions options = shortLimits();
    options.maxConnections = connections;
    return options;
  }
};

// At the limit, the keep-alive connection that has been idle longest makes room for a new one,
// not the oldest connection.
TEST_F(ConnectionLimitTest, TheConnectionIdleLongestMakesRoom) {
  HttpClient older(server->port());
  HttpClient newer(server->port());
  EXPECT_EQ(older.request("GET", "/echo").status, 200);
  EXPECT_EQ(newer.request("GET", "/echo").status, 200);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(older.request("GET", "/echo").status, 200);
  std::this_thread::sleep_for(200ms);  // a connection just answered is not closed to make room

  HttpClient third(server->port());
  EXPECT_EQ(third.request("GET", "/echo").status, 200);
  EXPECT_TRUE(newer.closedByServer());
  EXPECT_EQ(older.request("GET", "/echo").status, 200);
  EXPECT_EQ(third.request("GET", "/echo").status, 200);
}

// At the limit with nothing idle, the request that has arrived slowest over its life makes room.
// A client that pauses after its head and first bytes (as Node's fetch does with a form) and
// then sends at full speed is not it, though its pause began before the trickling client began.
class SlowestRequestTest : public LimitsTest {
 protected:
  SlowestRequestTest() : LimitsTest(twoConnections()) {}
  static ServerOptions twoConnections() {
    ServerOptions options = shortLimits();
    options.maxConnections = 2;
    // Only making room may close the trickling client while the test runs.
    options.bodyIdleTimeout = 20s;
    options.bodyDeadlineFloor = 20s;
    return options;
  }
};

TEST_F(SlowestRequestTest, AClientThatPausesAtItsStartAndThenSendsAtFullSpeedIsNotClosed) {
  const std::string body(512 << 10, 'b');
  const auto head = [&](const char* connection) {
    return std::string("POST /echo HTTP/1.1\r\nHost: localhost\r\nConnection: ") + connection +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  };
  HttpClient pausing(server->port());
  pausing.send(head("close") + body.substr(0, 675));
  std::this_thread::sleep_for(150ms);
  HttpClient trickling(server->port());
  trickling.send(head("keep-alive") + "b");
  std::this_thread::sleep_for(100ms);

  // A new client needs room while the first one still pauses.
  auto newcomer = std::async(std::launch::async, [&] { return HttpClient(server->port()).request("GET", "/echo").status; });
  std::this_thread::sleep_for(100ms);
  pausing.send(body.substr(675));
  EXPECT_EQ(pausing.receive().status, 200);
  EXPECT_EQ(newcomer.get(), 200);
  EXPECT_TRUE(trickling.closedByServer());
}

// A graphql-transport-ws client that writes and never reads.
class DeafWebSocket {
 public:
  explicit DeafWebSocket(unsigned short port) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.set(beast::http::field::sec_websocket_protocol, "graphql-transport-ws"); }));
    ws_.handshake("localhost", "/query");
    ws_.text(true);
  }
  // False once the server has ended the connection.
  bool send(const std::string& text) {
    beast::error_code error;
    beast::get_lowest_layer(ws_).expires_after(10s);
    ws_.write(asio::buffer(text), error);
    return !error;
  }
  struct Drained {
    int messages = 0;
    int closeCode = 0;     // 0 when the server sent none
    bool stalled = false;  // nothing came for a long time, and the connection was still open
  };
  // Reads (dropping what arrives) until the connection ends.
  Drained drainUntilClosed() {
    Drained drained;
    beast::flat_buffer buffer;
    beast::error_code error;
    while (true) {
      beast::get_lowest_layer(ws_).expires_after(20s);
      ws_.read(buffer, error);
      if (error) break;
      buffer.consume(buffer.size());
      ++drained.messages;
    }
    drained.stalled = error == beast::error::timeout;
    drained.closeCode = ws_.reason().code;
    return drained;
  }

 private:
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
};

TEST_F(LimitsTest, AClientThatDoesNotReadIsClosedAtTheQueueBound) {
  const long before = residentMegabytes();
  DeafWebSocket client(server->port());
  ASSERT_TRUE(client.send(R"({"type":"connection_init"})"));
  // 128 MB of pings, each echoed as a pong the client never takes.
  const std::string ping = R"({"type":"ping","payload":{"p":")" + std::string(1 << 20, 'p') + R"("}})";
  int sent = 0;
  while (sent < 128 && client.send(ping)) ++sent;
  const auto drained = client.drainUntilClosed();
  EXPECT_FALSE(drained.stalled) << "the server kept the connection of a client that does not read";
  // What the connection's buffers held, not the pongs of every ping.
  EXPECT_LT(drained.messages, sent / 2) << "of " << sent << " pongs";
  // The close frame reaches the client when the messages before it were taken in time.
  EXPECT_TRUE(drained.closeCode == 1008 || drained.closeCode == 0) << drained.closeCode;
  if (kMeasuresMemory) {
    EXPECT_LT(residentMegabytes() - before, 48) << "pongs were kept after the close";
  }
  // The server goes on.
  HttpClient other(server->port());
  EXPECT_EQ(other.request("GET", "/echo").status, 200);
}

TEST_F(LimitsTest, OneConnectionMayHoldOnlySoManyOperations) {
  testing::WsClient client(server->port(), "/query", "graphql-transport-ws");
  client.send(R"({"type":"connection_init"})");
  ASSERT_EQ(client.receive(), R"({"type":"connection_ack"})");
  engine.events = 1000;
  engine.interval = 1s;
  for (int i = 0; i < 4; ++i)
    client.send(R"({"id":")" + std::to_string(i) + R"(","type":"subscribe","payload":{"query":"subscription"}})");
  for (int i = 0; i < 30 && client.receive(5s); ++i) {
  }
  EXPECT_EQ(client.closeCode(), 1008);
  // Every operation of the connection ended with it.
  for (int i = 0; i < 50 && engine.cancelled() < 3; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(engine.cancelled(), 3);
}

}  // namespace
}  // namespace http
