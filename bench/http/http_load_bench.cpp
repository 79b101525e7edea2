// Many concurrent keep-alive clients posting a small GraphQL request to an in-process server
// on 127.0.0.1. The engine is a stub that answers at once (or, for one client in the "slow"
// variant, after 200 ms), so the figures are those of the HTTP layer itself: requests per
// second and latency percentiles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <thread>

#include "http/graphql_server.h"
#include "http/routes.h"
#include "http/server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

constexpr auto kRunTime = std::chrono::seconds(3);
constexpr int kRequestsPerClientLimit = 200'000;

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

// One client: a keep-alive connection sending requests until the time is up; returns the
// latency of each request in microseconds.
std::vector<double> client(unsigned short port, const std::string& query, Clock::time_point end) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  bhttp::request<bhttp::string_body> request(bhttp::verb::post, "/query", 11);
  request.set(bhttp::field::host, "localhost");
  request.set(bhttp::field::content_type, "application/json");
  request.body() = R"({"query":")" + query + R"("})";
  request.prepare_payload();
  beast::flat_buffer buffer;
  std::vector<double> latencies;
  while (Clock::now() < end && latencies.size() < kRequestsPerClientLimit) {
    auto started = Clock::now();
    bhttp::write(stream, request);
    bhttp::response<bhttp::string_body> response;
    bhttp::read(stream, buffer, response);
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
  }
  return latencies;
}

double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

void BM_ConcurrentClients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const bool oneSlowClient = state.range(1) != 0;
  QuickEngine engine;
  http::Router router;
  auto graphql = std::make_shared<http::GraphqlServer>(engine, http::GraphqlServerOptions{{{}, "0"}});
  http::addServiceRoutes(router, graphql, "/nonexistent");
  http::ServerOptions options;
  options.addresses = {"127.0.0.1"};
  options.port = "0";
  http::Server server(router, options);
  if (auto error = server.listen()) return state.SkipWithError(error->c_str());
  server.start();

  for (auto _ : state) {
    auto end = Clock::now() + kRunTime;
    std::vector<std::vector<double>> perClient(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    auto started = Clock::now();
    for (int i = 0; i < clients; ++i)
      threads.emplace_back([&, i] { perClient[i] = client(server.port(), oneSlowClient && i == 0 ? "slow" : "{healthCheck{health}}", end); });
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
