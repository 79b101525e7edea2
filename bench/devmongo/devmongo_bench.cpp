// Times the store's traffic against the development server with the reference data set:
// the bulk insert, the generic pipeline for one company and for all, the description
// pipeline and a one-row upsert.
#include <benchmark/benchmark.h>
#include <mongoc/mongoc.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/devmongo_fixture.h"
#include "refdata/pipelines.h"
#include "refdata/reference_data.h"

namespace {

constexpr const char* kCollection = "leakage";
constexpr const char* kLiveCompanies =
    R"({"$expr": {"$and": [{"$ne": ["$company", null]}, {"$ne": ["$company.name", ""]}, {"$eq": ["$company.deletedAt", ""]}]}})";

bson_t* json(const std::string& text) {
  bson_error_t error;
  bson_t* b = bson_new_from_json(reinterpret_cast<const uint8_t*>(text.data()), static_cast<ssize_t>(text.size()), &error);
  if (!b) throw std::runtime_error(std::string("bad JSON: ") + error.message);
  return b;
}

// {"pipeline": [{"$match": match}, ...generic stages]}
std::string genericPipeline(const std::string& match) {
  return "{\"pipeline\": " + refdata::genericPipeline(match) + "}";
}

void insertReferenceSet(mongoc_collection_t* coll, const refdata::ReferenceData& data) {
  bson_error_t error;
  const auto& rows = data.rows();
  if (!mongoc_collection_insert_many(coll, const_cast<const bson_t**>(rows.data()), rows.size(), nullptr, nullptr, &error))
    throw std::runtime_error(std::string("insert failed: ") + error.message);
}

// One database holding the reference set, shared by the read benchmarks.
struct Loaded {
  refdata::ReferenceData data;
  testcommon::ScopedDatabase db{"bench"};
  mongoc_collection_t* coll = db.collection(kCollection);
  Loaded() { insertReferenceSet(coll, data); }
  ~Loaded() { mongoc_collection_destroy(coll); }
};

Loaded& loaded() {
  static Loaded instance;
  return instance;
}

size_t drain(mongoc_collection_t* coll, const bson_t* pipeline) {
  mongoc_cursor_t* cursor = mongoc_collection_aggregate(coll, MONGOC_QUERY_NONE, pipeline, nullptr, nullptr);
  const bson_t* doc;
  size_t n = 0;
  while (mongoc_cursor_next(cursor, &doc)) ++n;
  bson_error_t error;
  bool failed = mongoc_cursor_error(cursor, &error);
  mongoc_cursor_destroy(cursor);
  if (failed) throw std::runtime_error(std::string("aggregate failed: ") + error.message);
  return n;
}

void runPipeline(benchmark::State& state, const std::string& pipelineJson) {
  auto& l = loaded();
  bson_t* pipeline = json(pipelineJson);
  size_t results = 0;
  for (auto _ : state) results = drain(l.coll, pipeline);
  bson_destroy(pipeline);
  state.counters["results"] = static_cast<double>(results);
}

void BM_InsertManyReferenceSet(benchmark::State& state) {
  refdata::ReferenceData data;
  testcommon::ScopedDatabase db("bench_insert");
  mongoc_collection_t* coll = db.collection(kCollection);
  for (auto _ : state) {
    state.PauseTiming();
    mongoc_collection_drop(coll, nullptr);
    state.ResumeTiming();
    insertReferenceSet(coll, data);
  }
  mongoc_collection_destroy(coll);
  state.counters["rows"] = static_cast<double>(data.rows().size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(data.rows().size()));
}

void BM_GenericPipelineOneCompany(benchmark::State& state) {
  runPipeline(state, genericPipeline("{\"company.id\": {\"$in\": [\"" + loaded().data.companyId(17) + "\"]}}"));
}

void BM_GenericPipelineAllRows(benchmark::State& state) { runPipeline(state, genericPipeline("{}")); }

void BM_GenericPipelineLiveCompanies(benchmark::State& state) { runPipeline(state, genericPipeline(kLiveCompanies)); }

void BM_DescriptionPipeline(benchmark::State& state) {
  runPipeline(state, std::string("{\"pipeline\": ") + refdata::kDescriptionPipeline + "}");
}

// The flattened upsert of one leakage update: a filter on the leakage id, a few set paths.
void upsertOneRow(benchmark::State& state, mongoc_collection_t* coll, const std::string& id) {
  bson_t* filter = json("{\"leakage.id\": {\"$in\": [\"" + id + "\"]}}");
  bson_t* opts = json(R"({"upsert": true})");
  int64_t n = 0;
  for (auto _ : state) {
    std::string update = "{\"$set\": {\"leakage.comment\": \"checked " + std::to_string(n++) +
                         "\", \"leakage.status\": \"open\", \"leakage.deletedAt\": \"\"}}";
    bson_t* u = json(update);
    bson_error_t error;
    if (!mongoc_collection_update_many(coll, filter, u, opts, nullptr, &error))
      state.SkipWithError(error.message);
    bson_destroy(u);
  }
  bson_destroy(filter);
  bson_destroy(opts);
}

void BM_UpsertOneRow(benchmark::State& state) { upsertOneRow(state, loaded().coll, loaded().data.leakageId(4242)); }

// The same against a server keeping its data on disk, where each write is flushed before
// it is acknowledged.
void BM_UpsertOneRowDurable(benchmark::State& state) {
  auto folder = std::filesystem::temp_directory_path() / testcommon::uniqueDatabaseName("devmongo-bench");
  testcommon::SpawnedServer server = testcommon::spawnDevmongo({"--dbpath", folder.string()});
  mongoc_client_t* client = mongoc_client_new(server.uri().c_str());
  mongoc_collection_t* coll = mongoc_client_get_collection(client, "bench", kCollection);
  const auto& data = loaded().data;
  insertReferenceSet(coll, data);
  upsertOneRow(state, coll, data.leakageId(4242));
  mongoc_collection_destroy(coll);
  mongoc_client_destroy(client);
  server.stop(SIGTERM);
  std::filesystem::remove_all(folder);
}

BENCHMARK(BM_InsertManyReferenceSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenericPipelineOneCompany)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenericPipelineAllRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenericPipelineLiveCompanies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DescriptionPipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpsertOneRow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpsertOneRowDurable)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
