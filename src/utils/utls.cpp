/*
 * Supplies random identifiers, RFC 3339 time stamps and their parsing, day counts, Unicode-aware
 * trimming and a logging shortcut for failed statuses. Random strings draw each character from one
 * process-wide 64-bit Mersenne Twister that is built on first use and guarded by a mutex. Parsing
 * reads fixed-position fields into a Time holding UTC seconds since the epoch, nanoseconds and the
 * text's zone offset. GetTimestampFromTimeString reduces that Time to seconds, and CountDays
 * measures it against Time::now.
 */
#include "utils/utls.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <random>

#include "support/clock.h"
#include "support/log.h"

namespace utils {
namespace {

// The shared generator behind stringWithCharset, seeded from the clock in nanoseconds.
class SeededRand {
 public:
  SeededRand()
      : engine_(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count())) {}
  std::size_t below(std::size_t bound) {
    // bound must be at least 1, since bound - 1 would otherwise wrap; stringWithCharset returns
    // before calling with an empty set. The distribution is local, so only the shared engine needs
    // the lock.
    std::uniform_int_distribution<std::size_t> pick(0, bound - 1);
    std::lock_guard lock(mutex_);
    return pick(engine_);
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

SeededRand& seededRand() {
  static SeededRand generator;
  return generator;
}

constexpr std::int64_t secondsPerDay = 86400;
constexpr std::int64_t nanosPerSecond = 1'000'000'000;

// Reads exactly `count` decimal digits starting at `at`; false when the text is too short or any
// of them is not a digit, so "2x" fails.
bool readDigits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

support::Error timeError(std::string_view text, std::string_view why) {
  return support::makeError("parsing time \"" + std::string(text) + "\" as RFC 3339: " + std::string(why));
}

// The length of the UTF-8 white space character at the start (or, with `backwards`, the end)
// of the text, or 0.
std::size_t whiteSpaceAt(std::string_view text, bool backwards) {
  static constexpr std::string_view multiByteSpaces[] = {
      "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83",
      "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89",
      "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  if (text.empty()) return 0;
  char edge = backwards ? text.back() : text.front();
  // One-byte white space is the space and the control characters tab through carriage return;
  // otherwise the table's sequences are tried against that end.
  if (edge == ' ' || (edge >= '\t' && edge <= '\r')) return 1;
  for (std::string_view space : multiByteSpaces) {
    bool match = backwards ? text.ends_with(space) : text.starts_with(space);
    if (match) return space.size();
  }
  return 0;
}

}  // namespace

std::string stringWithCharset(int length, std::string_view charset) {
  std::string out;
  if (length <= 0 || charset.empty()) return out;
  out.reserve(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) out += charset[seededRand().below(charset.size())];
  return out;
}

std::string GenerateNeDbId() { return stringWithCharset(neDbIdLength, neDbIdCharset); }

std::string GenerateUUID() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::string GenerateCurrentTime() { return support::clock::localRfc3339(std::chrono::system_clock::now()); }

Time Time::now() {
  auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  // Flooring rather than truncating keeps nanos non-negative before the epoch: 1.5 s before it
  // gives seconds -2 and nanos 500000000.
  auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  Time t;
  t.seconds = seconds.count();
  t.nanos = static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
  return t;
}

support::Result<Time> GetTimeFromRFC3339String(std::string_view text) {
  // 2006-01-02T15:04:05[.fraction](Z|+07:00)
  int year, month, day, hour, minute, second;
  // The length check comes right after the year, so the fixed indices 4 through 18 are read only
  // once at least 20 characters are present: 19 for the date and time, and at least one for the
  // zone.
  if (!readDigits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !readDigits(text, 5, 2, month) ||
      text[7] != '-' || !readDigits(text, 8, 2, day) || text[10] != 'T' || !readDigits(text, 11, 2, hour) ||
      text[13] != ':' || !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second))
    return timeError(text, "malformed date or time");
  using namespace std::chrono;
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  // ok() checks the day against the month and the leap year, so "2023-02-29" fails here.
  if (!date.ok()) return timeError(text, "day out of range");
  if (hour > 23 || minute > 59 || second > 59) return timeError(text, "time out of range");

  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    std::size_t digits = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
      if (digits < 9) nanos = nanos * 10 + (text[at] - '0');
    if (digits == 0) return timeError(text, "malformed fraction of a second");
    // Pads the fraction to nine digits: ".25" reads 25, then is scaled by 10^7 to 250000000
    // nanoseconds.
    for (std::size_t d = digits; d < 9; ++d) nanos *= 10;
  }
  int offset = 0;
  std::string_view zone = text.substr(std::min(at, text.size()));
  if (zone == "Z") {
    offset = 0;
  } else {
    int offsetHours, offsetMinutes;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !readDigits(zone, 1, 2, offsetHours) ||
        zone[3] != ':' || !readDigits(zone, 4, 2, offsetMinutes))
      return timeError(text, "malformed zone offset");
    if (offsetHours > 23 || offsetMinutes > 59) return timeError(text, "zone offset out of range");
    // East of UTC is positive: "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
    offset = (offsetHours * 3600 + offsetMinutes * 60) * (zone[0] == '-' ? -1 : 1);
  }
  Time t;
  // Days since the epoch as seconds, plus the wall-clock time, minus the offset to reach UTC:
  // "1970-01-02T01:00:00+01:00" gives 86400 + 3600 - 3600 = 86400.
  t.seconds = static_cast<std::int64_t>(sys_days(date).time_since_epoch().count()) * secondsPerDay + hour * 3600 +
              minute * 60 + second - offset;
  t.nanos = static_cast<std::int32_t>(nanos);
  t.offsetSeconds = offset;
  return t;
}

