#pragma once
// Test clients and a stub engine for the HTTP layer: a server on a free loopback port, plain
// HTTP requests over one connection, and websocket sessions.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "graphql/engine.h"
#include "http/message.h"
#include "http/router.h"
#include "http/server.h"

namespace http::testing {

// Answers {"data":{"query":<the query text>}}; the query "invalid" fails before execution
// (422); "subscription" streams `events` results, one every `interval`; "wait" blocks until
// release() is called.
class StubEngine : public graphql::Engine {
 public:
  graphql::Result execute(const graphql::RawRequest& request) override;
  std::shared_ptr<graphql::Operation> start(const graphql::RawRequest& request,
                                            std::function<void(const graphql::Result&)> onResult,
                                            std::function<void()> onDone) override;

  std::optional<graphql::RawRequest> last() const;
  int cancelled() const { return cancelled_; }
  int executed() const { return executed_; }
  void release();

  int events = 2;
  std::chrono::milliseconds interval{20};

 private:
  friend class StubOperation;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool isReleased_ = false;
  std::optional<graphql::RawRequest> last_;
  std::atomic<int> cancelled_{0};
  std::atomic<int> executed_{0};
};

// The options of a test server: the addresses, a port the system chooses, few threads.
ServerOptions loopbackOptions(std::vector<std::string> addresses = {"127.0.0.1"});

// A server on 127.0.0.1 with a port the system chose, serving until destroyed.
class LoopbackServer {
 public:
  explicit LoopbackServer(const Router& router, std::vector<std::string> addresses = {"127.0.0.1"});
  LoopbackServer(const Router& router, ServerOptions options);
  unsigned short port() const { return server_.port(); }
  std::string origin() const { return "http://localhost:" + std::to_string(port()); }

 private:
  Server server_;
};

struct ClientResponse {
  int status = 0;
  HeaderList headers;
  std::string body;
  std::optional<std::string_view> header(std::string_view name) const { return findHeader(headers, name); }
};

// One keep-alive connection; each call sends one request and reads its answer.
class HttpClient {
 public:
  explicit HttpClient(unsigned short port);
  ~HttpClient();
  ClientResponse request(const std::string& method, const std::string& target, const HeaderList& headers = {},
                         const std::string& body = "");
  // Writes `raw` as it is and reads one answer (for requests a client library would not send).
  ClientResponse raw(const std::string& raw, bool head = false);
  // Writes `raw` and reads nothing (a client that sends a request in pieces).
  void send(const std::string& raw);
  // Closes the sending side only (a half-close): the request is complete, the answer awaited.
  void closeSending();
  // Reads the next answer, an interim one (1xx) included.
  ClientResponse receive();
  bool closedByServer();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A websocket client; `handshake` holds the refusal when the upgrade failed.
class WsClient {
 public:
  WsClient(unsigned short port, const std::string& path, const std::string& protocol, const HeaderList& headers = {});
  ~WsClient();
  bool open() const;
  int refusalStatus() const;
  std::string acceptedProtocol() const;
  void send(const std::string& text);
  // The next text message; nothing when the connection closed or `timeout` passed (by default
  // only a guard against a server that never sends, which a busy machine may make slow).
  std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The close code the server sent, once receive() reported the end.
  int closeCode() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http::testing
