#pragma once
// The Beast-free side of a websocket: what the server offers a protocol handler, and what
// an endpoint offers the server when a client asks to upgrade.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"

namespace http {

// One open websocket as seen by the protocol running on it. Every member may be called
// from any thread.
class WebSocketChannel {
 public:
  virtual ~WebSocketChannel() = default;
  virtual void sendText(std::string text) = 0;
  // Sends a close frame after the queued messages and ends the connection.
  virtual void close(int code, std::string reason) = 0;
  // Runs `task` on the connection's serial executor (never two at once).
  virtual void dispatch(std::function<void()> task) = 0;
  // Runs blocking work off the I/O threads.
  virtual void runBlocking(std::function<void()> task) = 0;
  // Runs `task` on the serial executor once `delay` has passed, unless the connection ended.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// The protocol spoken on one connection. The server calls these on the connection's
// serial executor only.
class WebSocketSession {
 public:
  virtual ~WebSocketSession() = default;
  virtual void onMessage(std::string_view text) = 0;
  virtual void onKeepAlive() = 0;
  // The connection is gone (closed by either side or failed).
  virtual void onClosed() = 0;
};

class WebSocketEndpoint {
 public:
  virtual ~WebSocketEndpoint() = default;
  // The answer refusing this upgrade, or nothing to accept it.
  virtual std::optional<Response> refuseUpgrade(const Request& request) = 0;
  // The sub-protocol to confirm in the handshake ("" for none).
  virtual std::string chooseSubprotocol(const Request& request) = 0;
  virtual std::shared_ptr<WebSocketSession> open(const std::string& subprotocol,
                                                 std::shared_ptr<WebSocketChannel> channel) = 0;
  // How often the server calls onKeepAlive; zero for never.
  virtual std::chrono::milliseconds keepAliveInterval() const = 0;
};

}  // namespace http
