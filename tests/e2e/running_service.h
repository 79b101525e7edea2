#pragma once
// The service as a process: a devmongo of its own, fresh folders, a free loopback port.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/devmongo_fixture.h"

namespace e2e {

class RunningService {
 public:
  // `extraArgs` follow the test's own options, so they override them; `environment` ("NAME=value")
  // is added to the service's; `openFiles`, when given, is its soft and hard limit of open files.
  explicit RunningService(const std::vector<std::string>& extraArgs = {}, const std::vector<std::string>& environment = {},
                          std::optional<unsigned long> openFiles = std::nullopt);
  ~RunningService();
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;

  unsigned short port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  const std::filesystem::path& folder() const { return folder_; }
  // The URI of the service's own development MongoDB server (database "ovRxGqlElectron").
  std::string storeUri() const { return store_.uri(); }
  int storePid() const { return store_.pid; }
  std::filesystem::path imageFolder() const { return folder_ / "static" / "images"; }
  int pid() const { return pid_; }
  // True while the service takes connections on its port (it stops taking them when it begins
  // to stop).
  bool accepting() const;
  // Sends `signal` and waits for the end: the exit status, or nothing when the service did
  // not end by itself within `timeout` (it is killed then) or ended by a signal.
  std::optional<int> stop(int signal, std::chrono::seconds timeout = std::chrono::seconds(60));
  // Starts the service again, after it ended, with the same options and folders and the same
  // store; its log goes on in the same files.
  void restart(const std::vector<std::string>& environment = {});
  // What the service wrote to standard output and standard error so far.
  std::string output() const;
  std::string log() const;
  // Sends a signal to the service's devmongo (SIGSTOP freezes the store, SIGCONT thaws it);
  // after SIGSTOP it returns once every thread of the store has stopped.
  void signalStore(int signal) const;

 private:
  void launch(const std::vector<std::string>& environment);

  testcommon::SpawnedServer store_;
  std::vector<std::string> args_;
  std::optional<unsigned long> openFiles_;
  std::filesystem::path folder_;
  unsigned short port_ = 0;
  int pid_ = -1;
};

// Runs a command with the shell, ended after `seconds`; its standard output.
std::string commandOutput(const std::string& command, int seconds);

}  // namespace e2e
