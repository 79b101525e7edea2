// Executing the front end's company page (company_page_query.h) against an in-memory object
// graph (company_page.h). Reports the time per operation and the response bytes written per
// second.
#include <benchmark/benchmark.h>

#include "company_page.h"
#include "executor_harness.h"

namespace {

using company_page::buildCompanyPage;
using testing_resolver::TestRoot;

void BM_CompanyPage(benchmark::State& state) {
  // The graph is built once, as a resolver would have built it; only execution is measured.
  model::Arena graph;
  model::CompanyPage* page = buildCompanyPage(graph);
  TestRoot resolver;
  resolver.state.answer<support::Result<model::CompanyPage*>>(
      "GetCompanies", [page](const generated::Context&) { return support::Result(page); });
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto outcome = testing_resolver::run(resolver, benchquery::kCompanyPage);
    bytes += outcome.data.size();
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["response_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CompanyPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
