// The exports of the reference data set (50 companies, 10,000 leakages with two pictures each)
// through the resolvers, against devmongo (DEVMONGO_URI, or one started here), with the
// pictures on disk. Prints leakages and archive bytes per second, the archive's size, the
// peak memory above what the process held before, and the share of the export's time that
// Deflate alone takes on the same bytes.
//   EXCHANGE_BENCH_PICTURE_KIB: size of each picture (default 24).
#include <benchmark/benchmark.h>
#include <mongoc/mongoc.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/devmongo_fixture.h"
#include "configs/env_config.h"
#include "graph/resolver/resolver.h"
#include "refdata/reference_data.h"
#include "support/zip_listing.h"

namespace {

namespace fs = std::filesystem;

// Id kinds of the reference data: measures, failures and replacements follow one another.
constexpr int kMeasureKind = 6;
constexpr int kImageKind = 9;
constexpr int kDeflateLevel = 5;

std::size_t pictureBytes() {
  const char* kib = std::getenv("EXCHANGE_BENCH_PICTURE_KIB");
  return static_cast<std::size_t>(kib ? std::atoi(kib) : 24) * 1024;
}

// Pictures hardly compress: random bytes behind a JPEG-like start.
std::string picture(std::mt19937& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  bytes.replace(0, 4, "\xFF\xD8\xFF\xE0");
  return bytes;
}

long statusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// Resets the peak resident size so that the next reading covers only what follows.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Setup {
  Setup() : folder(fs::temp_directory_path() / testcommon::uniqueDatabaseName("exchange-bench")) {
    fs::create_directories(folder / "images");
    fs::create_directories(folder / "temp");
    auto& settings = configs::EnvironmentVariables();
    settings.ImagePath = (folder / "images").string();
    settings.TempPath = (folder / "temp").string();
    settings.NeDbPath = folder.string();
    settings.StaticFileServerTempUrl = "http://localhost:8081/static/temp";

    const std::string uri = testcommon::devmongoUri();
    const std::string database = testcommon::uniqueDatabaseName("exchange_bench");
    mongoc_client_t* client = mongoc_client_new(uri.c_str());
    mongoc_collection_t* rows = mongoc_client_get_collection(client, database.c_str(), "leakage");
    bson_error_t error;
    if (!mongoc_collection_insert_many(rows, const_cast<const bson_t**>(data.rows().data()), data.rows().size(), nullptr,
                                       nullptr, &error))
      std::fprintf(stderr, "insert failed: %s\n", error.message);
    mongoc_collection_destroy(rows);
    mongoc_client_destroy(client);

    std::mt19937 random(7);
    const std::size_t size = pictureBytes();
    for (std::size_t n = 0; n < data.leakageRows(); ++n) {
      std::ofstream(folder / "images" / (refdata::makeId(kImageKind, 2 * n) + ".png"), std::ios::binary) << picture(random, size);
      std::ofstream(folder / "images" / (refdata::makeId(kImageKind, 2 * n + 1) + ".jpeg"), std::ios::binary)
          << picture(random, size);
    }
    for (std::size_t c = 0; c < refdata::kCompanies; ++c)
      std::ofstream(folder / "images" / (data.companyId(c) + ".png"), std::ios::binary) << picture(random, size);

    store = db::ConnectDB(db::StoreSettings{uri, database, "leakage", "metaData", "migration"});
    root.store = &store;
  }
  ~Setup() { fs::remove_all(folder); }

  fs::path folder;
  refdata::ReferenceData data;
  db::DB store;
  graph::Resolver root;
};

Setup& setup() {
  static Setup instance;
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

// Runs one export per iteration and reports its figures.
template <class Export>
void exportBenchmark(benchmark::State& state, const char* archiveName, Export runExport) {
  Setup& s = setup();
  const long baselineKib = statusKib("VmRSS:");
  resetPeak();
  double seconds = 0;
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
  const std::string archive = (s.folder / "temp" / archiveName).string();
  const auto archiveBytes = static_cast<std::int64_t>(fs::file_size(archive));
  state.SetBytesProcessed(archiveBytes * state.iterations());
  state.counters["archive_MiB"] = static_cast<double>(archiveBytes) / (1024 * 1024);
  state.counters["peak_above_start_MiB"] = static_cast<double>(statusKib("VmHWM:") - baselineKib) / 1024;
  state.counters["deflate_share"] = deflateSeconds(archive) / (seconds / static_cast<double>(state.iterations()));
}

void BM_ExportDatabase(benchmark::State& state) {
  exportBenchmark(state, "export.zip", [](Setup& s, generated::Context& ctx) {
    auto answer = graph::queryResolver(s.root).ExportDatabase(ctx);
    return answer ? (*answer)->Link->URL : std::string();
  });
  state.counters["leakages/s"] =
      benchmark::Counter(static_cast<double>(setup().data.leakageRows() * state.iterations()), benchmark::Counter::kIsRate);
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
BENCHMARK(BM_CompanyExportOfTheLargestCompany)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
