/*
 * Checks the duration text: nanoseconds, microseconds with the µ sign and milliseconds below a
 * second, seconds with up to nine fraction digits, then hours, minutes and seconds from one minute
 * up, with zero as "0s" and a leading minus for negatives.
 */
#include "support/clock.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(Clock, DurationTextIsANumberAndItsUnit) {
  // The last case has a magnitude of 9223372036854775808 ns, one past the largest int64, so the
  // text must come out without that value being negated.
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0ns, "0s"},
      {7ns, "7ns"},
      {999ns, "999ns"},
      {1000ns, "1\u00b5s"},
      {12500ns, "12.5\u00b5s"},
      {820ms, "820ms"},
      {1234567ns, "1.234567ms"},
      {1500ms, "1.5s"},
      {59999999999ns, "59.999999999s"},
      {60s, "1m0s"},
      {123500ms, "2m3.5s"},
      {3600s, "1h0m0s"},
      {26h + 3min + 4s, "26h3m4s"},
      {-1500ms, "-1.5s"},
      {std::chrono::nanoseconds::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(support::clock::durationText(duration), text) << duration.count();
}

}  // namespace
