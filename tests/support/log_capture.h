#pragma once
// Collects what the process's logger writes while the object lives, with the level set for
// that time (trace by default, so that every entry shows), and restores both afterwards.
#include <sstream>
#include <string>

#include "support/log.h"

namespace testlog {

class LogCapture {
 public:
  explicit LogCapture(support::log::Level level = support::log::Level::Trace) : previous_(support::log::level()) {
    support::log::setOutput(&out_);
    support::log::setLevel(level);
  }
  ~LogCapture() {
    support::log::setOutput(nullptr);
    support::log::setLevel(previous_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return out_.str(); }
  bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

 private:
  std::ostringstream out_;
  support::log::Level previous_;
};

}  // namespace testlog
