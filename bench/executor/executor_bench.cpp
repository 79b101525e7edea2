// Executing the front end's company page (company_page_query.h) against an in-memory object
// graph (company_page.h). Reports the time per operation, the process's CPU time per operation
// (every thread's, so that work shared out to the pool counts) and the response bytes written
// per second; once with list elements shared out on the process's pool as the service does
// (/pool), once on the calling thread alone (/oneCore), whose CPU time is what the work itself
// takes.
#include <benchmark/benchmark.h>

#include <ctime>

#include "company_page.h"
#include "executor_harness.h"

namespace {

using company_page::buildCompanyPage;
using testing_resolver::TestRoot;

double processCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void BM_CompanyPage(benchmark::State& state, graphql::ParallelFor parallelFor) {
  // The graph is built once, as a resolver would have built it; only execution is measured.
  model::Arena graph;
  model::CompanyPage* page = buildCompanyPage(graph);
  TestRoot resolver;
  resolver.state.answer<support::Result<model::CompanyPage*>>(
      "GetCompanies", [page](const generated::Context&) { return support::Result(page); });
  testing_resolver::RunOptions options;
  options.parallelFor = std::move(parallelFor);
  std::size_t bytes = 0;
  const double cpuStarted = processCpuMs();
  for (auto _ : state) {
    const auto outcome = testing_resolver::run(resolver, benchquery::kCompanyPage, "{}", options);
    bytes += outcome.data.size();
    benchmark::DoNotOptimize(outcome);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["process_cpu_ms"] = (processCpuMs() - cpuStarted) / iterations;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["response_bytes"] = static_cast<double>(bytes) / iterations;
}
BENCHMARK_CAPTURE(BM_CompanyPage, pool, graphql::sharedPoolParallelFor())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CompanyPage, oneCore, graphql::ParallelFor(graphql::sequentialFor))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
