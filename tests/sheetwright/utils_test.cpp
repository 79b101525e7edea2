/*
 * Tests the string-to-number helpers, the data URI check and the engine root folder. Each
 * conversion case checks both the returned number and the captured log line: a conversion that
 * succeeds logs at info, and one that fails returns 0 and logs at error with the value it got. The
 * data URI cases show which prefixes before the comma are accepted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "sheetwright/log_capture.h"
#include "sheetwright/utils/utils.h"

namespace {

using namespace sheetwright::utils;
using ::testing::HasSubstr;

TEST(NumberConversionTest, LogsAndGivesZeroOnFailure) {
  struct Case {
    const char* text;
    double value;
    const char* log;
  };
  for (const Case& c : {Case{"12.5", 12.5, "level=info msg=\"convert value: 12.5 to float: 12.5\""},
                        Case{".", 0, "level=error msg=\"failed to convert to float: 0\""},
                        Case{"1e400", 0, "level=error msg=\"failed to convert to float: +Inf\""}}) {
    // The capture is made inside the loop, so each case matches only the text captured for its own
    // conversion.
    LogCapture log;
    EXPECT_EQ(StringToFloat(c.text), c.value) << c.text;
    EXPECT_THAT(log.text(), HasSubstr(c.log));
  }
  struct IntCase {
    const char* text;
    std::int64_t value;
    const char* log;
  };
  for (const IntCase& c : {IntCase{"42", 42, "level=info msg=\"convert value: 42 to integer: 42\""},
                           IntCase{"-7", -7, "to integer: -7"},
                           IntCase{"", 0, "level=error msg=\"failed to convert to int: 0\""},
                           IntCase{"99999999999999999999", 0, "failed to convert to int: 9223372036854775807"}}) {
    LogCapture log;
    EXPECT_EQ(StringToInt(c.text), c.value) << c.text;
    EXPECT_THAT(log.text(), HasSubstr(c.log));
    // Only the failing cases expect 0, so a zero value marks the cases whose log must also carry
    // an error field.
    if (c.value == 0) {
      EXPECT_THAT(log.text(), HasSubstr("error="));
    }
  }
}

// Only data:image/png;base64 is accepted, with or without a comma after it; an empty media type,
// an upper-case scheme and a missing base64 marker are all rejected.
TEST(DataUriTest, TestsThePartBeforeTheComma) {
  struct Case {
    const char* text;
    bool expected;
  };
  for (const Case& c : {Case{"data:image/png;base64,iVBORw0KGgo=", true}, Case{"data:image/png;base64", true},
                        Case{"data:;base64,AAAA", false}, Case{"DATA:image/png;base64,AAAA", false},
                        Case{"C:/pictures/leak.png", false}, Case{"data:image/png,AAAA", false}})
    EXPECT_EQ(IsDataURI(c.text), c.expected) << c.text;
}

// Passes only when RootDir names a folder that holds both the service and model subfolders.
TEST(RootDirTest, IsTheEngineFolder) {
  EXPECT_TRUE(std::filesystem::exists(RootDir() + "/service"));
  EXPECT_TRUE(std::filesystem::exists(RootDir() + "/model"));
}

}  // namespace
