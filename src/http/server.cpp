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
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <list>
#include <map>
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

constexpr const char* kDescriptorsOut =
    "out of file descriptors: closing idle connections and the slowest requests, accepting again shortly";
constexpr const char* kConnectionLimit = "connection limit reached: accepting again once a connection ends";
constexpr const char* kSlowestClosed = "connection limit reached: closing the requests that arrive slowest";
constexpr const char* kBodyMemoryFull =
    "the request bodies being received hold all the memory set aside for them: try again later\n";
constexpr const char* kRetryAfterSeconds = "5";

// Descriptors kept from client connections for everything else: files that handlers read and
// write, the store's and the version service's connections, the event loop, the listeners, the
// log. An eighth of the limit, or this many when that is more.
constexpr rlim_t kReservedDescriptors = 64;
// How accepting waits after it ran out of descriptors or connections: a moment after idle
// connections were told to close, growing up to the longest pause while nothing could be freed.
// Short enough that a new client (the health check) is still answered within a second.
constexpr std::chrono::milliseconds kAcceptPauseAfterClosing{2};
constexpr std::chrono::milliseconds kFirstAcceptBackOff{10};
constexpr std::chrono::milliseconds kLongestAcceptBackOff{250};
// Out of descriptors, at least this many idle connections close (or an eighth of the idle ones).
constexpr size_t kIdleClosedWhenOut = 16;
// A connection is closed to make room only once it has been idle this long: a client that has
// just connected, or just had its answer, is about to send its request.
constexpr std::chrono::milliseconds kShortestIdleToClose{100};
// A request is judged by its pace only once it has been arriving this long, and a body of a
// declared length a second longer for every so many of its bytes. Clients pause after the head
// or the first bytes of a body: a browser's or Node's fetch reads the file it sends meanwhile,
// which takes about a second for 100 MB (the multiple here leaves room for a busy machine). A
// request just begun has sent too little to tell a fast sender from one that trickles; a long
// grace goes only to the few large bodies whose memory was set aside.
constexpr std::chrono::seconds kPaceGrace{1};
constexpr std::uint64_t kGraceBytesPerSecond = std::uint64_t{16} << 20;
constexpr std::chrono::minutes kWarningInterval{1};
// Of the bodies' memory, an eighth more is kept for small bodies (up to a sixteenth of that
// reserve each), so that GraphQL queries and the health check still pass while large uploads
// hold the rest.
constexpr std::uint64_t kSmallBodyReserveShare = 8;
constexpr std::uint64_t kSmallBodiesInReserve = 16;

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

// Whether the client of a request being handled has gone. A client may close its sending side
// once its request is out (a half-close) and still wait for the answer, so only a broken
// connection counts: an error or a hang-up on the socket, or a write that fails. A client that
// closed its socket altogether looks like a half-closed one until something is sent to it, which
// its system answers with a reset: so once the client's side is closed, an HTTP/1.1 client is
// sent one interim answer, "100 Continue", which clients skip on their way to the final one.
class ClientWatch {
 public:
  ClientWatch(int socket, bool interimAllowed) : socket_(socket), interimAllowed_(interimAllowed) {}

  // Any thread, while the handler runs.
  bool gone() {
    std::lock_guard lock(mutex_);
    if (broken_ || ended_) return broken_;
    pollfd state{socket_, POLLRDHUP, 0};
    if (::poll(&state, 1, 0) <= 0) return false;
    if (state.revents & (POLLHUP | POLLERR)) {
      broken_ = true;
    } else if ((state.revents & POLLRDHUP) && interimAllowed_ && !probed_) {
      probed_ = true;
      // Sent whole or not at all, else the final answer would follow half an interim one.
      const ssize_t sent = ::send(socket_, kInterim.data(), kInterim.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      broken_ = sent != static_cast<ssize_t>(kInterim.size());
    }
    return broken_;
  }

  // The handler is done: the socket is no longer the watch's to touch. Whether a write failed.
  bool end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    return broken_;
  }

 private:
  static constexpr std::string_view kInterim = "HTTP/1.1 100 Continue\r\n\r\n";

