/*
 * Tests the logger's line format: time, level and msg come first, then fields sorted by key,
 * quoted only when needed. It also covers local zone offsets, dropping entries above the level,
 * clamping level numbers, whole lines under concurrent writes, and panic throwing after it logs.
 * LogCapture redirects the output and restores the level for each test.
 */
#include "support/log.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/test_zone.h"

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <thread>

#include "support/clock.h"

namespace {

using support::log::Level;
namespace log = support::log;

using testzone::ZoneGuard;

using Capture = testlog::LogCapture;

// Ninety seconds after the epoch shows as 00:01:30 in UTC.
const auto epochPlus90 = std::chrono::system_clock::from_time_t(90);

TEST(Log, LineFormatAndQuoting) {
  ZoneGuard zone("UTC");
  struct Case {
    Level level;
    std::string message;
    log::Fields fields;
    std::string line;
  };
  // Bare values use only letters, digits and -._/@^+. Values that are empty or hold a space,
  // colon, quote, backslash, newline or non-ASCII byte are quoted, with escapes only for quote,
  // backslash and newline. Fields named msg or level become fields.msg and fields.level, Warn
  // prints as "warning", and an Error value prints its message.
  const Case cases[] = {
      {Level::Error, "failed to get companies", {{"error", "no server"}},
       R"(time="1970-01-01T00:01:30Z" level=error msg="failed to get companies" error="no server")"},
      {Level::Info, "ready", {}, R"(time="1970-01-01T00:01:30Z" level=info msg=ready)"},
      {Level::Warn, "", {{"b", "x"}, {"a", ""}}, R"(time="1970-01-01T00:01:30Z" level=warning msg="" a="" b=x)"},
      {Level::Debug, "m", {{"path", "a-b.c_d/e@f^g+h"}, {"n", 42}, {"ok", true}, {"r", 1e6}},
       R"(time="1970-01-01T00:01:30Z" level=debug msg=m n=42 ok=true path=a-b.c_d/e@f^g+h r=1e+06)"},
      {Level::Trace, "quote\"back\\slash\nline", {{"k", "a:b"}, {"u", "\xc3\xa9"}},
       "time=\"1970-01-01T00:01:30Z\" level=trace msg=\"quote\\\"back\\\\slash\\nline\" k=\"a:b\" u=\"\xc3\xa9\""},
      {Level::Panic, "p", {{"msg", "shadow"}, {"level", "x"}},
       R"(time="1970-01-01T00:01:30Z" level=panic msg=p fields.level=x fields.msg=shadow)"},
      {Level::Fatal, "f", {{"error", support::Error{"boom"}}}, R"(time="1970-01-01T00:01:30Z" level=fatal msg=f error=boom)"},
  };
  for (const Case& c : cases) EXPECT_EQ(log::formatLine(epochPlus90, c.level, c.message, c.fields), c.line);
}

TEST(Log, TimeCarriesTheLocalOffset) {
  struct Case {
    const char* zone;
    std::string time;
  };
  // These are POSIX zone strings, where the sign is inverted: "CET-1" is UTC+1, giving
  // 01:01:30+01:00, and "EST+5" is UTC-5, giving the previous day at 19:01:30.
  const Case cases[] = {{"CET-1", "1970-01-01T01:01:30+01:00"},
                        {"EST+5", "1969-12-31T19:01:30-05:00"},
                        {"IST-5:30", "1970-01-01T05:31:30+05:30"}};
  for (const Case& c : cases) {
    ZoneGuard zone(c.zone);
    EXPECT_EQ(support::clock::localRfc3339(epochPlus90), c.time) << c.zone;
  }
}

TEST(Log, DropsEntriesAboveTheLevel) {
  Capture capture(Level::Warn);
  log::error("kept", {{"error", "e"}});
  log::warn("kept too");
  log::info("dropped");
  log::debug("dropped");
  std::string text = capture.text();
  EXPECT_NE(text.find("msg=kept error=e\n"), std::string::npos);
  EXPECT_NE(text.find("msg=\"kept too\"\n"), std::string::npos);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
}

// Out-of-range numbers clamp to the ends: 99 becomes Trace and -3 becomes Panic.
TEST(Log, LevelNumbersAreClamped) {
  Capture capture;
  log::setLevel(99);
  EXPECT_EQ(log::level(), Level::Trace);
  log::setLevel(-3);
  EXPECT_EQ(log::level(), Level::Panic);
  EXPECT_EQ(log::defaultLevel, Level::Debug);
}

TEST(Log, ConcurrentWritesStayWholeLines) {
  Capture capture;
  constexpr int threads = 4, perThread = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < perThread; ++i) log::info("entry", {{"thread", t}, {"i", i}});
    });
  for (auto& w : writers) w.join();
  std::istringstream lines(capture.text());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // Sorted fields put i before thread, so "i=" follows msg directly.
    EXPECT_NE(line.find("level=info msg=entry i="), std::string::npos) << line;
  }
  // 4 threads times 200 entries must give exactly 800 lines, none split or merged.
  EXPECT_EQ(count, threads * perThread);
}

TEST(Log, PanicLogsThenThrows) {
  Capture capture;
  EXPECT_THROW(log::panic("broken"), std::runtime_error);
  // The entry is written before the exception leaves panic.
  EXPECT_NE(capture.text().find("level=panic msg=broken"), std::string::npos);
}

}  // namespace
