// Accepting when the descriptors run out: a server under a low open-file limit, held by far
// more connections than the limit allows (idle ones, or requests that trickle in), keeps
// answering new clients, spends no CPU on retrying, and makes room by closing the connections
// that have been idle longest, or whose requests arrive slowest.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The sanitizers' runtime needs descriptors of its own (it checks memory through a pipe), so a
// process built with them fails for want of a descriptor where the service itself would not.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr int kOpenFiles = 128;
constexpr int kHoldingClients = 3 * kOpenFiles;

// The limited server as a child process.
class LimitedServer {
 public:
  LimitedServer(int openFiles, size_t maxConnections) {
    int input[2], output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0) throw std::runtime_error("no pipe");
    std::vector<std::string> args = {LIMITED_SERVER, std::to_string(openFiles), std::to_string(maxConnections)};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(input[0], STDIN_FILENO);
      ::dup2(output[1], STDOUT_FILENO);
      for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    stdin_ = input[1];
    std::string line;
    char c;
    while (::read(output[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(output[0]);
    port_ = static_cast<unsigned short>(std::atoi(line.c_str()));
    if (port_ == 0) throw std::runtime_error("the limited server did not start");
  }
  ~LimitedServer() {
    ::close(stdin_);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  unsigned short port() const { return port_; }

  // The CPU time the process has used.
  std::chrono::duration<double> cpu() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i >= 14) ticks += std::stol(field);  // utime, stime
    return std::chrono::duration<double>(static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)));
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  unsigned short port_ = 0;
};

// A client that connects, sends the beginning of a request (or nothing) and then nothing more.
class HoldingClient {
 public:
  HoldingClient(unsigned short port, const std::string& beginning) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("no connection");
    const auto sent = ::send(fd_, beginning.data(), beginning.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(beginning.size())) throw std::runtime_error("the request's beginning was not sent");
  }
  ~HoldingClient() { ::close(fd_); }
  HoldingClient(const HoldingClient&) = delete;
  HoldingClient& operator=(const HoldingClient&) = delete;

  // True once the server has closed the connection.
  bool closed(std::chrono::milliseconds wait) const {
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(wait.count())) <= 0) return false;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_;
};

// True when a new client gets the answer to GET /health within `patience` (the client may find
// no room even to connect).
bool healthCheck(unsigned short port, std::chrono::seconds patience) {
  const auto start = Clock::now();
  const auto left = [&] {
    return static_cast<int>(std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  start + patience - Clock::now()).count()));
  };
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  pollfd connected{fd, POLLOUT, 0};
  const std::string request = "GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (::poll(&connected, 1, left()) == 1 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
    char buffer[512];
    for (pollfd readable{fd, POLLIN, 0}; ::poll(&readable, 1, left()) == 1;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return answer.starts_with("HTTP/1.1 200");
}

TEST(DescriptorLimit, NewClientsAreAnsweredWhileOtherConnectionsHoldEveryDescriptor) {
  const struct {
    const char* what;
    size_t maxConnections;
    bool runsOut;
  } limits[] = {
      {"connections kept below the open-file limit", 0, false},
      {"connections allowed past it: the descriptors run out", 100000, true},
  };
  // Each holds its connection far longer than a new client waits: idle ones and request heads
  // for a minute (the limited server waits that long for a head), a body that sends nothing
  // more for 30 s.
  const struct {
    const char* what;
    std::string beginning;
  } holders[] = {
      {"idle connections", ""},
      {"request heads that never end", "GET /health HTTP/1.1\r\nHost: localhost\r\n"},
      {"bodies that stop after a byte",
       "POST /health HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000000\r\n\r\nx"},
  };
  for (const auto& limit : limits) {
    if (limit.runsOut && kSanitized) continue;
    for (const auto& holder : holders) {
      SCOPED_TRACE(std::string(limit.what) + ", held by " + holder.what);
      LimitedServer server(kOpenFiles, limit.maxConnections);
      std::vector<std::unique_ptr<HoldingClient>> holding;
      for (int i = 0; i < kHoldingClients; ++i)
        holding.push_back(std::make_unique<HoldingClient>(server.port(), holder.beginning));

      // A client that waits behind them gets no answer until the first of them times out
      // (30 s at the soonest); one that does not is answered at once, on a busy machine well
      // within the patience given here.
      for (int i = 0; i < 5; ++i) EXPECT_TRUE(healthCheck(server.port(), 15s));

      // Room was made from the oldest connections; the newest are still served.
      EXPECT_TRUE(holding.front()->closed(15s));
      EXPECT_FALSE(holding.back()->closed(0ms));

      // Nothing is retried in a loop while the others stay.
      const auto before = server.cpu();
      std::this_thread::sleep_for(2s);
      EXPECT_LT(server.cpu() - before, 0.25s);
      EXPECT_TRUE(healthCheck(server.port(), 15s));
    }
  }
}

}  // namespace
}  // namespace http
