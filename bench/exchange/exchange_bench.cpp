// The exports of the reference data set (50 companies, 10,000 leakages with two pictures each)
// through the resolvers, against devmongo (DEVMONGO_URI, or one started here), with the
// pictures on disk. Prints leakages and archive bytes per second, the archive's size, the
// process's CPU time per export beside its wall time (the compression runs on the shared pool),
// the peak memory above what the process held before, and the share of the export's time that
// Deflate alone would take over every byte of the archive's content.
//   EXCHANGE_BENCH_PICTURE_KIB: size of each picture (default 24).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "refdata/exchange_setup.h"
#include "support/zip_listing.h"

namespace {

namespace fs = std::filesystem;

// Id kinds of the reference data: measures, failures and replacements follow one another.
constexpr int kMeasureKind = 6;
constexpr int kDeflateLevel = 5;

using Setup = refdata::ExchangeSetup;

Setup& setup() {
  static Setup instance("exchange_bench", "EXCHANGE_BENCH_PICTURE_KIB");
  return instance;
}

// Seconds that raw Deflate takes over the uncompressed content of every entry of the archive.
double deflateSeconds(const std::string& archive) {
  const auto entries = testzip::readZip(archive);
  std::vector<unsigned char> out;
  double seconds = 0;
  for (const auto& entry : entries) {
    z_stream stream{};
    deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&stream, entry.content.size()));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(entry.content.data()));
    stream.avail_in = static_cast<uInt>(entry.content.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const auto start = std::chrono::steady_clock::now();
    deflate(&stream, Z_FINISH);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    deflateEnd(&stream);
  }
  return seconds;
}

// CPU seconds of the whole process so far, every thread counted.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs one export per iteration and reports its figures.
template <class Export>
void exportBenchmark(benchmark::State& state, const char* archiveName, Export runExport) {
  Setup& s = setup();
  const long baselineKib = refdata::statusKib("VmRSS:");
  refdata::resetPeak();
  double seconds = 0;
  const double cpuStart = processCpuSeconds();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    model::Arena arena;
    generated::Context ctx{arena, {}};
    const std::string url = runExport(s, ctx);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (url.empty()) {
      state.SkipWithError("the export wrote no archive");
      return;
    }
  }
  const double cpuSeconds = processCpuSeconds() - cpuStart;
  const std::string archive = (s.folder / "temp" / archiveName).string();
  const auto archiveBytes = static_cast<std::int64_t>(fs::file_size(archive));
  state.SetBytesProcessed(archiveBytes * state.iterations());
  state.counters["archive_MiB"] = static_cast<double>(archiveBytes) / (1024 * 1024);
  state.counters["peak_above_start_MiB"] = static_cast<double>(refdata::statusKib("VmHWM:") - baselineKib) / 1024;
  const double iterations = static_cast<double>(state.iterations());
  state.counters["wall_ms"] = seconds * 1000 / iterations;
  state.counters["process_cpu_ms"] = cpuSeconds * 1000 / iterations;
  state.counters["archive_MB/s"] = static_cast<double>(archiveBytes) / 1e6 / (seconds / iterations);
  state.counters["deflate_share"] = deflateSeconds(archive) / (seconds / iterations);
}

void BM_ExportDatabase(benchmark::State& state) {
  exportBenchmark(state, "export.zip", [](Setup& s, generated::Context& ctx) {
    auto answer = graph::queryResolver(s.root).ExportDatabase(ctx);
    return answer ? (*answer)->Link->URL : std::string();
  });
  state.counters["leakages/s"] =
      benchmark::Counter(static_cast<double>(setup().data.leakageRows() * state.iterations()), benchmark::Counter::kIsRate);
}

// The legacy backup: the whole image folder (the pictures and the logos).
void BM_LegacyBackup(benchmark::State& state) {
  configs::EnvironmentVariables().NeDBs = {};
  exportBenchmark(state, "export.zip", [](Setup& s, generated::Context& ctx) {
    auto answer = graph::queryResolver(s.root).ExportNeDbDatabase(ctx);
    return answer ? (*answer)->Link->URL : std::string();
  });
}

void BM_CompanyExportOfTheLargestCompany(benchmark::State& state) {
  model::ExportCompany choice;
  choice.CompanyIDs = {setup().data.companyId(0)};
  for (std::size_t i = 0; i < refdata::kDescriptionsPerKind; ++i) {
    choice.MeasureIDs.push_back(refdata::makeId(kMeasureKind, i));
    choice.FailureIDs.push_back(refdata::makeId(kMeasureKind + 1, i));
    choice.ReplacementIDs.push_back(refdata::makeId(kMeasureKind + 2, i));
  }
  choice.ExportBuildings = true;
  choice.ExportLocations = true;
  exportBenchmark(state, "customer-data.zip", [&](Setup& s, generated::Context& ctx) {
    auto answer = graph::mutationResolver(s.root).CompanyExport(ctx, choice, "");
    return answer ? (*answer)->Link->URL : std::string();
  });
}

BENCHMARK(BM_ExportDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LegacyBackup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CompanyExportOfTheLargestCompany)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
