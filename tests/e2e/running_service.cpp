/*
 * Runs the service binary as a child process for end-to-end tests, with its own in-memory
 * devmongo, a fresh temporary folder and a free loopback port, and blocks until that port accepts
 * connections. The constructor builds args_ once and calls launch. restart stops the child and
 * launches again with the same args_, so the folder, port and store carry over. stop is the one
 * place that signals and reaps the child, and it resets pid_ to -1 so later calls do nothing. The
 * child's standard output and error are appended to files in the folder, which output and log read
 * back.
 */
#include "running_service.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/loopback.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;

bool accepts(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Reads the whole file as text; a file that does not exist yet gives an empty string.
std::string readFile(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// store_ is declared first, so it is initialised first and the devmongo runs before its URI goes
// into args_.
RunningService::RunningService(const std::vector<std::string>& extraArgs, const std::vector<std::string>& environment,
                               std::optional<unsigned long> openFiles)
    : store_(testcommon::spawnDevmongo({"--inMemory"})), openFiles_(openFiles) {
  // The pid keeps folders of concurrent test processes apart and the counter keeps instances
  // within one process apart, e.g. the second instance in process 4242 gets "e2e-4242-2".
  static int counter = 0;
  folder_ = fs::temp_directory_path() / ("e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  // Clears a leftover folder of the same name, so every instance starts with empty logs and files.
  fs::remove_all(folder_);
  fs::create_directories(folder_ / "static");
  // The port is chosen here and passed as -gqlPort, and launch polls this same port.
  port_ = testcommon::freeLoopbackPort();
  // A benchmark may run another build of the service beside this one (OV_SERVER_BINARY).
  const char* binary = std::getenv("OV_SERVER_BINARY");
  // execv runs args_[0] as a path without searching PATH; an unset or empty OV_SERVER_BINARY falls
  // back to SERVER_BINARY.
  args_ = {binary && *binary ? binary : SERVER_BINARY,
                                   "-gqlPort=" + std::to_string(port_),
                                   "-mongoUri=" + store_.uri(),
                                   "-tempPath=" + (folder_ / "static" / "temp").string(),
                                   "-imagePath=" + (folder_ / "static" / "images").string(),
                                   "-staticFileServerPath=" + (folder_ / "static").string(),
                                   "-neDbPath=" + folder_.string(),
                                   "-excelPath=" + (folder_ / "report.xlsx").string(),
                                   "-versionServerUrl=http://127.0.0.1:1/api"};
  args_.insert(args_.end(), extraArgs.begin(), extraArgs.end());
  launch(environment);
}

// Forks: the child redirects its output, applies the environment and limit, and execs, while the
// parent polls the port until the child listens, exits or runs out of time.
void RunningService::launch(const std::vector<std::string>& environment) {
  pid_ = ::fork();
  if (pid_ == 0) {
    // The files are created with mode 0644 when absent, and append mode is what lets a restart add
    // to the earlier run's output instead of truncating it.
    int out = ::open((folder_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int err = ::open((folder_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // putenv runs only in the forked child, so the test process's own environment never changes;
    // each "NAME=value" adds to or replaces an inherited variable.
    for (const std::string& variable : environment) ::putenv(const_cast<char*>(variable.c_str()));
    if (openFiles_) {
      // Soft and hard limits are equal, so the service cannot raise its soft limit above the given
      // value.
      const rlimit limit{*openFiles_, *openFiles_};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // argv points into the child's copy of args_ and ends with the null entry execv needs; if
    // execv fails, the child leaves through _exit(127) without running the parent's destructors.
    std::vector<char*> argv;
    for (auto& arg : args_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // The bound only guards against a service that never listens: on a busy machine, settling
  // what an import left may take a while before it does.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Polls every 50 ms. Each pass first checks whether the child has already exited, so a crash
  // fails at once with its stderr instead of after the whole 120 s.
  while (!accepts(port_)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child was reaped by waitpid, so pid_ is cleared and a later stop returns at once.
      pid_ = -1;
      throw std::runtime_error("the service ended before it listened:\n" + log());
    }
    // On timeout stop(SIGKILL) kills and reaps the child before the throw, so no process outlives
    // the failed start.
    if (std::chrono::steady_clock::now() > until) {
      (void)stop(SIGKILL);
      throw std::runtime_error("the service did not start:\n" + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// stop sends SIGTERM and escalates to SIGKILL after its default 60 s; only the environment can
// differ in the new launch.
void RunningService::restart(const std::vector<std::string>& environment) {
  (void)stop(SIGTERM);
  launch(environment);
}

// Thaws the store, ends the service and then its store, and removes the folder last, taking the
// logs with it.
RunningService::~RunningService() {
  // A frozen store would never see the signal that ends it.
  if (store_.pid > 0) ::kill(store_.pid, SIGCONT);
  stop(SIGTERM);
  store_.stop(SIGTERM);
  fs::remove_all(folder_);
}

bool RunningService::accepting() const { return accepts(port_); }

// SIGSTOP and SIGCONT go through freeze and thaw. Any other signal is sent only to a positive pid,
// because kill with 0 or a negative pid would reach a whole process group.
void RunningService::signalStore(int signal) const {
  if (signal == SIGSTOP) return store_.freeze();
  if (signal == SIGCONT) return store_.thaw();
  if (store_.pid > 0) ::kill(store_.pid, signal);
}

// Returns nothing without signalling when there is no child, e.g. on a second call or after launch
// saw it exit. Otherwise it polls every 20 ms until the child is reaped or the timeout passes.
std::optional<int> RunningService::stop(int signal, std::chrono::seconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  ::kill(pid_, signal);
  int status = 0;
  auto until = std::chrono::steady_clock::now() + timeout;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    // Past the timeout the child is killed and waited for without WNOHANG, so it is always reaped
    // before returning.
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  // An exit(3) gives 3, while a death by signal gives nothing.
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// Both files are read afresh on each call, so the result holds whatever the service has written up
// to now.
std::string RunningService::output() const { return readFile(folder_ / "stdout"); }
std::string RunningService::log() const { return readFile(folder_ / "stderr"); }

// Runs the command through the `timeout` utility, e.g. ("echo hi", 5) runs "timeout 5 echo hi" and
// returns "hi\n". Output is read in 4096-byte chunks until end of file. Standard error is not
// captured, the exit status is ignored, and a failed popen gives "".
std::string commandOutput(const std::string& command, int seconds) {
  std::string full = "timeout " + std::to_string(seconds) + " " + command;
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return "";
  std::string text;
  std::array<char, 4096> buffer;
  size_t read;
  while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) text.append(buffer.data(), read);
  ::pclose(pipe);
  return text;
}

}  // namespace e2e
