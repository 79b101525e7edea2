#include "http/server.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <thread>

#include "support/log.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kHandlerFailed = "request handler failed";

// Websocket messages carry GraphQL operations, which may hold pictures.
constexpr size_t kWebSocketMessageLimit = 64u << 20;

Request toRequest(const bhttp::request<bhttp::string_body>& message) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.body = message.body();
  return request;
}

template <class Body>
void copyHeaders(const Response& response, bhttp::response<Body>& message) {
  for (const auto& [name, value] : response.headers) message.insert(name, value);
}

// ---------------------------------------------------------------------------------------
// Websocket connection

class WebSocketConnection : public WebSocketChannel, public std::enable_shared_from_this<WebSocketConnection> {
 public:
  WebSocketConnection(tcp::socket socket, asio::thread_pool& workers)
      : ws_(std::move(socket)), workers_(workers), keepAlive_(ws_.get_executor()) {}

  void accept(bhttp::request<bhttp::string_body> upgrade, std::shared_ptr<WebSocketEndpoint> endpoint,
              const Request& request) {
    std::string protocol = endpoint->chooseSubprotocol(request);
    ws_.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& response) {
      if (!protocol.empty()) response.set(bhttp::field::sec_websocket_protocol, protocol);
    }));
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kWebSocketMessageLimit);
    ws_.text(true);
    ws_.async_accept(upgrade, [self = shared_from_this(), endpoint, protocol](beast::error_code error) {
      if (error) return;
      self->session_ = endpoint->open(protocol, self);
      self->scheduleKeepAlive(endpoint->keepAliveInterval());
      self->read();
    });
  }

  void sendText(std::string text) override {
    dispatch([self = shared_from_this(), text = std::move(text)]() mutable {
      if (self->ended_ || self->closing_) return;
      self->queue_.push_back(std::move(text));
      self->writeNext();
    });
  }

  void close(int code, std::string reason) override {
    dispatch([self = shared_from_this(), code, reason = std::move(reason)] {
      if (self->ended_ || self->closing_) return;
      self->closing_ = true;
      self->closeReason_ = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
      self->writeNext();
    });
  }

  void dispatch(std::function<void()> task) override { asio::post(ws_.get_executor(), std::move(task)); }

  void runBlocking(std::function<void()> task) override { asio::post(workers_, std::move(task)); }

  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    auto timer = std::make_shared<asio::steady_timer>(ws_.get_executor(), delay);
    timer->async_wait([self = shared_from_this(), timer, task = std::move(task)](beast::error_code error) {
      if (!error && !self->ended_) task();
    });
  }

 private:
  void scheduleKeepAlive(std::chrono::milliseconds interval) {
    if (interval.count() <= 0 || ended_) return;
    keepAlive_.expires_after(interval);
    keepAlive_.async_wait([self = shared_from_this(), interval](beast::error_code error) {
      if (error || self->ended_) return;
      if (self->session_) self->session_->onKeepAlive();
      self->scheduleKeepAlive(interval);
    });
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, size_t) {
      if (error) return self->end();
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      if (self->session_) self->session_->onMessage(text);
      self->read();
    });
  }

  void writeNext() {
    if (writing_ || ended_) return;
    if (!queue_.empty()) {
      writing_ = true;
      ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code error, size_t) {
        self->writing_ = false;
        if (!self->queue_.empty()) self->queue_.pop_front();
        if (error) return self->end();
        self->writeNext();
      });
      return;
    }
    if (closing_ && !closeSent_) {
      closeSent_ = true;
      ws_.async_close(closeReason_, [self = shared_from_this()](beast::error_code) { self->end(); });
    }
  }

  // The connection is over: the protocol stops its operations, the cycle with it breaks.
  void end() {
    if (ended_) return;
    ended_ = true;
    keepAlive_.cancel();
    // A message being written stays until its write completes; the rest is dropped.
    queue_.erase(writing_ ? std::next(queue_.begin()) : queue_.begin(), queue_.end());
    if (auto session = std::move(session_)) session->onClosed();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<beast::tcp_stream> ws_;
  asio::thread_pool& workers_;
  asio::steady_timer keepAlive_;
  beast::flat_buffer buffer_;
  std::shared_ptr<WebSocketSession> session_;
  std::deque<std::string> queue_;
  websocket::close_reason closeReason_;
  bool writing_ = false;
  bool closing_ = false;
  bool closeSent_ = false;
  bool ended_ = false;
};

