/*
 * Implements the test helpers declared beside it: a stub engine whose answers depend on the query
 * text, a server on a port the system picks, a blocking HTTP client on one connection, and a
 * websocket client. The HTTP client does every read and write synchronously, each bounded by
 * kPatience. The websocket client runs its io_context on its own thread once the handshake
 * succeeds. There, a chain of async reads fills a queue that receive() waits on under the mutex.
 * send() posts each write onto that thread and waits for it to finish.
 */
#include "loopback_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <future>

namespace http::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// How long the clients wait for the server: only a guard against one that never answers, which
// a busy machine may make slow.
constexpr std::chrono::seconds kPatience{120};

// ---------------------------------------------------------------------------------------

class StubOperation : public graphql::Operation {
 public:
  // Shares the stop flag with the streaming thread of one subscription and counts into the
  // engine's cancelled_ counter, which must outlive the operation.
  explicit StubOperation(std::shared_ptr<std::atomic<bool>> stop, std::atomic<int>& cancelled)
      : stop_(std::move(stop)), cancelled_(cancelled) {}
  void cancel() override {
    // exchange returns the old flag, so only the first cancel of an operation is counted;
    // cancelling twice adds one.
    if (!stop_->exchange(true)) ++cancelled_;
  }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::atomic<int>& cancelled_;
};

// Counts every call, including those start() makes for queries other than "subscription", and
// records the request for last().
graphql::Result StubEngine::execute(const graphql::RawRequest& request) {
  ++executed_;
  {
    // The lock guards last_ and isReleased_; the wait gives it up while blocked, so last() and
    // release() can run meanwhile.
    std::unique_lock lock(mutex_);
    last_ = request;
    // Until released; the bound only keeps a test that forgets to release from hanging.
    if (request.query == "wait") released_.wait_for(lock, kPatience, [&] { return isReleased_; });
  }
  // "invalid" answers 422 with errors and null data; any other query, "wait" included once
  // released, gets 200 with its text echoed, e.g. "fast" gives {"data":{"query":"fast"}}.
  if (request.query == "invalid") return {422, R"({"errors":[{"message":"invalid"}],"data":null})"};
  return {200, R"({"data":{"query":")" + request.query + R"("}})"};
}

// Anything but "subscription" runs at once on the calling thread: onResult and onDone are both
// called before the operation is returned. A subscription streams from a detached thread instead.
std::shared_ptr<graphql::Operation> StubEngine::start(const graphql::RawRequest& request,
                                                      std::function<void(const graphql::Result&)> onResult,
                                                      std::function<void()> onDone) {
  // The flag is shared by the operation and the thread, so cancel() reaches a thread that nothing
  // else holds.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto operation = std::make_shared<StubOperation>(stop, cancelled_);
  if (request.query != "subscription") {
    onResult(execute(request));
    onDone();
    return operation;
  }
  {
    // Subscriptions skip execute(), so last_ is set here and executed() does not count them.
    std::lock_guard lock(mutex_);
    last_ = request;
  }
  // events and interval are copied now, so changing them later affects only later subscriptions;
  // everything is captured by value because the thread is detached.
  std::thread([stop, onResult, onDone, events = events, interval = interval] {
    // With the defaults, 2 events and 20 ms, tick 0 comes after about 20 ms and tick 1 after about
    // 40 ms, then onDone.
    for (int i = 0; i < events && !*stop; ++i) {
      std::this_thread::sleep_for(interval);
      // Checked again after the sleep, so a cancel during the wait sends no further result.
      if (*stop) return;
      onResult({200, R"({"data":{"tick":)" + std::to_string(i) + "}}"});
    }
    // A cancelled subscription never gets onDone.
    if (!*stop) onDone();
  }).detach();
  return operation;
}

std::optional<graphql::RawRequest> StubEngine::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

// A flag rather than a bare notify: a "wait" that arrives after release passes at once. The flag
// is never cleared, so every later "wait" passes too.
void StubEngine::release() {
  std::lock_guard lock(mutex_);
  isReleased_ = true;
  released_.notify_all();
}

// ---------------------------------------------------------------------------------------

