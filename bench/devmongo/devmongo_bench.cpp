// Times the store's traffic against the development server with the reference data set:
// the bulk insert, the generic pipeline for one company, for all rows and for the live
// companies, the description pipeline and a one-row upsert (in memory and on disk).
// Every row runs twice: "libmongoc" through the client library and a socket, as the service
// talks to the server, and "inProcess" through the server's command handlers directly,
// replies encoded as for the wire, which is the server's own share of the time.
// BM_RowsSharingAKey removes, moves or marks the 100,000 or 200,000 rows of one large company at
// once through the client library (see there; SHARED_KEY_ROWS sets other numbers of rows).
// BM_StoreMemory gives devmongo's resident size holding 100,000 or 200,000 rows more on disk,
// after a restart, during reads and during an insert and removal of as many rows (see there).
// OV_DEVMONGO_BINARY runs another build of the server for the libmongoc rows, for before and
// after.
#include <benchmark/benchmark.h>
#include <mongoc/mongoc.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/devmongo_fixture.h"
#include "devmongo/bson_codec.h"
#include "devmongo/commands.h"
#include "devmongo/server.h"
#include "devmongo/wire.h"
#include "http/process_figures.h"
#include "refdata/cloned_leakages.h"
#include "refdata/pipelines.h"
#include "refdata/reference_data.h"

namespace {

constexpr const char* kDatabase = "bench";
constexpr const char* kCollection = "leakage";
constexpr const char* kLiveCompanies =
    R"({"$expr": {"$and": [{"$ne": ["$company", null]}, {"$ne": ["$company.name", ""]}, {"$eq": ["$company.deletedAt", ""]}]}})";

struct BsonDeleter {
  void operator()(bson_t* b) const { bson_destroy(b); }
};
using BsonPtr = std::unique_ptr<bson_t, BsonDeleter>;

BsonPtr json(const std::string& text) {
  bson_error_t error;
  bson_t* b = bson_new_from_json(reinterpret_cast<const uint8_t*>(text.data()), static_cast<ssize_t>(text.size()), &error);
  if (!b) throw std::runtime_error(std::string("bad JSON: ") + error.message);
  return BsonPtr(b);
}

devmongo::Document toDocument(const bson_t* b) { return devmongo::decodeDocument(bson_get_data(b), b->len); }

// {"pipeline": [{"$match": match}, ...generic stages]}
std::string genericPipeline(const std::string& match) {
  return "{\"pipeline\": " + refdata::genericPipeline(match) + "}";
}

// The operations the benchmarks need, on the collection "leakage" of one server.
class Target {
 public:
  virtual ~Target() = default;
  virtual void insertMany(const std::vector<bson_t*>& rows) = 0;
  virtual void drop() = 0;
  // Runs {"pipeline": [...]} and reads every result; returns how many there were.
  virtual size_t aggregate(const bson_t* pipeline) = 0;
  virtual void updateMany(const bson_t* filter, const bson_t* update, bool upsert) = 0;
};

class ClientTarget : public Target {
 public:
  explicit ClientTarget(const std::string& uri)
      : client_(mongoc_client_new(uri.c_str())), coll_(mongoc_client_get_collection(client_, kDatabase, kCollection)) {}
  ~ClientTarget() override {
    mongoc_collection_destroy(coll_);
    mongoc_client_destroy(client_);
  }

  void insertMany(const std::vector<bson_t*>& rows) override {
    bson_error_t error;
    if (!mongoc_collection_insert_many(coll_, const_cast<const bson_t**>(rows.data()), rows.size(), nullptr, nullptr,
                                       &error))
      throw std::runtime_error(std::string("insert failed: ") + error.message);
  }
  void drop() override { mongoc_collection_drop(coll_, nullptr); }
  size_t aggregate(const bson_t* pipeline) override {
    mongoc_cursor_t* cursor = mongoc_collection_aggregate(coll_, MONGOC_QUERY_NONE, pipeline, nullptr, nullptr);
    const bson_t* doc;
    size_t n = 0;
    while (mongoc_cursor_next(cursor, &doc)) ++n;
    bson_error_t error;
    bool failed = mongoc_cursor_error(cursor, &error);
    mongoc_cursor_destroy(cursor);
    if (failed) throw std::runtime_error(std::string("aggregate failed: ") + error.message);
    return n;
  }
  void updateMany(const bson_t* filter, const bson_t* update, bool upsert) override {
    BsonPtr opts = json(upsert ? R"({"upsert": true})" : "{}");
    bson_error_t error;
    if (!mongoc_collection_update_many(coll_, filter, update, opts.get(), nullptr, &error))
      throw std::runtime_error(std::string("update failed: ") + error.message);
  }

