#include "support/stack_trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// The lines of the two calls below.
int traceLine = 0;
int callLine = 0;

// Kept out of line so that the frames below are really there.
__attribute__((noinline)) std::string traceFromHere(int skip) {
  traceLine = __LINE__, callLine = __LINE__ + 4;
  return support::stackTrace(skip);
}
__attribute__((noinline)) std::string traceOneLevelDown(int skip) {
  std::string trace = traceFromHere(skip);
  asm volatile("");  // no tail call: this frame stays on the stack
  return trace;
}

std::string frameAt(const std::string& function, int line) {
  // clang names the string these functions return in their symbol: "traceFromHere[abi:cxx11](int)".
  return "::" + function + "(\\[abi:cxx11\\])?\\(int\\) at ([^\n]*/)?tests/support/stack_trace_test\\.cpp:" +
         std::to_string(line) + "\n";
}

// A reader of a failure report sees where it happened: functions by name and the source file
// with its line, not the program's name with an offset.
TEST(StackTraceTest, NamesFunctionsAndSourceLines) {
  const std::string trace = traceOneLevelDown(0);
  // In full (namespace and parameters) and with the file from the project's folder on.
  // The path is absolute, or relative to the build folder when a compiler cache made it so.
  EXPECT_THAT(trace, ContainsRegex(frameAt("traceFromHere", traceLine + 1)));
  EXPECT_THAT(trace, ContainsRegex(frameAt("traceOneLevelDown", callLine)));
  EXPECT_THAT(trace, Not(HasSubstr("(+0x"))) << "addresses only";
  EXPECT_THAT(trace, Not(HasSubstr("stackTrace("))) << "the trace starts at its caller";
}

TEST(StackTraceTest, SkipsTheFramesAskedForAndStopsAtTheLimit) {
  const std::string skipped = traceOneLevelDown(1);
  EXPECT_THAT(skipped, Not(HasSubstr("traceFromHere")));
  EXPECT_THAT(skipped, ContainsRegex("::traceOneLevelDown(\\[abi:cxx11\\])?\\(int\\) at "));
  const std::string shortTrace = support::stackTrace(0, 2);
  EXPECT_EQ(std::count(shortTrace.begin(), shortTrace.end(), '\n'), 2) << shortTrace;
}

}  // namespace
