// The report of a large project (leakage_report.h). Prints the time per report and the peak
// memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <iostream>

#include "leakage_report.h"
#include "sheetwright/service/excelService.h"
#include "support/log.h"

namespace {

using namespace sheetwright;
using namespace xlsx_fixture;

void BM_LeakageReport(benchmark::State& state) {
  TempFolder folder;
  auto decoded = model::DecodeReportRequest(leakage_report::WriteInputs(folder.path()).request_json);
  if (!decoded) return state.SkipWithError(decoded.message().c_str());
  const model::ReportRequestBody& request = decoded.value();
  support::log::setLevel(support::log::Level::Warn);  // the number conversions log every value at info
  std::size_t bytes = 0, pictures = 0;
  for (auto _ : state) {
    auto workbook = service::GenerateXlsx(request);
    if (!workbook) {
      state.SkipWithError(workbook.message().c_str());
      break;
    }
    std::ostringstream out;
    if (xlsx::Status written = workbook.value()->Write(out); !written) {
      state.SkipWithError(written.message().c_str());
      break;
    }
    std::string report = out.str();
    bytes = report.size();
    // Media names stand in each entry's local header and again in the central directory.
    pictures = 0;
    for (auto at = report.find("xl/media/"); at != std::string::npos; at = report.find("xl/media/", at + 1)) ++pictures;
    pictures /= 2;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["report_bytes"] = static_cast<double>(bytes);
  state.counters["pictures"] = static_cast<double>(pictures);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_LeakageReport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
