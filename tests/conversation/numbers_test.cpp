/*
 * Checks the conversation number helpers against worked inputs: the float and integer readers that
 * accept comma or point separators and log an error entry for text they cannot read, the ToString
 * and ToFloat overloads over plain values, pointers, optionals and StringOrNumber, and JSON
 * decoding of StringOrNumber. StringOrNumber keeps a scalar's source text rather than a parsed
 * value. Each reader case runs under its own LogCapture, so an expected entry belongs to that one
 * text.
 */
#include "conversation/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support/log_capture.h"

namespace {

using conversation::StringOrNumber;

using testlog::LogCapture;

// One text read by a stored-number reader: the value, and the message logged ("" for none).
template <class T>
struct ReadCase {
  std::string text;
  T value;
  std::string logged;
};

// Runs the reader over every case and checks the value and that exactly the expected error
// entry, or nothing, was logged.
template <class T, class Reader>
void expectReads(const std::vector<ReadCase<T>>& cases, Reader read) {
  for (const auto& c : cases) {
    // A fresh capture per case, so an entry logged for an earlier text can neither satisfy nor
    // break this case's check.
    LogCapture log;
    EXPECT_EQ(read(c.text), c.value) << c.text;
    if (c.logged.empty())
      EXPECT_EQ(log.text(), "") << c.text;
    else
      EXPECT_TRUE(log.contains("level=error " + c.logged + " error=")) << log.text();
  }
}

TEST(Numbers, StringToFloat64ReadsDecimalCommas) {
  // Traced cases: "1.2,5" gives 12.5, so points before a comma are dropped and the comma is the
  // decimal mark. "1.2.3" gives 12.3, so without a comma only the last point stays decimal.
  // "1e-400" underflows to 0 silently, while "1e400" overflows and logs. "1,234,567.8" logs
  // "1234,567.8", the text as it was after its first comma was removed.
  expectReads<double>(
      {
          {"12,5", 12.5, ""},
          {"1.2,5", 12.5, ""},
          {"1.2.3", 12.3, ""},
          {"-3", -3, ""},
          {"0x1p-2", 0.25, ""},
          {"Infinity", HUGE_VAL, ""},
          {"1e-400", 0, ""},
          {"", 0, "msg=\"failed to convert to float: \""},
          {"undefined", 0, "msg=\"failed to convert to float: undefined\""},
          {"1,234,567.8", 0, "msg=\"failed to convert to float: 1234,567.8\""},
          {"1e400", 0, "msg=\"failed to convert to float: 1e400\""},
      },
      conversation::StringToFloat64);
}

TEST(Numbers, StringToIntDropsPoints) {
  // Points are thousands separators here, so "1.000" reads 1000 and a comma fails. The last case
  // is 2^63 once its points are dropped, one past the int64 maximum, so it fails and logs the
  // joined digits.
  expectReads<std::int64_t>(
      {
          {"1.000", 1000, ""},
          {"-42", -42, ""},
          {"1,5", 0, "msg=\"failed to convert to int: 1,5\""},
          {"", 0, "msg=\"failed to convert to int: \""},
          {"9.223.372.036.854.775.808", 0, "msg=\"failed to convert to int: 9223372036854775808\""},
      },
      conversation::StringToInt);
}

TEST(Numbers, ToStringGivesTheShortestForm) {
  EXPECT_EQ(conversation::ToString("text"), "text");
  EXPECT_EQ(conversation::ToString(std::string("s")), "s");
  // Plain notation holds for 100000 and 0.0001, but 1e6 and 1e-5 switch to an exponent with a sign
  // and at least two digits; 1234567 keeps all seven digits rather than rounding to six.
  EXPECT_EQ(conversation::ToString(100000.0), "100000");
  EXPECT_EQ(conversation::ToString(0.0001), "0.0001");
  EXPECT_EQ(conversation::ToString(1e6), "1e+06");
  EXPECT_EQ(conversation::ToString(1e-5), "1e-05");
  EXPECT_EQ(conversation::ToString(1234567.0), "1.234567e+06");
  EXPECT_EQ(conversation::ToString(42), "42");
  EXPECT_EQ(conversation::ToString(std::int64_t{-7}), "-7");
  EXPECT_EQ(conversation::ToString(std::optional<double>{}), "");
  EXPECT_EQ(conversation::ToString(std::optional<double>{2.5}), "2.5");
  // A bool is not rendered as text; it yields an empty string.
  EXPECT_EQ(conversation::ToString(true), "");
  EXPECT_EQ(conversation::ToString(StringOrNumber{"12.50"}), "12.50");
}

TEST(Numbers, ToFloatFollowsReferences) {
  const double real = 1.5;
  const std::string point = "2.5", comma = "2,5", huge = "-1e999";
  const std::string* absent = nullptr;
  EXPECT_EQ(conversation::ToFloat(real), 1.5);
  EXPECT_EQ(conversation::ToFloat(&real), 1.5);
  EXPECT_EQ(conversation::ToFloat(absent), std::nullopt);
  EXPECT_EQ(conversation::ToFloat(&point), 2.5);
  // Unlike StringToFloat64, this path does not read a comma as the decimal mark: the read fails
  // and gives 0.0, not an empty optional.
  EXPECT_EQ(conversation::ToFloat(&comma), 0.0);
  // "-1e999" comes back as negative infinity here, whereas StringToFloat64 logs an overflowing
  // "1e400" as a failure and returns 0.
  EXPECT_EQ(conversation::ToFloat(huge), -HUGE_VAL);
  EXPECT_EQ(conversation::ToFloat(StringOrNumber{"3"}), 3.0);
  EXPECT_EQ(conversation::ToFloat(std::optional<double>{}), std::nullopt);
  // An integer argument gives an empty optional, as a bool does, rather than its value.
  EXPECT_EQ(conversation::ToFloat(7), std::nullopt);
  EXPECT_EQ(conversation::ToFloat(true), std::nullopt);
}

TEST(Numbers, EmptyStringFromNullableFloat) {
  EXPECT_EQ(conversation::GetEmptyStringFromNullableFloat(std::nullopt), std::optional<std::string>(""));
  // The present case uses fixed six-decimal formatting, so 4.01 becomes "4.010000", unlike
  // ToString's shortest form.
  EXPECT_EQ(conversation::GetEmptyStringFromNullableFloat(4.01), std::optional<std::string>("4.010000"));
}

struct Row {
  StringOrNumber value;
  std::optional<StringOrNumber> maybe;
  std::vector<StringOrNumber> list;
};
// The unused Row pointer only selects this overload for Row; the table is built once as a
// function-local static and maps the three JSON keys to Row's members.
const support::json::RecordTable<Row>& jsonRecord(const Row*) {
  static const support::json::RecordTable<Row> table{"Row",
                                                     {support::json::field("value", &Row::value),
                                                      support::json::field("maybe", &Row::maybe),
                                                      support::json::field("list", &Row::list)}};
  return table;
}

TEST(Numbers, StringOrNumberKeepsTheJsonText) {
  Row row;
  // Every scalar keeps its text: 12.50 keeps its trailing zero, the escaped quote is unescaped,
  // and true, null and 1e3 stay as written. A null for the optional field leaves it empty instead
  // of holding "null".
  auto status = support::json::decode(R"({"value":12.50,"maybe":null,"list":["a\"b",-3,true,null,1e3]})", row);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(row.value.text, "12.50");
  EXPECT_FALSE(row.maybe.has_value());
  std::vector<std::string> texts;
  for (const auto& v : row.list) texts.push_back(v.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"a\"b", "-3", "true", "null", "1e3"}));

  // Objects and arrays are refused, whether as the plain field or inside the list.
  for (const char* bad : {R"({"value":{}})", R"({"value":[1]})", R"({"list":[{"a":1}]})"}) {
    Row failed;
    EXPECT_FALSE(support::json::decode(bad, failed).ok()) << bad;
  }
  StringOrNumber plain;
  // Decoded directly, a bare null becomes a StringOrNumber whose text is "null".
  ASSERT_TRUE(conversation::UnmarshalJSON("null", plain).ok());
  EXPECT_EQ(plain.text, "null");
  EXPECT_FALSE(conversation::UnmarshalJSON("[1]", plain).ok());
  // The member ToFloat returns a result carrying a status; a comma text is not ok there.
  auto read = StringOrNumber{"2,5"}.ToFloat();
  EXPECT_FALSE(read.ok());
}

}  // namespace
