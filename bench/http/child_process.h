#pragma once
// Starting the programs a benchmark watches (the service, devmongo) as child processes on
// loopback: a free port for one, its start-up file read once it is written, its log in a file.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback.h"

namespace loadbench {

// A child process writing its standard error into `log`; `limit` (when not 0) becomes its limit
// of open files.
inline pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& log, rlimit limit = {}) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);  // what stdout holds would be written again by the child
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen(log.c_str(), "w", stderr);
    std::freopen("/dev/null", "w", stdout);
    if (limit.rlim_cur) ::setrlimit(RLIMIT_NOFILE, &limit);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  return pid;
}

// The first word of a file that a starting program writes (devmongo's port file), waiting up to
// 10 s for it.
inline std::string readWhenPresent(const std::filesystem::path& file) {
  for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    std::ifstream in(file);
    std::string text;
    if (in >> text && !text.empty()) return text;
  }
  throw std::runtime_error("devmongo did not start");
}

}  // namespace loadbench