  std::mutex mutex_;
  const int socket_;
  const bool interimAllowed_;
  bool probed_ = false;
  bool broken_ = false;
  bool ended_ = false;
};

// Takes the body over rather than copying it: it may hold many megabytes of pictures.
Request toRequest(RequestMessage& message) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(message.body().text);
  return request;
}

template <class Body>
void copyHeaders(const Response& response, bhttp::response<Body>& message) {
  for (const auto& [name, value] : response.headers) message.insert(name, value);
}

// ---------------------------------------------------------------------------------------
// The memory of request bodies

// The memory that request bodies hold across all connections. A body of a declared length takes
// it before the body is read, waiting when it does not fit; a chunked body takes more as it
// grows. Both give it back once their handler is done. Small bodies may use a reserve beyond
// the limit that large ones cannot touch.
class BodyMemory {
 public:
  struct Waiter {
    std::uint64_t bytes;
    std::function<void()> granted;
  };
  using Ticket = std::shared_ptr<Waiter>;

  explicit BodyMemory(std::uint64_t limit)
      : limit_(limit), reserve_(limit / kSmallBodyReserveShare), small_(reserve_ / kSmallBodiesInReserve) {}

  // What one body may hold at the most.
  std::uint64_t limit() const { return limit_; }

  // Takes `bytes` for a body that will then hold `total`, when they fit now.
  bool tryTake(std::uint64_t bytes, std::uint64_t total) {
    std::lock_guard lock(mutex_);
    return takeLocked(bytes, total);
  }

  // Takes `bytes` for a body of that size: at once (no ticket), or once they fit, when
  // `granted` is called on the thread that gave memory back. In the meantime the ticket can be
  // withdrawn. Whoever fits first goes first: a large body does not hold up small ones.
  Ticket takeOrWait(std::uint64_t bytes, std::function<void()> granted) {
    std::lock_guard lock(mutex_);
    if (takeLocked(bytes, bytes)) return nullptr;
    auto ticket = std::make_shared<Waiter>(Waiter{bytes, std::move(granted)});
    waiting_.push_back(ticket);
    return ticket;
  }

  // True when the ticket was still waiting: it waits no more, and nothing was taken for it.
  bool withdraw(const Ticket& ticket) {
    std::lock_guard lock(mutex_);
    auto found = std::find(waiting_.begin(), waiting_.end(), ticket);
    if (found == waiting_.end()) return false;
    waiting_.erase(found);
    return true;
  }

  void giveBack(std::uint64_t bytes) {
    if (bytes == 0) return;
    std::vector<Ticket> granted;
    {
      std::lock_guard lock(mutex_);
      used_ -= std::min(bytes, used_);
      for (auto waiter = waiting_.begin(); waiter != waiting_.end();) {
        if (!takeLocked((*waiter)->bytes, (*waiter)->bytes)) {
          ++waiter;
          continue;
        }
        granted.push_back(std::move(*waiter));
        waiter = waiting_.erase(waiter);
      }
    }
    for (const auto& ticket : granted) ticket->granted();
  }

 private:
  bool takeLocked(std::uint64_t bytes, std::uint64_t total) {
    const std::uint64_t room = limit_ + (total <= small_ ? reserve_ : 0);
    if (bytes > room || used_ > room - bytes) return false;
    used_ += bytes;
    return true;
  }

  const std::uint64_t limit_;
  const std::uint64_t reserve_;
  const std::uint64_t small_;
  std::mutex mutex_;
  std::uint64_t used_ = 0;
  std::list<Ticket> waiting_;
};

// ---------------------------------------------------------------------------------------
// Open connections: graceful stop, idle ones, descriptors

// A connection as the server's registry sees it.
class Closable {
 public:
  using Clock = std::chrono::steady_clock;
  // Where a connection stands when the server wants its descriptor back.
  enum class Stage { WaitingForRequest, ReceivingRequest };

