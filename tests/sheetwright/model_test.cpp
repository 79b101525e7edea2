/*
 * Checks how a report request in JSON is decoded into the request model and written back. Item
 * values keep the text they were written as, members of a wrong type are refused, and null or
 * missing maps are told apart from empty ones. Figures are formatted at float precision. Each test
 * calls DecodeReportRequest on a literal and reads the typed members, or passes ToJson through
 * support::json::write and compares the resulting text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sheetwright/model/excelRequestModel.h"

namespace {

using namespace sheetwright::model;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Flattens decoded item values to their text, so that ElementsAre can compare them with string
// literals.
std::vector<std::string> Texts(const std::vector<StringOrNumber>& values) {
  std::vector<std::string> texts;
  for (const auto& v : values) texts.push_back(v.text);
  return texts;
}

// Member names match regardless of case, so "MULTIVALUEMAP" fills MultiValueMap; unknown members
// such as "other" are skipped.
TEST(ReportRequestTest, DecodesItemValuesOfAnyJsonKindAsText) {
  auto request = DecodeReportRequest(
      R"({"valueMap":{"name":"ACME"},"MULTIVALUEMAP":{"leakages":{"tag":["a",12.50,-3,true,null,1e3,[1,2],)"
      R"( [ 1 ,  [2.50] ] ,{ },{"x":[1]}],"tag":["b"]}},"other":5})");
  ASSERT_TRUE(request) << request.message();
  EXPECT_EQ(request->ValueMap->at("name"), "ACME");
  // Arrays and objects as written, spaces included; a repeated member takes the last value.
  EXPECT_THAT(Texts(request->MultiValueMap->at("leakages").at("tag")), ElementsAre("b"));
  // With a single "tag" list, strings lose their quotes while numbers and literals keep their
  // written spelling: 12.50 stays "12.50" and 1e3 stays "1e3".
  auto written = DecodeReportRequest(
      R"({"multiValueMap":{"leakages":{"tag":["a",12.50,-3,true,null,1e3,[1,2], [ 1 ,  [2.50] ] ,{ }]}}})");
  ASSERT_TRUE(written) << written.message();
  EXPECT_THAT(Texts(written->MultiValueMap->at("leakages").at("tag")),
              ElementsAre("a", "12.50", "-3", "true", "null", "1e3", "[1,2]", "[ 1 ,  [2.50] ]", "{ }"));
}

// Each literal must fail to decode: a number in the string map, an object where a list belongs, a
// figure of 1e39 (beyond the range of a 32-bit float), wrong types for translations and
// templateFile, truncated JSON and a top-level array.
TEST(ReportRequestTest, RefusesMembersOfTheWrongType) {
  for (const char* json : {R"({"valueMap":{"a":1}})", R"({"multiValueMap":{"l":{"k":{"x":1}}}})",
                           R"({"multiValueMap":{"l":{"k":[{"x":"y"}]}}})", R"({"totalCosts":[{"result":1e39}]})",
                           // an array or object holding a quotation mark or a control character
                           R"({"multiValueMap":{"l":{"k":[["a"]]}}})", "{\"multiValueMap\":{\"l\":{\"k\":[[1,\n2]]}}}",
                           "{\"multiValueMap\":{\"l\":{\"k\":[[1,\t2]]}}}",
                           R"({"translations":{"sheet1":3}})", R"({"templateFile":[]})", "{", "[]"}) {
    EXPECT_FALSE(DecodeReportRequest(json)) << json;
  }
}

TEST(ReportRequestTest, NullAndMissingMapsStayAbsentWhileEmptyOnesArePresent) {
  // A null map and a missing one both leave the optional empty, while {} makes it present and
  // empty.
  auto missing = DecodeReportRequest(R"({"valueMap":null})");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ValueMap);
  EXPECT_FALSE(missing->MultiValueMap);
  auto empty = DecodeReportRequest(R"({"valueMap":{},"multiValueMap":{},"translations":{"sheet2":"Zwei"}})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->ValueMap && empty->MultiValueMap);
  EXPECT_EQ(empty->Translations.Sheet2, "Zwei");
  // ToJson writes all four sheet members whatever the request held, the unset ones as "".
  EXPECT_EQ(support::json::write(ToJson(empty->Translations)),
            R"({"sheet1":"","sheet2":"Zwei","sheet3":"","sheet4":""})");
}

TEST(ReportRequestTest, WritesFiguresAtThirtyTwoBitPrecision) {
  struct Case {
    float result;
    const char* text;
  };
  // At float precision 0.1f prints as 0.1, not as its longer double expansion. 1.23456789f rounds
  // to eight significant digits, 1.2345679. 1e-7 and 1e21 take exponent form.
  for (const Case& c : {Case{0.1f, "0.1"}, Case{1.23456789f, "1.2345679"}, Case{1e-7f, "1e-7"}, Case{1e21f, "1e+21"},
                        Case{-2.5f, "-2.5"}, Case{123456.f, "123456"}})
    EXPECT_EQ(FormatFloat32(c.result), c.text);
  // A default Calc has no result, so ToJson leaves "result" out and writes its text fields as
  // empty strings.
  Calc zero;
  zero.Text = "none";
  EXPECT_EQ(support::json::write(ToJson(zero)),
            R"({"resultAsLocalFormat":"","resultAsFormattedString":"","unitAsEnum":"","unitAsLabel":"","text":"none"})");
  auto request = DecodeReportRequest(R"({"totalSumsForLeakage":[{"sumAmount":{"result":0.1,"text":"s"}}]})");
  ASSERT_TRUE(request);
  // The decoded 0.1 is written back as 0.1, and the absent savedAmount is written as null.
  std::string json = support::json::write(ToJson(request->TotalSumsForLeakage[0]));
  EXPECT_THAT(json, HasSubstr(R"("sumAmount":{"result":0.1,)"));
  EXPECT_THAT(json, HasSubstr(R"("savedAmount":null)"));
}

}  // namespace
