#pragma once
// Number text independent of the process locale: the shortest round-trip form of a real,
// the six-decimal fixed form, and strict readers of reals and whole numbers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support::numtext {

// The fewest digits that read back as the same real; plain digits when the decimal exponent
// lies in [-4, 5], otherwise d.ddde+XX (1e+06, 1.234567e+06, 1e-05). Infinities and NaN are
// written "+Inf", "-Inf" and "NaN".
std::string shortest(double value);
// The same text written at `out`, which needs room for kShortestBytes; gives the end.
inline constexpr std::size_t kShortestBytes = 32;
char* writeShortest(char* out, double value);

// Six digits after the point, never an exponent (4.01 -> "4.010000").
std::string fixed6(double value);

enum class ReadError { None, Syntax, Range };

struct RealRead {
  double value = 0;  // on a range error: plus or minus infinity
  ReadError error = ReadError::None;
  bool ok() const { return error == ReadError::None; }
};

// A strict reader of a whole text: optional sign, then a decimal number with at most one point
// and an optional exponent, or a hexadecimal literal with a binary exponent (0x1.8p1), or
// inf, infinity or nan in any letter case. A value too small for a real reads as zero; a value
// too large is a range error.
RealRead readReal(std::string_view text);

struct IntRead {
  std::int64_t value = 0;
  ReadError error = ReadError::None;
  bool ok() const { return error == ReadError::None; }
};

// A strict reader of a decimal whole number with an optional sign that fits 64 bits.
IntRead readInt(std::string_view text);

// "invalid syntax" / "value out of range", for messages.
std::string_view describe(ReadError error);

}  // namespace support::numtext