  virtual ~Closable() = default;
  // The server stops: end now what is idle, the rest once it is done. Any thread.
  virtual void beginShutdown() = 0;
  // The server needs the connection's descriptor: close it if it is still at `stage`, and call
  // `done` either way. Any thread.
  virtual void closeIfStill(Stage, std::function<void()> done) { done(); }
  // The pace of the request being received, in bytes per second over its life so far, when it
  // counts as slow: it has been arriving for kPaceGrace at least and keeps less than the minimum
  // rate. Nothing otherwise, and while no request is being received. Any thread.
  virtual std::optional<double> slowPace(Clock::time_point) const { return std::nullopt; }

 private:
  friend class Connections;
  struct Idle {
    std::weak_ptr<Closable> connection;
    std::chrono::steady_clock::time_point since;
  };
  // Its place among the idle connections while it is one; guarded by the registry's lock.
  std::optional<std::list<Idle>::iterator> idleEntry_;
};

// The open connections of one server, the idle ones among them, and the work under way on them.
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
  std::shared_ptr<void> busy() { return counted(underway_); }

  // Held for as long as a client's socket is open.
  std::shared_ptr<void> descriptor() { return counted(descriptors_); }

  size_t underway() const { return *underway_; }

  // Client sockets open, less those that were just told to close for want of descriptors.
  size_t kept() const {
    const size_t open = *descriptors_, closing = closing_;
    return open > closing ? open - closing : 0;
  }

  // The connection waits for its next request; from now on it is the one idle for the
  // shortest time.
  void idle(const std::shared_ptr<Closable>& connection) {
    std::lock_guard lock(mutex_);
    if (!connection->idleEntry_)
      connection->idleEntry_ = idle_.insert(idle_.end(), {connection, std::chrono::steady_clock::now()});
  }

  void notIdle(Closable& connection) {
    std::lock_guard lock(mutex_);
    if (!connection.idleEntry_) return;
    idle_.erase(*connection.idleEntry_);
    connection.idleEntry_.reset();
  }

  size_t idleCount() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
  }

  // Tells up to `count` of the connections that have been idle longest, and at least
  // kShortestIdleToClose, to close; how many.
  size_t closeLongestIdle(size_t count) {
    std::vector<std::shared_ptr<Closable>> chosen;
    {
      std::lock_guard lock(mutex_);
      const auto idleSince = std::chrono::steady_clock::now() - kShortestIdleToClose;
      // An entry that can no longer be locked belongs to a connection on its way out, which
      // takes it away itself.
      for (auto entry = idle_.begin(); entry != idle_.end() && entry->since <= idleSince && chosen.size() < count;) {
        auto connection = entry->connection.lock();
        if (!connection) {
          ++entry;
          continue;
        }
        connection->idleEntry_.reset();
        entry = idle_.erase(entry);
        chosen.push_back(std::move(connection));
      }
    }
    return close(chosen, Closable::Stage::WaitingForRequest);
  }

  // Tells up to `count` of the connections whose requests arrive slowest over their lives, of
  // those that count as slow, to close; how many. A client that sends a byte now and then would
  // otherwise hold its descriptor until its body's deadline, and enough of them hold every one;
  // a client that sends at full speed after a pause at its start is never among them.
  size_t closeSlowest(size_t count) {
    std::vector<std::weak_ptr<Closable>> open;
    {
      std::lock_guard lock(mutex_);
      open = open_;
    }
    // Outside the lock: a connection whose last owner is this list ends here, and its end takes
    // the lock.
    const auto now = Closable::Clock::now();
    std::vector<std::pair<double, std::shared_ptr<Closable>>> slow;
    for (const auto& weak : open) {
      auto connection = weak.lock();
      if (!connection) continue;
      if (const auto pace = connection->slowPace(now)) slow.emplace_back(*pace, std::move(connection));
    }
    const size_t closed = std::min(count, slow.size());
    std::partial_sort(slow.begin(), slow.begin() + static_cast<std::ptrdiff_t>(closed), slow.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::shared_ptr<Closable>> chosen;
    for (size_t i = 0; i < closed; ++i) chosen.push_back(std::move(slow[i].second));
    return close(chosen, Closable::Stage::ReceivingRequest);
  }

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
  // Until a chosen connection has closed (or moved on), it no longer counts as kept.
  size_t close(const std::vector<std::shared_ptr<Closable>>& chosen, Closable::Stage stage) {
    closing_ += chosen.size();
    for (const auto& connection : chosen) connection->closeIfStill(stage, [this] { --closing_; });
    return chosen.size();
  }

  static std::shared_ptr<void> counted(const std::shared_ptr<std::atomic<size_t>>& counter) {
    ++*counter;
    return std::shared_ptr<void>(counter.get(), [counter](void*) { --*counter; });
  }

  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<Closable>> open_;
  size_t pruneAt_ = 64;
  // Longest idle first.
  std::list<Closable::Idle> idle_;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> closing_{0};
  std::shared_ptr<std::atomic<size_t>> underway_ = std::make_shared<std::atomic<size_t>>(0);
  std::shared_ptr<std::atomic<size_t>> descriptors_ = std::make_shared<std::atomic<size_t>>(0);
};

