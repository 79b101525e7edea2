// Database imports through the importDatabase resolver, against devmongo (DEVMONGO_URI, or one
// started here), with the pictures on disk; each run replaces every row and picture with the
// archive's.
//   ImportDatabase: the archive exported from the reference data set (50 companies, 10,000
//     leakages with two pictures each, a logo per company).
//   ImportLargeDatabaseJson: an archive without pictures whose "database.json" is the reference
//     export's with its leakages repeated under new ids until the file holds about
//     IMPORT_BENCH_LARGE_MB megabytes (default 100).
// Each prints the rows, rows and archive bytes per second, the size of "database.json" and the
// largest peak memory of one import above what the process held before it, also as a multiple of
// that size. The CPU time is the whole process's (the devmongo it talks to is another process).
//   IMPORT_BENCH_PICTURE_KIB: size of each picture of the reference set (default 24).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "refdata/exchange_setup.h"
#include "service/db/export_format.h"
#include "service/db/import_tables.h"
#include "service/db/queries_db.h"
#include "support/memory.h"
#include "support/zip_builder.h"
#include "support/zip_listing.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDatabaseJson = "database/database.json";
constexpr std::string_view kIdMember = R"("_id":")";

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
    reference = (folder / "reference-export.zip").string();
    fs::copy_file(folder / "temp" / "export.zip", reference, fs::copy_options::overwrite_existing);
  }

  // The large archive, made on first use.
  const std::string& large() {
    if (largeArchive.empty()) makeLarge();
    return largeArchive;
  }

  std::string reference, largeArchive;

 private:
  // The reference export's database.json with its leakage table repeated, each copy's "_id"s
  // made its own, until the file reaches the size asked for.
  void makeLarge() {
    const char* mb = std::getenv("IMPORT_BENCH_LARGE_MB");
    const std::size_t target = static_cast<std::size_t>(mb ? std::atoi(mb) : 100) << 20;
    db::Export file;
    for (const auto& entry : testzip::readZip(reference))
      if (entry.name == kDatabaseJson) (void)support::json::decode(entry.content, file);
    std::vector<std::string> leakages;
    std::size_t others = 0;
    for (db::ExportEntry& entry : file.Entries) {
      if (entry.Filename != db::kLeakageTable) {
        others += entry.Contents.size();
        continue;
      }
      db::TableRecordReader reader([&](std::string_view record) {
        leakages.emplace_back(record);
        return support::Status();
      });
      (void)reader.feed(entry.Contents);
      (void)reader.finish();
      std::string copies;
      for (int copy = 0; others + copies.size() < target; ++copy) {
        for (const std::string& record : leakages) {
          std::string renamed = record;
          if (auto at = renamed.find(kIdMember); at != std::string::npos)
            renamed.insert(at + kIdMember.size(), std::to_string(copy) + "-");
          if (!copies.empty()) copies += '\n';
          copies += renamed;
        }
      }
      entry.Contents = std::move(copies);
    }
    std::string json;
    db::AppendJson(json, file);
    largeArchive = (folder / "large-export.zip").string();
    testzip::writeZip(largeArchive, {{kDatabaseJson, json, std::nullopt}});
  }
};

Setup& setup() {
  support::memory::tuneAllocator();
  static Setup instance;
  return instance;
}

void importArchive(benchmark::State& state, const std::string& archive) {
  Setup& s = setup();
  if (archive.empty()) {
    state.SkipWithError("no archive to import");
    return;
  }
  std::size_t databaseJsonBytes = 0;
  for (const auto& entry : testzip::readZip(archive))
    if (entry.name == kDatabaseJson) databaseJsonBytes = entry.content.size();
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
    auto answer = graph::mutationResolver(s.root).ImportDatabase(ctx, archive);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!answer || !(*answer)->Success.value_or(false)) state.SkipWithError("the import failed");
    peakKib = std::max(peakKib, refdata::statusKib("VmHWM:") - baselineKib);
  }
  const double peakMiB = static_cast<double>(peakKib) / 1024;
  const auto archiveBytes = static_cast<std::int64_t>(fs::file_size(archive));
  const auto counted = s.store.CountLeakages();
  const std::int64_t rows = counted ? *counted : 0;
  state.SetBytesProcessed(archiveBytes * state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows/s"] = static_cast<double>(rows) * static_cast<double>(state.iterations()) / seconds;
  state.counters["archive_MiB"] = static_cast<double>(archiveBytes) / (1024 * 1024);
  state.counters["database_json_MiB"] = static_cast<double>(databaseJsonBytes) / (1024 * 1024);
  state.counters["peak_above_start_MiB"] = peakMiB;
  state.counters["peak_per_database_json"] = peakMiB * 1024 * 1024 / static_cast<double>(databaseJsonBytes);
}

void BM_ImportDatabase(benchmark::State& state) { importArchive(state, setup().reference); }
void BM_ImportLargeDatabaseJson(benchmark::State& state) { importArchive(state, setup().large()); }

BENCHMARK(BM_ImportDatabase)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ImportLargeDatabaseJson)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
