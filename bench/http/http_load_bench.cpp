// Many concurrent keep-alive clients posting a small GraphQL request to an in-process server
// on 127.0.0.1. The engine is a stub that answers at once (or, for one client in the "slow"
// variant, after 200 ms), so the figures are those of the HTTP layer itself: requests per
// second and latency percentiles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "http/graphql_server.h"
#include "http/routes.h"
#include "http/server.h"
#include "load_client.h"

namespace {

using loadbench::Clock;
using loadbench::percentile;

constexpr auto kRunTime = std::chrono::seconds(3);

class QuickEngine : public graphql::Engine {
 public:
  graphql::Result execute(const graphql::RawRequest& request) override {
    if (request.query == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return {200, R"({"data":{"healthCheck":{"health":true}}})"};
  }
  std::shared_ptr<graphql::Operation> start(const graphql::RawRequest&, std::function<void(const graphql::Result&)>,
                                            std::function<void()>) override {
    return nullptr;
  }
};

void BM_ConcurrentClients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const bool oneSlowClient = state.range(1) != 0;
  QuickEngine engine;
  http::Router router;
  auto graphql = std::make_shared<http::GraphqlServer>(engine, http::GraphqlServerOptions{{{}, "0"}});
  http::addServiceRoutes(router, graphql, "/nonexistent");
  http::ServerOptions options;
  options.addresses = {"127.0.0.1"};
  options.port = std::string("0");  // a move: g++ 12 misreads the literal's in-place copy (-Wrestrict)
  http::Server server(router, options);
  if (auto error = server.listen()) return state.SkipWithError(error->c_str());
  server.start();

  for (auto _ : state) {
    auto end = Clock::now() + kRunTime;
    std::vector<std::vector<double>> perClient(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    auto started = Clock::now();
    for (int i = 0; i < clients; ++i)
      threads.emplace_back([&, i] {
        const std::string query = oneSlowClient && i == 0 ? "slow" : "{healthCheck{health}}";
        perClient[i] = loadbench::postUntil(server.port(), R"({"query":")" + query + R"("})", end).latencies;
      });
    for (auto& thread : threads) thread.join();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    state.SetIterationTime(seconds);
    // The fast clients' figures; the slow one only shows it did not hold them up.
    std::vector<double> all;
    for (size_t i = oneSlowClient ? 1 : 0; i < perClient.size(); ++i) all.insert(all.end(), perClient[i].begin(), perClient[i].end());
    std::sort(all.begin(), all.end());
    state.counters["requests_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters["p50_us"] = percentile(all, 0.50);
    state.counters["p90_us"] = percentile(all, 0.90);
    state.counters["p99_us"] = percentile(all, 0.99);
    state.counters["max_us"] = all.empty() ? 0 : all.back();
  }
  server.stop();
}

BENCHMARK(BM_ConcurrentClients)
    ->ArgNames({"clients", "slow"})
    ->Args({1, 0})
    ->Args({16, 0})
    ->Args({64, 0})
    ->Args({16, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