constexpr int kCloseGoingAway = 1001;
constexpr const char* kShutdownReason = "server shutting down";

// ---------------------------------------------------------------------------------------
// Websocket connection

class WebSocketConnection : public WebSocketChannel,
                            public Closable,
                            public std::enable_shared_from_this<WebSocketConnection> {
 public:
  WebSocketConnection(tcp::socket socket, std::shared_ptr<void> descriptor, const IoThreads& threads,
                      size_t queueLimit, Connections& connections)
      : ws_(std::move(socket)), descriptor_(std::move(descriptor)), threads_(threads), queueLimit_(queueLimit),
        connections_(connections), keepAlive_(ws_.get_executor()), closingDeadline_(ws_.get_executor()) {}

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
    descriptor_.reset();
    busy_.reset();
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<void> descriptor_;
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
                 support::memory::IdleTrimmer& trimmer, Connections& connections, BodyMemory& bodyMemory,
                 unsigned short port)
      : stream_(std::move(socket)), router_(router), threads_(threads), options_(options), trimmer_(trimmer),
        connections_(connections), bodyMemory_(bodyMemory), port_(port), descriptor_(connections.descriptor()),
        bodyDeadline_(stream_.get_executor()), bodyMemoryWait_(stream_.get_executor()) {}

  ~HttpConnection() override {
    connections_.notIdle(*this);
    releaseBody();
  }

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

  void closeIfStill(Stage stage, std::function<void()> done) override {
    asio::post(stream_.get_executor(), [self = shared_from_this(), stage, done = std::move(done)] {
      const bool still = stage == Stage::WaitingForRequest ? self->waitingForRequest_ : self->receivingSince_ != 0;
      if (still) self->closeSocket();
      done();
    });
  }

  std::optional<double> slowPace(Clock::time_point now) const override {
    const Clock::rep since = receivingSince_;
    if (since == 0) return std::nullopt;
    const std::chrono::duration<double> life = now - Clock::time_point(Clock::duration(since));
    const std::chrono::duration<double> grace(static_cast<double>(declaredBody_) / kGraceBytesPerSecond);
    if (life < kPaceGrace + grace) return std::nullopt;
    const double pace = static_cast<double>(received_) / life.count();
    if (options_.minimumBodyRate > 0 && pace >= static_cast<double>(options_.minimumBodyRate)) return std::nullopt;
    return pace;
  }

 private:
  // An idle connection waits for the first byte of its next request; from then on the head
  // has its own deadline.
  // A new connection's first request counts as begun when the connection was accepted: its
  // client has yet to send it, and a busy client may take a moment to (a connection that
  // sends nothing is as slow as one gets, once past the grace). Between the requests of a
  // keep-alive connection it is idle.
  void readRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(options_.headerLimit));
    parser_->body_limit(options_.bodyLimit);
    parser_->get().body().makeRoom = [this](std::uint64_t capacity) { return makeBodyRoom(capacity); };
    if (buffer_.size() > 0) return readHeader();
    stream_.expires_after(options_.idleTimeout);
    if (answered_) {
      waitingForRequest_ = true;
      connections_.idle(shared_from_this());
    } else {
      beginRequest();
    }
    stream_.async_read_some(buffer_.prepare(kFirstReadSize), [self = shared_from_this()](beast::error_code error, size_t n) {
      self->waitingForRequest_ = false;
      self->connections_.notIdle(*self);
      if (error) return self->closeSocket();
      self->buffer_.commit(n);
      self->readHeader();
    });
  }

  void readHeader() {
    if (receivingSince_ == 0) beginRequest();
    received_ = buffer_.size();
    stream_.expires_after(options_.headerTimeout);
    bhttp::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, size_t head) {
      if (error) return self->failRead(error);
      // Waiting for the bodies' memory, or for the client to take a 100 Continue, is no slowness
      // of the client's.
      self->headBytes_ = head;
      self->received_ = head;
      self->pauseReceiving();
      self->reserveBody();
    });
  }

  // From now on the registry may count the request among the slowest, judged by its bytes over
  // the time it has been arriving (from its connection's start, or from its first byte after an
  // earlier request), less the time the server made it wait.
  void beginRequest() {
    headBytes_ = 0;
    declaredBody_ = 0;
    received_ = 0;
    clientTime_ = Clock::duration::zero();
    resumeReceiving();
  }
  void pauseReceiving() {
    const Clock::rep since = receivingSince_.exchange(0);
    if (since != 0) clientTime_ += Clock::now() - Clock::time_point(Clock::duration(since));
  }
  void resumeReceiving() { receivingSince_ = (Clock::now() - clientTime_).time_since_epoch().count(); }
  void stopReceiving() { receivingSince_ = 0; }

  // A body of a declared length waits until the bodies' memory has room for it, before anything
  // of it is read (or a 100 Continue invites it): the client holds it back meanwhile.
  void reserveBody() {
    const std::uint64_t declared = parser_->is_done() ? 0 : parser_->content_length().value_or(0);
    if (declared == 0) return onHeader();
    if (declared > bodyMemory_.limit()) return refuseBody();
    std::weak_ptr<HttpConnection> weak = weak_from_this();
    bodyTicket_ = bodyMemory_.takeOrWait(declared, [weak, declared, &memory = bodyMemory_] {
      auto self = weak.lock();
      if (!self) return memory.giveBack(declared);
      asio::post(self->stream_.get_executor(), [self, declared] { self->onBodyMemory(declared); });
    });
    if (!bodyTicket_) {
      bodyReserved_ = declared;
      return onHeader();
    }
    stream_.expires_never();
    bodyMemoryWait_.expires_after(options_.bodyMemoryWait);
    bodyMemoryWait_.async_wait([self = shared_from_this(), ticket = bodyTicket_](beast::error_code error) {
      // Withdrawing fails when the memory came meanwhile: its grant is on the way.
      if (!error && self->bodyMemory_.withdraw(ticket)) self->refuseBody();
    });
  }

  void onBodyMemory(std::uint64_t granted) {
    bodyTicket_.reset();
    bodyReserved_ += granted;
    bodyMemoryWait_.cancel();
    onHeader();
  }

  // A chunked body takes memory as it grows; one that finds no room is refused.
  bool makeBodyRoom(std::uint64_t capacity) {
    if (capacity <= bodyReserved_) return true;
    if (!bodyMemory_.tryTake(capacity - bodyReserved_, capacity)) return false;
    bodyReserved_ = capacity;
    return true;
  }

  void releaseBody() {
    if (auto ticket = std::exchange(bodyTicket_, nullptr)) bodyMemory_.withdraw(ticket);
    bodyMemory_.giveBack(std::exchange(bodyReserved_, 0));
  }

  void refuseBody() {
    keepAlive_ = false;
    Response response = textResponse(503, kBodyMemoryFull);
    response.setHeader("Retry-After", kRetryAfterSeconds);
    write(std::move(response), false);
  }

  void onHeader() {
    auto& header = parser_->get();
    if (beast::iequals(header[bhttp::field::expect], "100-continue") && !parser_->is_done()) {
      auto proceed = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, header.version());
      stream_.expires_after(options_.writeTimeout);
      bhttp::async_write(stream_, *proceed, [self = shared_from_this(), proceed](beast::error_code error, size_t) {
        if (error) return self->closeSocket();
        self->startBody();
      });
      return;
    }
    startBody();
  }

  void startBody() {
    if (parser_->is_done()) return onRequest();
    bodyStart_ = Clock::now();
    bodyExpired_ = false;
    declaredBody_ = parser_->content_length().value_or(0);
    resumeReceiving();
    armBodyDeadline();
    readBody();
  }

  // The body's whole time: the floor plus its length at the minimum rate. A chunked body's
  // length is what it sent so far, so its deadline moves on as it keeps the rate.
  void armBodyDeadline() {
    const std::uint64_t length = std::max(parser_->content_length().value_or(0), parser_->get().body().text.size());
    auto deadline = bodyStart_ + options_.bodyDeadlineFloor;
    if (options_.minimumBodyRate > 0)
      deadline += std::chrono::milliseconds(length / options_.minimumBodyRate * 1000 +
                                            length % options_.minimumBodyRate * 1000 / options_.minimumBodyRate);
    bodyDeadline_.expires_at(deadline);
    bodyDeadline_.async_wait([self = shared_from_this()](beast::error_code error) {
      if (error) return;
      self->bodyExpired_ = true;
      self->stream_.cancel();
    });
  }

  // Piece by piece, so that the pause time-out measures a pause of the client; the body's
  // deadline runs beside it.
  void readBody() {
    if (bodyExpired_) return failRead(beast::error::timeout);
    if (parser_->is_done()) {
      bodyDeadline_.cancel();
      return onRequest();
    }
    if (!parser_->content_length()) armBodyDeadline();
    received_ = headBytes_ + parser_->get().body().text.size();
    stream_.expires_after(options_.bodyIdleTimeout);
    bhttp::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, size_t) {
      if (error) return self->failRead(error);
      self->readBody();
    });
  }

  void failRead(beast::error_code error) {
    stopReceiving();
    bodyDeadline_.cancel();
    releaseBody();
    keepAlive_ = false;
    if (bodyExpired_) return write(textResponse(408, bodyTooSlow()), false);
    if (error == bhttp::error::end_of_stream || error == asio::error::eof || error == asio::error::connection_reset ||
        error == beast::error::timeout || error == asio::error::operation_aborted)
      return closeSocket();
    // Anything else is a request we cannot read: say so once, then close.
    if (error == asio::error::no_memory) return refuseBody();
    if (error == bhttp::error::body_limit)
      return write(textResponse(413, "request body larger than " + std::to_string(options_.bodyLimit) + " bytes\n"), false);
    write(textResponse(error == bhttp::error::header_limit ? 431 : 400, error.message() + "\n"), false);
  }

  std::string bodyTooSlow() const {
    return "request body too slow: it may take " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options_.bodyDeadlineFloor).count()) +
           " s plus 1 s per " + std::to_string(options_.minimumBodyRate) + " bytes\n";
  }

  void onRequest() {
    stopReceiving();
    busy_ = connections_.busy();
    auto message = parser_->release();
    message.body().makeRoom = nullptr;
    keepAlive_ = message.keep_alive() && !connections_.stopping();
    version_ = message.version();
    Request request = toRequest(message);
    if (!splitTarget(request.target, request.path, request.query)) {
      keepAlive_ = false;
      releaseBody();
      return write(textResponse(400, "400 Bad Request\n"), false);
    }
    if (!options_.allowedHosts.empty() && !hostAllowed(request.header("Host"), options_.allowedHosts, port_)) {
      releaseBody();
      return write(hostRefusal(), message.method() == bhttp::verb::head);
    }
    if (isWebSocketUpgrade(request) && websocket::is_upgrade(message)) {
      if (auto endpoint = router_.webSocketFor(request)) return upgrade(std::move(message), endpoint, request);
    }
    // HTTP/1.0 clients must not be sent interim answers.
    auto watch = std::make_shared<ClientWatch>(stream_.socket().native_handle(), version_ >= 11);
    request.clientGone = [watch] { return watch->gone(); };
    // The handler runs here, on this I/O thread, also when it waits on the store: handing it to
    // another thread and the answer back would cost two thread switches per request.
    Response response = handle(request);
    request.body = std::string();
    releaseBody();
    // No answer can reach a client whose connection broke (nor follow half an interim one).
    if (watch->end()) {
      busy_.reset();
      return closeSocket();
    }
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
    auto connection = std::make_shared<WebSocketConnection>(stream_.release_socket(), std::move(descriptor_), threads_,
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
    answered_ = true;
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
    stopReceiving();
    bodyDeadline_.cancel();
    bodyMemoryWait_.cancel();
    releaseBody();
    descriptor_.reset();
  }

  beast::tcp_stream stream_;
  const Router& router_;
  const IoThreads& threads_;
  const ServerOptions& options_;
  support::memory::IdleTrimmer& trimmer_;
  Connections& connections_;
  BodyMemory& bodyMemory_;
  unsigned short port_;
  std::shared_ptr<void> descriptor_;  // while the socket is open
  std::shared_ptr<void> busy_;        // while a request is being answered
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<GrowingStringBody>> parser_;
  bool waitingForRequest_ = false;
  bool answered_ = false;  // the connection has had an answer: between requests it is idle
  // The body being received: the memory taken for it, or its place in line; when it began and
  // whether its deadline passed.
  std::uint64_t bodyReserved_ = 0;
  BodyMemory::Ticket bodyTicket_;
  asio::steady_timer bodyDeadline_;
  asio::steady_timer bodyMemoryWait_;
  Clock::time_point bodyStart_;
  bool bodyExpired_ = false;
  // The request being received, for the registry's choice of the slowest: when it began, moved
  // on by the time the server made it wait (0: nothing is being received), how many bytes of it
  // have arrived, and the length its body declared. Written on the connection's strand, read from
  // any thread.
  std::atomic<Clock::rep> receivingSince_{0};
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> declaredBody_{0};
  // On the strand: the time the request spent with its client before the server made it wait,
  // and the length of its head.
  Clock::duration clientTime_{};
  std::uint64_t headBytes_ = 0;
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

// What the open-file limit leaves for client connections once the reserve is kept.
size_t connectionsWithinOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::numeric_limits<size_t>::max();
  const rlim_t reserve = std::max(kReservedDescriptors, limit.rlim_cur / 8);
  return static_cast<size_t>(limit.rlim_cur > 2 * reserve ? limit.rlim_cur - reserve : limit.rlim_cur / 2);
}