 private:
  mongoc_client_t* client_;
  mongoc_collection_t* coll_;
};

// The server's command handlers without the socket: requests decoded from BSON bytes as
// the wire layer decodes them, replies encoded as it encodes them.
class InProcessTarget : public Target {
 public:
  explicit InProcessTarget(std::optional<std::string> folder = std::nullopt)
      : store_(std::move(folder)), state_{store_, {}} {}

  void insertMany(const std::vector<bson_t*>& rows) override {
    devmongo::Array documents;
    documents.reserve(rows.size());
    for (const bson_t* row : rows) documents.emplace_back(toDocument(row));
    run({{"insert", devmongo::Value(kCollection)}, {"documents", devmongo::Value(std::move(documents))}});
  }
  void drop() override { run({{"drop", devmongo::Value(kCollection)}}, false); }
  size_t aggregate(const bson_t* pipeline) override {
    devmongo::Document command = toDocument(pipeline);
    command.insert(command.begin(), {"aggregate", devmongo::Value(kCollection)});
    command.emplace_back("cursor", devmongo::Value(devmongo::Document{}));
    devmongo::Document reply = run(std::move(command));
    size_t n = 0;
    while (true) {
      const devmongo::Document& cursor = devmongo::findField(reply, "cursor")->doc();
      for (const char* batch : {"firstBatch", "nextBatch"})
        if (const devmongo::Value* docs = devmongo::findField(cursor, batch)) n += docs->arr().size();
      int64_t id = devmongo::findField(cursor, "id")->int64();
      if (id == 0) return n;
      reply = run({{"getMore", devmongo::Value(id)}, {"collection", devmongo::Value(kCollection)}});
    }
  }
  void updateMany(const bson_t* filter, const bson_t* update, bool upsert) override {
    devmongo::Document statement{{"q", devmongo::Value(toDocument(filter))},
                                 {"u", devmongo::Value(toDocument(update))},
                                 {"multi", devmongo::Value(true)},
                                 {"upsert", devmongo::Value(upsert)}};
    run({{"update", devmongo::Value(kCollection)},
         {"updates", devmongo::Value(devmongo::Array{devmongo::Value(std::move(statement))})}});
  }

 private:
  devmongo::Document run(devmongo::Document command, bool mustSucceed = true) {
    command.emplace_back("$db", devmongo::Value(kDatabase));
    devmongo::CommandContext ctx{state_, 1};
    devmongo::Document reply = devmongo::runCommand(command, ctx);
    benchmark::DoNotOptimize(devmongo::buildSplicedOpMsg(1, 1, reply, ctx.replyDocumentBytes));
    const devmongo::Value* ok = devmongo::findField(reply, "ok");
    if (mustSucceed && !(ok && ok->isNumber() && ok->asDouble() == 1))
      throw std::runtime_error("command failed: " + devmongo::toDisplayString(devmongo::Value(reply)));
    return reply;
  }

