/*
 * Checks the helpers in utils: random short ids and version-4 UUIDs, also under concurrent calls;
 * RFC 3339 parsing into seconds, nanoseconds and offset; Unix milliseconds written as local RFC
 * 3339 text; day counts between times; trimming and list membership; and the log line for a failed
 * status. Tests that read or write local time pin the process zone with a ZoneGuard first, so the
 * expected text does not depend on the machine.
 */
#include "utils/utls.h"

#include <gtest/gtest.h>

#include "support/test_zone.h"

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <thread>

#include "support/log_capture.h"

namespace {

using testzone::ZoneGuard;

TEST(Ids, ShortIdsAndUuidsHaveTheirForms) {
  // A length of 0 and an empty charset both give an empty string; a one-character charset fills
  // every position with that character.
  EXPECT_EQ(utils::stringWithCharset(0, "abc"), "");
  EXPECT_EQ(utils::stringWithCharset(5, "x"), "xxxxx");
  EXPECT_EQ(utils::stringWithCharset(3, ""), "");
  const std::regex shortId("[a-zA-Z0-9]{12}");
  // The third group starts with 4 and the fourth with 8, 9, a or b, all in lowercase hex.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = utils::GenerateNeDbId(), u = utils::GenerateUUID();
    EXPECT_TRUE(std::regex_match(id, shortId)) << id;
    EXPECT_TRUE(std::regex_match(u, uuid)) << u;
    seen.insert(id);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Ids, ShortIdsAreSafeAcrossThreads) {
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> ids(4);
  // Each thread appends only to its own list, so 4 threads of 500 ids must give 2000 distinct
  // ones; a repeated id shows up as a smaller set.
  for (auto& list : ids)
    threads.emplace_back([&list] {
      for (int i = 0; i < 500; ++i) list.push_back(utils::GenerateNeDbId());
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (auto& list : ids) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), 2000u);
}

TEST(Times, CurrentTimeInUtcEndsWithZ) {
  ZoneGuard zone("UTC");
  std::string now = utils::GenerateCurrentTime();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << now;
}

TEST(Times, ParsesRfc3339) {
  struct Case {
    const char* text;
    std::int64_t seconds;
    std::int32_t nanos;
    std::int32_t offset;
  };
  // The expected seconds are UTC: 10:30 at +01:00 is 09:30 UTC (1671615000), and 10:30 at -05:30
  // is 16:00 UTC, 23400 seconds later (1671638400); the offset is kept apart in signed seconds.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"2022-12-21T10:30:00+01:00", 1671615000, 0, 3600},
      {"2022-12-21T10:30:00-05:30", 1671638400, 0, -19800},
      {"2024-02-29T23:59:59.5Z", 1709251199, 500000000, 0},
      {"0001-01-01T00:00:00Z", utils::Time::zeroSeconds, 0, 0},
  };
  for (const Case& c : cases) {
    auto t = utils::GetTimeFromRFC3339String(c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.message();
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
    EXPECT_EQ(t->offsetSeconds, c.offset) << c.text;
    EXPECT_EQ(utils::GetTimestampFromTimeString(c.text), c.seconds) << c.text;
  }
  // Rejected: a date alone, a space for T, month 13, 29 February of a non-leap year, hour 24, no
  // offset, an offset without colon, a dot without digits, trailing text.
  for (const char* bad : {"", "2022-12-21", "2022-12-21 10:30:00Z", "2022-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
                          "2022-12-21T24:00:00Z", "2022-12-21T10:30:00", "2022-12-21T10:30:00+0100",
                          "2022-12-21T10:30:00.Z", "2022-12-21T10:30:00Zjunk", "not a time"}) {
    EXPECT_FALSE(utils::GetTimeFromRFC3339String(bad).ok()) << bad;
    EXPECT_EQ(utils::GetTimestampFromTimeString(bad), -62135596800) << bad;
  }
}

TEST(Times, UnixMillisecondsToLocalText) {
  ZoneGuard zone("CET-1");
  // CET-1 is one hour east of UTC; 1500 ms loses its 500 ms, and -1 falls to the second before the
  // epoch rather than rounding toward zero.
  EXPECT_EQ(utils::GetRFC3339FromUnixTimestamp(1500), "1970-01-01T01:00:01+01:00");
  EXPECT_EQ(utils::GetRFC3339FromUnixTimestamp(-1), "1970-01-01T00:59:59+01:00");
  // This guard is destroyed first, so it hands back CET-1 before the outer guard restores the
  // machine's zone.
  ZoneGuard utc("UTC");
  EXPECT_EQ(utils::GetRFC3339FromUnixTimestamp(1671615000999), "2022-12-21T09:30:00Z");
}

TEST(Times, CountDaysTruncatesAndHoldsTheSpan) {
  const utils::Time now = utils::Time::now();
  auto hoursAgo = [&](std::int64_t hours) {
    utils::Time t = now;
    t.seconds -= hours * 3600;
    return t;
  };
  // Whole days, truncated toward zero: 47 hours back is 1, 48 is 2, 47 hours ahead is -1 and 1
  // hour ahead 0.
  EXPECT_EQ(utils::countDaysBetween(hoursAgo(47), now), 1);
  EXPECT_EQ(utils::countDaysBetween(hoursAgo(48), now), 2);
  EXPECT_EQ(utils::countDaysBetween(hoursAgo(-47), now), -1);
  EXPECT_EQ(utils::countDaysBetween(hoursAgo(-1), now), 0);
  // 2^63 - 1 nanoseconds hold 106751 whole days.
  EXPECT_EQ(utils::countDaysBetween(utils::Time{}, now), 106751);
  // The span between a default Time and now is capped at that limit, with the sign following the
  // argument order.
  EXPECT_EQ(utils::countDaysBetween(now, utils::Time{}), -106751);
  auto days = utils::CountDays(hoursAgo(47));
  ASSERT_TRUE(days.ok());
  EXPECT_EQ(*days, 1);
}

TEST(Text, TrimAndContains) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {{"  a b \t\n", "a b"},
                        {"\xc2\xa0x\xe3\x80\x80", "x"},
                        {"\xe2\x80\x83\r\v\f", ""},
                        {"\xc3\xa9", "\xc3\xa9"},
                        {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(utils::TrimString(c.in), c.out) << c.in;
  EXPECT_TRUE(utils::Contains({"a", "b"}, "b"));
  EXPECT_FALSE(utils::Contains({"a", "b"}, "B"));
  // Matching is exact and case-sensitive; an empty list holds nothing, not even the empty string.
  EXPECT_FALSE(utils::Contains({}, ""));
}

TEST(HandleError, LogsOnlyAnError) {
  testlog::LogCapture log;
  utils::HandleError(support::Status{}, "nothing");
  EXPECT_EQ(log.text(), "");
  // The message is logged verbatim, %s included, not used as a format; an OK status above wrote
  // nothing.
  utils::HandleError(support::Error{"disk full"}, "failed to save 100%s");
  EXPECT_TRUE(log.contains("level=error msg=\"failed to save 100%s\" error=\"disk full\"\n")) << log.text();
}

}  // namespace