bool outOfDescriptors(const beast::error_code& error) {
  return error == asio::error::no_descriptors || error == boost::system::errc::too_many_files_open_in_system ||
         error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

// A listening socket and its pause, for when it cannot take connections for a while.
struct Listener {
  explicit Listener(asio::io_context& io) : acceptor(io), pause(io) {}
  tcp::acceptor acceptor;
  asio::steady_timer pause;
  std::chrono::milliseconds backOff{0};
};

}  // namespace

struct Server::Impl {
  Impl(const Router& router, ServerOptions options)
      : router(router),
        options(std::move(options)),
        maxConnections(this->options.maxConnections ? this->options.maxConnections : connectionsWithinOpenFileLimit()),
        bodyMemory(this->options.bodyMemoryLimit ? this->options.bodyMemoryLimit
                                                 : kBodyMemoryMultiple * this->options.bodyLimit),
        runners(support::ElasticRunnersOptions{static_cast<size_t>(std::max(1, this->options.ioThreads)),
                                               static_cast<size_t>(std::max(1, this->options.maxIoThreads))},
                [this](std::chrono::milliseconds wait) { return runOne(io, wait); }) {}

  // The accept loops and the start of a graceful stop share one strand, so that closing the
  // acceptors never races with an accept being set up.
  void accept(Listener& listener) {
    if (!listener.acceptor.is_open()) return;
    if (!roomForConnection()) return pause(listener, nextBackOff(listener));
    listener.acceptor.async_accept(asio::make_strand(io), asio::bind_executor(acceptStrand, [this, &listener](
                                                                                beast::error_code error,
                                                                                tcp::socket socket) {
      if (error == asio::error::operation_aborted || !listener.acceptor.is_open()) return;
      // Retrying at once would find the same want: the loop would spin, and the clients that
      // wait in the backlog (the health check among them) would wait until idle ones time out.
      if (outOfDescriptors(error)) return outOf(listener, error);
      if (!error) {
        listener.backOff = std::chrono::milliseconds(0);
        std::make_shared<HttpConnection>(std::move(socket), router, threads, options, trimmer, connections, bodyMemory,
                                         boundPort)
            ->start();
      }
      accept(listener);
    }));
  }

