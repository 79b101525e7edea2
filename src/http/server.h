#pragma once
// The HTTP/1.1 server: keep-alive, chunked and 100-continue request bodies, HEAD, and
// websocket upgrades, on a few I/O threads. Handlers run on the thread that read the request;
// the threads grow while handlers hold them, so that a slow operation never holds up the other
// connections.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/host.h"
#include "http/router.h"

namespace http {

// A request body must arrive within this time plus its length at the rate below: slow links
// still get through, a client that sends a byte now and then does not hold a connection (and
// the body's memory) for ever.
inline constexpr std::chrono::seconds kBodyDeadlineFloor{30};
inline constexpr std::uint64_t kMinimumBodyRate = std::uint64_t{64} << 10;  // bytes per second
// The bodies being received and handled at once may hold this many times the largest body.
inline constexpr std::uint64_t kBodyMemoryMultiple = 2;

struct ServerOptions {
  // The service has no authentication: it listens on the loopback interfaces only.
  std::vector<std::string> addresses{"127.0.0.1", "::1"};
  // ...and answers only requests that name it so (DNS rebinding): a Host header of one of
  // these, alone or with the bound port. Anything else gets 403, websocket upgrades included.
  // Empty: every Host is served.
  std::vector<std::string> allowedHosts = kLoopbackHosts;
  std::string port = "8081";
  // Handlers run on the I/O thread that read the request, and may wait on the store for as long
  // as its deadlines allow. These threads are kept for the usual load; while every one is held by
  // a handler, more start (one each few milliseconds), so that requests waiting on an unreachable
  // store never hold up those that need no store.
  int ioThreads = 4;
  int maxIoThreads = 1024;
  // Request heads may be large (cookies, long query strings in GET requests).
  size_t headerLimit = 2u << 20;
  // Bodies carry pictures Base64-encoded inside GraphQL requests (the leak detector's import is
  // the largest); past this the answer is 413 and the connection closes.
  std::uint64_t bodyLimit = std::uint64_t{256} << 20;
  // A connection waits this long for the next request to begin, and a request head, once
  // begun, must be complete within its deadline. A body must keep arriving: no byte of it for
  // bodyIdleTimeout ends the connection, as does an answer the client does not take within
  // writeTimeout.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
  std::chrono::milliseconds headerTimeout{std::chrono::seconds(10)};
  std::chrono::milliseconds bodyIdleTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds writeTimeout{std::chrono::minutes(5)};
  // Besides its pauses, a body has a total deadline: bodyDeadlineFloor plus its length (the
  // declared one, or what a chunked body has sent so far) at minimumBodyRate bytes per second.
  // Past it the answer is 408 and the connection closes.
  std::chrono::milliseconds bodyDeadlineFloor = kBodyDeadlineFloor;
  std::uint64_t minimumBodyRate = kMinimumBodyRate;
  // The memory that request bodies hold, across all connections, from the moment their head
  // arrives until their handler is done (0: kBodyMemoryMultiple times bodyLimit). A body of a
  // declared length waits until its length fits, and gets 503 when no room came within
  // bodyMemoryWait; a chunked body that cannot grow gets 503 at once.
  std::uint64_t bodyMemoryLimit = 0;
  std::chrono::milliseconds bodyMemoryWait{std::chrono::seconds(30)};
  // Client connections open at once (0: the open-file limit less a reserve for files, the
  // store's connections and the like). A new connection past it first closes the keep-alive
  // connection that has been idle longest; when none is idle, accepting waits for one to end.
  // When the process runs out of descriptors all the same, idle connections are closed and
  // accepting backs off briefly instead of retrying at once.
  std::size_t maxConnections = 0;
  // Messages a websocket client has not yet taken, beyond the one being written: a client that
  // lets more pile up is closed (code 1008).
  size_t webSocketQueueLimit = 32u << 20;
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
  // Serves on the I/O threads and returns once the server stops (stop(), or the end of a
  // graceful stop), while handlers may still be running.
  void run();
  // Starts serving on background threads and returns.
  void start();
  // Stops at once: run() returns, connections are dropped with the server.
  void stop();
  // A graceful stop, callable from any thread and returning at once: stops accepting,
  // closes idle keep-alive connections, sends open websockets a close frame, lets the
  // requests under way finish, and makes run() return once they are done or `grace` passed.
  void shutdown(std::chrono::milliseconds grace);
  // Requests and websocket sessions still under way (after run() returned: those that the
  // grace period cut off; they may still be running on a worker).
  size_t underway() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
