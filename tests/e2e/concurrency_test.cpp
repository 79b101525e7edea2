// Root fields of one query wait side by side through the running service: a version service
// that answers only once every request of the query has reached it sees them all in flight at
// once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "http/router.h"
#include "http/server.h"
#include "loopback_client.h"
#include "running_service.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using http::testing::HttpClient;

// A version service that holds every answer until `expected` requests are waiting together;
// once a generous bound has passed since the first arrived (shorter than the service's own
// time-out for the version service) it answers all the same, so that a service that asks in
// turns fails the test rather than hangs it.
class GatheringVersionService {
 public:
  explicit GatheringVersionService(int expected) : expected_(expected) {
    router_.handle("/api/version/VESPRANE", [this](const http::Request&) {
      std::unique_lock lock(mutex_);
      if (!giveUpAt_) giveUpAt_ = std::chrono::steady_clock::now() + 10s;
      mostAtOnce_ = std::max(mostAtOnce_, ++waiting_);
      gathered_.notify_all();
      gathered_.wait_until(lock, *giveUpAt_, [&] { return mostAtOnce_ >= expected_; });
      --waiting_;
      return http::textResponse(200, "4.2");
    });
    http::ServerOptions options;
    options.addresses = {"127.0.0.1"};
    options.port = "0";
    options.ioThreads = expected + 4;  // a thread for every request that waits, from the start
    server_ = std::make_unique<http::Server>(router_, options);
    if (server_->listen()) throw std::runtime_error("the version service cannot listen");
    server_->start();
  }

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(server_->port()) + "/api"; }
  int mostAtOnce() {
    std::lock_guard lock(mutex_);
    return mostAtOnce_;
  }

 private:
  const int expected_;
  std::mutex mutex_;
  std::condition_variable gathered_;
  int waiting_ = 0;
  int mostAtOnce_ = 0;
  std::optional<std::chrono::steady_clock::time_point> giveUpAt_;
  http::Router router_;
  std::unique_ptr<http::Server> server_;
};

TEST(RootFieldConcurrency, RootFieldsThatWaitOnTheVersionServiceAllWaitAtOnce) {
  constexpr int kFields = 32;
  GatheringVersionService version(kFields);
  RunningService service({"-versionServerUrl=" + version.baseUrl()});
  std::string query = "{";
  std::string expected = R"({"data":{)";
  for (int i = 0; i < kFields; ++i) {
    query += " v" + std::to_string(i) + ": softwareVersion { currentSoftwareVersion }";
    expected += (i ? "," : "") + std::string("\"v") + std::to_string(i) + R"(":{"currentSoftwareVersion":4.2})";
  }
  query += " }";
  HttpClient client(service.port());
  auto response = client.request("POST", "/query", {{"Content-Type", "application/json"}},
                                 R"({"query":")" + query + R"("})");
  EXPECT_EQ(response.body, expected + "}}");
  EXPECT_EQ(version.mostAtOnce(), kFields);
}

}  // namespace
}  // namespace e2e
