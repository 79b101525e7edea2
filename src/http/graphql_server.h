#pragma once
// The GraphQL endpoint: unwraps requests from every transport (websocket, OPTIONS, GET,
// POST with JSON, multipart form, tried in this order) and hands them to the engine.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "graphql/engine.h"
#include "http/message.h"
#include "http/origin.h"
#include "http/websocket.h"

namespace http {

struct GraphqlServerOptions {
  OriginPolicy origins;
  std::chrono::milliseconds keepAliveInterval{std::chrono::seconds(10)};
  // A client that opens a graphql-transport-ws socket must say hello within this time.
  std::chrono::milliseconds connectionInitTimeout{std::chrono::seconds(10)};
  // Operations (subscriptions above all, which last) one websocket connection may have running
  // at once; a client that starts more is closed (code 1008). The front end holds one.
  std::size_t maxOperationsPerConnection = 100;
};

constexpr const char* kTransportWsProtocol = "graphql-transport-ws";
constexpr const char* kLegacyWsProtocol = "graphql-ws";

class GraphqlServer : public WebSocketEndpoint {
 public:
  GraphqlServer(graphql::Engine& engine, GraphqlServerOptions options);

  // Every non-websocket request to a GraphQL route.
  Response handle(const Request& request) const;

  std::optional<Response> refuseUpgrade(const Request& request) override;
  std::string chooseSubprotocol(const Request& request) override;
  std::shared_ptr<WebSocketSession> open(const std::string& subprotocol,
                                         std::shared_ptr<WebSocketChannel> channel) override;
  std::chrono::milliseconds keepAliveInterval() const override { return options_.keepAliveInterval; }

 private:
  graphql::Engine& engine_;
  GraphqlServerOptions options_;
};

// The request a JSON object (a POST body, a websocket payload, a multipart "operations"
// field) carries; nothing when it is not an object with a string "query" or none. Its variables
// and extensions point into `json` (graphql::JsonText::borrow).
std::optional<graphql::RawRequest> rawRequestFromJson(std::string_view json, graphql::Transport transport);

}  // namespace http
