// Captures the structured log for the duration of a test.
#pragma once

#include <sstream>
#include <string>

#include "support/log.h"

class LogCapture {
 public:
  LogCapture() { support::log::setOutput(&lines_); }
  ~LogCapture() { support::log::setOutput(nullptr); }
  std::string text() const { return lines_.str(); }

 private:
  std::ostringstream lines_;
};
