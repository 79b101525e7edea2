// The GraphQL endpoint's two websocket protocols over loopback connections.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "http/routes.h"
#include "loopback_client.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using testing::WsClient;

// What a protocol calls its messages; the tests run once per protocol.
struct Protocol {
  // name is the subprotocol offered in the handshake. The other four are the message types the two
  // protocols name differently. Shared types such as connection_init, connection_ack, complete and
  // error appear as literals in the tests.
  const char* name;
  const char* start;
  const char* stop;
  const char* result;
  const char* keepAlive;
};
// The suite name generator at the end tells these apart by keepAlive: "ka" gives the name legacy,
// anything else gives transport.
constexpr Protocol kProtocols[] = {
    {"graphql-transport-ws", "subscribe", "complete", "next", "pong"},
    {"graphql-ws", "start", "stop", "data", "ka"},
};

// Returns an empty object when receive yields nothing, so callers can test empty(). Text that is
// not a JSON object makes the boost::json calls throw.
boost::json::object parse(const std::optional<std::string>& text) {
  if (!text) return {};
  return boost::json::parse(*text).as_object();
}

std::string type(const boost::json::object& message) {
  auto* t = message.if_contains("type");
  return t ? std::string(t->as_string()) : "<none>";
}

class WebSocketTest : public ::testing::TestWithParam<Protocol> {
 protected:
  WebSocketTest() {
    GraphqlServerOptions options{{{"http://localhost:3002"}, "8081"}};
    // Shortened so AcknowledgesAndKeepsAlive sees two keep-alives quickly.
    options.keepAliveInterval = 100ms;
    graphql = std::make_shared<GraphqlServer>(engine, options);
    addServiceRoutes(router, graphql, "/nonexistent");
    server = std::make_unique<testing::LoopbackServer>(router);
  }

  std::unique_ptr<WsClient> connect(HeaderList headers = {}) {
    return std::make_unique<WsClient>(server->port(), "/subscriptions", GetParam().name, headers);
  }

  // Skips keep-alive messages.
  boost::json::object next(WsClient& client) {
    // Reads at most 50 messages. An empty read returns at once, and 50 keep-alives in a row also
    // return empty, so a test fails rather than spinning.
    for (int i = 0; i < 50; ++i) {
      auto message = parse(client.receive());
      if (message.empty() || type(message) != GetParam().keepAlive) return message;
    }
    return {};
  }

  std::unique_ptr<WsClient> initialised() {
    auto client = connect();
    client->send(R"({"type":"connection_init","payload":{}})");
    // EXPECT, not ASSERT, so a missing ack is reported while the caller still gets the client.
    EXPECT_EQ(type(next(*client)), "connection_ack");
    return client;
  }

  // The query is pasted in unescaped, so it must not contain quotes or backslashes. For the
  // transport protocol, ("s1","subscription") gives
  // {"id":"s1","type":"subscribe","payload":{"query":"subscription","variables":{"n":1.50}}}.
  std::string startMessage(const std::string& id, const std::string& query) {
    return R"({"id":")" + id + R"(","type":")" + GetParam().start + R"(","payload":{"query":")" + query +
           R"(","variables":{"n":1.50}}})";
  }

  // engine is declared first, so it is destroyed last, after the server and router that use it.
  testing::StubEngine engine;
  std::shared_ptr<GraphqlServer> graphql;
  Router router;
  std::unique_ptr<testing::LoopbackServer> server;
};

// Reads with receive rather than next here, because the keep-alives are what is being checked.
TEST_P(WebSocketTest, AcknowledgesAndKeepsAlive) {
  auto client = connect();
  ASSERT_TRUE(client->open());
  EXPECT_EQ(client->acceptedProtocol(), GetParam().name);
  client->send(R"({"type":"connection_init"})");
  EXPECT_EQ(type(parse(client->receive())), "connection_ack");
  // Keep-alives arrive on their own at the (shortened) interval.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(type(parse(client->receive())), GetParam().keepAlive);
}

