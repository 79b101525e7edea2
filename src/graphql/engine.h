#pragma once
// The contract between the transports (HTTP and websocket, in src/http) and the GraphQL
// layer. The transports only unwrap requests and write answers; parsing, the parsed-query
// cache, persisted queries, validation and execution all sit behind `Engine`.
#include <functional>
#include <memory>
#include <string>

namespace graphql {

// How a request arrived; decides, for example, that mutations are refused over GET.
enum class Transport { Get, Post, Multipart, WebSocket };

// One GraphQL request as a transport received it. The JSON members are passed as their
// raw JSON text (empty when the member was absent) so that numbers keep the exact text
// the client wrote.
struct RawRequest {
  std::string query{};
  std::string operationName{};
  std::string variablesJson{};
  std::string extensionsJson{};
  Transport transport = Transport::Post;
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
  // produces one `onResult` with the errors and then `onDone`.
  virtual std::shared_ptr<Operation> start(const RawRequest& request,
                                           std::function<void(const Result&)> onResult,
                                           std::function<void()> onDone) = 0;
};

}  // namespace graphql
