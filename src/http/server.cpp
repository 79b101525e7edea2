#include "http/server.h"

#include <poll.h>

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
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "http/growing_body.h"
#include "support/elastic_runners.h"
#include "support/log.h"
#include "support/memory.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kHandlerFailed = "request handler failed";
constexpr const char* kIoFailed = "connection handler failed";
constexpr const char* kQueueOverflow = "too many messages waiting: the client does not read them";

// Websocket messages carry GraphQL operations, which may hold pictures.
constexpr size_t kWebSocketMessageLimit = 64u << 20;
// The close code of RFC 6455 for a peer that broke the server's rules.
constexpr int kClosePolicyViolation = 1008;
// How long a closing connection may take to deliver what it still sends.
constexpr auto kClosingGrace = std::chrono::seconds(5);
constexpr size_t kFirstReadSize = 4096;

using RequestMessage = bhttp::request<GrowingStringBody>;

// The I/O threads, on which handlers run. A handler that may wait holds its thread for the
// time; the threads grow while every one of them is held.
class IoThreads {
 public:
  IoThreads(asio::io_context& io, support::ElasticRunners& runners) : io_(io), runners_(runners) {}

  support::ElasticRunners& runners() const { return runners_; }

  // Runs a task that may wait on an I/O thread of its own, apart from any connection.
  void post(std::function<void()> task) const {
    asio::post(io_, [&runners = runners_, task = std::move(task)] {
      support::ElasticRunners::Hold hold(runners);
      task();
    });
  }

 private:
  asio::io_context& io_;
  support::ElasticRunners& runners_;
};

// Takes the body over rather than copying it: it may hold many megabytes of pictures.
// True when the peer has closed its side of the connection (or it broke): nothing it sends or
// waits for will come. Asked while a handler holds the connection, so the socket is ours.
bool peerClosed(int socket) {
  pollfd state{socket, POLLRDHUP, 0};
  return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

Request toRequest(RequestMessage& message) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(message.body());
  return request;
}

template <class Body>
void copyHeaders(const Response& response, bhttp::response<Body>& message) {
  for (const auto& [name, value] : response.headers) message.insert(name, value);
}

// ---------------------------------------------------------------------------------------
// Graceful stop

// A connection as a graceful stop sees it.
class Closable {
 public:
  virtual ~Closable() = default;
  // The server stops: end now what is idle, the rest once it is done. Any thread.
  virtual void beginShutdown() = 0;
};

// The open connections of one server and the work under way on them.
class Connections {
 public:
  // `connection` is told when the server stops (at once, when it already does).
  void add(const std::shared_ptr<Closable>& connection) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      lock.unlock();
      return connection->beginShutdown();
    }
    if (open_.size() >= pruneAt_) {
      std::erase_if(open_, [](const auto& weak) { return weak.expired(); });
      pruneAt_ = 2 * open_.size() + 64;
    }
    open_.push_back(connection);
  }

  // Held for as long as a request or a websocket session is under way.
  std::shared_ptr<void> busy() {
    ++*underway_;
    return std::shared_ptr<void>(underway_.get(), [counter = underway_](void*) { --*counter; });
  }

  size_t underway() const { return *underway_; }

  // Read around every request, so without the lock; set under it, so that add() never misses it.
  bool stopping() const { return stopping_; }

  // Tells every open connection that the server stops.
  void stop() {
    std::vector<std::weak_ptr<Closable>> open;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      open.swap(open_);
    }
    for (auto& weak : open)
      if (auto connection = weak.lock()) connection->beginShutdown();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<Closable>> open_;
  size_t pruneAt_ = 64;
  std::atomic<bool> stopping_{false};
  std::shared_ptr<std::atomic<size_t>> underway_ = std::make_shared<std::atomic<size_t>>(0);
};

constexpr int kCloseGoingAway = 1001;
constexpr const char* kShutdownReason = "server shutting down";

// ---------------------------------------------------------------------------------------
// Websocket connection