// ---------------------------------------------------------------------------------------
// HTTP connection

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket socket, const Router& router, asio::thread_pool& workers, size_t headerLimit)
      : stream_(std::move(socket)), router_(router), workers_(workers), headerLimit_(headerLimit) {}

  void start() { readHeader(); }

 private:
  void readHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(headerLimit_));
    parser_->body_limit(boost::none);
    bhttp::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, size_t) {
      if (error) return self->failRead(error);
      self->onHeader();
    });
  }

  void onHeader() {
    auto& header = parser_->get();
    if (beast::iequals(header[bhttp::field::expect], "100-continue")) {
      auto proceed = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, header.version());
      bhttp::async_write(stream_, *proceed, [self = shared_from_this(), proceed](beast::error_code error, size_t) {
        if (error) return self->closeSocket();
        self->readBody();
      });
      return;
    }
    readBody();
  }

  void readBody() {
    bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, size_t) {
      if (error) return self->failRead(error);
      self->onRequest();
    });
  }

  void failRead(beast::error_code error) {
    if (error == bhttp::error::end_of_stream || error == asio::error::eof || error == asio::error::connection_reset)
      return closeSocket();
    // Anything else is a request we cannot read: say so once, then close.
    Response response = textResponse(error == bhttp::error::header_limit ? 431 : 400, error.message() + "\n");
    keepAlive_ = false;
    write(std::move(response), false);
  }

  void onRequest() {
    auto message = parser_->release();
    keepAlive_ = message.keep_alive();
    version_ = message.version();
    Request request = toRequest(message);
    if (!splitTarget(request.target, request.path, request.query)) {
      keepAlive_ = false;
      return write(textResponse(400, "400 Bad Request\n"), false);
    }
    if (isWebSocketUpgrade(request) && websocket::is_upgrade(message)) {
      if (auto endpoint = router_.webSocketFor(request)) return upgrade(std::move(message), endpoint, request);
    }
    bool head = message.method() == bhttp::verb::head;
    // The handler may wait on the database: it runs on a worker, the answer comes back here.
    asio::post(workers_, [self = shared_from_this(), request = std::move(request), head]() {
      Response response;
      try {
        response = self->router_.dispatch(request);
      } catch (const std::exception& error) {
        support::log::error(kHandlerFailed, {{"error", error}});
        response = textResponse(500, "internal server error\n");
      }
      asio::post(self->stream_.get_executor(), [self, response = std::move(response), head]() mutable {
        self->write(std::move(response), head);
      });
    });
  }

  void upgrade(bhttp::request<bhttp::string_body> message, std::shared_ptr<WebSocketEndpoint> endpoint,
               const Request& request) {
    if (auto refusal = endpoint->refuseUpgrade(request)) {
      keepAlive_ = false;
      return write(std::move(*refusal), false);
    }
    auto connection = std::make_shared<WebSocketConnection>(stream_.release_socket(), workers_);
    connection->accept(std::move(message), std::move(endpoint), request);
  }

  void write(Response response, bool head) {
    if (!response.filePath.empty()) {
      bhttp::file_body::value_type file;
      beast::error_code error;
      file.open(response.filePath.c_str(), beast::file_mode::scan, error);
      if (!error) {
        uint64_t size = file.size();
        if (head) return transmit(headResponse(response, size));
        return transmit(message<bhttp::file_body>(response, std::move(file)));
      }
      response = textResponse(404, "404 page not found\n");
    }
    if (head) return transmit(headResponse(response, response.body.size()));
    std::string body = std::move(response.body);
    transmit(message<bhttp::string_body>(response, std::move(body)));
  }

  template <class BodyType>
  std::shared_ptr<bhttp::response<BodyType>> message(const Response& response, typename BodyType::value_type body) {
    auto message = std::make_shared<bhttp::response<BodyType>>(static_cast<bhttp::status>(response.status), version_);
    copyHeaders(response, *message);
    message->keep_alive(keepAlive_);
    message->body() = std::move(body);
    message->prepare_payload();
    return message;
  }

  // The headers a GET would have had, with the length of its body, and no body.
  std::shared_ptr<bhttp::response<bhttp::empty_body>> headResponse(const Response& response, uint64_t length) {
    auto message = this->message<bhttp::empty_body>(response, {});
    message->content_length(length);
    return message;
  }

  template <class BodyType>
  void transmit(std::shared_ptr<bhttp::response<BodyType>> message) {
    bhttp::async_write(stream_, *message, [self = shared_from_this(), message](beast::error_code error, size_t) {
      if (error || !self->keepAlive_) return self->closeSocket();
      self->readHeader();
    });
  }

  void closeSocket() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  const Router& router_;
  asio::thread_pool& workers_;
  size_t headerLimit_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bool keepAlive_ = true;
  unsigned version_ = 11;
};

