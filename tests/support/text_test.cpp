#include "support/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, LowerUtf8MapsEveryLetterAndKeepsInvalidBytes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"IMG_01.JPG", "img_01.jpg"},
      {"C:\\Users\\MÜLLER\\Ärger", "c:\\users\\müller\\ärger"},
      {"ÉTÉ ŁÓDŹ ΣΟΦΙΑ ПРИВЕТ", "été łódź σοφια привет"},
      {"already lower ß", "already lower ß"},
      {"\xff\xfe" "A\xc3" "B", "\xff\xfe" "a\xc3" "b"},          // stray bytes stay
      {"\xc0\xaf" "A", "\xc0\xaf" "a"},                          // an overlong form is not a character
      {"\xed\xa0\x80" "Z", "\xed\xa0\x80" "z"},                  // nor is a surrogate
      {"\xf0\x9f\x98\x80" "X", "\xf0\x9f\x98\x80" "x"},          // four-byte characters pass through
  };
  for (const Case& c : cases) EXPECT_EQ(support::text::lowerUtf8(c.in), c.out) << c.in;
}

}  // namespace