class WebSocketConnection : public WebSocketChannel,
                            public Closable,
                            public std::enable_shared_from_this<WebSocketConnection> {
 public:
  WebSocketConnection(tcp::socket socket, const IoThreads& threads, size_t queueLimit, Connections& connections)
      : ws_(std::move(socket)), threads_(threads), queueLimit_(queueLimit), connections_(connections),
        keepAlive_(ws_.get_executor()), closingDeadline_(ws_.get_executor()) {}

  void accept(RequestMessage upgrade, std::shared_ptr<WebSocketEndpoint> endpoint,
              const Request& request) {
    std::string protocol = endpoint->chooseSubprotocol(request);
    ws_.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& response) {
      if (!protocol.empty()) response.set(bhttp::field::sec_websocket_protocol, protocol);
    }));
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kWebSocketMessageLimit);
    ws_.text(true);
    busy_ = connections_.busy();
    connections_.add(shared_from_this());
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
      self->waitingBytes_ += text.size();
      self->queue_.push_back(std::move(text));
      if (self->waitingBytes_ > self->queueLimit_) return self->overflow();
      self->writeNext();
    });
  }

  void close(int code, std::string reason) override {
    dispatch([self = shared_from_this(), code, reason = std::move(reason)] {
      if (self->ended_ || self->closing_) return;
      self->beginClose(code, std::move(reason));
    });
  }

  void dispatch(std::function<void()> task) override { asio::post(ws_.get_executor(), std::move(task)); }

  void beginShutdown() override { close(kCloseGoingAway, kShutdownReason); }

  void runBlocking(std::function<void()> task) override { threads_.post(std::move(task)); }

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

  void beginClose(int code, std::string reason) {
    closing_ = true;
    closeReason_ = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
    // A client that does not read would hold the close (and the connection) for ever.
    closingDeadline_.expires_after(kClosingGrace);
    closingDeadline_.async_wait([self = shared_from_this()](beast::error_code error) {
      if (!error) self->end();
    });
    writeNext();
  }

  // The client lets messages pile up: what waits is dropped and the connection closes.
  void overflow() {
    queue_.erase(writing_ ? std::next(queue_.begin()) : queue_.begin(), queue_.end());
    waitingBytes_ = 0;
    support::log::warn(kQueueOverflow, {{"limit", std::to_string(queueLimit_)}});
    beginClose(kClosePolicyViolation, kQueueOverflow);
  }

  void writeNext() {
    if (writing_ || ended_) return;
    if (!queue_.empty()) {
      writing_ = true;
      waitingBytes_ -= queue_.front().size();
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
    closingDeadline_.cancel();
    // A message being written stays until its write completes; the rest is dropped.
    queue_.erase(writing_ ? std::next(queue_.begin()) : queue_.begin(), queue_.end());
    if (auto session = std::move(session_)) session->onClosed();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    busy_.reset();
  }

  websocket::stream<beast::tcp_stream> ws_;
  const IoThreads& threads_;
  const size_t queueLimit_;
  Connections& connections_;
  std::shared_ptr<void> busy_;
  size_t waitingBytes_ = 0;  // queued behind the message being written
  asio::steady_timer keepAlive_;
  asio::steady_timer closingDeadline_;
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

class HttpConnection : public Closable, public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket socket, const Router& router, const IoThreads& threads, const ServerOptions& options,
                 support::memory::IdleTrimmer& trimmer, Connections& connections, unsigned short port)
      : stream_(std::move(socket)), router_(router), threads_(threads), options_(options), trimmer_(trimmer),
        connections_(connections), port_(port) {}

  void start() {
    connections_.add(shared_from_this());
    readRequest();
  }

  // A connection waiting for its next request closes now; one in the middle of a request
  // answers it and then closes.
  void beginShutdown() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      self->keepAlive_ = false;
      bool waiting = !self->busy_ && self->buffer_.size() == 0 && !(self->parser_ && self->parser_->got_some());
      if (waiting) self->closeSocket();
    });
  }

 private:
  // An idle connection waits for the first byte of its next request; from then on the head
  // has its own deadline.
  void readRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(options_.headerLimit));
    parser_->body_limit(options_.bodyLimit);
    if (buffer_.size() > 0) return readHeader();
    stream_.expires_after(options_.idleTimeout);
    stream_.async_read_some(buffer_.prepare(kFirstReadSize), [self = shared_from_this()](beast::error_code error, size_t n) {
      if (error) return self->closeSocket();
      self->buffer_.commit(n);
      self->readHeader();
    });
  }

  void readHeader() {
    stream_.expires_after(options_.headerTimeout);
    bhttp::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, size_t) {
      if (error) return self->failRead(error);
      self->onHeader();
    });
  }

  void onHeader() {
    auto& header = parser_->get();
    if (beast::iequals(header[bhttp::field::expect], "100-continue") && !parser_->is_done()) {
      auto proceed = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, header.version());
      stream_.expires_after(options_.writeTimeout);
      bhttp::async_write(stream_, *proceed, [self = shared_from_this(), proceed](beast::error_code error, size_t) {
        if (error) return self->closeSocket();
        self->readBody();
      });
      return;
    }
    readBody();
  }

  // Piece by piece, so that the time-out measures a pause of the client, not the whole body.
  void readBody() {
    if (parser_->is_done()) return onRequest();
    stream_.expires_after(options_.bodyIdleTimeout);
    bhttp::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, size_t) {
      if (error) return self->failRead(error);
      self->readBody();
    });
  }

  void failRead(beast::error_code error) {
    if (error == bhttp::error::end_of_stream || error == asio::error::eof || error == asio::error::connection_reset ||
        error == beast::error::timeout || error == asio::error::operation_aborted)
      return closeSocket();
    // Anything else is a request we cannot read: say so once, then close.
    keepAlive_ = false;
    if (error == bhttp::error::body_limit)
      return write(textResponse(413, "request body larger than " + std::to_string(options_.bodyLimit) + " bytes\n"), false);
    write(textResponse(error == bhttp::error::header_limit ? 431 : 400, error.message() + "\n"), false);
  }

  void onRequest() {
    busy_ = connections_.busy();
    auto message = parser_->release();
    keepAlive_ = message.keep_alive() && !connections_.stopping();
    version_ = message.version();
    Request request = toRequest(message);
    if (!splitTarget(request.target, request.path, request.query)) {
      keepAlive_ = false;
      return write(textResponse(400, "400 Bad Request\n"), false);
    }
    if (!options_.allowedHosts.empty() && !hostAllowed(request.header("Host"), options_.allowedHosts, port_))
      return write(hostRefusal(), message.method() == bhttp::verb::head);
    if (isWebSocketUpgrade(request) && websocket::is_upgrade(message)) {
      if (auto endpoint = router_.webSocketFor(request)) return upgrade(std::move(message), endpoint, request);
    }
    request.clientGone = [socket = stream_.socket().native_handle()] { return peerClosed(socket); };
    // The handler runs here, on this I/O thread, also when it waits on the store: handing it to
    // another thread and the answer back would cost two thread switches per request.
    Response response = handle(request);
    // A graceful stop that began meanwhile could not reach this connection while the handler
    // held it: this answer is its last.
    if (connections_.stopping()) keepAlive_ = false;
    write(std::move(response), message.method() == bhttp::verb::head);
  }

  Response handle(const Request& request) {
    support::ElasticRunners::Hold hold(threads_.runners());
    trimmer_.begin();
    Response response;
    try {
      response = router_.dispatch(request);
    } catch (const std::exception& error) {
      support::log::error(kHandlerFailed, {{"error", error}});
      response = textResponse(500, "internal server error\n");
    } catch (...) {
      support::log::error(kHandlerFailed, {{"error", "unknown failure"}});
      response = textResponse(500, "internal server error\n");
    }
    trimmer_.end();
    return response;
  }

  void upgrade(RequestMessage message, std::shared_ptr<WebSocketEndpoint> endpoint,
               const Request& request) {
    if (auto refusal = endpoint->refuseUpgrade(request)) {
      keepAlive_ = false;
      return write(std::move(*refusal), false);
    }
    stream_.expires_never();
    auto connection = std::make_shared<WebSocketConnection>(stream_.release_socket(), threads_,
                                                            options_.webSocketQueueLimit, connections_);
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
    stream_.expires_after(options_.writeTimeout);
    bhttp::async_write(stream_, *message, [self = shared_from_this(), message](beast::error_code error, size_t) {
      self->busy_.reset();
      if (error) return self->closeSocket();
      if (!self->keepAlive_) return self->lingerThenClose();
      self->readRequest();
    });
  }

  // After an answer that ends the connection, what the client still sends (the rest of a body
  // we refused) is read and dropped for a moment: closing with unread data would reset the
  // connection, and the client could lose the answer.
  void lingerThenClose() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kClosingGrace);
    discard();
  }

  void discard() {
    buffer_.consume(buffer_.size());
    stream_.async_read_some(buffer_.prepare(kFirstReadSize), [self = shared_from_this()](beast::error_code error, size_t) {
      if (error) return self->closeSocket();
      self->discard();
    });
  }

  void closeSocket() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  const Router& router_;
  const IoThreads& threads_;
  const ServerOptions& options_;
  support::memory::IdleTrimmer& trimmer_;
  Connections& connections_;
  unsigned short port_;
  std::shared_ptr<void> busy_;  // while a request is being answered
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<GrowingStringBody>> parser_;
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

