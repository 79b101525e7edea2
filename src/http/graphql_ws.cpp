// The two websocket protocols of the GraphQL endpoint: "graphql-transport-ws" and the older
// "graphql-ws". They differ in message names and a few rules, which the dialect table holds.
#include <map>

#include "http/graphql_server.h"
#include "http/json_members.h"

namespace http {

namespace {

// The session tells the two dialects apart by comparing addresses with kTransportWs and kLegacyWs.
// A Dialect must therefore be one of those two objects, never a copy.
struct Dialect {
  const char* name;
  const char* startType;     // client starts an operation
  const char* stopType;      // client ends one
  const char* resultType;    // server sends one result
  const char* keepAliveType; // server heartbeat
  bool keepAliveAfterAck;    // heartbeat right after the acknowledgement
  bool completeAfterStop;    // server confirms a client stop
};

// Under graphql-transport-ws the server heartbeat is an unsolicited pong. Nothing is sent right
// after the ack, and a client stop gets no confirmation.
constexpr Dialect kTransportWs{kTransportWsProtocol, "subscribe", "complete", "next", "pong", false, false};
// graphql-ws sends "ka" both right after connection_ack and on every keep-alive, and it answers
// each client stop with "complete".
constexpr Dialect kLegacyWs{kLegacyWsProtocol, "start", "stop", "data", "ka", true, true};

// Close codes of graphql-transport-ws.
constexpr int kCloseNormal = 1000;
// RFC 6455's code for a peer that broke the server's rules.
constexpr int kClosePolicyViolation = 1008;
// Sent by refuse after any unreadable message or unknown type.
constexpr int kCloseBadMessage = 4400;
constexpr int kCloseUnauthorized = 4401;
// Sent only by the deadline that armInitDeadline sets, which open arms for graphql-transport-ws
// alone.
constexpr int kCloseInitTimeout = 4408;
constexpr int kCloseDuplicateId = 4409;
constexpr int kCloseTooManyInits = 4429;

// The payload is pasted in verbatim, so it must already be JSON text; an empty payload leaves the
// member out. Example: message("complete", &id) with id "1" gives {"id":"1","type":"complete"}.
std::string message(std::string_view type, const std::string* id = nullptr, std::string_view payload = {}) {
  std::string text = "{";
  if (id) text += "\"id\":" + jsonQuote(*id) + ",";
  text += "\"type\":" + jsonQuote(type);
  if (!payload.empty()) text += ",\"payload\":" + std::string(payload);
  return text + "}";
}

// The error list of an answer that failed before execution.
std::string errorsOf(const graphql::Result& result) {
  // If the answer is not an object or has no "errors" member, a generic one-error list takes its
  // place.
  if (auto members = jsonObjectMembers(result.json))
    if (auto errors = findMember(*members, "errors")) return std::string(*errors);
  return R"([{"message":"request failed"}])";
}

// Every call does nothing. Code that outlives the connection can therefore send, close or schedule
// through channel() with no liveness checks.
class ClosedChannel final : public WebSocketChannel {
 public:
  void sendText(std::string) override {}
  void close(int, std::string) override {}
  void dispatch(std::function<void()>) override {}
  void runBlocking(std::function<void()>) override {}
  void after(std::chrono::milliseconds, std::function<void()>) override {}
};

// Results come in from engine threads and are moved onto the channel with dispatch before they
// touch session state. Callbacks hold only weak pointers, so the session must be owned by a
// shared_ptr, as open makes it, before armInitDeadline or onStart runs.
class GraphqlWsSession : public WebSocketSession, public std::enable_shared_from_this<GraphqlWsSession> {
 public:
  GraphqlWsSession(graphql::Engine& engine, const Dialect& dialect, std::shared_ptr<WebSocketChannel> channel,
                   std::size_t maxOperations)
      : engine_(engine), dialect_(dialect), channel_(std::move(channel)), maxOperations_(maxOperations) {}

  void armInitDeadline(std::chrono::milliseconds timeout) {
    // The timer holds a weak pointer, so a session already dropped is not kept alive. One that was
    // acknowledged or closed in the meantime is left alone.
    channel()->after(timeout, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (self && !self->acknowledged_ && !self->closed_) self->closeWith(kCloseInitTimeout, "Connection initialisation timeout");
    });
  }