  devmongo::Store store_;
  devmongo::ServerState state_;
};

const refdata::ReferenceData& referenceData() {
  static refdata::ReferenceData data;
  return data;
}

// One server of each kind holding the reference set, shared by the read benchmarks.
struct Loaded {
  testcommon::ScopedDatabase db{"bench"};  // starts the shared server when none is given
  ClientTarget client{testcommon::devmongoUri()};
  InProcessTarget inProcess;
  Loaded() {
    client.drop();
    client.insertMany(referenceData().rows());
    inProcess.insertMany(referenceData().rows());
  }
  ~Loaded() { client.drop(); }
  Target& target(bool viaClient) { return viaClient ? static_cast<Target&>(client) : inProcess; }
};

Loaded& loaded() {
  static Loaded instance;
  return instance;
}

// The CPU time the server started for the libmongoc rows has used so far, in ms; 0 when the
// server is another one (DEVMONGO_URI).
double serverCpuMs() {
  const int pid = testcommon::devmongoPid();
  return pid < 0 ? 0 : loadbench::processCpuMs(pid);
}

// The CPU time that does a row's work, in ms so far: the server's through the client library,
// this whole process's (every thread) in process.
double workCpuMs(bool viaClient) { return viaClient ? serverCpuMs() : loadbench::processCpuMs(::getpid()); }

// One answer before timing: a long-running server answers from a heap already grown to the
// size the pipeline needs, and a cold first run would mostly time the heap growing.
// cpu_ms_per_answer: the CPU time of the work per answer (see workCpuMs).
void runPipeline(benchmark::State& state, bool viaClient, const std::string& pipelineJson) {
  Target& target = loaded().target(viaClient);
  BsonPtr pipeline = json(pipelineJson);
  size_t results = target.aggregate(pipeline.get());
  const double cpuBefore = workCpuMs(viaClient);
  for (auto _ : state) results = target.aggregate(pipeline.get());
  state.counters["results"] = static_cast<double>(results);
  state.counters["cpu_ms_per_answer"] = (workCpuMs(viaClient) - cpuBefore) / static_cast<double>(state.iterations());
}

// The flattened upsert of one leakage update: a filter on the leakage id, a few set paths.
void upsertOneRow(benchmark::State& state, Target& target, const std::string& id) {
  BsonPtr filter = json("{\"leakage.id\": {\"$in\": [\"" + id + "\"]}}");
  int64_t n = 0;
  for (auto _ : state) {
    BsonPtr update = json("{\"$set\": {\"leakage.comment\": \"checked " + std::to_string(n++) +
                          "\", \"leakage.status\": \"open\", \"leakage.deletedAt\": \"\"}}");
    target.updateMany(filter.get(), update.get(), true);
  }
}

using Scenario = void (*)(benchmark::State& state, bool viaClient);

void insertManyReferenceSet(benchmark::State& state, bool viaClient) {
  const auto& rows = referenceData().rows();
  std::unique_ptr<Target> target;
  if (viaClient)
    target = std::make_unique<ClientTarget>(testcommon::devmongoUri());
  else
    target = std::make_unique<InProcessTarget>();
  for (auto _ : state) {
    state.PauseTiming();
    target->drop();
    state.ResumeTiming();
    target->insertMany(rows);
  }
  target->drop();
  state.counters["rows"] = static_cast<double>(rows.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}

void genericPipelineOneCompany(benchmark::State& state, bool viaClient) {
  runPipeline(state, viaClient,
              genericPipeline("{\"company.id\": {\"$in\": [\"" + referenceData().companyId(17) + "\"]}}"));
}

// The live companies' pipeline from several clients at once, each with a connection of its
// own, one aggregate right after the other: answers per second over all of them, and the
// server's CPU time per answer.
void BM_GenericPipelineLiveCompaniesClients(benchmark::State& state) {
  BsonPtr pipeline = json(genericPipeline(kLiveCompanies));
  loaded();
  ClientTarget client{testcommon::devmongoUri()};
  client.aggregate(pipeline.get());
  double cpuBefore = state.thread_index() == 0 ? serverCpuMs() : 0;
  for (auto _ : state) client.aggregate(pipeline.get());
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() != 0) return;
  // Every thread has finished its loop by now, and each ran about as many answers.
  double answers = static_cast<double>(state.iterations() * state.threads());
  state.counters["server_cpu_ms_per_answer"] = (serverCpuMs() - cpuBefore) / answers;
}

void genericPipelineAllRows(benchmark::State& state, bool viaClient) {
  runPipeline(state, viaClient, genericPipeline("{}"));
}

void genericPipelineLiveCompanies(benchmark::State& state, bool viaClient) {
  runPipeline(state, viaClient, genericPipeline(kLiveCompanies));
}

void descriptionPipeline(benchmark::State& state, bool viaClient) {
  runPipeline(state, viaClient, std::string("{\"pipeline\": ") + refdata::kDescriptionPipeline + "}");
}

void upsertOne(benchmark::State& state, bool viaClient) {
  upsertOneRow(state, loaded().target(viaClient), referenceData().leakageId(4242));
}

// The same against a server keeping its data on disk, where each write is flushed before
// it is acknowledged.
void upsertOneDurable(benchmark::State& state, bool viaClient) {
  auto folder = std::filesystem::temp_directory_path() / testcommon::uniqueDatabaseName("devmongo-bench");
  testcommon::devmongoUri();  // initialises the client library
  {
    testcommon::SpawnedServer server;
    std::unique_ptr<Target> target;
    if (viaClient) {
      server = testcommon::spawnDevmongo({"--dbpath", folder.string()});
      target = std::make_unique<ClientTarget>(server.uri());
    } else {
      target = std::make_unique<InProcessTarget>(folder.string());
    }
    target->insertMany(referenceData().rows());
    upsertOneRow(state, *target, referenceData().leakageId(4242));
    target.reset();
    server.stop(SIGTERM);
  }
  std::filesystem::remove_all(folder);
}

// --- rows sharing one key ---------------------------------------------------------------
//
// The rows of a large company share its id, on which the service filters every soft delete,
// restore, move and delete of the company. Each run removes (delete-many), moves (update-many
// of the shared key to another value) or marks (update-many of a field no filter uses, as a
// soft delete does) every row of the company: in natural order through one statement on the
// key as the service sends it, or in reverse order through one statement per row by its _id,
// the last row first, in one bulk write. The key's index exists before (a count on the key),
// so that only its upkeep is timed. The time per row should stay about the same from 100,000
// rows to 200,000; server_cpu_ms is the server's CPU time per run beside the wall time (0 when
// DEVMONGO_URI names the server).

constexpr const char* kSharedCollection = "sharedKey";
constexpr const char* kSharedCompany = "large-company";
constexpr int32_t kSharedSocketTimeoutMs = 2 * 60 * 60 * 1000;

// Numbers of rows from an environment variable ("20000,40000"), else 100,000 and 200,000.
std::vector<int64_t> rowCounts(const char* variable) {
  std::vector<int64_t> counts;
  const char* given = std::getenv(variable);
  std::istringstream list(given && *given ? given : "100000,200000");
  for (std::string count; std::getline(list, count, ',');)
    if (std::atoll(count.c_str()) > 0) counts.push_back(std::atoll(count.c_str()));
  return counts;
}

enum class SharedChange { Remove, Move, Mark };

// A leakage row of the large company, with the copies the service's rows carry.
bson_t* sharedRow(int64_t n) {
  const std::string leakage = "large-company-leakage-" + std::to_string(n);
  return BCON_NEW("_id", BCON_INT64(n), "company", "{", "id", BCON_UTF8(kSharedCompany), "name", BCON_UTF8("Large"),
                  "deletedAt", BCON_UTF8(""), "}", "project", "{", "id", BCON_UTF8("large-project-0"), "deletedAt",
                  BCON_UTF8(""), "}", "leakage", "{", "id", BCON_UTF8(leakage.c_str()), "comment",
                  BCON_UTF8("hissing at the coupling behind the dryer"), "deletedAt", BCON_UTF8(""), "}");
}

struct SharedRows {
  std::vector<bson_t*> rows;
  explicit SharedRows(int64_t count) {
    for (int64_t n = 0; n < count; ++n) rows.push_back(sharedRow(n));
  }
  ~SharedRows() {
    for (bson_t* row : rows) bson_destroy(row);
  }
};

BsonPtr sharedChange(SharedChange change) {
  return json(change == SharedChange::Move ? R"({"$set": {"company.id": "other-company"}})"
                                           : R"({"$set": {"company.deletedAt": "2024-05-01T00:00:00Z"}})");
}

// Runs the change on every row; returns how many rows it reached.
int64_t changeSharedRows(mongoc_collection_t* rows, SharedChange change, bool reverse, int64_t count) {
  bson_t reply;
  bson_error_t error;
  bool done;
  if (!reverse) {
    BsonPtr filter = json(std::string(R"({"company.id": {"$in": [")") + kSharedCompany + R"("]}})");
    done = change == SharedChange::Remove
               ? mongoc_collection_delete_many(rows, filter.get(), nullptr, &reply, &error)
               : mongoc_collection_update_many(rows, filter.get(), sharedChange(change).get(), nullptr, &reply, &error);
  } else {
    mongoc_bulk_operation_t* bulk = mongoc_collection_create_bulk_operation_with_opts(rows, nullptr);
    BsonPtr update = sharedChange(change);
    for (int64_t n = count - 1; n >= 0; --n) {
      BsonPtr selector(BCON_NEW("_id", BCON_INT64(n)));
      if (change == SharedChange::Remove)
        mongoc_bulk_operation_remove_one_with_opts(bulk, selector.get(), nullptr, &error);
      else
        mongoc_bulk_operation_update_one_with_opts(bulk, selector.get(), update.get(), nullptr, &error);
    }
    done = mongoc_bulk_operation_execute(bulk, &reply, &error) != 0;
    mongoc_bulk_operation_destroy(bulk);
  }
  bson_iter_t it;
  int64_t reached = 0;
  for (const char* field : {"deletedCount", "nRemoved", "modifiedCount", "nModified"})
    if (bson_iter_init_find(&it, &reply, field)) reached += bson_iter_as_int64(&it);
  bson_destroy(&reply);
  if (!done) throw std::runtime_error(std::string("the change failed: ") + error.message);
  return reached;
}

void rowsSharingAKey(benchmark::State& state, SharedChange change) {
  const int64_t count = state.range(0);
  const bool reverse = state.range(1) != 0;
  const SharedRows made(count);
  testcommon::ScopedDatabase db{"shared"};  // starts the shared server when none is given
  // A client of its own that waits as long as the server takes: a build whose index upkeep
  // grows with the square of the rows answers long after the client library's 5 minutes.
  mongoc_uri_t* uri = mongoc_uri_new(testcommon::devmongoUri().c_str());
  mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SOCKETTIMEOUTMS, kSharedSocketTimeoutMs);
  mongoc_client_t* client = mongoc_client_new_from_uri(uri);
  mongoc_uri_destroy(uri);
  mongoc_collection_t* rows = mongoc_client_get_collection(client, db.name().c_str(), kSharedCollection);
  const BsonPtr key = json(std::string(R"({"company.id": ")") + kSharedCompany + "\"}");
  double wallMs = 0, serverMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    mongoc_collection_drop(rows, nullptr);
    bson_error_t error;
    if (!mongoc_collection_insert_many(rows, const_cast<const bson_t**>(made.rows.data()), made.rows.size(), nullptr,
                                       nullptr, &error))
      throw std::runtime_error(std::string("insert failed: ") + error.message);
    mongoc_collection_count_documents(rows, key.get(), nullptr, nullptr, nullptr, &error);
    const double cpuBefore = serverCpuMs();
    const auto start = std::chrono::steady_clock::now();
    state.ResumeTiming();
    const int64_t reached = changeSharedRows(rows, change, reverse, count);
    state.PauseTiming();
    wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    serverMs += serverCpuMs() - cpuBefore;
    if (reached != count) state.SkipWithError(("reached " + std::to_string(reached) + " rows").c_str());
    state.ResumeTiming();
  }
  mongoc_collection_drop(rows, nullptr);
  mongoc_collection_destroy(rows);
  mongoc_client_destroy(client);
  const auto runs = static_cast<double>(state.iterations());
  state.counters["server_cpu_ms"] = serverMs / runs;
  state.counters["us_per_row"] = wallMs * 1000 / runs / static_cast<double>(count);
}

