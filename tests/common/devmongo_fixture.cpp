/*
 * Starts devmongo server processes for tests, controls them by signal and gives each test its own
 * database. spawnDevmongo forks the server from a detached thread that then waits on it. It polls
 * a temporary port file until the server writes its port, while the shared exited flag set by that
 * thread tells stop and the start-up loop when the process is gone. devmongoUri lazily starts one
 * shared in-memory server (unless DEVMONGO_URI is set) and has it sent SIGTERM at exit.
 * ScopedDatabase opens a client to that URI under a unique name and drops its database on
 * destruction.
 */
#include "common/devmongo_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testcommon {

namespace {

// Only a guard against a server that never starts: on a busy machine, one that replays a
// journal from a loaded disk may take many seconds.
constexpr auto kStartTimeout = std::chrono::seconds(120);
// The same for the threads of a stopped server: one that waits on a loaded disk stops only
// when that wait ends.
constexpr auto kFreezeTimeout = std::chrono::seconds(120);

// Yields an empty string while the file is missing or still empty, which the start-up loop reads
// as "not listening yet".
std::string readPort(const std::string& path) {
  std::ifstream in(path);
  std::string port;
  in >> port;
  return port;
}

void initMongoc() {
  static std::once_flag once;
  // call_once makes concurrent first callers run mongoc_init a single time.
  std::call_once(once, [] { mongoc_init(); });
}

struct SharedServer {
  SpawnedServer server;
  std::string uri;
};

// Set only when devmongoUri starts its own server; it stays null under DEVMONGO_URI, which
// devmongoPid reports as -1.
SharedServer* sharedServer = nullptr;

void stopSharedServer() {
  // stop returns at once if the server was already stopped (pid -1).
  if (sharedServer) sharedServer->server.stop(SIGTERM);
}

}  // namespace

std::string SpawnedServer::uri() const { return "mongodb://127.0.0.1:" + std::to_string(port); }

namespace {

bool allThreadsStopped(pid_t pid) {
  std::error_code error;
  // The error_code overload makes a vanished process return false instead of throwing, so freeze
  // keeps polling until its timeout.
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
  if (error) return false;
  for (const auto& task : tasks) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the parenthesised command name, which may itself hold spaces.
    const auto close = line.rfind(')');
    // For a stat line "812 (dev mongo) T 1 ...", rfind finds the last ')', and close+2 is the
    // state 'T'. A missing or short line counts as not stopped.
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    // 'T' is a signal stop and 't' a tracing stop; any other state means a thread still runs.
    if (state != 'T' && state != 't') return false;
  }
  return true;
}

}  // namespace

