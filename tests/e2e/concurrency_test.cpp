// Root fields of one query that wait on the version service, through the running service: their
// aliases ask one question, so the version service is asked once while every alias waits for
// that one answer, and each alias gets it.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "http/router.h"
#include "http/server.h"
#include "loopback_client.h"
#include "running_service.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using http::testing::HttpClient;

// A version service that counts the requests it gets and answers each after `delay`.
class CountingVersionService {
 public:
  explicit CountingVersionService(std::chrono::milliseconds delay) {
    router_.handle("/api/version/VESPRANE", [this, delay](const http::Request&) {
      {
        std::lock_guard lock(mutex_);
        ++requests_;
      }
      std::this_thread::sleep_for(delay);
      return http::textResponse(200, "4.2");
    });
    http::ServerOptions options;
    options.addresses = {"127.0.0.1"};
    options.port = "0";
    options.ioThreads = 8;
    server_ = std::make_unique<http::Server>(router_, options);
    if (server_->listen()) throw std::runtime_error("the version service cannot listen");
    server_->start();
  }

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(server_->port()) + "/api"; }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  int requests_ = 0;
  http::Router router_;
  std::unique_ptr<http::Server> server_;
};

TEST(RootFieldConcurrency, AliasesThatWaitOnTheVersionServiceWaitForOneAnswerTogether) {
  constexpr int kFields = 32;
  CountingVersionService version(1s);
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
  EXPECT_EQ(version.requests(), 1);
}

}  // namespace
}  // namespace e2e
