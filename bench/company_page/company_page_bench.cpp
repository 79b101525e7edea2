// The company page, the screen the desktop application opens with: getCompanies with the
// front end's full selection (no pictures), on the reference data set (50 companies, 10,000
// leakages, two pictures each on disk, COMPANY_PAGE_PICTURE_KIB each, 24 by default) held by a
// development MongoDB server; and the project page beside it.
//
//   BM_CompanyPageOverHttp/clients:N  the running service answering N keep-alive clients:
//                                     the time of one answer, requests per second, the
//                                     service's and devmongo's CPU time per answer, its resident size when
//                                     idle before the run, its peak during the run (also above
//                                     the idle size, in answers) and 5 s after the run.
//   BM_CompanyListAliasesOverHttp/aliases:N
//                                     one request asking for a short company list (ids, names
//                                     and counts) N times under aliases, as a client may: time,
//                                     answer size, and the CPU time and the same memory figures
//                                     of the service and of devmongo.
//   BM_CompanyPageAliasesOverHttp/aliases:N
//                                     one request asking for every company's projects and
//                                     leakages N times under aliases, an answer far over the
//                                     response's budget: the same figures.
//   BM_LeakagesOfProjectOverHttp/clients:N
//                                     the same for the leakage list of the largest project,
//                                     every picture carried as Base64.
//   BM_CreateOrUpdateLeakageOverHttp/clients:N
//                                     the same for one leakage edit with two new pictures,
//                                     each client editing a leakage of its own.
//   BM_LargeSiteReadsOverHttp/read:R/side:S
//                                     the reads of a site with a large company (refdata::LargeSite
//                                     of LARGE_COMPANY_LEAKAGES leakages, 100,000 by default, half
//                                     of them in one project; "200000,290000" adds a second large
//                                     company of 290,000) beside the reference set, on a service
//                                     and a devmongo of their own, pictures aside: the front end's
//                                     page, the lists of companies, buildings and places, one
//                                     company and one project without leakage fields, and the
//                                     database export; by this build (side:1) and by the build
//                                     OV_BEFORE_SERVER_BINARY names (side:0), each on data of its
//                                     own. The time of an answer, its size, whether it holds errors,
//                                     the CPU time per answer and the peak resident sizes of the
//                                     service and of devmongo, each also above its size before.
//   BM_SmallReadsDuringARestore/side:S
//                                     the reads without leakage fields, 50 in a row while the site
//                                     is restored from an export of itself (as often as it takes):
//                                     how many answered with data, the restores and their time.
//   BM_CompanyPagePhases              the same answer in process, split into its phases:
//                                     store (the aggregation through libmongoc with the transfer
//                                     of its rows, then with their decoding), conversions (rows
//                                     into the API objects; the query selects no pictures),
//                                     execution (the executor walking the selection) and writing
//                                     (the JSON text of the answer); and what each phase holds.
//
// OV_SERVER_BINARY and OV_DEVMONGO_BINARY run other builds of the service and of devmongo, for
// a comparison of two builds side by side; OV_BEFORE_SERVER_BINARY adds another build of the
// service to the large site's benchmarks, measured in the same run.
#include <benchmark/benchmark.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <malloc.h>
#include <unistd.h>

#include "company_page_query.h"
#include "configs/env_config.h"
#include "conversation/conversation_company.h"
#include "executor_harness.h"
#include "graph/generated/executable_schema.h"
#include "graph/generated/roots.h"
#include "graphql/executable.h"
#include "graphql/parser.h"
#include "load_client.h"
#include "process_figures.h"
#include "refdata/large_site.h"
#include "refdata/reference_data.h"
#include "refdata/reference_store.h"
#include "running_service.h"
#include "service/db/db.h"
#include "service/db/queries_db.h"
#include "support/base64.h"
#include "support/log.h"

