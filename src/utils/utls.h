#pragma once
// Identifiers, time stamps, two small text helpers and the error-logging shortcut.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace utils {

// The 62 letters and digits of the short ids of the legacy file format.
constexpr std::string_view neDbIdCharset = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int neDbIdLength = 12;

// `length` characters drawn uniformly from the set by the process's shared random source
// (seeded from the clock at first use; safe for concurrent callers). An empty set gives "".
std::string stringWithCharset(int length, std::string_view charset);
std::string GenerateNeDbId();
// A random version-4 UUID, 36 lower-case characters in the groups 8-4-4-4-12.
std::string GenerateUUID();
// The current local time as RFC 3339 text with whole seconds.
std::string GenerateCurrentTime();

// An instant with the zone offset its text gave. Seconds count from the Unix epoch and reach
// back to year 1, which the default value (the zero time) stands for.
struct Time {
  static constexpr std::int64_t zeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  std::int64_t seconds = zeroSeconds;
  std::int32_t nanos = 0;
  std::int32_t offsetSeconds = 0;  // east of UTC
  bool isZero() const { return seconds == zeroSeconds && nanos == 0; }
  static Time now();
};

// Reads RFC 3339 text (fractions of a second allowed, "Z" or an offset of hours and minutes).
support::Result<Time> GetTimeFromRFC3339String(std::string_view text);
// Unix seconds of the text's time; text that does not read gives the zero time's -62135596800.
std::int64_t GetTimestampFromTimeString(std::string_view text);
// The instant given in milliseconds since the epoch, as local RFC 3339 text (milliseconds
// dropped).
std::string GetRFC3339FromUnixTimestamp(std::int64_t milliseconds);
// Whole days from the time to now, truncated toward zero; the span is held within the range
// of a signed 64-bit count of nanoseconds. The error is always none.
support::Result<std::int64_t> CountDays(const Time& time);
std::int64_t countDaysBetween(const Time& from, const Time& to);

// The text without leading and trailing Unicode white space.
std::string TrimString(std::string_view text);
bool Contains(const std::vector<std::string>& list, std::string_view text);

// When there is an error, logs the message verbatim at level error with the cause as field
// "error".
void HandleError(const support::Status& status, std::string_view message);

}  // namespace utils
