// The running service under two kinds of pressure, with figures to compare builds side by side:
//
//   idle     many connections that connect and send nothing, while the health check is asked
//            every 250 ms on a new connection; the service runs under an open-file limit that the
//            connections exceed (--openFiles SOFT[:HARD], the hard limit by default the soft one).
//            Prints how many health checks were answered and how fast, and the service's CPU
//            time beside the wall time.
//   uploads  large request bodies posted at once (a GraphQL query with one huge string
//            variable, which the query leaves unused or, with --variable used, declares and
//            passes to a field as an upload's picture would be). Prints the answers' statuses, the
//            time beside the service's CPU time, and the service's resident size when fresh and at
//            its peak.
//   crowd    slow senders (--slow) that each send the head of an upload and then a byte a
//            second, connecting again whenever the service closes one, hold every connection the
//            service keeps under the open-file limit; meanwhile Node's fetch posts an archive of
//            --uploadMB as FormData, --runs times one after the other. Prints each upload's answer
//            and time, and how many were answered. Needs node on the PATH.
//
//   pressure [--server PATH] [--scenario idle|uploads|crowd|all] [--idle 2000] [--openFiles 1024]
//            [--seconds 30] [--uploads 4] [--uploadMB 250] [--variable unused|used] [--slow 1000]
//            [--runs 5]
//
// Runs the real program (another build's with --server, for before and after) against an
// in-memory devmongo, on loopback only.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "http/node_upload.h"
#include "http/slow_senders.h"
#include "process_figures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using namespace std::chrono_literals;
using testcommon::freeLoopbackPort;
using loadbench::readWhenPresent;
using loadbench::spawn;

constexpr const char* kHealthCheck = R"({"query":"{ healthCheck { health } }"})";

struct Options {
  std::string server = SERVER_BINARY;
  std::string scenario = "all";
  int idle = 2000;
  rlim_t openFiles = 1024;
  rlim_t hardOpenFiles = 1024;
  int seconds = 30;
  int uploads = 4;
  int uploadMB = 250;
  bool variableUsed = false;
  int slow = 1000;
  int runs = 5;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--server") options.server = value;
    else if (name == "--scenario") options.scenario = value;
    else if (name == "--idle") options.idle = std::stoi(value);
    else if (name == "--openFiles") {
      options.openFiles = std::stoul(value);
      options.hardOpenFiles = value.find(':') == std::string::npos ? options.openFiles
                                                                   : std::stoul(value.substr(value.find(':') + 1));
    }
    else if (name == "--seconds") options.seconds = std::stoi(value);
    else if (name == "--uploads") options.uploads = std::stoi(value);
    else if (name == "--uploadMB") options.uploadMB = std::stoi(value);
    else if (name == "--variable") options.variableUsed = value == "used";
    else if (name == "--slow") options.slow = std::stoi(value);
    else if (name == "--runs") options.runs = std::stoi(value);
    else throw std::runtime_error("unknown option " + name);
  }
  return options;
}