ServerOptions loopbackOptions(std::vector<std::string> addresses) {
  ServerOptions options;
  options.addresses = std::move(addresses);
  // Port "0" lets the system choose a free port, read back through port().
  options.port = "0";
  options.ioThreads = 2;
  return options;
}

LoopbackServer::LoopbackServer(const Router& router, std::vector<std::string> addresses)
    : LoopbackServer(router, loopbackOptions(std::move(addresses))) {}

LoopbackServer::LoopbackServer(const Router& router, ServerOptions options) : server_(router, std::move(options)) {
  // A listen failure becomes an exception, so no test runs against a server that is not listening;
  // start() is reached only after listen succeeded.
  if (auto error = server_.listen()) throw std::runtime_error(*error);
  server_.start();
}

// ---------------------------------------------------------------------------------------

struct HttpClient::Impl {
  // Only synchronous operations run on this io_context, so it is never run and needs no thread.
  asio::io_context io;
  beast::tcp_stream stream{io};
  // Kept across reads: bytes read past one answer, such as those after an interim 100, stay for
  // the next read.
  beast::flat_buffer buffer;

  // head tells the parser to expect no body, as for a HEAD answer, whose Content-Length would
  // otherwise make it wait for bytes that never come.
  ClientResponse read(bool head) {
    bhttp::response_parser<bhttp::string_body> parser;
    // Removes Beast's default body limit so large answers are read whole.
    parser.body_limit(boost::none);
    parser.skip(head);
    // bhttp::read throws on any error, a timeout included, so a test that gets no answer fails
    // instead of hanging.
    stream.expires_after(kPatience);
    bhttp::read(stream, buffer, parser);
    ClientResponse response;
    auto& message = parser.get();
    response.status = message.result_int();
    // Every field is kept in arrival order, duplicates included, for header() to search.
    for (const auto& field : message) response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    response.body = message.body();
    return response;
  }
};

HttpClient::HttpClient(unsigned short port) : impl_(std::make_unique<Impl>()) {
  // Connects here, so a refused connection throws from the constructor.
  impl_->stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

HttpClient::~HttpClient() = default;

ClientResponse HttpClient::request(const std::string& method, const std::string& target, const HeaderList& headers,
                                   const std::string& body) {
  bhttp::request<bhttp::string_body> message;
  message.method_string(method);
  message.target(target);
  message.version(11);
  // Host is set before the caller's headers, so a caller may replace it.
  message.set(bhttp::field::host, "localhost");
  for (const auto& [name, value] : headers) message.set(name, value);
  message.body() = body;
  // A length is set only for a body or a POST, so a GET carries no length field while an empty
  // POST sends Content-Length: 0.
  if (!body.empty() || method == "POST") message.prepare_payload();
  impl_->stream.expires_after(kPatience);
  bhttp::write(impl_->stream, message);
  return impl_->read(method == "HEAD");
}

ClientResponse HttpClient::raw(const std::string& raw, bool head) {
  // Writes the bytes as given, then reads one answer; after a head with Expect: 100-continue that
  // answer is the interim 100.
  asio::write(impl_->stream, asio::buffer(raw));
  return impl_->read(head);
}

void HttpClient::send(const std::string& raw) { asio::write(impl_->stream, asio::buffer(raw)); }

// Only the sending direction is shut: the server sees the end of input while the client can still
// read answers.
void HttpClient::closeSending() { impl_->stream.socket().shutdown(tcp::socket::shutdown_send); }

ClientResponse HttpClient::receive() { return impl_->read(false); }

// Reads one byte: end of stream or a reset means the server closed. A byte, a timeout or any other
// error gives false.
bool HttpClient::closedByServer() {
  char byte;
  beast::error_code error;
  impl_->stream.expires_after(kPatience);
  impl_->stream.read_some(asio::buffer(&byte, 1), error);
  return error == asio::error::eof || error == asio::error::connection_reset;
}

// ---------------------------------------------------------------------------------------

struct WsClient::Impl {
  // Once open, the socket, buffer and io_context are used on the reader thread; mutex guards
  // messages, ended and closeCode, which receive() and closeCode() read from other threads.
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::string> messages;
  bool ended = false;
  bool opened = false;
  // The HTTP status of a refused upgrade, 0 when the upgrade succeeded.
  int refusal = 0;
  int closeCode = 0;
  std::string protocol;

  // Each completion queues the message and starts the next read, so one read is pending at a time.
  // The first error ends the chain and marks the end, after which receive() still drains what was
  // queued.
  void readLoop() {
    ws.async_read(buffer, [this](beast::error_code error, size_t) {
      std::lock_guard lock(mutex);
      if (error) {
        ended = true;
        // reason() holds the close frame the server sent; when the connection ended without one,
        // the code is 0.
        closeCode = ws.reason().code;
        arrived.notify_all();
        return;
      }
      messages.push_back(beast::buffers_to_string(buffer.data()));
      // The whole buffer is consumed so the next message starts from empty.
      buffer.consume(buffer.size());
      arrived.notify_all();
      readLoop();
    });
  }
};

WsClient::WsClient(unsigned short port, const std::string& path, const std::string& protocol, const HeaderList& headers)
    : impl_(std::make_unique<Impl>()) {
  beast::get_lowest_layer(impl_->ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // The subprotocol header is added only when one is given; the caller's headers follow and may
  // replace it.
  impl_->ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
    if (!protocol.empty()) request.set(bhttp::field::sec_websocket_protocol, protocol);
    for (const auto& [name, value] : headers) request.set(name, value);
  }));
  websocket::response_type response;
  beast::error_code error;
  // The error-code overload keeps a refused upgrade from throwing; response still holds the
  // server's status for refusalStatus().
  impl_->ws.handshake(response, "localhost:" + std::to_string(port), path, error);
  if (error) {
    impl_->refusal = response.result_int();
    return;
  }
  impl_->opened = true;
  impl_->protocol = std::string(response[bhttp::field::sec_websocket_protocol]);
  // The first read is queued before the thread starts, so io.run() has work and does not return at
  // once.
  impl_->readLoop();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

