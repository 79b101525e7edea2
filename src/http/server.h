#pragma once
// The HTTP/1.1 server: keep-alive, chunked and 100-continue request bodies, HEAD, and
// websocket upgrades, on a few I/O threads. Handlers run on a pool of workers so that a
// slow operation never holds up the other connections.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/router.h"

namespace http {

struct ServerOptions {
  // The service has no authentication: it listens on the loopback interfaces only.
  std::vector<std::string> addresses{"127.0.0.1", "::1"};
  std::string port = "8081";
  int ioThreads = 2;
  // Handlers may wait on the store for up to its 60 s deadline; enough workers that a few such
  // requests leave plenty for the others.
  int workerThreads = 64;
  // Request headers may be large (cookies, long query strings); bodies have no limit of
  // our own because pictures arrive Base64-encoded inside GraphQL requests.
  size_t headerLimit = 8u << 20;
};

class Server {
 public:
  Server(const Router& router, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds every address; the error's text when the service cannot listen. An address
  // family the machine lacks (no IPv6) is skipped.
  std::optional<std::string> listen();
  // The bound port (useful with port "0").
  unsigned short port() const;
  // Serves on the calling thread and the other I/O threads until stop().
  void run();
  // Starts serving on background threads and returns.
  void start();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
