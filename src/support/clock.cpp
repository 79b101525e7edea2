#include "support/clock.h"

#include <cstdio>

namespace support::clock {

std::string rfc3339(const std::tm& fields, long offsetSeconds) {
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", fields.tm_year + 1900,
                             fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  std::string out(text, static_cast<size_t>(length));
  if (offsetSeconds == 0) return out + "Z";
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

}  // namespace support::clock
