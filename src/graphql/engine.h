#pragma once
// The contract between the transports (HTTP and websocket, in src/http) and the GraphQL
// layer. The transports only unwrap requests and write answers; parsing, the parsed-query
// cache, persisted queries, validation and execution all sit behind `Engine`.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace graphql {

// How a request arrived; decides, for example, that mutations are refused over GET.
enum class Transport { Get, Post, Multipart, WebSocket };

// The raw JSON text of a request's member. It may point into the text the request came from
// (borrow()), so that a body of hundreds of megabytes is not copied on its way to the engine;
// that text must then outlive every use, which holds for a call of Engine::execute made while
// the body is held. A copy always holds a text of its own, so that a request kept beyond the
// call (a websocket operation runs on a thread of its own) never points into a body that is
// gone; moving keeps what it holds.
class JsonText {
 public:
  JsonText() = default;
  JsonText(std::string text) : own_(std::move(text)) {}
  JsonText(const char* text) : own_(text) {}
  static JsonText borrow(std::string_view text) {
    JsonText borrowed;
    borrowed.borrowed_ = text;
    return borrowed;
  }

  JsonText(const JsonText& other) : own_(other.text()) {}
  JsonText& operator=(const JsonText& other) {
    if (this != &other) *this = JsonText(other);
    return *this;
  }
  JsonText(JsonText&&) noexcept = default;
  JsonText& operator=(JsonText&&) noexcept = default;

  std::string_view text() const { return borrowed_ ? *borrowed_ : std::string_view(own_); }
  bool empty() const { return text().empty(); }
  friend bool operator==(const JsonText& a, std::string_view b) { return a.text() == b; }

 private:
  std::string own_;
  std::optional<std::string_view> borrowed_;
};

// One GraphQL request as a transport received it. The JSON members are passed as their
// raw JSON text (empty when the member was absent) so that numbers keep the exact text
// the client wrote.
struct RawRequest {
  std::string query{};
  std::string operationName{};
  JsonText variablesJson{};
  JsonText extensionsJson{};
  Transport transport = Transport::Post;
  // True once the client has gone (an HTTP client that closed its connection); unset when the
  // transport cannot tell. Resolvers that wait may ask it and give up.
  std::function<bool()> clientGone = {};
};

// A finished answer: the complete JSON response ({"data":...,"errors":[...]}) and the HTTP
// status the GraphQL-over-HTTP conventions give it (200, or 400/422 for a request that never
// reached execution).
struct Result {
  int httpStatus = 200;
  std::string json;
};

// A running operation started over a websocket. For a query or mutation `onResult` is called
// once; for a subscription once per event. `onDone` is called exactly once, after the last
// result, unless the operation was cancelled first.
class Operation {
 public:
  virtual ~Operation() = default;
  // Ends the operation (the client sent stop/complete or closed the socket); returns at once,
  // or as soon as a callback that is running has returned: after cancel() no callback runs.
  virtual void cancel() = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Parses, validates and runs a query or mutation (a subscription over HTTP is refused).
  virtual Result execute(const RawRequest& request) = 0;
  // Starts any operation for a websocket client. A request that fails before execution
  // produces one `onResult` with the errors and then `onDone`. What runs on after the call keeps
  // a copy of the request, never the request itself.
  virtual std::shared_ptr<Operation> start(const RawRequest& request,
                                           std::function<void(const Result&)> onResult,
                                           std::function<void()> onDone) = 0;
};

}  // namespace graphql
