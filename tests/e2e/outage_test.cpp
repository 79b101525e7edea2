// The running service while its store does not answer: what needs no store is answered at
// once, and the health check says false within seconds, also when the store was frozen before
// the service started.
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
  // Far more requests waiting on the store than the service keeps workers for. Each waits until
  // the store answers or gives up on it: not before ten seconds (the time a connection to it
  // may take), up to a minute (the deadline of a store call).
  std::vector<std::future<std::string>> reads;
  for (int i = 0; i < 40; ++i)
    reads.push_back(std::async(std::launch::async, [&] { return post(service.port(), "{ user { prename } }"); }));
  const auto readsWaiting = [&] {
    return std::none_of(reads.begin(), reads.end(),
                        [](auto& answer) { return answer.wait_for(0s) == std::future_status::ready; });
  };
  // Time for most of them to arrive; fewer only make the check below less strict.
  std::this_thread::sleep_for(300ms);

  EXPECT_EQ(post(service.port(), "{ __typename }"), R"({"data":{"__typename":"Query"}})");
  EXPECT_TRUE(readsWaiting()) << "a request that needs no store waited for the store";

  // Health checks side by side each say false within their few seconds, long before a store
  // call gives up; had they queued behind one another, the reads would have ended first.
  std::vector<std::future<std::string>> checks;
  for (int i = 0; i < 40; ++i)
    checks.push_back(std::async(std::launch::async, [&] { return post(service.port(), "{ healthCheck { health } }"); }));
  for (auto& answer : checks) EXPECT_EQ(answer.get(), kUnhealthy);
  EXPECT_TRUE(readsWaiting()) << "the health checks waited as long as the store calls";

  service.signalStore(SIGCONT);
  for (auto& answer : reads) answer.wait();
  std::string health;
  for (auto until = Clock::now() + 60s; Clock::now() < until && health != kHealthy; std::this_thread::sleep_for(200ms))
    health = post(service.port(), "{ healthCheck { health } }");
  EXPECT_EQ(health, kHealthy) << "the health check did not recover with the store";
}

// A start does not wait for the store's server selection (30 s) before it listens: the health
// check says false within its few seconds, and the reads that wait for the settling of what
// imports left are answered once the store answers again.
TEST(StoreOutage, AStartWhileTheStoreIsFrozenListensAndAnswersTheHealthCheck) {
  RunningService service;
  service.stop(SIGTERM);
  service.signalStore(SIGSTOP);
  const auto start = Clock::now();
  service.restart();
  EXPECT_EQ(post(service.port(), "{ healthCheck { health } }"), kUnhealthy);
  EXPECT_LT(Clock::now() - start, 20s) << "the start waited for the store";

  auto read = std::async(std::launch::async, [&] { return post(service.port(), "{ user { prename } }"); });
  EXPECT_EQ(read.wait_for(1s), std::future_status::timeout) << "a read did not wait for the settling";
  service.signalStore(SIGCONT);
  EXPECT_EQ(read.get().find("errors"), std::string::npos);
}

}  // namespace
}  // namespace e2e