// Closing the socket on the io thread fails the pending read, which ends the chain, leaves
// io.run() without work and lets join return. A client that never opened has no thread to join.
WsClient::~WsClient() {
  if (impl_->opened) {
    asio::post(impl_->io, [this] {
      beast::error_code ignored;
      beast::get_lowest_layer(impl_->ws).socket().close(ignored);
    });
    impl_->thread.join();
  }
}

bool WsClient::open() const { return impl_->opened; }
int WsClient::refusalStatus() const { return impl_->refusal; }
std::string WsClient::acceptedProtocol() const { return impl_->protocol; }

void WsClient::send(const std::string& text) {
  if (!impl_->opened) return;
  // The write owns its text and its promise: the wait below may end before the write does.
  auto message = std::make_shared<std::string>(text);
  auto written = std::make_shared<std::promise<void>>();
  std::future<void> done = written->get_future();
  // Posted so the write runs on the io thread, the thread that uses the socket once open.
  asio::post(impl_->io, [impl = impl_.get(), message, written] {
    impl->ws.text(true);
    impl->ws.async_write(asio::buffer(*message), [message, written](beast::error_code, size_t) { written->set_value(); });
  });
  // Writes may not overlap, so the next send waits for this one; once the connection has ended,
  // no thread may be left to run it.
  for (auto until = std::chrono::steady_clock::now() + kPatience;
       done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready && std::chrono::steady_clock::now() < until;) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->ended) return;
  }
}

// Messages queued before the end are still returned, one per call; nullopt comes only when the
// queue is empty and either the connection ended or timeout passed.
std::optional<std::string> WsClient::receive(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  impl_->arrived.wait_for(lock, timeout, [&] { return !impl_->messages.empty() || impl_->ended; });
  if (impl_->messages.empty()) return std::nullopt;
  std::string message = std::move(impl_->messages.front());
  impl_->messages.pop_front();
  return message;
}

int WsClient::closeCode() const {
  // Locked because the reader thread sets the code when the connection ends.
  std::lock_guard lock(impl_->mutex);
  return impl_->closeCode;
}

}  // namespace http::testing
