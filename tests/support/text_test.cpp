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

TEST(Text, TrimSpaceRemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f12,5 \n", "12,5"},
      {"\xc2\xa0" "12,5" "\xc2\xa0", "12,5"},                               // no-break space
      {"\xe2\x80\x89" "42" "\xe3\x80\x80" "\xc2\x85", "42"},              // thin, ideographic, next line
      {"\xe2\x80\xaf" "1\xc2\xa0" "000" "\xe2\x81\x9f", "1\xc2\xa0" "000"},  // inner spaces stay
      {"\xe2\x80\x8b" "7", "\xe2\x80\x8b" "7"},                            // a zero-width space is no white space
      {"\xa0" "7 \xc2", "\xa0" "7 \xc2"},                                   // stray bytes stay
      {" \xc2\xa0 ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(support::text::trimSpace(c.in), c.out) << c.in;
}

}  // namespace
