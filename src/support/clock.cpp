/*
 * Writes instants as local-zone RFC 3339 text and durations as short unit text. The time_point
 * overload floors to whole seconds and calls the time_t one, which fills local fields with
 * localtime_r and passes them with tm_gmtoff to rfc3339. durationText writes values below a second
 * in ns, µs or ms, and larger ones in h, m and s, with withFraction writing the decimals.
 */
#include "support/clock.h"

#include <cstdint>
#include <cstdio>

namespace support::clock {

std::string rfc3339(const std::tm& fields, long offsetSeconds) {
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", fields.tm_year + 1900,
                             fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  std::string out(text, static_cast<size_t>(length));
  if (offsetSeconds == 0) return out + "Z";
  // An offset of -19800 s gives 5 hours and 1800 s, written "-05:30"; leftover seconds of an
  // offset are dropped.
  long magnitude = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", offsetSeconds < 0 ? '-' : '+', magnitude / 3600,
                (magnitude % 3600) / 60);
  return out + text;
}

std::string localRfc3339(std::time_t seconds) {
  std::tm fields{};
  localtime_r(&seconds, &fields);
  return rfc3339(fields, fields.tm_gmtoff);
}

std::string localRfc3339(std::chrono::system_clock::time_point instant) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
  return localRfc3339(static_cast<std::time_t>(seconds));
}

namespace {

// `value` in units of 10^`digits` with its fraction: 1500 with 3 digits gives "1.5".
std::string withFraction(std::uint64_t value, int digits) {
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string text = std::to_string(value / scale);
  std::string fraction = std::to_string(value % scale);
  // Left-pads the remainder to the full digit count: 5007 with 3 digits gives "7", padded to
  // "007", so the result is "5.007".
  fraction.insert(0, static_cast<std::size_t>(digits) - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction.empty() ? text : text + "." + fraction;
}

}  // namespace

std::string durationText(std::chrono::nanoseconds duration) {
  const auto count = duration.count();
  const std::string sign = count < 0 ? "-" : "";
  // Through the unsigned magnitude, so that the most negative value has one as well.
  const std::uint64_t nanoseconds = count < 0 ? ~static_cast<std::uint64_t>(count) + 1 : static_cast<std::uint64_t>(count);
  constexpr std::uint64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000;
  if (nanoseconds == 0) return "0s";
  if (nanoseconds < kMicro) return sign + std::to_string(nanoseconds) + "ns";
  if (nanoseconds < kMilli) return sign + withFraction(nanoseconds, 3) + "\u00b5s";
  if (nanoseconds < kSecond) return sign + withFraction(nanoseconds, 6) + "ms";
  const std::uint64_t minutes = nanoseconds / kSecond / 60;
  // The seconds part keeps only what is under a minute: 123.5 s gives 2 minutes and "3.5s", so
  // "2m3.5s". Hours take minutes / 60 and keep minutes % 60.
  std::string text = withFraction(nanoseconds % (60 * kSecond), 9) + "s";
  if (minutes == 0) return sign + text;
  text = std::to_string(minutes % 60) + "m" + text;
  if (minutes < 60) return sign + text;
  return sign + std::to_string(minutes / 60) + "h" + text;
}

}  // namespace support::clock