// The test expects the stub's default subscription to give results with tick 0 and 1, then
// complete.
TEST_P(WebSocketTest, StreamsASubscriptionUntilItCompletes) {
  auto client = initialised();
  client->send(startMessage("s1", "subscription"));
  for (int i = 0; i < 2; ++i) {
    auto event = next(*client);
    EXPECT_EQ(type(event), GetParam().result);
    EXPECT_EQ(event["id"], "s1");
    EXPECT_EQ(event["payload"].at("data").at("tick"), i);
  }
  auto done = next(*client);
  EXPECT_EQ(type(done), "complete");
  EXPECT_EQ(done["id"], "s1");
  // 1.50 is expected verbatim, not 1.5, so the variables text must reach the engine unparsed.
  EXPECT_EQ(engine.last()->variablesJson, R"({"n":1.50})");
  EXPECT_EQ(engine.last()->transport, graphql::Transport::WebSocket);
}

TEST_P(WebSocketTest, StopEndsTheProducer) {
  // 1000 events keep the subscription running when the stop arrives.
  engine.events = 1000;
  auto client = initialised();
  client->send(startMessage("s1", "subscription"));
  EXPECT_EQ(type(next(*client)), GetParam().result);
  client->send(R"({"id":"s1","type":")" + std::string(GetParam().stop) + R"("})");
  // Polls up to 3000 × 10ms = 30s for the cancellation, ending early once it is seen.
  for (int i = 0; i < 3000 && engine.cancelled() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(engine.cancelled(), 1);
  // Events already on their way may still arrive; a query started after the stop marks the
  // point after which none of the stopped operation may follow.
  client->send(startMessage("marker", "{a}"));
  // Skips everything up to the marker's first message, reading at most 100.
  for (int i = 0; i < 100; ++i)
    if (next(*client)["id"] == "marker") break;
  // For 300ms after the marker, in reads of up to 100ms, only a result for s1 may fail; the
  // marker's completion and keep-alives may still arrive.
  auto quietUntil = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < quietUntil) {
    auto message = parse(client->receive(100ms));
    if (!message.empty()) {
      EXPECT_FALSE(type(message) == GetParam().result && message["id"] == "s1");
    }
  }
}