  // Below the connection limit, or at it once the connection idle longest was told to close.
  bool roomForConnection() {
    const size_t kept = connections.kept();
    if (kept < maxConnections) return true;
    const size_t wanted = kept - maxConnections + 1;
    if (connections.closeLongestIdle(wanted) > 0) return true;
    if (connections.closeSlowest(wanted) > 0) {
      warnOnce(kSlowestClosed, {{"connections", kept}});
      return true;
    }
    warnOnce(kConnectionLimit, {{"connections", kept}});
    return false;
  }

  // Idle connections go first; the requests that arrive slowest make up the rest.
  void outOf(Listener& listener, const beast::error_code& error) {
    const size_t wanted = std::max(kIdleClosedWhenOut, connections.idleCount() / 8);
    size_t closed = connections.closeLongestIdle(wanted);
    if (closed < wanted) closed += connections.closeSlowest(wanted - closed);
    warnOnce(kDescriptorsOut, {{"error", error.message()}, {"connections", connections.kept()}});
    pause(listener, closed > 0 ? kAcceptPauseAfterClosing : nextBackOff(listener));
  }

  static std::chrono::milliseconds nextBackOff(Listener& listener) {
    listener.backOff = std::clamp(2 * listener.backOff, kFirstAcceptBackOff, kLongestAcceptBackOff);
    return listener.backOff;
  }