std::optional<unsigned short> parsePort(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  int value = std::stoi(text);
  if (value > 65535) return std::nullopt;
  return static_cast<unsigned short>(value);
}

bool familyMissing(const beast::error_code& error) {
  return error == asio::error::address_family_not_supported || error == boost::system::errc::address_not_available;
}

}  // namespace

struct Server::Impl {
  Impl(const Router& router, ServerOptions options)
      : router(router), options(std::move(options)), workers(static_cast<size_t>(this->options.workerThreads)) {}

  void accept(tcp::acceptor& acceptor) {
    acceptor.async_accept(asio::make_strand(io), [this, &acceptor](beast::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted) return;
      if (!error) std::make_shared<HttpConnection>(std::move(socket), router, workers, options.headerLimit)->start();
      accept(acceptor);
    });
  }

  const Router& router;
  ServerOptions options;
  asio::io_context io;
  asio::thread_pool workers;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::thread> threads;
  unsigned short boundPort = 0;
};

Server::Server(const Router& router, ServerOptions options) : impl_(std::make_unique<Impl>(router, std::move(options))) {}

Server::~Server() {
  stop();
  impl_->workers.join();
}

std::optional<std::string> Server::listen() {
  auto port = parsePort(impl_->options.port);
  if (!port) return "listen tcp: address :" + impl_->options.port + ": invalid port";
  unsigned short next = *port;
  for (const auto& address : impl_->options.addresses) {
    beast::error_code error;
    auto ip = asio::ip::make_address(address, error);
    if (error) return "listen tcp: address " + address + ": " + error.message();
    tcp::endpoint endpoint(ip, next);
    auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
    acceptor->open(endpoint.protocol(), error);
    if (!error) acceptor->set_option(asio::socket_base::reuse_address(true), error);
    if (!error && ip.is_v6()) acceptor->set_option(asio::ip::v6_only(true), error);
    if (!error) acceptor->bind(endpoint, error);
    if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error && ip.is_v6() && familyMissing(error)) continue;
    if (error) return "listen tcp " + endpoint.address().to_string() + ":" + std::to_string(next) + ": " + error.message();
    // Every address serves the same port, also when the first was chosen by the system.
    next = acceptor->local_endpoint().port();
    impl_->boundPort = next;
    impl_->acceptors.push_back(std::move(acceptor));
  }
  for (auto& acceptor : impl_->acceptors) impl_->accept(*acceptor);
  return std::nullopt;
}

unsigned short Server::port() const { return impl_->boundPort; }

void Server::run() {
  for (int i = 1; i < impl_->options.ioThreads; ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
}

void Server::start() {
  for (int i = 0; i < impl_->options.ioThreads; ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
}

void Server::stop() {
  impl_->io.stop();
  for (auto& thread : impl_->threads)
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  impl_->threads.clear();
}

}  // namespace http