void registerRowsSharingAKey() {
  constexpr std::pair<const char*, SharedChange> kChanges[] = {
      {"remove", SharedChange::Remove}, {"move", SharedChange::Move}, {"mark", SharedChange::Mark}};
  for (const auto& [name, change] : kChanges)
    benchmark::RegisterBenchmark((std::string("BM_RowsSharingAKey/") + name).c_str(),
                                 [change = change](benchmark::State& state) { rowsSharingAKey(state, change); })
        ->ArgNames({"rows", "reverse"})
        ->ArgsProduct({rowCounts("SHARED_KEY_ROWS"), {0, 1}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
}

// --- resident memory at a customer's size ----------------------------------------------
//
// A devmongo of its own keeping its data on disk holds the reference set and one company of
// `rows` leakages more: one stored leakage row cloned under new _id and leakage.id, inserted a
// thousand at a time as the service stores an import. The counters, in MiB: the files on disk
// (snapshot and journal) and the server's resident size once they are stored and after a
// restart that reads them back; its peak (and how much above its size before) during the
// generic pipeline over every row (which the
// $group limit refuses at this size, with code 292, in both builds: pipeline_answer is the
// code, 0 when it answered), during a read of the large company's rows one document each, as
// the service's company reads ask for them (rows_read, the bytes it sent), during an insert of
// as many rows again, and during their removal, each from where the server settles once the
// work before is done; and its resident size at the end.
// STORE_MEMORY_ROWS ("100000,200000" by default) sets the sizes; OV_DEVMONGO_BINARY runs another
// build of devmongo, for before and after.

constexpr const char* kMemoryDatabase = "memory";
constexpr int64_t kRowsPerInsert = 1000;

void insertInBatches(mongoc_collection_t* rows, int64_t count, const std::function<BsonPtr(int64_t)>& make) {
  for (int64_t first = 0; first < count; first += kRowsPerInsert) {
    std::vector<BsonPtr> batch;
    std::vector<const bson_t*> documents;
    for (int64_t n = first; n < std::min(count, first + kRowsPerInsert); ++n) {
      batch.push_back(make(n));
      documents.push_back(batch.back().get());
    }
    bson_error_t error;
    if (!mongoc_collection_insert_many(rows, documents.data(), documents.size(), nullptr, nullptr, &error))
      throw std::runtime_error(std::string("insert failed: ") + error.message);
  }
}

// Runs the pipeline and reads every result; the bytes read, and the error's code (0 without).
std::pair<double, uint32_t> drain(mongoc_collection_t* rows, const std::string& pipelineJson) {
  BsonPtr pipeline = json(pipelineJson);
  mongoc_cursor_t* cursor = mongoc_collection_aggregate(rows, MONGOC_QUERY_NONE, pipeline.get(), nullptr, nullptr);
  const bson_t* doc;
  double bytes = 0;
  while (mongoc_cursor_next(cursor, &doc)) bytes += doc->len;
  bson_error_t error;
  uint32_t code = mongoc_cursor_error(cursor, &error) ? error.code : 0;
  mongoc_cursor_destroy(cursor);
  return {bytes, code};
}

// The rows of a company one document each, with the copies they carry, as the service's company
// reads ask for them.
std::string rowsOfCompany(const std::string& companyId) {
  return R"({"pipeline": [{"$match": {"company.id": {"$in": [")" + companyId + R"("]}}},
    {"$project": {"_id": 0, "company": "$company.id", "project": "$project.id", "companyCopy": "$company",
      "sortname": {"$toLower": "$company.name"}, "projectCopy": "$project",
      "leakage": {"$cond": {"if": {"$and": [{"$ne": ["$leakage", null]}, {"$ne": ["$leakage.id", ""]},
        {"$ifNull": ["$leakage.id", false]}]}, "then": "$leakage", "else": "$$REMOVE"}},
      "building": {"$toLower": "$location.name"}, "location": "$location", "place": "$place",
      "failure": "$failure", "replacement": "$replacement", "measure": "$measure"}}]})";
}