  void onMessage(std::string_view text) override {
    if (closed_) return;
    // Each step is optional. A non-object, a missing "type" or a non-string "type" such as
    // {"type":5} all end in refuse, which closes with 4400.
    auto members = jsonObjectMembers(text);
    auto type = members ? findMember(*members, "type") : std::nullopt;
    auto typeText = type ? jsonStringValue(*type) : std::nullopt;
    if (!typeText) return refuse("Invalid message received");
    std::optional<std::string> id;
    // A missing or non-string id leaves `id` empty. onStart and onStop then refuse the message.
    if (auto idMember = findMember(*members, "id")) id = jsonStringValue(*idMember);
    // The payload is raw JSON text, or empty when absent. An empty one later fails
    // rawRequestFromJson and gets an error message.
    std::string_view payload = findMember(*members, "payload").value_or("");

    if (*typeText == "connection_init") return onInit();
    if (*typeText == dialect_.startType) return onStart(id, payload);
    if (*typeText == dialect_.stopType) return onStop(id);
    // The client's ping payload is echoed back in the pong.
    if (&dialect_ == &kTransportWs && *typeText == "ping") return channel()->sendText(message("pong", nullptr, payload));
    if (&dialect_ == &kTransportWs && *typeText == "pong") return;
    if (&dialect_ == &kLegacyWs && *typeText == "connection_terminate") return closeWith(kCloseNormal, "");
    refuse("Invalid message type " + *typeText);
  }

  void onKeepAlive() override {
    if (acknowledged_ && !closed_) channel()->sendText(message(dialect_.keepAliveType));
  }

  // The map is moved out before anything is cancelled, so a deliver or finish that a cancellation
  // triggers finds no entry. clear() leaves the moved-from map surely empty, and calling this
  // twice is harmless.
  void onClosed() override {
    closed_ = true;
    auto running = std::move(operations_);
    operations_.clear();
    for (auto& [id, entry] : running)
      if (entry.operation) entry.operation->cancel();
  }

 private:
  // The generation tells apart two operations that reuse one id. Example: id "1" starts as
  // generation 1, is stopped, and starts again as generation 2; a late result of generation 1
  // fails find and is dropped.
  struct Entry {
    uint64_t generation;
    std::shared_ptr<graphql::Operation> operation;  // null until the engine has started it
    // Set once an error message was sent. finish then sends no "complete", and deliver drops any
    // further results.
    bool failed = false;
  };

  void onInit() {
    // A second connection_init closes a graphql-transport-ws connection with 4429. Under
    // graphql-ws it is ignored.
    if (acknowledged_) {
      if (&dialect_ == &kTransportWs) closeWith(kCloseTooManyInits, "Too many initialisation requests");
      return;
    }
    acknowledged_ = true;
    channel()->sendText(message("connection_ack"));
    if (dialect_.keepAliveAfterAck) channel()->sendText(message(dialect_.keepAliveType));
  }