TEST_P(WebSocketTest, ClosingTheSocketEndsEveryOperation) {
  engine.events = 1000;
  {
    // Leaving this block destroys the client, which closes the socket with both subscriptions
    // still running.
    auto client = initialised();
    client->send(startMessage("a", "subscription"));
    client->send(startMessage("b", "subscription"));
    EXPECT_EQ(type(next(*client)), GetParam().result);
    EXPECT_EQ(type(next(*client)), GetParam().result);
  }
  // Waits up to 30s for both operations to be cancelled.
  for (int i = 0; i < 3000 && engine.cancelled() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(engine.cancelled(), 2);
}

TEST_P(WebSocketTest, AnswersAQueryWithOneResultAndCompletion) {
  auto client = initialised();
  client->send(startMessage("q", "{ healthCheck { health } }"));
  auto result = next(*client);
  EXPECT_EQ(type(result), GetParam().result);
  EXPECT_EQ(result["payload"].at("data").at("query"), "{ healthCheck { health } }");
  EXPECT_EQ(type(next(*client)), "complete");
}

TEST_P(WebSocketTest, ReportsARequestThatFailsBeforeExecutionAsError) {
  auto client = initialised();
  // The query "invalid" fails before execution; the error payload is an array whose first entry's
  // message is checked.
  client->send(startMessage("bad", "invalid"));
  auto error = next(*client);
  EXPECT_EQ(type(error), "error");
  EXPECT_EQ(error["payload"].at(0).at("message"), "invalid");
  // The connection stays usable.
  client->send(startMessage("ok", "{a}"));
  // The connection must stay open and answer the next query after the error.
  EXPECT_EQ(type(next(*client)), GetParam().result);
}

TEST_P(WebSocketTest, RefusesForeignOriginsAndAcceptsOurOwn) {
  auto foreign = connect({{"Origin", "http://evil.example"}});
  EXPECT_FALSE(foreign->open());
  EXPECT_EQ(foreign->refusalStatus(), 403);
  EXPECT_TRUE(connect({{"Origin", "http://localhost:3002"}})->open());
  EXPECT_TRUE(connect({{"Origin", "http://localhost:8081"}})->open());
  // A connection without an Origin header is accepted as well.
  EXPECT_TRUE(connect()->open());
}

TEST_P(WebSocketTest, ClosesOnMessagesOutsideTheProtocol) {
  // Each bad message goes to a fresh, initialised client. Reads are drained until none arrive, at
  // most 50, before the close code is read.
  for (const char* bad : {"not json", R"({"no":"type"})", R"({"type":"unknown"})"}) {
    auto client = initialised();
    client->send(bad);
    for (int i = 0; i < 50 && client->receive(); ++i) {
    }
    EXPECT_EQ(client->closeCode(), 4400) << bad;
  }
}

// The name generator gives each instantiation a readable suffix, legacy or transport, chosen by
// the keepAlive value.
INSTANTIATE_TEST_SUITE_P(Protocols, WebSocketTest, ::testing::ValuesIn(kProtocols),
                         [](const auto& info) { return std::string(info.param.keepAlive == std::string("ka") ? "legacy" : "transport"); });

// The GraphQL endpoint on a loopback server, waiting `initTimeout` for a connection's init.
struct InitWaitingServer {
  InitWaitingServer(testing::StubEngine& engine, std::chrono::milliseconds initTimeout) {
    GraphqlServerOptions options{{{"http://localhost:3002"}, "8081"}};
    // Only the init timeout differs from the default options.
    options.connectionInitTimeout = initTimeout;
    addServiceRoutes(router, std::make_shared<GraphqlServer>(engine, options), "/nonexistent");
    server = std::make_unique<testing::LoopbackServer>(router);
  }
  unsigned short port() const { return server->port(); }

  Router router;
  std::unique_ptr<testing::LoopbackServer> server;
};

TEST(GraphqlTransportWs, EnforcesTheHandshakeRules) {
  testing::StubEngine engine;
  // The case without an init on a server that waits a fifth of a second for it; the others on
  // one that waits long enough for an init sent at once to arrive in time, on a busy machine too.
  InitWaitingServer impatient(engine, 200ms), server(engine, 60s);
  // Opens a fresh client on "/query", sends the messages, drains up to 50 reads and returns the
  // close code.
  auto closeCodeAfter = [&](std::vector<std::string> messages, const InitWaitingServer& on) {
    WsClient client(on.port(), "/query", "graphql-transport-ws");
    for (const auto& m : messages) client.send(m);
    for (int i = 0; i < 50 && client.receive(); ++i) {
    }
    return client.closeCode();
  };
  const std::string init = R"({"type":"connection_init"})";
  const std::string subscribe = R"({"id":"1","type":"subscribe","payload":{"query":"subscription"}})";
  EXPECT_EQ(closeCodeAfter({}, impatient), 4408) << "no init in time";
  EXPECT_EQ(closeCodeAfter({subscribe}, server), 4401) << "subscribe before init";
  EXPECT_EQ(closeCodeAfter({init, init}, server), 4429) << "second init";
  // The first subscribe must still be running when the second, with the same id, arrives.
  engine.events = 1000;
  EXPECT_EQ(closeCodeAfter({init, subscribe, subscribe}, server), 4409) << "duplicate id";

  WsClient client(server.port(), "/query", "graphql-transport-ws");
  client.send(init);
  client.receive();
  // The ping's payload must be echoed unchanged in the pong.
  client.send(R"({"type":"ping","payload":{"x":1}})");
  EXPECT_EQ(parse(client.receive()), boost::json::parse(R"({"type":"pong","payload":{"x":1}})").as_object());
}

TEST(WebSocketProtocol, OlderProtocolIsTheDefault) {
  testing::StubEngine engine;
  auto graphql = std::make_shared<GraphqlServer>(engine, GraphqlServerOptions{{{"http://localhost:3002"}, "8081"}});
  Router router;
  addServiceRoutes(router, graphql, "/nonexistent");
  testing::LoopbackServer server(router);
  // An empty protocol name: the server must fall back to graphql-ws, shown by its "ka" keep-alive.
  WsClient client(server.port(), "/query", "");
  ASSERT_TRUE(client.open());
  client.send(R"({"type":"connection_init"})");
  EXPECT_EQ(type(parse(client.receive())), "connection_ack");
  EXPECT_EQ(type(parse(client.receive())), "ka");
}

}  // namespace
}  // namespace http