// A connection to the service; -1 when none was made within `patience`.
int connectTo(unsigned short port, std::chrono::milliseconds patience) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  pollfd writable{fd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  if (errno == EINPROGRESS && ::poll(&writable, 1, static_cast<int>(patience.count())) == 1 &&
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
    return fd;
  ::close(fd);
  return -1;
}

// Posts `body` to /query on a new connection and reads the answer until the service closes;
// the answer's status, or nothing when none came within `patience`.
std::optional<int> post(unsigned short port, const std::string& body, std::chrono::milliseconds patience) {
  const auto until = Clock::now() + patience;
  const auto left = [&] {
    return static_cast<int>(std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
  };
  const int fd = connectTo(port, patience);
  if (fd < 0) return std::nullopt;
  const std::string head = "POST /query HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nConnection: "
                           "close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  std::string answer;
  bool sent = true;
  for (const std::string* part : {&head, &body}) {
    for (size_t at = 0; sent && at < part->size();) {
      pollfd writable{fd, POLLOUT, 0};
      const ssize_t n = ::poll(&writable, 1, left()) == 1 ? ::send(fd, part->data() + at, part->size() - at, MSG_NOSIGNAL) : -1;
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) sent = false;
      else at += static_cast<size_t>(n);
    }
  }
  char buffer[4096];
  for (pollfd readable{fd, POLLIN, 0}; ::poll(&readable, 1, left()) == 1;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    if (answer.size() < 64) answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!answer.starts_with("HTTP/1.1 ")) return std::nullopt;
  return std::atoi(answer.c_str() + 9);
}

Seconds cpuOf(pid_t pid) { return Seconds(loadbench::processCpuMs(pid) / 1000); }

long statusMegabytes(pid_t pid, const char* key) { return loadbench::statusKib(pid, key) / 1024; }

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The service and its devmongo for one scenario.
class Service {
 public:
  Service(const Options& options, rlimit openFiles)
      : work_(fs::temp_directory_path() / ("pressure-" + std::to_string(::getpid()) + "-" + std::to_string(++runs_))) {
    fs::create_directories(work_ / "static");
    store_ = spawn({DEVMONGO_BINARY, "--inMemory", "--port", "0", "--portFile", (work_ / "port").string()},
                   work_ / "devmongo.log");
    const std::string mongoUri = "mongodb://127.0.0.1:" + readWhenPresent(work_ / "port");
    port_ = freeLoopbackPort();
    pid_ = spawn({options.server, "-gqlPort=" + std::to_string(port_), "-mongoUri=" + mongoUri,
                  "-tempPath=" + (work_ / "static/temp").string(), "-imagePath=" + (work_ / "static/images").string(),
                  "-staticFileServerPath=" + (work_ / "static").string(), "-neDbPath=" + work_.string()},
                 work_ / "server.log", openFiles);
    for (int i = 0; i < 100 && !post(port_, kHealthCheck, 1s); ++i) std::this_thread::sleep_for(100ms);
    if (post(port_, kHealthCheck, 1s) != 200) {
      stop();
      throw std::runtime_error("the service did not start; its log is kept: " + (work_ / "server.log").string());
    }
  }
  ~Service() {
    stop();
    fs::remove_all(work_);
  }
  unsigned short port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  void stop() {
    ::kill(pid_, SIGTERM);
    ::kill(store_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::waitpid(store_, nullptr, 0);
  }

  static inline int runs_ = 0;
  fs::path work_;
  pid_t store_ = -1;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

void idleScenario(const Options& options) {
  Service service(options, {options.openFiles, options.hardOpenFiles});
  std::vector<int> idle;
  for (int i = 0; i < options.idle; ++i) {
    const int fd = connectTo(service.port(), 2s);
    if (fd >= 0) idle.push_back(fd);
  }
  const Seconds cpuBefore = cpuOf(service.pid());
  const auto start = Clock::now();
  std::vector<double> answered;
  int asked = 0;
  for (auto next = start; Clock::now() < start + std::chrono::seconds(options.seconds); next += 250ms) {
    std::this_thread::sleep_until(next);
    ++asked;
    const auto sent = Clock::now();
    if (post(service.port(), kHealthCheck, 5s) == 200) answered.push_back(Seconds(Clock::now() - sent).count());
  }
  const Seconds wall = Clock::now() - start;
  const Seconds cpu = cpuOf(service.pid()) - cpuBefore;
  std::sort(answered.begin(), answered.end());
  const auto at = [&](double share) {
    return answered.empty() ? -1.0 : answered[std::min(answered.size() - 1, static_cast<size_t>(share * answered.size()))];
  };
  std::printf("idle: %d idle connections made (of %d), open-file limit %lu:%lu\n", static_cast<int>(idle.size()),
              options.idle, static_cast<unsigned long>(options.openFiles),
              static_cast<unsigned long>(options.hardOpenFiles));
  std::printf("idle: health checks answered within 5 s: %zu of %d; seconds median %.3f, 90%% %.3f, max %.3f\n",
              answered.size(), asked, at(0.5), at(0.9), answered.empty() ? -1.0 : answered.back());
  std::printf("idle: service CPU %.2f s in %.2f s wall; load %s\n", cpu.count(), wall.count(), loadAverage().c_str());
  int closedByService = 0;
  for (int fd : idle) {
    char byte;
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) ++closedByService;
    ::close(fd);
  }
  std::printf("idle: idle connections the service closed to make room: %d\n", closedByService);
}

void uploadScenario(const Options& options) {
  Service service(options, {});
  const long fresh = statusMegabytes(service.pid(), "VmRSS:");
  const std::string query = options.variableUsed ? "query ($x: String!) { __type(name: $x) { name } }" : "{ __typename }";
  std::string body = R"({"query":")" + query + R"(","variables":{"x":")";
  body.append(static_cast<size_t>(options.uploadMB) << 20, 'u');
  body += R"("}})";
  const Seconds cpuBefore = cpuOf(service.pid());
  const auto start = Clock::now();
  std::vector<std::future<std::optional<int>>> answers;
  for (int i = 0; i < options.uploads; ++i)
    answers.push_back(std::async(std::launch::async, [&] { return post(service.port(), body, 300s); }));
  std::map<int, int> statuses;
  for (auto& answer : answers) ++statuses[answer.get().value_or(0)];
  const Seconds wall = Clock::now() - start;
  const Seconds cpu = cpuOf(service.pid()) - cpuBefore;
  std::printf("uploads: %d bodies of %d MB at once, the variable %s (%s), in %.2f s (service CPU %.2f s); statuses:",
              options.uploads, options.uploadMB, options.variableUsed ? "used" : "unused", query.c_str(), wall.count(),
              cpu.count());
  for (const auto& [status, count] : statuses) std::printf(" %d x %d", count, status);
  std::printf(" (0: no answer)\n");
  std::printf("uploads: service resident MB fresh %ld, peak %ld; load %s\n", fresh,
              statusMegabytes(service.pid(), "VmHWM:"), loadAverage().c_str());
}

