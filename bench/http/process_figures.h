#pragma once
// Figures of a process that a benchmark watches from outside (a running service), read from
// /proc: its CPU time, its resident sizes, and a fresh start of its peak resident size.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace loadbench {

// The CPU time the process has used so far, in milliseconds (user and system).
inline double processCpuMs(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which ends with the last ')': utime and stime are the
  // 12th and 13th of them.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i)
    if (i >= 12) ticks += std::atof(field.c_str());
  return ticks * 1000 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A figure of the process's /proc/<pid>/status in KiB ("VmRSS:", "VmHWM:").
inline long statusKib(int pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// Starts the process's peak resident size (VmHWM) afresh from what it holds now.
inline void resetPeak(int pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

}  // namespace loadbench
