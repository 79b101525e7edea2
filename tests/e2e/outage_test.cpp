// The running service while its store does not answer: what needs no store is answered at
// once, and the health check says false within seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <thread>

#include "loopback_client.h"
#include "running_service.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using http::testing::HttpClient;
using Clock = std::chrono::steady_clock;

std::string post(unsigned short port, const std::string& query) {
  HttpClient client(port);
  return client.request("POST", "/query", {{"Content-Type", "application/json"}}, R"({"query":")" + query + R"("})").body;
}

constexpr const char* kHealthy = R"({"data":{"healthCheck":{"health":true}}})";
constexpr const char* kUnhealthy = R"({"data":{"healthCheck":{"health":false}}})";

TEST(StoreOutage, RequestsWithoutStoreAreAnsweredAndHealthTurnsFalseWhileTheStoreIsFrozen) {
  RunningService service;
  ASSERT_EQ(post(service.port(), "{ healthCheck { health } }"), kHealthy);

  service.signalStore(SIGSTOP);
  // Far more requests waiting on the store than the service keeps workers for.
  std::vector<std::future<std::string>> waiting;
  for (int i = 0; i < 40; ++i)
    waiting.push_back(std::async(std::launch::async, [&] { return post(service.port(), "{ healthCheck { health } }"); }));
  std::this_thread::sleep_for(300ms);

  EXPECT_EQ(post(service.port(), "{ __typename }"), R"({"data":{"__typename":"Query"}})");
  // Each health check waits its few seconds on the frozen store. Had the request above queued
  // behind them, it would have come after most of them.
  const auto answered = std::count_if(waiting.begin(), waiting.end(),
                                      [](auto& answer) { return answer.wait_for(0s) == std::future_status::ready; });
  EXPECT_LT(answered, 20) << "a request that needs no store waited for the store";

  const auto start = Clock::now();
  EXPECT_EQ(post(service.port(), "{ healthCheck { health } }"), kUnhealthy);
  EXPECT_LT(Clock::now() - start, 10s);
  for (auto& answer : waiting) EXPECT_EQ(answer.get(), kUnhealthy);

  service.signalStore(SIGCONT);
  std::string health;
  for (auto until = Clock::now() + 30s; Clock::now() < until && health != kHealthy; std::this_thread::sleep_for(200ms))
    health = post(service.port(), "{ healthCheck { health } }");
  EXPECT_EQ(health, kHealthy) << "the health check did not recover with the store";
}

}  // namespace
}  // namespace e2e
