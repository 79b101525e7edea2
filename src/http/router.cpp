/*
 * Keeps routes and websocket endpoints in the order added and answers each request through a chain
 * of middleware closures ending in route(). The first matching route wins, so narrower prefixes
 * must be added before broader ones.
 */
#include "http/router.h"

namespace http {

void Router::use(Middleware middleware) {
  middleware_.push_back(std::move(middleware));
  // Built from the innermost handler outwards so that the first middleware runs first.
  chain_ = [this](const Request& r) { return route(r); };
  // For use(A) then use(B) the chain becomes A(r, next), where next is B(r, route), so A runs
  // first and sees B's answer.
  for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it)
    chain_ = [middleware = *it, next = std::move(chain_)](const Request& r) { return middleware(r, next); };
}

void Router::handle(std::string path, Handler handler) {
  routes_.push_back({std::move(path), false, std::move(handler)});
}

void Router::handlePrefix(std::string prefix, Handler handler) {
  routes_.push_back({std::move(prefix) + "/", true, std::move(handler)});
}

void Router::handleWebSocket(std::string path, std::shared_ptr<WebSocketEndpoint> endpoint) {
  webSockets_.emplace_back(std::move(path), std::move(endpoint));
}

Response Router::route(const Request& request) const {
  for (const auto& route : routes_) {
    // A prefix route stores its prefix with a trailing '/', so "/static" takes "/static/a.txt" but
    // not "/static" or "/staticx".
    bool matches = route.prefix ? request.path.starts_with(route.path) : request.path == route.path;
    if (matches) return route.handler(request);
  }
  return textResponse(404, "404 page not found\n");
}

Response Router::dispatch(const Request& request) const { return chain_(request); }

std::shared_ptr<WebSocketEndpoint> Router::webSocketFor(const Request& request) const {
  for (const auto& [path, endpoint] : webSockets_)
    if (request.path == path) return endpoint;
  return nullptr;
}

bool isWebSocketUpgrade(const Request& request) {
  auto upgrade = request.header("Upgrade");
  return upgrade && equalsIgnoreCase(*upgrade, "websocket");
}

}  // namespace http