// What a shell command prints.
std::string commandOutput(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    ::pclose(pipe);
  }
  return text;
}

void crowdScenario(const Options& options) {
  const auto node = http::testing::nodeBinary();
  if (!node) {
    std::printf("crowd: node is not installed\n");
    return;
  }
  Service service(options, {options.openFiles, options.hardOpenFiles});
  http::testing::SlowSenders crowd(service.port(), options.slow);
  for (int i = 0; i < 600 && crowd.closedByServer() == 0; ++i) std::this_thread::sleep_for(100ms);
  int answered = 0;
  for (int run = 1; run <= options.runs; ++run) {
    const auto start = Clock::now();
    std::string answer = commandOutput(http::testing::nodeUploadCommand(*node, service.port(), options.uploadMB));
    const Seconds took = Clock::now() - start;
    if (answer == http::testing::kNodeUploadAnswered) ++answered;
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    std::printf("crowd: upload %d: %.2f s, %s\n", run, took.count(), answer.substr(0, 80).c_str());
  }
  std::printf("crowd: %d slow senders (closed by the service %d times so far), open-file limit %lu:%lu\n", options.slow,
              crowd.closedByServer(), static_cast<unsigned long>(options.openFiles),
              static_cast<unsigned long>(options.hardOpenFiles));
  std::printf("crowd: Node fetch uploads of %d MB answered: %d of %d; load %s\n", options.uploadMB, answered,
              options.runs, loadAverage().c_str());
}

}  // namespace

int run(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // The idle connections are this process's descriptors too.
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);
  std::printf("server %s\n", options.server.c_str());
  if (options.scenario == "idle" || options.scenario == "all") idleScenario(options);
  if (options.scenario == "uploads" || options.scenario == "all") uploadScenario(options);
  if (options.scenario == "crowd" || options.scenario == "all") crowdScenario(options);
  return 0;
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "pressure: %s\n", failure.what());
    return 1;
  }
}