void SpawnedServer::freeze() const {
  if (pid <= 0) return;
  ::kill(pid, SIGSTOP);
  const auto until = std::chrono::steady_clock::now() + kFreezeTimeout;
  // Polls every 10 ms. On timeout it records a non-fatal test failure and returns with the process
  // possibly still running.
  while (!allThreadsStopped(pid)) {
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "devmongo " << pid << " did not stop";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void SpawnedServer::thaw() const {
  if (pid > 0) ::kill(pid, SIGCONT);
}

void SpawnedServer::stop(int signal) {
  // A server without an exited flag has no reaper to wait on, so nothing is signalled.
  if (pid <= 0 || !exited) return;
  ::kill(pid, signal);
  while (!*exited) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // With pid -1, later stop, freeze and thaw calls do nothing.
  pid = -1;
}

SpawnedServer spawnDevmongo(const std::vector<std::string>& arguments) {
  // Together with the pid, the counter gives each call a port file name of its own, also across
  // concurrent test processes.
  static std::atomic<int> counter{0};
  std::string portFile = (std::filesystem::temp_directory_path() /
                          ("devmongo-port-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                             .string();
  // Removes any leftover file so a stale port from an earlier run is not read.
  std::filesystem::remove(portFile);
  // A benchmark may run another build of the server beside this one (OV_DEVMONGO_BINARY).
  const char* binary = std::getenv("OV_DEVMONGO_BINARY");
  // Port 0 lets the server choose a free port, which it reports through portFile.
  std::vector<std::string> args{binary && *binary ? binary : DEVMONGO_BIN, "--port", "0", "--portFile", portFile};
  args.insert(args.end(), arguments.begin(), arguments.end());

  auto exited = std::make_shared<std::atomic<bool>>(false);
  std::promise<pid_t> forked;
  std::future<pid_t> forkedPid = forked.get_future();
  pid_t parent = ::getpid();
  // forked is captured by reference; the caller blocks in forkedPid.get() until set_value, and the
  // thread does not touch it afterwards.
  std::thread([args, exited, parent, &forked]() mutable {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent already died between fork and prctl, the death signal would never come, so
      // the child quits instead of running orphaned.
      if (::getppid() != parent) ::_exit(1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // Delivers -1 when fork failed. It is sent before waitpid so the caller is not blocked for the
    // server's whole life.
    forked.set_value(pid);
    // Parked here for the life of the server: reaps it and keeps its death signal armed.
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    *exited = true;
  }).detach();
  pid_t pid = forkedPid.get();
  if (pid < 0) throw std::runtime_error("cannot fork devmongo");

  // The port stays 0 until the port file is read.
  SpawnedServer server{pid, 0, exited};
  auto until = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < until) {
    std::string port = readPort(portFile);
    if (!port.empty()) {
      std::filesystem::remove(portFile);
      server.port = std::stoi(port);
      return server;
    }
    if (*exited) throw std::runtime_error("devmongo exited during start-up");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // On timeout the server is killed and reaped before the exception leaves, so no process lingers.
  server.stop(SIGKILL);
  throw std::runtime_error("devmongo did not start in time");
}

const std::string& devmongoUri() {
  // Runs once, on the first call; initMongoc runs even when DEVMONGO_URI supplies the server.
  static const std::string uri = [] {
    initMongoc();
    if (const char* env = std::getenv("DEVMONGO_URI"); env && *env) return std::string(env);
    sharedServer = new SharedServer{spawnDevmongo({"--inMemory"}), ""};
    sharedServer->uri = sharedServer->server.uri();
    // Registered only after the server exists, so stopSharedServer always finds sharedServer set.
    std::atexit(stopSharedServer);
    return sharedServer->uri;
  }();
  return uri;
}

int devmongoPid() {
  // Forces the one-time start (or DEVMONGO_URI check) before sharedServer is read.
  devmongoUri();
  return sharedServer ? sharedServer->server.pid : -1;
}

std::string uniqueDatabaseName(std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  std::string clean;
  // Keeps at most the first 30 characters and turns the rest into '_'. For example, "My Test.x"
  // becomes "My_Test_x", and an empty prefix gives "test_<pid>_<n>".
  for (char c : prefix.substr(0, 30))
    clean += (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') ? c : '_';
  if (clean.empty()) clean = "test";
  return clean + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// If the client cannot be made the constructor throws, so the destructor never runs for that
// object.
ScopedDatabase::ScopedDatabase(std::string_view prefix) : name_(uniqueDatabaseName(prefix)) {
  client_ = mongoc_client_new(devmongoUri().c_str());
  if (!client_) throw std::runtime_error("cannot create a MongoDB client for " + devmongoUri());
}

ScopedDatabase::~ScopedDatabase() {
  mongoc_database_t* db = mongoc_client_get_database(client_, name_.c_str());
  // The drop passes no error out, so a failed drop goes unnoticed and destruction continues.
  mongoc_database_drop(db, nullptr);
  mongoc_database_destroy(db);
  mongoc_client_destroy(client_);
}

mongoc_collection_t* ScopedDatabase::collection(const char* name) const {
  return mongoc_client_get_collection(client_, name_.c_str(), name);
}

}  // namespace testcommon
