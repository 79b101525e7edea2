#include "support/numtext.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <locale.h>
#include <system_error>

namespace support::numtext {
namespace {

constexpr int minPlainExponent = -4;
constexpr int maxPlainExponent = 5;

std::optional<std::string> nonFinite(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return std::nullopt;
}

bool equalsFolded(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerWord[i]) return false;
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Checks the decimal form by hand: from_chars alone would also accept forms like "nan(x)".
bool isDecimalForm(std::string_view s) {
  size_t i = 0, digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

// Hexadecimal mantissa (digits with at most one point) and a required binary exponent.
bool isHexForm(std::string_view s) {
  size_t i = 0, digits = 0;
  while (i < s.size() && isHexDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isHexDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0 || i >= s.size() || (s[i] != 'p' && s[i] != 'P')) return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t expDigits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
  return expDigits > 0 && i == s.size();
}

// from_chars reports underflow and overflow alike; the C reader in the "C" locale tells them
// apart (overflow gives HUGE_VAL).
RealRead classifyOutOfRange(std::string_view unsignedText, bool hex) {
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  std::string text = hex ? "0x" + std::string(unsignedText) : std::string(unsignedText);
  errno = 0;
  double value = strtod_l(text.c_str(), nullptr, cLocale);
  if (std::isinf(value)) return {HUGE_VAL, ReadError::Range};
  return {value, ReadError::None};
}

}  // namespace

namespace {

constexpr double kPowersOfTen[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
constexpr std::uint64_t kIntegerPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                                 100000, 1000000, 10000000, 100000000, 1000000000};

// Most reals written are amounts with a few decimals (6.25, 1234.5). When |value| lies in
// [1e-4, 1e6), the fewest decimals k <= 9 for which the nearest multiple of 10^-k reads back as
// the value give its shortest text: m / 10^k is correctly rounded as the reading of the text
// "m·10^-k" is (both are exact doubles), and as the value's neighbours lie less than 10^-9 apart
// below 1e6, no other multiple of 10^-k reads back as the value. nullptr when there is no such k.
char* writeFewDecimals(char* out, double value) {
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-4 && magnitude < 1e6)) return nullptr;
  for (std::size_t k = 0; k < std::size(kPowersOfTen); ++k) {
    // Rounded by hand rather than by a library call: the product lies below 1e15 < 2^50, where
    // adding one half is exact. Where it falls halfway, neither neighbour reads back as the
    // value, so how a tie goes does not matter.
    const auto rounded = static_cast<std::int64_t>(magnitude * kPowersOfTen[k] + 0.5);
    if (static_cast<double>(rounded) / kPowersOfTen[k] != magnitude) continue;
    const auto digits = static_cast<std::uint64_t>(rounded);
    if (value < 0) *out++ = '-';
    out = std::to_chars(out, out + kShortestBytes, digits / kIntegerPowersOfTen[k]).ptr;
    if (k == 0) return out;
    *out++ = '.';
    std::uint64_t fraction = digits % kIntegerPowersOfTen[k];
    for (std::size_t i = k; i-- > 0; fraction /= 10) out[i] = static_cast<char>('0' + fraction % 10);
    return out + k;
  }
  return nullptr;
}

char* copy(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

char* writeShortest(char* out, double value) {
  if (!std::isfinite(value)) return copy(out, *nonFinite(value));
  if (char* end = writeFewDecimals(out, value)) return end;
  char digits[kShortestBytes];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific);
  std::string_view sci(digits, static_cast<size_t>(end - digits));
  size_t ePos = sci.find('e');
  int exponent = 0;
  std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+'), sci.data() + sci.size(), exponent);
  if (exponent >= minPlainExponent && exponent <= maxPlainExponent)
    return std::to_chars(out, out + kShortestBytes, value, std::chars_format::fixed).ptr;
  out = copy(out, sci.substr(0, ePos));
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) *out++ = '0';
  return std::to_chars(out, out + 4, magnitude).ptr;
}

std::string shortest(double value) {
  char text[kShortestBytes];
  return std::string(text, writeShortest(text, value));
}

std::string fixed6(double value) {
  if (auto word = nonFinite(value)) return *word;
  char digits[400];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
  return std::string(digits, end);
}

RealRead readReal(std::string_view text) {
  bool negative = false;
  std::string_view rest = text;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  auto sign = [negative](RealRead read) {
    if (negative) read.value = -read.value;
    return read;
  };
  if (equalsFolded(rest, "inf") || equalsFolded(rest, "infinity")) return sign({HUGE_VAL, ReadError::None});
  if (equalsFolded(rest, "nan")) return {std::nan(""), ReadError::None};

  bool hex = rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X');
  if (hex) rest.remove_prefix(2);
  if (hex ? !isHexForm(rest) : !isDecimalForm(rest)) return {0, ReadError::Syntax};

  double value = 0;
  auto format = hex ? std::chars_format::hex : std::chars_format::general;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, format);
  if (ec == std::errc::result_out_of_range) return sign(classifyOutOfRange(rest, hex));
  if (ec != std::errc() || end != rest.data() + rest.size()) return {0, ReadError::Syntax};
  return sign({value, ReadError::None});
}

IntRead readInt(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return {0, ReadError::Syntax};
  for (char c : rest)
    if (!isDigit(c)) return {0, ReadError::Syntax};
  // Reading the magnitude as unsigned lets the most negative value through.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude);
  constexpr std::uint64_t maxPositive = static_cast<std::uint64_t>(INT64_MAX);
  if (ec == std::errc::result_out_of_range || magnitude > maxPositive + (negative ? 1 : 0))
    return {negative ? INT64_MIN : INT64_MAX, ReadError::Range};
  if (negative) return {magnitude == maxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude), ReadError::None};
  return {static_cast<std::int64_t>(magnitude), ReadError::None};
}

std::string_view describe(ReadError error) {
  switch (error) {
    case ReadError::Syntax: return "invalid syntax";
    case ReadError::Range: return "value out of range";
    case ReadError::None: break;
  }
  return "";
}

}  // namespace support::numtext
