// The company page over HTTP: the reference data set stored for a running service (rows in its
// store, pictures in its image folder), and the service timed answering the front end's page
// query, by one client or several side by side, with its CPU time and resident size from /proc
// (and the store's CPU time, when its process is given with --server-pid).
#include <algorithm>
#include <cstdio>
#include <thread>

#include "executor/company_page_query.h"
#include "http/load_client.h"
#include "http/process_figures.h"
#include "ours.h"
#include "refdata/reference_store.h"

namespace peers {
namespace {

constexpr const char* kDatabase = "ovRxGqlElectron";  // the service's database

std::string numbers(const std::vector<double>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + std::to_string(values[i]);
  return out + "]";
}

}  // namespace

void writeCompanyPageInputs(const fs::path& folder, const std::string& storeUri) {
  refdata::ReferenceData data;
  refdata::insertReferenceRows(storeUri, kDatabase, data);
  refdata::writeReferencePictures(folder / "images", data, refdata::pictureBytesFrom("COMPANY_PAGE_PICTURE_KIB"));
  writeFile(folder / "query.graphql", benchquery::kCompanyPage);
}

void runCompanyPageOverHttp(const fs::path& folder, unsigned short port, int servicePid, int clients,
                            const Runs& runs) {
  const std::string body = loadbench::queryBody(readFile(folder / "query.graphql"));
  const auto forever = loadbench::Clock::now() + std::chrono::hours(1);
  for (int i = 0; i < runs.warmup; ++i) (void)loadbench::postUntil(port, body, forever, 1);
  const long idleKib = loadbench::statusKib(servicePid, "VmRSS:");
  loadbench::resetPeak(servicePid);
  const double cpuStarted = loadbench::processCpuMs(servicePid);
  const double storeCpuStarted = runs.serverPid ? loadbench::processCpuMs(runs.serverPid) : 0;
  const auto started = loadbench::Clock::now();
  std::vector<loadbench::ClientRun> done(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] { done[static_cast<std::size_t>(c)] = loadbench::postUntil(port, body, forever, runs.timed); });
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(loadbench::Clock::now() - started).count();
  std::vector<double> ms;
  for (const auto& run : done)
    for (double micros : run.latencies) ms.push_back(micros / 1000);
  for (const auto& run : done)
    if (run.lastStatus != 200) throw std::runtime_error("the service answered " + std::to_string(run.lastStatus));
  // The service's and the store's CPU time per answer, the same for every answer of the run.
  const auto answers = static_cast<double>(ms.size());
  const double cpuPerAnswer = (loadbench::processCpuMs(servicePid) - cpuStarted) / answers;
  const double storeCpuPerAnswer =
      runs.serverPid ? (loadbench::processCpuMs(runs.serverPid) - storeCpuStarted) / answers : 0;
  std::printf(
      "{\"ms\": %s, \"cpu_ms\": %s, \"server_cpu_ms\": %s, \"peak_rss_kib\": %ld, \"idle_rss_kib\": %ld, "
      "\"answers_per_s\": %f, \"answer_bytes\": %zu}\n",
      numbers(ms).c_str(), numbers(std::vector<double>(ms.size(), cpuPerAnswer)).c_str(),
      numbers(std::vector<double>(ms.size(), storeCpuPerAnswer)).c_str(),
      loadbench::statusKib(servicePid, "VmHWM:"), idleKib, static_cast<double>(ms.size()) / seconds, done.front().lastAnswerBytes);
  std::fflush(stdout);
  writeFile(runs.output, std::to_string(done.front().lastAnswerBytes));
}

}  // namespace peers
