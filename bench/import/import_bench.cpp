// The import of the archive exported from the reference data set (50 companies, 10,000
// leakages with two pictures each, a logo per company) through the importDatabase resolver,
// against devmongo (DEVMONGO_URI, or one started here), with the pictures on disk. Each run
// replaces every row and picture with the archive's. Prints rows and archive bytes per
// second, the size of "database.json", and the largest peak memory of one import above what
// the process held before it, also as a multiple of that size.
//   IMPORT_BENCH_PICTURE_KIB: size of each picture (default 24).
#include <benchmark/benchmark.h>
#include <mongoc/mongoc.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/devmongo_fixture.h"
#include "configs/env_config.h"
#include "graph/resolver/resolver.h"
#include "refdata/reference_data.h"
#include "service/db/queries_db.h"
#include "support/memory.h"
#include "support/zip_listing.h"

namespace {

namespace fs = std::filesystem;

constexpr int kImageKind = 9;

std::size_t pictureBytes() {
  const char* kib = std::getenv("IMPORT_BENCH_PICTURE_KIB");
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

std::int64_t storedRows(const db::DB& store) {
  std::int64_t count = 0;
  db::Pipeline counting;
  counting.emplace_back(BCON_NEW("$count", BCON_UTF8("n")));
  (void)store.aggregate(db::DB::Store::Leakage, counting, [&](const bson_t* row) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, row, "n")) count = bson_iter_as_int64(&it);
  });
  return count;
}

struct Setup {
  Setup() : folder(fs::temp_directory_path() / testcommon::uniqueDatabaseName("import-bench")) {
    fs::create_directories(folder / "images");
    fs::create_directories(folder / "temp");
    auto& settings = configs::EnvironmentVariables();
    settings.ImagePath = (folder / "images").string();
    settings.TempPath = (folder / "temp").string();
    settings.NeDbPath = folder.string();
    settings.StaticFileServerTempUrl = "http://localhost:8081/static/temp";

    const std::string uri = testcommon::devmongoUri();
    const std::string database = testcommon::uniqueDatabaseName("import_bench");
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
    exportArchive();
  }
  ~Setup() { fs::remove_all(folder); }

  // The database export of the reference data set (its live companies, every description
  // and a user profile), kept beside the temporary folder.
  void exportArchive() {
    auto rows = store.GetCompanies(false);
    mongoModel::LeakageDescriptionDTO descriptions;
    mongoModel::MetaDataUser user;
    user.Prename = "Ada";
    if (!rows || !store.GetLeakageCollectionDocument(db::QueryCommX(), descriptions) ||
        store.GenerateExportZip(*rows, {user}, descriptions).url.empty()) {
      std::fprintf(stderr, "the export wrote no archive\n");
      return;
    }
    archive = (folder / "reference-export.zip").string();
    fs::copy_file(folder / "temp" / "export.zip", archive, fs::copy_options::overwrite_existing);
    for (const auto& entry : testzip::readZip(archive))
      if (entry.name == "database/database.json") databaseJsonBytes = entry.content.size();
  }

  fs::path folder;
  refdata::ReferenceData data;
  db::DB store;
  graph::Resolver root;
  std::string archive;
  std::size_t databaseJsonBytes = 0;
};

Setup& setup() {
  support::memory::tuneAllocator();
  static Setup instance;
  return instance;
}

void BM_ImportDatabase(benchmark::State& state) {
  Setup& s = setup();
  if (s.archive.empty()) {
    state.SkipWithError("no archive to import");
    return;
  }
  double seconds = 0;
  long peakKib = 0;
  for (auto _ : state) {
    // Free memory goes back to the system between imports, as the service does when quiet.
    support::memory::releaseFreeMemory();
    const long baselineKib = statusKib("VmRSS:");
    resetPeak();
    const auto start = std::chrono::steady_clock::now();
    model::Arena arena;
    generated::Context ctx{arena, {}};
    auto answer = graph::mutationResolver(s.root).ImportDatabase(ctx, s.archive);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!answer || !(*answer)->Success.value_or(false)) state.SkipWithError("the import failed");
    peakKib = std::max(peakKib, statusKib("VmHWM:") - baselineKib);
  }
  const double peakMiB = static_cast<double>(peakKib) / 1024;
  const auto archiveBytes = static_cast<std::int64_t>(fs::file_size(s.archive));
  const std::int64_t rows = storedRows(s.store);
  state.SetBytesProcessed(archiveBytes * state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows/s"] = static_cast<double>(rows) * static_cast<double>(state.iterations()) / seconds;
  state.counters["archive_MiB"] = static_cast<double>(archiveBytes) / (1024 * 1024);
  state.counters["database_json_MiB"] = static_cast<double>(s.databaseJsonBytes) / (1024 * 1024);
  state.counters["peak_above_start_MiB"] = peakMiB;
  state.counters["peak_per_database_json"] = peakMiB * 1024 * 1024 / static_cast<double>(s.databaseJsonBytes);
}

BENCHMARK(BM_ImportDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
