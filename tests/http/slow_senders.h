#pragma once
// A crowd of slow senders on loopback: each connection sends the head of a large upload and then
// a byte a second, and connects again at once when the server closes it, as a client that
// trickles on purpose would. Used to fill a server's connections for tests and benchmarks.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

namespace http::testing {

class SlowSenders {
 public:
  SlowSenders(unsigned short port, int count) : port_(port), senders_(static_cast<size_t>(count)) {
    for (auto& sender : senders_) connect(sender);
    thread_ = std::thread([this] { run(); });
  }
  ~SlowSenders() {
    stop_ = true;
    thread_.join();
    for (auto& sender : senders_)
      if (sender.fd >= 0) ::close(sender.fd);
  }
  SlowSenders(const SlowSenders&) = delete;
  SlowSenders& operator=(const SlowSenders&) = delete;

  // How many times the server closed one of them.
  int closedByServer() const { return closed_; }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kByteInterval{1};
  static constexpr int kTickMs = 50;

  struct Sender {
    int fd = -1;
    bool headSent = false;
    Clock::time_point nextByte;
  };

  void connect(Sender& sender) const {
    sender = Sender{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0), false, Clock::now()};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    ::connect(sender.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }

  // Sends what is due; false when the connection is gone.
  bool sendDue(Sender& sender, Clock::time_point now) const {
    constexpr std::string_view head =
        "POST /query HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{";
    if (now < sender.nextByte) return true;
    const std::string_view data = sender.headSent ? std::string_view(" ") : head;
    const ssize_t sent = ::send(sender.fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) return errno == EAGAIN || errno == ENOTCONN;
    sender.headSent = true;
    sender.nextByte = now + kByteInterval;
    return true;
  }

  void run() {
    std::vector<pollfd> polled(senders_.size());
    char buffer[4096];
    while (!stop_) {
      for (size_t i = 0; i < senders_.size(); ++i) polled[i] = {senders_[i].fd, POLLIN, 0};
      ::poll(polled.data(), polled.size(), kTickMs);
      const auto now = Clock::now();
      for (size_t i = 0; i < senders_.size(); ++i) {
        Sender& sender = senders_[i];
        bool gone = false;
        if (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          const ssize_t n = ::recv(sender.fd, buffer, sizeof buffer, MSG_DONTWAIT);
          gone = n == 0 || (n < 0 && errno != EAGAIN && errno != ENOTCONN);
        }
        if (!gone) gone = !sendDue(sender, now);
        if (!gone) continue;
        ::close(sender.fd);
        ++closed_;
        connect(sender);
      }
    }
  }

  const unsigned short port_;
  std::vector<Sender> senders_;
  std::atomic<bool> stop_{false};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

}  // namespace http::testing