// One step of an I/O thread. A failure that escapes a connection's handler ends that connection
// (its handler state is gone with the exception), never the process; the thread goes on serving
// the others.
support::ElasticRunners::Step runOne(asio::io_context& io, std::chrono::milliseconds wait) {
  using Step = support::ElasticRunners::Step;
  try {
    if (io.run_one_for(wait) > 0) return Step::Ran;
  } catch (const std::exception& error) {
    support::log::error(kIoFailed, {{"error", error}});
    return Step::Ran;
  } catch (...) {
    support::log::error(kIoFailed, {{"error", "unknown failure"}});
    return Step::Ran;
  }
  return io.stopped() ? Step::Stopped : Step::Idle;
}

}  // namespace

struct Server::Impl {
  Impl(const Router& router, ServerOptions options)
      : router(router),
        options(std::move(options)),
        runners(support::ElasticRunnersOptions{static_cast<size_t>(std::max(1, this->options.ioThreads)),
                                               static_cast<size_t>(std::max(1, this->options.maxIoThreads))},
                [this](std::chrono::milliseconds wait) { return runOne(io, wait); }) {}

  // The accept loops and the start of a graceful stop share one strand, so that closing the
  // acceptors never races with an accept being set up.
  void accept(tcp::acceptor& acceptor) {
    acceptor.async_accept(asio::make_strand(io), asio::bind_executor(acceptStrand, [this, &acceptor](
                                                                       beast::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!error)
        std::make_shared<HttpConnection>(std::move(socket), router, threads, options, trimmer, connections, boundPort)
            ->start();
      accept(acceptor);
    }));
  }

  void beginShutdown(std::chrono::milliseconds grace) {
    if (connections.stopping()) return;
    for (auto& acceptor : acceptors) {
      beast::error_code ignored;
      acceptor->close(ignored);
    }
    connections.stop();
    awaitDrain(std::chrono::steady_clock::now() + grace);
  }

  void awaitDrain(std::chrono::steady_clock::time_point deadline) {
    if (connections.underway() == 0 || std::chrono::steady_clock::now() >= deadline) return io.stop();
    drainTimer.expires_after(std::chrono::milliseconds(20));
    drainTimer.async_wait([this, deadline](beast::error_code) { awaitDrain(deadline); });
  }

  const Router& router;
  ServerOptions options;
  // Before the I/O context: handlers it still holds at its end release their work here.
  Connections connections;
  asio::io_context io;
  asio::strand<asio::io_context::executor_type> acceptStrand{io.get_executor()};
  asio::steady_timer drainTimer{io};
  // What a burst of requests left free in the allocator goes back once they are over.
  support::memory::IdleTrimmer trimmer;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  unsigned short boundPort = 0;
  IoThreads threads{io, runners};
  // Last, so that its threads have ended before anything they use goes.
  support::ElasticRunners runners;
};

Server::Server(const Router& router, ServerOptions options) : impl_(std::make_unique<Impl>(router, std::move(options))) {}

Server::~Server() { stop(); }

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
  impl_->runners.start();
  impl_->runners.waitForLoopEnd();
}

void Server::start() { impl_->runners.start(); }

void Server::shutdown(std::chrono::milliseconds grace) {
  asio::post(impl_->acceptStrand, [impl = impl_.get(), grace] { impl->beginShutdown(grace); });
}

size_t Server::underway() const { return impl_->connections.underway(); }

void Server::stop() {
  impl_->io.stop();
  impl_->runners.join();
}

}  // namespace http
