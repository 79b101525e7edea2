#pragma once
// RFC 3339 time text with whole seconds, in the local zone: 2026-03-01T14:05:09+01:00, or
// with "Z" where the local offset is zero; and the text of a duration.
#include <chrono>
#include <ctime>
#include <string>

namespace support::clock {

// The instant in the process's local zone.
std::string localRfc3339(std::chrono::system_clock::time_point instant);
std::string localRfc3339(std::time_t seconds);
// The broken-down time with its offset east of UTC in seconds, written as RFC 3339.
std::string rfc3339(const std::tm& fields, long offsetSeconds);

// A duration as a number and its unit, as the log shows durations: "820ms", "1.5s", "12.5µs",
// "7ns", "0s"; from a minute on with its larger units first: "2m3.5s", "1h0m0s". Fractions
// keep the digits down to the nanosecond, without trailing zeros.
std::string durationText(std::chrono::nanoseconds duration);

}  // namespace support::clock