std::int64_t GetTimestampFromTimeString(std::string_view text) {
  auto parsed = GetTimeFromRFC3339String(text);
  // Any parse failure yields the zero time's seconds, so callers cannot tell bad text from a real
  // year-1 time stamp.
  return parsed ? parsed->seconds : Time::zeroSeconds;
}

std::string GetRFC3339FromUnixTimestamp(std::int64_t milliseconds) {
  std::int64_t seconds = milliseconds / 1000;
  // Division truncates toward zero: -1500 ms gives -1 with remainder -500, and the decrement makes
  // it -2.
  if (milliseconds % 1000 < 0) --seconds;  // floor, so that -1 ms is the second before the epoch
  return support::clock::localRfc3339(static_cast<std::time_t>(seconds));
}

std::int64_t countDaysBetween(const Time& from, const Time& to) {
  // Widened to 128 bits because a difference in seconds times 10^9 can exceed a 64-bit integer
  // before the clamp.
  __int128 span = static_cast<__int128>(to.seconds - from.seconds) * nanosPerSecond + (to.nanos - from.nanos);
  constexpr __int128 maxSpan = std::numeric_limits<std::int64_t>::max();
  constexpr __int128 minSpan = std::numeric_limits<std::int64_t>::min();
  span = std::clamp(span, minSpan, maxSpan);
  // Integer division truncates toward zero: a span of -36 hours gives -1 day, and one of +47 hours
  // gives 1.
  return static_cast<std::int64_t>(span / (static_cast<__int128>(secondsPerDay) * nanosPerSecond));
}

support::Result<std::int64_t> CountDays(const Time& time) { return countDaysBetween(time, Time::now()); }

// Strips one character at a time from each end until whiteSpaceAt finds none, so runs mixing
// one-byte and multi-byte spaces all go.
std::string TrimString(std::string_view text) {
  while (std::size_t n = whiteSpaceAt(text, false)) text.remove_prefix(n);
  while (std::size_t n = whiteSpaceAt(text, true)) text.remove_suffix(n);
  return std::string(text);
}

bool Contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

void HandleError(const support::Status& status, std::string_view message) {
  if (!status) support::log::error(message, {{"error", status.error()}});
}

}  // namespace utils
