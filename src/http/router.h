#pragma once
// Routes by path, for every method, with middleware in front of every route.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/message.h"
#include "http/websocket.h"

namespace http {

using Handler = std::function<Response(const Request&)>;
// A middleware either answers itself or calls `next` and may change its answer.
using Middleware = std::function<Response(const Request&, const Handler& next)>;

class Router {
 public:
  Router() = default;
  // The chain refers to this router: not copied or moved.
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Middleware runs in the order added, in front of every route (also of not-found).
  void use(Middleware middleware);
  // A route for exactly this path.
  void handle(std::string path, Handler handler);
  // A route for everything below `prefix` + "/"; the bare prefix matches nothing.
  void handlePrefix(std::string prefix, Handler handler);
  // Websocket upgrades on this path go to `endpoint`; other requests to the path's route.
  void handleWebSocket(std::string path, std::shared_ptr<WebSocketEndpoint> endpoint);

  Response dispatch(const Request& request) const;
  // The endpoint for an upgrade request, or null when the path takes no websockets.
  std::shared_ptr<WebSocketEndpoint> webSocketFor(const Request& request) const;

 private:
  struct Route {
    std::string path;
    bool prefix;
    Handler handler;
  };
  Response route(const Request& request) const;

  std::vector<Middleware> middleware_;
  // The middleware around route(), rebuilt whenever middleware is added (at start-up only).
  Handler chain_ = [this](const Request& r) { return route(r); };
  std::vector<Route> routes_;
  std::vector<std::pair<std::string, std::shared_ptr<WebSocketEndpoint>>> webSockets_;
};

// True for a request asking to switch to the websocket protocol.
bool isWebSocketUpgrade(const Request& request);

}  // namespace http
