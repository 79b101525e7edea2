#pragma once
// Our side of the comparison: each row's inputs are written into one folder, and each timed
// command prints one JSON line that run.mjs reads:
//   {"ms": [wall time of each run], "cpu_ms": [process CPU time of each run], "peak_rss_kib": N}
// and, when it works through a server (--server-pid), "server_cpu_ms": [the server's CPU time
// during each run].
#include <sys/resource.h>

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace peers {

namespace fs = std::filesystem;

struct Runs {
  int warmup = 1;
  int timed = 5;
  fs::path output;  // where the last run's result goes, for the agreement check
  // Times the work is repeated in one timed run, for work too short to time once.
  int iterations = 1;
  std::string document;  // which of a row's inputs, for the rows that have several
  pid_t serverPid = 0;   // the server the work runs in, whose CPU time counts too
};

inline double cpuMillis(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Runs `work` the warm-up times, then the timed times, and prints the figures.
inline void measure(const Runs& runs, const std::function<void()>& work) {
  clockid_t serverClock{};
  if (runs.serverPid && clock_getcpuclockid(runs.serverPid, &serverClock) != 0)
    throw std::runtime_error("no CPU clock of process " + std::to_string(runs.serverPid));
  for (int i = 0; i < runs.warmup; ++i) work();
  std::string wall = "[", cpu = "[", serverCpu = "[";
  for (int i = 0; i < runs.timed; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const double cpuStarted = cpuMillis();
    const double serverStarted = runs.serverPid ? cpuMillis(serverClock) : 0;
    work();
    const double cpuSpent = cpuMillis() - cpuStarted;
    const double serverSpent = runs.serverPid ? cpuMillis(serverClock) - serverStarted : 0;
    const double wallSpent = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    wall += (i ? "," : "") + std::to_string(wallSpent);
    cpu += (i ? "," : "") + std::to_string(cpuSpent);
    serverCpu += (i ? "," : "") + std::to_string(serverSpent);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const std::string server = runs.serverPid ? ", \"server_cpu_ms\": " + serverCpu + "]" : "";
  std::printf("{\"ms\": %s], \"cpu_ms\": %s]%s, \"peak_rss_kib\": %ld}\n", wall.c_str(), cpu.c_str(), server.c_str(),
              usage.ru_maxrss);
  std::fflush(stdout);
}

inline void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The rows' inputs: what each writes into its folder, and how each is timed.
void writeExecutorInputs(const fs::path& folder);
void runExecutor(const fs::path& folder, const Runs& runs);
void writeReportInputs(const fs::path& folder);
void runReport(const fs::path& folder, const Runs& runs);
void writePipelineInputs(const fs::path& folder);
void runPipelineInProcess(const fs::path& folder, const Runs& runs);
void runPipelineThroughDriver(const fs::path& folder, const std::string& uri, const Runs& runs);
void writeGraphqlInputs(const fs::path& folder);
void runGraphql(const fs::path& folder, bool validate, const Runs& runs);
// The company page: the reference data set put into the store at `storeUri` and its pictures
// into <folder>/images; the running service (listening on `port`, process `servicePid`) timed
// answering the page query to `clients` clients side by side, `runs.timed` answers each.
void writeCompanyPageInputs(const fs::path& folder, const std::string& storeUri);
void runCompanyPageOverHttp(const fs::path& folder, unsigned short port, int servicePid, int clients,
                            const Runs& runs);

}  // namespace peers
