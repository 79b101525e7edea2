// Stopping the running service on a signal: what is under way is finished or ended cleanly,
// and the process ends with status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "http/router.h"
#include "http/server.h"
#include "loopback_client.h"
#include "running_service.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using http::testing::HttpClient;
using http::testing::WsClient;

// A version service that holds its answer until the test releases it.
class HeldVersionService {
 public:
  HeldVersionService() {
    router_.handle("/api/version/VESPRANE", [this](const http::Request&) {
      std::unique_lock lock(mutex_);
      ++arrived_;
      changed_.notify_all();
      changed_.wait_for(lock, 60s, [&] { return released_; });
      return http::textResponse(200, "2.5");
    });
    http::ServerOptions options;
    options.addresses = {"127.0.0.1"};
    options.port = "0";
    server_ = std::make_unique<http::Server>(router_, options);
    if (server_->listen()) throw std::runtime_error("the version service cannot listen");
    server_->start();
  }
  ~HeldVersionService() { release(); }

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(server_->port()) + "/api"; }
  bool awaitRequest() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return arrived_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool released_ = false;
  http::Router router_;
  std::unique_ptr<http::Server> server_;
};

TEST(ServiceStopTest, SigtermAnswersTheRequestUnderWayThenExitsWithZero) {
  HeldVersionService version;
  RunningService service({"-versionServerUrl=" + version.baseUrl()});
  auto answer = std::async(std::launch::async, [&] {
    HttpClient client(service.port());
    return client.request("POST", "/query", {{"Content-Type", "application/json"}},
                          R"({"query":"{ softwareVersion { currentSoftwareVersion } }"})");
  });
  ASSERT_TRUE(version.awaitRequest());
  ::kill(service.pid(), SIGTERM);
  // The answer is let go once the service is stopping: it has closed its port by then.
  for (int i = 0; i < 1200 && service.accepting(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(service.accepting()) << "the service did not begin to stop";
  version.release();
  auto response = answer.get();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"data":{"softwareVersion":{"currentSoftwareVersion":2.5}}})");
  EXPECT_EQ(response.header("Connection"), "close");
  EXPECT_EQ(service.stop(SIGTERM), 0) << service.log();
  EXPECT_NE(service.log().find("level=info msg=\"stopping on signal\" signal=SIGTERM"), std::string::npos);
  EXPECT_NE(service.log().find("level=info msg=\"service stopped\""), std::string::npos) << service.log();
}

TEST(ServiceStopTest, SigintEndsOpenSubscriptionsThenExitsWithZero) {
  RunningService service;
  WsClient socket(service.port(), "/subscriptions", "graphql-transport-ws");
  ASSERT_TRUE(socket.open());
  socket.send(R"({"type":"connection_init"})");
  socket.send(R"({"id":"t","type":"subscribe","payload":{"query":"subscription { currentTime { unixTime } }"}})");
  std::optional<std::string> message;
  while ((message = socket.receive(60s)) && message->find("\"next\"") == std::string::npos) {
  }
  ASSERT_TRUE(message) << "no time arrived";
  EXPECT_EQ(service.stop(SIGINT), 0) << service.log();
  while (socket.receive(10s)) {
  }
  EXPECT_EQ(socket.closeCode(), 1001);  // going away
  EXPECT_NE(service.log().find("level=info msg=\"service stopped\""), std::string::npos) << service.log();
}

std::string post(unsigned short port, const std::string& query) {
  HttpClient client(port);
  return client.request("POST", "/query", {{"Content-Type", "application/json"}}, R"({"query":")" + query + R"("})").body;
}

constexpr const char* kUnhealthy = R"({"data":{"healthCheck":{"health":false}}})";

// The store gone or not answering when the service stops: closing the store's clients would
// end their sessions there (the queries before left some) and wait for the store up to its
// time-outs, here far longer than the stop may take. The stop is over within its grace all
// the same. The store's clients look at it twice a second, so they soon know it is gone.
TEST(ServiceStopTest, ASignalEndsTheProcessWithZeroWhenTheStoreIsGoneOrDoesNotAnswer) {
  const struct {
    const char* name;
    int storeSignal;
    bool waitsForTheStore;  // the end waits for it until the grace has passed
  } cases[] = {{"store killed", SIGKILL, false}, {"store frozen", SIGSTOP, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = testcommon::spawnDevmongo({"--inMemory"});
    RunningService service({"-mongoUri=" + store.uri() + "/?serverSelectionTimeoutMS=300000&heartbeatFrequencyMS=500"});
    ASSERT_EQ(post(service.port(), R"({ a: getCompanies(realmName: \"\", deleted: false) { data { id } })"
                                   R"( b: getCompanies(realmName: \"\", deleted: true) { data { id } } })"),
              R"({"data":{"a":{"data":[]},"b":{"data":[]}}})");

    c.storeSignal == SIGSTOP ? store.freeze() : store.stop(c.storeSignal);
    std::string health;
    for (int i = 0; i < 100 && health != kUnhealthy; ++i) health = post(service.port(), "{ healthCheck { health } }");
    ASSERT_EQ(health, kUnhealthy) << "the service did not see the store go";
    EXPECT_EQ(service.stop(SIGINT), 0) << "did not end within a minute\n" << service.log();
    EXPECT_NE(service.log().find("level=info msg=\"service stopped\""), std::string::npos) << service.log();
    if (c.waitsForTheStore) {
      EXPECT_NE(service.log().find("level=warning msg=\"store connections left open: the store did not answer in time\""),
                std::string::npos)
          << service.log();
    }
    store.thaw();
    store.stop(SIGTERM);
  }
}

// True once the process blocks SIGINT and SIGTERM, that is waits for them on a thread of its own.
bool waitsForStopSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("SigBlk:")) continue;
    unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    auto bit = [](int signal) { return 1ull << (signal - 1); };
    return (mask & bit(SIGINT)) && (mask & bit(SIGTERM));
  }
  return false;
}

TEST(ServiceStopTest, ASignalWhileTheStoreIsStillBeingReachedEndsTheProcessWithZero) {
  // Nobody listens there, and the store keeps trying for a minute.
  std::string args[] = {SERVER_BINARY, "-mongoUri=mongodb://127.0.0.1:1/?serverSelectionTimeoutMS=60000",
                        "-gqlPort=0", "-tempPath=/nonexistent/temp", "-imagePath=/nonexistent/images"};
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execl(args[0].c_str(), args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str(), args[4].c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 600 && !waitsForStopSignals(pid); ++i) std::this_thread::sleep_for(50ms);
  ::kill(pid, SIGTERM);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 600 && !(ended = ::waitpid(pid, &status, WNOHANG) == pid); ++i)
    std::this_thread::sleep_for(50ms);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    FAIL() << "the service did not end on SIGTERM";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace e2e