constexpr double kMib = 1024.0 * 1024.0;

double filesMib(const std::filesystem::path& folder) {
  double bytes = 0;
  for (const char* file : {"snapshot.bin", "journal.bin"})
    if (std::filesystem::exists(folder / file)) bytes += static_cast<double>(std::filesystem::file_size(folder / file));
  return bytes / kMib;
}

void BM_StoreMemory(benchmark::State& state) {
  const int64_t count = state.range(0);
  const refdata::ClonedLeakages clones(referenceData());
  testcommon::devmongoUri();  // initialises the client library
  const auto folder = std::filesystem::temp_directory_path() / testcommon::uniqueDatabaseName("devmongo-memory");
  for (auto _ : state) {
    testcommon::SpawnedServer server = testcommon::spawnDevmongo({"--dbpath", folder.string()});
    struct Connection {
      mongoc_client_t* client;
      mongoc_collection_t* rows;
      explicit Connection(const std::string& uri)
          : client(mongoc_client_new((uri + "/?socketTimeoutMS=3600000").c_str())),
            rows(mongoc_client_get_collection(client, kMemoryDatabase, kCollection)) {}
      ~Connection() {
        mongoc_collection_destroy(rows);
        mongoc_client_destroy(client);
      }
    };
    auto connection = std::make_unique<Connection>(server.uri());
    const auto& reference = referenceData().rows();
    insertInBatches(connection->rows, static_cast<int64_t>(reference.size()),
                    [&](int64_t n) { return BsonPtr(bson_copy(reference[static_cast<size_t>(n)])); });
    insertInBatches(connection->rows, count, [&](int64_t n) { return BsonPtr(clones.make(static_cast<size_t>(n), 1)); });
    const auto rssMib = [&] { return static_cast<double>(loadbench::statusKib(server.pid, "VmRSS:")) / 1024; };
    // The peak resident size while `work` runs (peak_<name>_mib), and how much it is above the
    // size at the start (added_<name>_mib), where the server has handed back what earlier work
    // freed (it does so once it has been quiet for a moment).
    const auto peak = [&](const std::string& name, const std::function<void()>& work) {
      double lowest = rssMib();
      for (auto since = std::chrono::steady_clock::now(), until = since + std::chrono::seconds(15);
           std::chrono::steady_clock::now() - since < std::chrono::milliseconds(2500) &&
           std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (double now = rssMib(); now < lowest - 1) lowest = now, since = std::chrono::steady_clock::now();
      }
      loadbench::resetPeak(server.pid);
      const double start = rssMib();
      work();
      const double highest = static_cast<double>(loadbench::statusKib(server.pid, "VmHWM:")) / 1024;
      state.counters["peak_" + name + "_mib"] = highest;
      state.counters["added_" + name + "_mib"] = highest - start;
    };
    state.counters["files_mib"] = filesMib(folder);
    state.counters["rss_loaded_mib"] = rssMib();
    connection.reset();
    server.stop(SIGTERM);
    const auto start = std::chrono::steady_clock::now();
    server = testcommon::spawnDevmongo({"--dbpath", folder.string()});
    connection = std::make_unique<Connection>(server.uri());
    state.counters["restart_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["files_restarted_mib"] = filesMib(folder);
    state.counters["rss_restarted_mib"] = rssMib();
    peak("pipeline", [&] { state.counters["pipeline_answer"] = drain(connection->rows, genericPipeline("{}")).second; });
    peak("rows_read", [&] {
      auto [bytes, code] = drain(connection->rows, rowsOfCompany(clones.companyId()));
      state.counters["rows_read_mib"] = bytes / kMib;
      if (code != 0) state.SkipWithError(("the rows read failed with code " + std::to_string(code)).c_str());
    });
    peak("insert", [&] {
      insertInBatches(connection->rows, count, [&](int64_t n) { return BsonPtr(clones.make(static_cast<size_t>(n), 2)); });
    });
    peak("remove", [&] {
      BsonPtr second = json(R"({"copy": 2})");
      bson_error_t error;
      if (!mongoc_collection_delete_many(connection->rows, second.get(), nullptr, nullptr, &error))
        throw std::runtime_error(std::string("delete failed: ") + error.message);
    });
    state.counters["rss_end_mib"] = rssMib();
    connection.reset();
    server.stop(SIGTERM);
    std::filesystem::remove_all(folder);
  }
}

struct Row {
  const char* name;
  Scenario run;
  benchmark::TimeUnit unit;
};

constexpr Row kRows[] = {
    {"BM_InsertManyReferenceSet", insertManyReferenceSet, benchmark::kMillisecond},
    {"BM_GenericPipelineOneCompany", genericPipelineOneCompany, benchmark::kMillisecond},
    {"BM_GenericPipelineAllRows", genericPipelineAllRows, benchmark::kMillisecond},
    {"BM_GenericPipelineLiveCompanies", genericPipelineLiveCompanies, benchmark::kMillisecond},
    {"BM_DescriptionPipeline", descriptionPipeline, benchmark::kMillisecond},
    {"BM_UpsertOneRow", upsertOne, benchmark::kMicrosecond},
    {"BM_UpsertOneRowDurable", upsertOneDurable, benchmark::kMicrosecond},
};

void registerRows() {
  for (const Row& row : kRows) {
    for (bool viaClient : {true, false}) {
      std::string name = std::string(row.name) + (viaClient ? "/libmongoc" : "/inProcess");
      benchmark::RegisterBenchmark(name.c_str(), [run = row.run, viaClient](benchmark::State& state) {
        run(state, viaClient);
      })->Unit(row.unit);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The in-process rows run the server's handlers, so this process keeps its heap as the
  // server does.
  devmongo::keepHeapGrown();
  registerRows();
  benchmark::RegisterBenchmark("BM_GenericPipelineLiveCompaniesClients", BM_GenericPipelineLiveCompaniesClients)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Threads(1)
      ->Threads(8);
  registerRowsSharingAKey();
  benchmark::RegisterBenchmark("BM_StoreMemory", BM_StoreMemory)
      ->ArgNames({"rows"})
      ->ArgsProduct({rowCounts("STORE_MEMORY_ROWS")})
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
