#pragma once
// RFC 3339 time text with whole seconds, in the local zone: 2026-03-01T14:05:09+01:00, or
// with "Z" where the local offset is zero.
#include <chrono>
#include <ctime>
#include <string>

namespace support::clock {

// The instant in the process's local zone.
std::string localRfc3339(std::chrono::system_clock::time_point instant);
std::string localRfc3339(std::time_t seconds);
// The broken-down time with its offset east of UTC in seconds, written as RFC 3339.
std::string rfc3339(const std::tm& fields, long offsetSeconds);

}  // namespace support::clock
