#pragma once
// The resident size of a process of the test, from /proc: what a request made it hold at most.
#include <fstream>
#include <sstream>
#include <string>

namespace e2e {

// A figure of /proc/<pid>/status in MiB ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
inline long statusMib(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) {
      long kib = -1;
      std::istringstream(line.substr(field.size())) >> kib;
      return kib < 0 ? -1 : kib / 1024;
    }
  return -1;
}

// Starts the process's peak resident size (VmHWM) afresh from what it holds now.
inline void resetPeak(int pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

}  // namespace e2e