  void pause(Listener& listener, std::chrono::milliseconds length) {
    listener.pause.expires_after(length);
    listener.pause.async_wait(asio::bind_executor(acceptStrand, [this, &listener](beast::error_code error) {
      if (!error) accept(listener);
    }));
  }

  // Not at every retry: each once, and again after a while when the want lasts or comes back
  // (also while two wants take turns, as a full connection table does between closing the
  // slowest requests and waiting).
  void warnOnce(const char* message, const support::log::Fields& fields) {
    const auto now = std::chrono::steady_clock::now();
    auto [last, first] = lastWarnings.try_emplace(message, now);
    if (!first && now - last->second < kWarningInterval) return;
    last->second = now;
    support::log::warn(message, fields);
  }

  void beginShutdown(std::chrono::milliseconds grace) {
    if (connections.stopping()) return;
    for (auto& listener : listeners) {
      beast::error_code ignored;
      listener->acceptor.close(ignored);
      listener->pause.cancel();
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
  const size_t maxConnections;
  // Before the I/O context: handlers it still holds at its end release their work and their
  // bodies' memory here.
  BodyMemory bodyMemory;
  Connections connections;
  asio::io_context io;
  asio::strand<asio::io_context::executor_type> acceptStrand{io.get_executor()};
  asio::steady_timer drainTimer{io};
  // What a burst of requests left free in the allocator goes back once they are over.
  support::memory::IdleTrimmer trimmer;
  std::vector<std::unique_ptr<Listener>> listeners;
  // When accepting last said that it ran short of something, by message; on the accept strand.
  std::map<const char*, std::chrono::steady_clock::time_point> lastWarnings;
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
    auto listener = std::make_unique<Listener>(impl_->io);
    tcp::acceptor* acceptor = &listener->acceptor;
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
    impl_->listeners.push_back(std::move(listener));
  }
  for (auto& listener : impl_->listeners) impl_->accept(*listener);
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