namespace {

using loadbench::Clock;

constexpr const char* kDatabase = "ovRxGqlElectron";  // the service's default database
constexpr auto kHttpRunTime = std::chrono::seconds(5);
constexpr const char* kLiveCompaniesMatch =
    R"({"$match": {"$expr": {"$and": [{"$ne": ["$company", null]}, {"$ne": ["$company.name", ""]},
                                      {"$eq": ["$company.deletedAt", ""]}]}}})";
// A 1x1 PNG: the pictures the leakage edit sends.
constexpr unsigned char kPicture[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49,
    0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x64, 0x60, 0xf8, 0x5f, 0x0f, 0x00, 0x02, 0x87, 0x01, 0x80, 0xeb, 0x47, 0xba,
    0x92, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// The running service with the reference set, and a store handle on the same database.
struct Loaded {
  e2e::RunningService service;
  db::DB store;
  std::vector<std::string> leakageIds;  // of the first leakages, one for each editing client

  Loaded() {
    refdata::ReferenceData data;
    for (size_t n = 0; n < 8; ++n) leakageIds.push_back(data.leakageId(n));
    refdata::insertReferenceRows(service.storeUri(), kDatabase, data);
    refdata::writeReferencePictures(service.imageFolder(), data, refdata::pictureBytesFrom("COMPANY_PAGE_PICTURE_KIB"));
    store = db::ConnectDB(db::StoreSettings{service.storeUri(), kDatabase, "leakage", "metaData", "migration"});
    configs::EnvironmentVariables().ImagePath = service.imageFolder().string();
    // Entries are still made (the reference set's leak tags do not read as numbers), but
    // not written anywhere.
    static std::ostream discard(nullptr);
    support::log::setOutput(&discard);
  }
};

Loaded& loaded() {
  static Loaded instance;
  return instance;
}

// A figure of the service's /proc/<pid>/status in MiB ("VmRSS:", "VmHWM:").
double serviceStatusMib(const char* field) {
  return static_cast<double>(loadbench::statusKib(loaded().service.pid(), field)) / 1024;
}

void resetServicePeak() { loadbench::resetPeak(loaded().service.pid()); }

// The service's resident size, its peak since resetServicePeak(), that peak above `idle` and
// as a multiple of `answerBytes`, and what it holds once it has been quiet for 5 s.
void reportMemory(benchmark::State& state, double idleMib, std::size_t answerBytes) {
  const double peak = serviceStatusMib("VmHWM:");
  state.counters["service_idle_rss_MiB"] = idleMib;
  state.counters["service_peak_rss_MiB"] = peak;
  state.counters["service_peak_above_idle_MiB"] = peak - idleMib;
  state.counters["peak_above_idle_in_answers"] =
      answerBytes ? (peak - idleMib) * 1024 * 1024 / static_cast<double>(answerBytes) : 0;
  std::this_thread::sleep_for(std::chrono::seconds(5));
  state.counters["service_rss_5s_after_MiB"] = serviceStatusMib("VmRSS:");
}

// The CPU time the service has used since it started, in milliseconds (user and system).
double serviceCpuMs() { return loadbench::processCpuMs(loaded().service.pid()); }

// The running service answering the clients, each posting its own body over one keep-alive
// connection for the run time: requests per second and the time of one answer.
void measureOverHttp(benchmark::State& state, const std::vector<std::string>& bodies) {
  Loaded& l = loaded();
  // One answer first, so that every client measures a warm service.
  auto first = loadbench::postUntil(l.service.port(), bodies.front(), Clock::now() + std::chrono::hours(1), 1);
  if (first.lastStatus != 200) return state.SkipWithError("the service did not answer");
  for (auto _ : state) {
    const double idle = serviceStatusMib("VmRSS:");
    resetServicePeak();
    const auto end = Clock::now() + kHttpRunTime;
    std::vector<loadbench::ClientRun> runs(bodies.size());
    std::vector<std::thread> threads;
    const auto started = Clock::now();
    const double cpuBefore = serviceCpuMs(), storeCpuBefore = loadbench::processCpuMs(l.service.storePid());
    for (size_t i = 0; i < bodies.size(); ++i)
      threads.emplace_back([&, i] { runs[i] = loadbench::postUntil(l.service.port(), bodies[i], end); });
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    state.SetIterationTime(seconds);
    std::vector<double> all;
    for (const auto& run : runs) all.insert(all.end(), run.latencies.begin(), run.latencies.end());
    std::sort(all.begin(), all.end());
    double sum = 0;
    for (double latency : all) sum += latency;
    state.counters["requests_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters["answer_ms_mean"] = all.empty() ? 0 : sum / static_cast<double>(all.size()) / 1000;
    state.counters["answer_ms_p50"] = loadbench::percentile(all, 0.50) / 1000;
    state.counters["answer_ms_p90"] = loadbench::percentile(all, 0.90) / 1000;
    state.counters["response_bytes"] = static_cast<double>(first.lastAnswerBytes);
    // The service's CPU time per answer: less swayed by other work on the machine than the
    // time of an answer, though contention (locks, arenas) still counts in it.
    state.counters["service_cpu_ms_per_answer"] =
        all.empty() ? 0 : (serviceCpuMs() - cpuBefore) / static_cast<double>(all.size());
    state.counters["devmongo_cpu_ms_per_answer"] =
        all.empty() ? 0 : (loadbench::processCpuMs(l.service.storePid()) - storeCpuBefore) / static_cast<double>(all.size());
    reportMemory(state, idle, first.lastAnswerBytes);
  }
}

void BM_CompanyPageOverHttp(benchmark::State& state) {
  measureOverHttp(state, std::vector<std::string>(static_cast<size_t>(state.range(0)),
                                                  loadbench::queryBody(benchquery::kCompanyPage)));
}
BENCHMARK(BM_CompanyPageOverHttp)->ArgName("clients")->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A short company list N times in one request, each under an alias (8 make about 1 KB).
std::string aliasedCompanyLists(int aliases) {
  std::string query = "{";
  for (int i = 0; i < aliases; ++i)
    query += " a" + std::to_string(i) +
             R"(: getCompanies(realmName: "default", deleted: false) { data { id company nProjects nBuildings } })";
  return query + " }";
}

// Waits until the service's resident size has settled after the earlier rows.
double settledServiceRss() {
  double before = serviceStatusMib("VmRSS:");
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double now = serviceStatusMib("VmRSS:");
    if (std::abs(now - before) < 1) return now;
    before = now;
  }
  return before;
}

// A figure of devmongo's /proc/<pid>/status in MiB.
double storeStatusMib(const char* field) {
  return static_cast<double>(loadbench::statusKib(loaded().service.storePid(), field)) / 1024;
}

// One request alone over HTTP: the time to its answer, the answer's size, and the CPU time and
// resident sizes (idle before, peak, 5 s after) of the service and of devmongo.
void measureOneRequest(benchmark::State& state, const std::string& query) {
  Loaded& l = loaded();
  const int store = l.service.storePid();
  const std::string body = loadbench::queryBody(query);
  for (auto _ : state) {
    const double idle = settledServiceRss();
    const double storeIdle = storeStatusMib("VmRSS:");
    resetServicePeak();
    loadbench::resetPeak(store);
    const double cpuBefore = serviceCpuMs();
    const double storeCpuBefore = loadbench::processCpuMs(store);
    const auto started = Clock::now();
    auto run = loadbench::postUntil(l.service.port(), body, Clock::now() + std::chrono::hours(1), 1);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    if (run.lastStatus != 200) return state.SkipWithError("the service did not answer");
    state.counters["response_bytes"] = static_cast<double>(run.lastAnswerBytes);
    state.counters["service_cpu_ms"] = serviceCpuMs() - cpuBefore;
    state.counters["store_cpu_ms"] = loadbench::processCpuMs(store) - storeCpuBefore;
    state.counters["store_idle_rss_MiB"] = storeIdle;
    state.counters["store_peak_rss_MiB"] = storeStatusMib("VmHWM:");
    reportMemory(state, idle, run.lastAnswerBytes);
    state.counters["store_rss_5s_after_MiB"] = storeStatusMib("VmRSS:");
  }
}

void BM_CompanyListAliasesOverHttp(benchmark::State& state) {
  measureOneRequest(state, aliasedCompanyLists(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_CompanyListAliasesOverHttp)->ArgName("aliases")->Arg(1)->Arg(8)->Arg(300)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Every company with its projects and their leakages N times in one request, each under an alias.
std::string aliasedCompanyPages(int aliases) {
  std::string query = "{";
  for (int i = 0; i < aliases; ++i)
    query += " a" + std::to_string(i) +
             R"(: getCompanies(realmName: "default", deleted: false) { data { id company )"
             R"(projects { projects { id name leakages { id comment leakTag pressure } } } } })";
  return query + " }";
}

void BM_CompanyPageAliasesOverHttp(benchmark::State& state) {
  measureOneRequest(state, aliasedCompanyPages(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_CompanyPageAliasesOverHttp)->ArgName("aliases")->Arg(100)->Arg(300)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The project with the most leakages.
std::string largestProject() {
  auto rows = loaded().store.GetCompanies(false);
  if (!rows) throw std::runtime_error(rows.message());
  std::string id;
  size_t most = 0;
  for (const auto& row : *rows)
    for (const auto& project : row.Projects)
      if (project.Leakages && project.Leakages->size() > most) {
        most = project.Leakages->size();
        id = project.ID.value_or("");
      }
  return id;
}

void BM_LeakagesOfProjectOverHttp(benchmark::State& state) {
  const std::string query = "{ leakagesOfProject(projectId: \"" + largestProject() + "\", realmName: \"r\") {"
                            " leakages { id commF commM commR comment costBase costTime costUnit date distance"
                            " images { id selected originalImage name contents } leakTag location place placeId"
                            " pressure resLeakage resUnitL unitD unitP unitV building { id name _deleted_at }"
                            " projectId companyId priority resolvableUnderPressure note resolvedAt resolvedBy"
                            " _deleted_at lossCosts status canEdit commRup } pageInfo { offset count size } } }";
  measureOverHttp(state, std::vector<std::string>(static_cast<size_t>(state.range(0)), loadbench::queryBody(query)));
}
BENCHMARK(BM_LeakagesOfProjectOverHttp)->ArgName("clients")->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The edit of one leakage with two new pictures; every answer saves two files and writes the row.
std::string leakageEdit(size_t leakage) {
  auto row = loaded().store.GetLeakage(loaded().leakageIds.at(leakage));
  if (!row || row->Projects.empty() || !row->Projects[0].Leakages || row->Projects[0].Leakages->empty())
    throw std::runtime_error("no leakage to edit");
  const auto& stored = row->Projects[0].Leakages->front();
  const std::string picture = "data:image/png;base64," +
      support::base64::encode(std::string_view(reinterpret_cast<const char*>(kPicture), sizeof kPicture));
  return "mutation { createOrUpdateLeakage(leakage: {id: \"" + stored.ID.value_or("") + "\", buildingName: \"" +
         stored.Location->Name.value_or("") + "\", buildingId: \"" + stored.Location->ID.value_or("") +
         "\", project_id: \"" + row->Projects[0].ID.value_or("") +
         "\", comment: \"edited\", distance: 2.5, pressure: 6, priority: HIGH, images: [{content: \"" + picture +
         "\", checked: true}, {content: \"" + picture + "\", checked: false}]}, realmName: \"r\") { id } }";
}

void BM_CreateOrUpdateLeakageOverHttp(benchmark::State& state) {
  std::vector<std::string> bodies;
  for (size_t client = 0; client < static_cast<size_t>(state.range(0)); ++client)
    bodies.push_back(loadbench::queryBody(leakageEdit(client)));
  measureOverHttp(state, bodies);
}
BENCHMARK(BM_CreateOrUpdateLeakageOverHttp)->ArgName("clients")->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The reference set and a large company on a service and a devmongo of their own, made when a
// benchmark first asks for them: for this build ("after"), and, when OV_BEFORE_SERVER_BINARY
// names another build of the service, for that one too ("before"), on a devmongo and a copy of
// the data of its own, so that both are measured in one run.
struct LargeSide {
  std::string name;
  std::unique_ptr<e2e::RunningService> service;
  double startedRssMib = 0;  // the service's resident size before its first request
};

struct LargeLoaded {
  std::size_t leakages = largeCompanyLeakages(), secondLeakages = largeCompanyLeakages(true);
  std::vector<LargeSide> sides;

  LargeLoaded() {
    if (const char* before = std::getenv("OV_BEFORE_SERVER_BINARY"); before && *before) {
      const char* own = std::getenv("OV_SERVER_BINARY");
      const std::string saved = own ? own : "";
      ::setenv("OV_SERVER_BINARY", before, 1);
      sides.push_back({"before", std::make_unique<e2e::RunningService>()});
      own ? ::setenv("OV_SERVER_BINARY", saved.c_str(), 1) : ::unsetenv("OV_SERVER_BINARY");
    }
    sides.push_back({"after", std::make_unique<e2e::RunningService>()});
    for (LargeSide& side : sides) {
      refdata::insertReferenceRows(side.service->storeUri(), kDatabase, refdata::ReferenceData());
      refdata::insertRows(side.service->storeUri(), kDatabase, refdata::LargeSite(leakages, secondLeakages).rows());
      side.startedRssMib = static_cast<double>(loadbench::statusKib(side.service->pid(), "VmRSS:")) / 1024;
    }
  }

  // LARGE_COMPANY_LEAKAGES: the large company's leakages, 100,000 by default; after a comma,
  // those of a second large company (none by default).
  static std::size_t largeCompanyLeakages(bool second = false) {
    const char* leakages = std::getenv("LARGE_COMPANY_LEAKAGES");
    if (!leakages || !*leakages) return second ? 0 : 100'000;
    const char* comma = std::strchr(leakages, ',');
    if (!second) return static_cast<std::size_t>(std::atol(leakages));
    return comma ? static_cast<std::size_t>(std::atol(comma + 1)) : 0;
  }
};

LargeLoaded& largeLoaded() {
  static LargeLoaded instance;
  return instance;
}

constexpr const char* kLeanCompanyPage =
    R"({ getCompanies(realmName: "default", deleted: false) { data { id nProjects nBuildings projects { projects { id nLeakages } } } } })";

// The reads of the large site: the front end's page, and those whose answers hold no field of a
// leakage, with the selections an auditor's screens send; then the database export.
struct LargeRead {
  const char* name;
  std::string query;
};
const std::vector<LargeRead>& largeReads() {
  static const std::vector<LargeRead> reads = {
      {"page", benchquery::kCompanyPage},
      {"companies", kLeanCompanyPage},
      {"buildings", R"({ buildings(realmName: "r") { id name _deleted_at deletable usedLeakages places { id name deletable usedLeakages } } })"},
      {"deletedBuildings", R"({ deletedBuildings(realmName: "r") { id name places { id name } } })"},
      {"places", R"({ places(realmName: "r") { id name _deleted_at } })"},
      // By its name, which a restore keeps (ids it makes anew).
      {"company", R"({ getCompany(name: "Large", realmName: "r", matchByCompanyName: true) {
                       company { id company nProjects nBuildings projects { projects { id name nLeakages } } } } })"},
      {"project", R"({ getProject(id: ")" + refdata::LargeSite::projectId(0) + R"(", realmName: "r") { id name nLeakages } })"},
      {"export", "{ exportDatabase { link { url } error } }"},
  };
  return reads;
}
// The reads above that answer no field of a leakage, but the project's, which reads it by the id a
// restore makes anew.
constexpr std::size_t kFirstSmallRead = 1, kSmallReadsByName = 5;

double mibOf(int pid, const char* field) { return static_cast<double>(loadbench::statusKib(pid, field)) / 1024; }

// One read of the large site (read:R, in largeReads()) by one build (side:S): the time of an
// answer (three, after one to warm up), its size, whether it holds errors, the CPU time per
// answer and the peak resident sizes of the service and of devmongo, each also above its size
// before, and the service's above its size when it started (in MiB and in answers).
void BM_LargeSiteReadsOverHttp(benchmark::State& state) {
  LargeLoaded& l = largeLoaded();
  const auto side = static_cast<std::size_t>(state.range(1));
  if (side >= l.sides.size()) return state.SkipWithError("no such build (OV_BEFORE_SERVER_BINARY)");
  const LargeRead& read = largeReads().at(static_cast<std::size_t>(state.range(0)));
  const e2e::RunningService& s = *l.sides[side].service;
  const double startedMib = l.sides[side].startedRssMib;
  state.SetLabel(std::string(read.name) + " " + l.sides[side].name);
  const std::string body = loadbench::queryBody(read.query);
  const int service = s.pid(), store = s.storePid();
  auto first = loadbench::postUntil(s.port(), body, Clock::now() + std::chrono::hours(1), 1);
  if (first.lastStatus != 200) return state.SkipWithError("the service did not answer");
  constexpr std::size_t kAnswers = 3;
  for (auto _ : state) {
    const double serviceIdle = mibOf(service, "VmRSS:"), storeIdle = mibOf(store, "VmRSS:");
    loadbench::resetPeak(service);
    loadbench::resetPeak(store);
    const double serviceCpu = loadbench::processCpuMs(service), storeCpu = loadbench::processCpuMs(store);
    const auto started = Clock::now();
    auto run = loadbench::postUntil(s.port(), body, Clock::now() + std::chrono::hours(1), kAnswers);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    state.SetIterationTime(seconds);
    state.counters["leakages_of_the_large_company"] = static_cast<double>(l.leakages);
    state.counters["leakages_of_the_second_company"] = static_cast<double>(l.secondLeakages);
    state.counters["answer_ms_mean"] = seconds * 1000 / kAnswers;
    state.counters["response_bytes"] = static_cast<double>(run.lastAnswerBytes);
    state.counters["answer_has_errors"] = run.lastAnswerHasErrors ? 1 : 0;
    state.counters["service_cpu_ms_per_answer"] = (loadbench::processCpuMs(service) - serviceCpu) / kAnswers;
    state.counters["devmongo_cpu_ms_per_answer"] = (loadbench::processCpuMs(store) - storeCpu) / kAnswers;
    state.counters["service_peak_rss_MiB"] = mibOf(service, "VmHWM:");
    state.counters["service_peak_above_idle_MiB"] = mibOf(service, "VmHWM:") - serviceIdle;
    state.counters["service_peak_above_start_MiB"] = mibOf(service, "VmHWM:") - startedMib;
    state.counters["service_peak_above_start_in_answers"] =
        (mibOf(service, "VmHWM:") - startedMib) * 1024 * 1024 / static_cast<double>(std::max<std::size_t>(run.lastAnswerBytes, 1));
    state.counters["devmongo_peak_rss_MiB"] = mibOf(store, "VmHWM:");
    state.counters["devmongo_peak_above_idle_MiB"] = mibOf(store, "VmHWM:") - storeIdle;
  }
}
BENCHMARK(BM_LargeSiteReadsOverHttp)
    ->ArgNames({"read", "side"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 7, 1), {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The reads that answer no field of a leakage (but the project's), 50 in a row while the large
// site is restored from an export of itself (importDatabase, which stores the new rows beside the
// old and then switches to them; restored again as often as it takes), by one build (side:S):
// how many of those 50 answered with data, how many restores ran, and the mean time of a restore.
void BM_SmallReadsDuringARestore(benchmark::State& state) {
  LargeLoaded& l = largeLoaded();
  const auto side = static_cast<std::size_t>(state.range(0));
  if (side >= l.sides.size()) return state.SkipWithError("no such build (OV_BEFORE_SERVER_BINARY)");
  const e2e::RunningService& s = *l.sides[side].service;
  state.SetLabel(l.sides[side].name);
  const auto post = [&](const std::string& query) {
    return loadbench::postUntil(s.port(), loadbench::queryBody(query), Clock::now() + std::chrono::hours(1), 1);
  };
  if (post("{ exportDatabase { link { url } error } }").lastStatus != 200)
    return state.SkipWithError("the export did not answer");
  const std::filesystem::path archive = s.folder() / "restore.zip";
  std::filesystem::copy_file(s.folder() / "static" / "temp" / "export.zip", archive,
                             std::filesystem::copy_options::overwrite_existing);
  const std::string restoreQuery = R"(mutation { importDatabase(archivePath: ")" + archive.string() + R"(") { success } })";
  constexpr std::size_t kReads = 50;
  for (auto _ : state) {
    std::atomic<bool> restoring{false};
    std::optional<std::thread> restore;
    std::size_t restores = 0, withData = 0, read = 0;
    double restoreSeconds = 0;
    const auto started = Clock::now();
    while (read < kReads) {
      if (!restoring) {
        if (restore) restore->join();
        restoring = true;
        ++restores;
        restore.emplace([&] {
          const auto begun = Clock::now();
          post(restoreQuery);
          restoreSeconds += std::chrono::duration<double>(Clock::now() - begun).count();
          restoring = false;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // until the restore has begun
      }
      const auto run = post(largeReads()[kFirstSmallRead + read % kSmallReadsByName].query);
      if (!restoring) continue;  // it ended meanwhile: the read is taken again in the next restore
      if (run.lastStatus == 200 && !run.lastAnswerHasErrors) ++withData;
      ++read;
    }
    restore->join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    state.counters["leakages_of_the_large_company"] = static_cast<double>(l.leakages);
    state.counters["leakages_of_the_second_company"] = static_cast<double>(l.secondLeakages);
    state.counters["reads_while_restoring"] = static_cast<double>(read);
    state.counters["reads_with_data"] = static_cast<double>(withData);
    state.counters["restores"] = static_cast<double>(restores);
    state.counters["restore_s_mean"] = restoreSeconds / static_cast<double>(restores);
  }
}
BENCHMARK(BM_SmallReadsDuringARestore)->ArgName("side")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This process's CPU time, every thread's, in milliseconds.
double processCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Wall and CPU time of the phases, summed over the iterations.
struct PhaseTimes {
  double wall = 0, cpu = 0;
  template <class Work>
  auto time(Work work) {
    const auto start = Clock::now();
    const double cpuStart = processCpuMs();
    auto result = work();
    wall += millisecondsSince(start);
    cpu += processCpuMs() - cpuStart;
    return result;
  }
  void report(benchmark::State& state, const std::string& name) const {
    const double n = static_cast<double>(state.iterations());
    state.counters[name + "_ms"] = wall / n;
    state.counters[name + "_cpu_ms"] = cpu / n;
  }
};

// What the allocator hands out at this moment, in MiB: the difference between two moments is
// what a phase holds.
double allocatedMib() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024 * 1024);
}

void BM_CompanyPagePhases(benchmark::State& state) {
  Loaded& l = loaded();
  const auto schema = generated::parsedSchema();
  const graphql::Document document = graphql::parseQuery(benchquery::kCompanyPage);
  // The pipeline of GetCompanies for live companies, to time the aggregation and its transfer
  // without the decoding of the rows.
  std::vector<db::Pipeline> livePipelines = {db::RowsOfCompaniesQuery()};
  for (db::Pipeline& pipeline : livePipelines)
    pipeline.insert(pipeline.begin(), mongoModel::Bson::fromJson(kLiveCompaniesMatch));
  PhaseTimes aggregation, store, conversions, execution, writing, serviceRead;
  std::size_t bytes = 0, transferredBytes = 0;
  double rowsMib = 0, recordsMib = 0, executedMib = 0, answerMib = 0, serviceReadMib = 0;
  const conversation::ReadScope pageScope{.pictures = conversation::Pictures::Skip};
  for (auto _ : state) {
    // The read as the service makes it: each row decoded without the fields the page never
    // reads, and converted as soon as it is decoded, while the later rows still arrive.
    {
      const double before = allocatedMib();
      model::Arena budget;
      const conversation::LeakageMaking making =
          conversation::MakingLeakages(conversation::PageCompanyUnread(pageScope), pageScope.pictures, budget);
      auto companies = serviceRead.time([&] {
        return l.store.GetCompaniesConverted<conversation::PageCompany>(
            false,
            std::make_shared<const db::KeptLeakages>(
                db::KeptLeakages{conversation::PageCompanyUnread(pageScope), conversation::IsShownOnPage}),
            [&](mongoModel::GenericQueryResultDTO&& row, db::ProjectLeakages&& leakages) {
              return conversation::ConvertPageCompany(row, std::move(leakages), making);
            });
      });
      if (!companies) return state.SkipWithError(companies.message().c_str());
      serviceReadMib = allocatedMib() - before;
    }

    std::size_t transferred = 0;
    const bool aggregated = aggregation.time([&] {
      for (const db::Pipeline& pipeline : livePipelines)
        if (!l.store.aggregate(db::DB::Store::Leakage, pipeline, [&](const bson_t* row) { transferred += row->len; }))
          return false;
      return true;
    });
    if (!aggregated) return state.SkipWithError("the aggregation failed");

    const double idle = allocatedMib();
    auto rows = store.time([&] { return l.store.GetCompanies(false); });
    if (!rows) return state.SkipWithError(rows.message().c_str());
    rowsMib = allocatedMib() - idle;

    model::Arena records;
    // The page query selects no pictures, so none is read, as in the service.
    model::CompanyPage* page = conversions.time([&] {
      return conversation::ConvertMongoGetCompaniesDtoToGqlCompanyPage(records, *rows, {.pictures = conversation::Pictures::Skip});
    });
    recordsMib = allocatedMib() - idle - rowsMib;

    testing_resolver::TestRoot root;
    root.state.answer<support::Result<model::CompanyPage*>>(
        "GetCompanies", [page](const generated::Context&) { return support::Result(page); });
    graphql::OperationContext operation;
    operation.schema = schema.get();
    operation.document = &document;
    operation.operation = document.operation("");
    operation.parallelFor = graphql::sharedPoolParallelFor();
    operation.executorState = std::make_shared<generated::ExecutorState>(root);
    graphql::ResponseErrors errors;
    const graphql::Context ctx{&operation, &errors, nullptr};
    const graphql::Marshaler* data = execution.time([&] {
      return generated::executeQuery(ctx, operation.operation->selectionSet, graphql::introspectionRootField);
    });
    executedMib = allocatedMib() - idle - rowsMib - recordsMib;

    std::string out = writing.time([&] {
      std::string text;
      data->marshal(text);
      return text;
    });
    answerMib = allocatedMib() - idle - rowsMib - recordsMib - executedMib;
    bytes = out.size();
    transferredBytes = transferred;
    benchmark::DoNotOptimize(out);
  }
  aggregation.report(state, "store_aggregation");
  store.report(state, "store");  // aggregation, transfer and decoding of the rows
  conversions.report(state, "conversions");
  execution.report(state, "execution");
  writing.report(state, "writing");
  serviceRead.report(state, "service_read");  // store and conversions as the service runs them
  state.counters["store_bytes"] = static_cast<double>(transferredBytes);
  state.counters["response_bytes"] = static_cast<double>(bytes);
  // What each phase of the last answer holds: the decoded rows, the API objects, the executor's
  // written text (with its field contexts), and the answer's text.
  state.counters["held_rows_MiB"] = rowsMib;
  state.counters["held_records_MiB"] = recordsMib;
  state.counters["held_execution_MiB"] = executedMib;
  state.counters["held_answer_MiB"] = answerMib;
  state.counters["held_service_read_MiB"] = serviceReadMib;  // the converted records of the service's read
}
BENCHMARK(BM_CompanyPagePhases)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
