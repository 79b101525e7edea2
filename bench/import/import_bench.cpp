// The import of the archive exported from the reference data set (50 companies, 10,000
// leakages with two pictures each, a logo per company) through the importDatabase resolver,
// against devmongo (DEVMONGO_URI, or one started here), with the pictures on disk. Each run
// replaces every row and picture with the archive's. Prints rows and archive bytes per
// second, the size of "database.json", and the largest peak memory of one import above what
// the process held before it, also as a multiple of that size.
//   IMPORT_BENCH_PICTURE_KIB: size of each picture (default 24).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "refdata/exchange_setup.h"
#include "service/db/queries_db.h"
#include "support/memory.h"
#include "support/zip_listing.h"

namespace {

namespace fs = std::filesystem;

// The reference data set with the archive of its database export (its live companies, every
// description and a user profile), kept beside the temporary folder.
struct Setup : refdata::ExchangeSetup {
  Setup() : ExchangeSetup("import_bench", "IMPORT_BENCH_PICTURE_KIB") {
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
    const long baselineKib = refdata::statusKib("VmRSS:");
    refdata::resetPeak();
    const auto start = std::chrono::steady_clock::now();
    model::Arena arena;
    generated::Context ctx{arena, {}};
    auto answer = graph::mutationResolver(s.root).ImportDatabase(ctx, s.archive);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!answer || !(*answer)->Success.value_or(false)) state.SkipWithError("the import failed");
    peakKib = std::max(peakKib, refdata::statusKib("VmHWM:") - baselineKib);
  }
  const double peakMiB = static_cast<double>(peakKib) / 1024;
  const auto archiveBytes = static_cast<std::int64_t>(fs::file_size(s.archive));
  const auto counted = s.store.CountLeakages();
  const std::int64_t rows = counted ? *counted : 0;
  state.SetBytesProcessed(archiveBytes * state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows/s"] = static_cast<double>(rows) * static_cast<double>(state.iterations()) / seconds;
  state.counters["archive_MiB"] = static_cast<double>(archiveBytes) / (1024 * 1024);
  state.counters["database_json_MiB"] = static_cast<double>(s.databaseJsonBytes) / (1024 * 1024);
  state.counters["peak_above_start_MiB"] = peakMiB;
  state.counters["peak_per_database_json"] = peakMiB * 1024 * 1024 / static_cast<double>(s.databaseJsonBytes);
}

BENCHMARK(BM_ImportDatabase)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
