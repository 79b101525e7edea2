/*
 * Tests number text and base64. It covers shortest and six-decimal formatting, and checks shortest
 * against a reference built from std::to_chars over many random values. It also checks strict
 * reading of reals and integers, with a syntax or range error and the value it leaves, and padded
 * base64 that skips line breaks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/base64.h"
#include "support/numtext.h"

namespace {

namespace numtext = support::numtext;
using numtext::ReadError;

TEST(NumText, ShortestUsesPlainDigitsForExponentsMinusFourToFive) {
  struct Case {
    double value;
    const char* text;
  };
  // Exponents from -4 to 5 print plainly, so 100000 stays plain while 1e6 becomes 1e+06. Outside
  // that range the exponent has at least two digits, as in 1e-05.
  const Case cases[] = {
      {0, "0"},           {-0.0, "-0"},          {1, "1"},
      {12.5, "12.5"},     {100000, "100000"},    {123456.7, "123456.7"},
      {0.0001, "0.0001"}, {0.00012, "0.00012"},  {1e6, "1e+06"},
      {1e-5, "1e-05"},    {1234567, "1.234567e+06"}, {-2.5e-7, "-2.5e-07"},
      {0.1 + 0.2, "0.30000000000000004"}, {1e100, "1e+100"}, {5e-324, "5e-324"},
      {HUGE_VAL, "+Inf"}, {-HUGE_VAL, "-Inf"},   {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(numtext::shortest(c.value), c.text) << c.text;
}

// The text as the general conversion gives it: the shortest round trip, in fixed notation where
// the decimal exponent lies in [-4, 5].
std::string generalShortest(double value) {
  char text[64];
  // Scientific to_chars gives the shortest digits that round-trip, and its exponent decides the
  // notation.
  const auto sci = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  const char* e = std::find(text, sci, 'e');
  int exponent = 0;
  // from_chars does not accept a leading '+', so it is skipped, while '-' is parsed as part of the
  // number.
  std::from_chars(e + 1 + (e[1] == '+'), sci, exponent);
  if (exponent >= -4 && exponent <= 5)
    return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr);
  // One-digit exponents are padded, so 6 becomes "e+06".
  return std::string(static_cast<const char*>(text), e) + (exponent < 0 ? "e-" : "e+") + (std::abs(exponent) < 10 ? "0" : "") + std::to_string(std::abs(exponent));
}

// Amounts with few decimals take a short way; it must give exactly the general conversion's
// text, also for values next to the ones that take it and at the ends of its range.
TEST(NumText, ShortestOfFewDecimalsIsTheGeneralConversionsText) {
  // The fixed seed makes every run test the same values, so a failure can be reproduced.
  std::mt19937_64 random(17);
  std::vector<double> values = {1e-4, 1e6, 999999.9999999999, 0.30000000000000004, 0.1, 2.675, 1.005, 1e-5};
  for (int i = 0; i < 50'000; ++i) {
    const int decimals = static_cast<int>(random() % 12);
    // Up to 13 digits are shifted right by 0 to 39 bits to vary magnitude, then divided by 10^0 to
    // 10^11 and given a random sign.
    const auto digits = static_cast<double>(random() % 10'000'000'000'000ull >> (random() % 40));
    const double value = (random() % 2 ? -1 : 1) * digits / std::pow(10.0, decimals);
    values.push_back(value);
    // The neighbours one step up and down test the edges of each value's short form.
    values.push_back(std::nextafter(value, HUGE_VAL));
    values.push_back(std::nextafter(value, -HUGE_VAL));
  }
  // Reals with every bit of the mantissa used, from about 1e-4 to about 1e+18, around the short way's range.
  for (int i = 0; i < 50'000; ++i)
    values.push_back(std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 73) - 66));
  for (const double value : values) ASSERT_EQ(numtext::shortest(value), generalShortest(value)) << value;
}

TEST(NumText, FixedSixDecimals) {
  EXPECT_EQ(numtext::fixed6(4.01), "4.010000");
  EXPECT_EQ(numtext::fixed6(-0.5), "-0.500000");
  // No exponent is used even at 1e20, and 1e-7 rounds to 0.000000.
  EXPECT_EQ(numtext::fixed6(1e20), "100000000000000000000.000000");
  EXPECT_EQ(numtext::fixed6(1e-7), "0.000000");
}

TEST(NumText, ReadRealIsStrict) {
  struct Case {
    const char* text;
    double value;
    ReadError error;
  };
  const double inf = HUGE_VAL;
  // Sign, a bare leading or trailing dot, either exponent letter, hex with a 'p' exponent, and inf
  // or infinity in any case are accepted. Underflow gives zero with no error, and overflow gives
  // ±inf with Range. Space, commas, underscores, hex without 'p' and NaN payloads fail as Syntax,
  // with the value 0.
  const Case cases[] = {
      {"12.5", 12.5, ReadError::None},     {"+1", 1, ReadError::None},       {"-.5", -0.5, ReadError::None},
      {"5.", 5, ReadError::None},          {"1E3", 1000, ReadError::None},   {"1e-3", 0.001, ReadError::None},
      {"0x1.8p1", 3, ReadError::None},     {"-0X10P-4", -1, ReadError::None}, {"INF", inf, ReadError::None},
      {"-Infinity", -inf, ReadError::None}, {"1e-400", 0, ReadError::None},   {"-1e-400", 0, ReadError::None},
      {"1e400", inf, ReadError::Range},    {"-1e400", -inf, ReadError::Range}, {"0x1p5000", inf, ReadError::Range},
      {"", 0, ReadError::Syntax},          {"undefined", 0, ReadError::Syntax}, {"1,5", 0, ReadError::Syntax},
      {" 1", 0, ReadError::Syntax},        {"1 ", 0, ReadError::Syntax},     {"1e", 0, ReadError::Syntax},
      {".", 0, ReadError::Syntax},         {"0x10", 0, ReadError::Syntax},   {"1_000", 0, ReadError::Syntax},
      {"nan(1)", 0, ReadError::Syntax},    {"--1", 0, ReadError::Syntax},    {"0x", 0, ReadError::Syntax},
  };
  for (const Case& c : cases) {
    auto read = numtext::readReal(c.text);
    EXPECT_EQ(read.error, c.error) << c.text;
    EXPECT_EQ(read.value, c.value) << c.text;
  }
  // NaN compares unequal to itself, so it is checked with isnan.
  EXPECT_TRUE(std::isnan(numtext::readReal("nAn").value));
}

TEST(NumText, ReadIntIsStrict) {
  struct Case {
    const char* text;
    std::int64_t value;
    ReadError error;
  };
  // Out-of-range input clamps to INT64_MAX or INT64_MIN with a Range error, and syntax errors
  // leave 0.
  const Case cases[] = {
      {"0", 0, ReadError::None},
      {"-42", -42, ReadError::None},
      {"+7", 7, ReadError::None},
      {"9223372036854775807", INT64_MAX, ReadError::None},
      {"-9223372036854775808", INT64_MIN, ReadError::None},
      {"9223372036854775808", INT64_MAX, ReadError::Range},
      {"-99999999999999999999", INT64_MIN, ReadError::Range},
      {"", 0, ReadError::Syntax},
      {"-", 0, ReadError::Syntax},
      {"1.5", 0, ReadError::Syntax},
      {"1,5", 0, ReadError::Syntax},
      {"0x10", 0, ReadError::Syntax},
      {" 1", 0, ReadError::Syntax},
  };
  for (const Case& c : cases) {
    auto read = numtext::readInt(c.text);
    EXPECT_EQ(read.error, c.error) << c.text;
    EXPECT_EQ(read.value, c.value) << c.text;
  }
}

TEST(Base64, EncodesAndDecodesWithPadding) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The explicit length keeps the leading NUL byte, which a C string would end at.
  const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                        {std::string("\0\xff\xfe", 3), "AP/+"}};
  for (const Case& c : cases) {
    EXPECT_EQ(support::base64::encode(c.bytes), c.text);
    auto decoded = support::base64::decode(c.text);
    ASSERT_TRUE(decoded.ok()) << c.text;
    EXPECT_EQ(*decoded, c.bytes);
  }
  // CR and LF between groups are skipped, so the text decodes as "Zm9vYmFyYg==".
  auto wrapped = support::base64::decode("Zm9v\r\nYmFy\nYg==\n");
  ASSERT_TRUE(wrapped.ok());
  EXPECT_EQ(*wrapped, "foobarb");
}

TEST(Base64, RefusesMalformedText) {
  // Refused are missing, partial or excess padding, data after or before padding, a space, '!' and
  // the URL-safe '-' and '_'.
  for (const char* text : {"Zg", "Zg=", "Z===", "Zm9", "Zm9v!", "Zm 9v", "Zg==Zg==", "Zm=v", "=Zm9", "Zm9v-_=="}) {
    auto decoded = support::base64::decode(text);
    EXPECT_FALSE(decoded.ok()) << text;
    EXPECT_NE(decoded.message().find("illegal base64 data at input byte"), std::string::npos) << text;
  }
}

}  // namespace