  void onStart(const std::optional<std::string>& id, std::string_view payload) {
    if (!acknowledged_) return closeWith(kCloseUnauthorized, "Unauthorized");
    if (!id || id->empty()) return refuse("Operation without id");
    if (operations_.count(*id)) return closeWith(kCloseDuplicateId, "Subscriber for " + *id + " already exists");
    // The limit counts entries still starting as well as running ones.
    if (operations_.size() >= maxOperations_)
      return closeWith(kClosePolicyViolation,
                       "Too many operations on one connection (at most " + std::to_string(maxOperations_) + ")");
    // An unreadable payload ends only this operation, with an error message for its id. No entry
    // is made and the connection stays open.
    auto request = rawRequestFromJson(payload, graphql::Transport::WebSocket);
    if (!request) {
      channel()->sendText(message("error", &*id, R"([{"message":"the operation's payload could not be decoded"}])"));
      return;
    }
    uint64_t generation = ++lastGeneration_;
    // The entry is registered before the engine starts, so a stop or close that arrives during the
    // start can remove it. The start task sees that and cancels.
    operations_[*id] = Entry{generation, nullptr};
    auto weak = weak_from_this();
    // The session is locked twice: once to reach the channel, and again on the channel's thread,
    // because it may be gone between the two.
    auto onResult = [weak, id = *id, generation](const graphql::Result& result) {
      if (auto self = weak.lock())
        self->channel()->dispatch([weak, id, generation, result] {
          if (auto self = weak.lock()) self->deliver(id, generation, result);
        });
    };
    auto onDone = [weak, id = *id, generation] {
      if (auto self = weak.lock())
        self->channel()->dispatch([weak, id, generation] {
          if (auto self = weak.lock()) self->finish(id, generation);
        });
    };
    // Starting may parse and even run the operation: keep it off the I/O threads. The request
    // points into the message, which is gone by then: the task takes a copy, which holds its own.
    graphql::RawRequest owned = *request;
    // The task captures the engine by pointer and the session only weakly. If the session is gone
    // once start returns, the new operation is cancelled at once.
    channel()->runBlocking([weak, engine = &engine_, request = std::move(owned), id = *id, generation, onResult, onDone] {
      auto operation = engine->start(request, onResult, onDone);
      auto self = weak.lock();
      if (!self) {
        if (operation) operation->cancel();
        return;
      }
      // The operation is attached on the channel's thread, where every other change to operations_
      // happens.
      self->channel()->dispatch([weak, operation, id, generation] {
        auto self = weak.lock();
        Entry* entry = self ? self->find(id, generation) : nullptr;
        if (entry) entry->operation = operation;
        else if (operation) operation->cancel();  // stopped or closed while starting
      });
    });
  }

  // A stop for an unknown or already finished id is ignored silently.
  void onStop(const std::optional<std::string>& id) {
    if (!id) return refuse("Operation without id");
    auto it = operations_.find(*id);
    if (it == operations_.end()) return;
    if (it->second.operation) it->second.operation->cancel();
    operations_.erase(it);
    if (dialect_.completeAfterStop) channel()->sendText(message("complete", &*id));
  }

  Entry* find(const std::string& id, uint64_t generation) {
    auto it = operations_.find(id);
    return it != operations_.end() && it->second.generation == generation ? &it->second : nullptr;
  }

  // A result that never reached execution, marked by a status other than 200, goes out as an
  // "error" message. Every other result goes out in the dialect's result message.
  void deliver(const std::string& id, uint64_t generation, const graphql::Result& result) {
    Entry* entry = find(id, generation);
    if (!entry || closed_ || entry->failed) return;
    if (result.httpStatus != 200) {
      // A request that never ran: the error message ends the operation for the client.
      entry->failed = true;
      channel()->sendText(message("error", &id, errorsOf(result)));
      return;
    }
    channel()->sendText(message(dialect_.resultType, &id, result.json));
  }

  // The entry is erased first. "complete" is sent only when no error message already ended the
  // operation for the client.
  void finish(const std::string& id, uint64_t generation) {
    Entry* entry = find(id, generation);
    if (!entry || closed_) return;
    bool failed = entry->failed;
    operations_.erase(id);
    if (!failed) channel()->sendText(message("complete", &id));
  }

  // Both dialects close with 4400; graphql-ws clients get a connection_error message first.
  void refuse(const std::string& reason) {
    if (&dialect_ == &kLegacyWs)
      channel()->sendText(message("connection_error", nullptr, R"({"message":)" + jsonQuote(reason) + "}"));
    closeWith(kCloseBadMessage, reason);
  }

  // onClosed runs right away instead of waiting for the channel to report the close. Operations
  // are cancelled and later messages are ignored from this point on.
  void closeWith(int code, std::string reason) {
    channel()->close(code, std::move(reason));
    onClosed();
  }

  // The connection, or a channel that does nothing once the connection is gone.
  std::shared_ptr<WebSocketChannel> channel() const {
    if (auto live = channel_.lock()) return live;
    // A single do-nothing channel is shared by every session whose connection has gone.
    static const auto gone = std::make_shared<ClosedChannel>();
    return gone;
  }

  graphql::Engine& engine_;
  const Dialect& dialect_;
  // Weak: the connection owns this session, and the session must not keep it alive.
  std::weak_ptr<WebSocketChannel> channel_;
  const std::size_t maxOperations_;
  bool acknowledged_ = false;
  bool closed_ = false;
  uint64_t lastGeneration_ = 0;
  // The operations of this connection that are starting or running, keyed by the client's id.
  std::map<std::string, Entry> operations_;
};

// The protocols a client offers, in its order of preference.
std::vector<std::string> offeredProtocols(const Request& request) {
  // Splits the header at commas, trims spaces and skips empty items. Example: "graphql-ws,
  // graphql-transport-ws" gives ["graphql-ws", "graphql-transport-ws"].
  std::vector<std::string> offered;
  std::string_view text = request.header("Sec-WebSocket-Protocol").value_or("");
  size_t start = 0;
  while (start < text.size()) {
    // With no comma left, find returns npos, and min makes it the end of the text.
    size_t end = std::min(text.find(',', start), text.size());
    std::string_view item = text.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) offered.emplace_back(item);
    start = end + 1;
  }
  return offered;
}

}  // namespace

// Protocols are tried in the client's order. For the example above this returns "graphql-ws", even
// though graphql-transport-ws was also offered.
std::string GraphqlServer::chooseSubprotocol(const Request& request) {
  for (const auto& protocol : offeredProtocols(request))
    if (protocol == kTransportWsProtocol || protocol == kLegacyWsProtocol) return protocol;
  // Clients that name no protocol are served the older one, the common default.
  return "";
}

std::shared_ptr<WebSocketSession> GraphqlServer::open(const std::string& subprotocol,
                                                      std::shared_ptr<WebSocketChannel> channel) {
  // An empty or unknown subprotocol gets the graphql-ws dialect.
  const Dialect& dialect = subprotocol == kTransportWsProtocol ? kTransportWs : kLegacyWs;
  auto session = std::make_shared<GraphqlWsSession>(engine_, dialect, std::move(channel),
                                                    options_.maxOperationsPerConnection);
  // graphql-ws sessions get no initialisation deadline.
  if (&dialect == &kTransportWs) session->armInitDeadline(options_.connectionInitTimeout);
  return session;
}

}  // namespace http
