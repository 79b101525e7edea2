/*
 * Tests how a stored last-export time becomes the timestamp and the count of whole days since it.
 */
#include "conversation/last_export.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/clock.h"
#include "support/log_capture.h"

namespace {

using conversation::ConvertMetaDataLastExportToModelLastExport;

// The time is written as local RFC 3339 text, the form the conversion reads back.
std::string hoursAgo(int hours) {
  return support::clock::localRfc3339(std::chrono::system_clock::now() - std::chrono::hours(hours));
}

TEST(LastExport, CountsWholeDaysSinceTheStoredTime) {
  const std::string yesterday = hoursAgo(25);
  auto answer = ConvertMetaDataLastExportToModelLastExport("lastExport", yesterday);
  EXPECT_EQ(answer.LastExportTimestamp, yesterday);
  EXPECT_EQ(answer.LastExportDays, 1);
  // Days are whole: 25 and 47 hours both count as 1, and the current time counts as 0.
  EXPECT_EQ(ConvertMetaDataLastExportToModelLastExport("lastExport", hoursAgo(47)).LastExportDays, 1);
  EXPECT_EQ(ConvertMetaDataLastExportToModelLastExport("lastExport", hoursAgo(0)).LastExportDays, 0);
}

TEST(LastExport, WithoutARecordBothFieldsAreNull) {
  for (const char* stored : {"", "x"}) {
    // An empty key means no record, so even a stored time is ignored.
    auto answer = ConvertMetaDataLastExportToModelLastExport("", stored);
    EXPECT_FALSE(answer.LastExportTimestamp) << stored;
    EXPECT_FALSE(answer.LastExportDays) << stored;
  }
}

TEST(LastExport, ATimeThatDoesNotReadIsLoggedAndCountsFromTheZeroTime) {
  testlog::LogCapture log;
  auto answer = ConvertMetaDataLastExportToModelLastExport("lastExport", "yesterday");
  EXPECT_TRUE(log.contains("error while converting time yesterday"));
  EXPECT_EQ(answer.LastExportTimestamp, "yesterday");
  EXPECT_EQ(answer.LastExportDays, 106751);  // the longest span counted: 2^63 - 1 nanoseconds
}

}  // namespace
