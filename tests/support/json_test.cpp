/*
 * Tests parsing, writing and record decoding in support::json. Parsing keeps each number's text,
 * member order and, when asked, where each container sits in the source. Records decode through a
 * RecordTable per type, matching names exactly first and then without case. Errors name the dotted
 * field path, and the tests compare exact strings, so any change to message wording or number text
 * fails them.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using support::json::Kind;
using support::json::Value;
namespace json = support::json;

TEST(JsonParse, KeepsNumberTextAndMemberOrder) {
  auto parsed = json::parse(R"({"b":12.50,"a":[1e+06,-0,18446744073709551616,1e400],"c":"x\"y\u00e9","d":null,"e":true})");
  ASSERT_TRUE(parsed.ok()) << parsed.message();
  const Value& doc = *parsed;
  ASSERT_EQ(doc.members().size(), 5u);
  EXPECT_EQ(doc.members()[0].name, "b");
  EXPECT_EQ(doc.members()[1].name, "a");
  EXPECT_EQ(doc.find("b")->text(), "12.50");
  EXPECT_EQ(doc.find("a")->items()[0].text(), "1e+06");
  EXPECT_EQ(doc.find("a")->items()[1].text(), "-0");
  EXPECT_EQ(doc.find("a")->items()[2].text(), "18446744073709551616");
  EXPECT_EQ(doc.find("a")->items()[3].text(), "1e400");
  EXPECT_EQ(doc.find("c")->text(), "x\"y\xc3\xa9");
  EXPECT_TRUE(doc.find("d")->isNull());
  EXPECT_TRUE(doc.find("e")->asBool());
  // A member that is absent gives a null pointer from find, not a null Value.
  EXPECT_EQ(doc.find("missing"), nullptr);
}

TEST(JsonParse, RepeatedMemberKeepsFirstPlaceAndLastValue) {
  auto parsed = json::parse(R"({"a":1,"b":2,"a":3,"c":4,"b":5})");
  ASSERT_TRUE(parsed.ok());
  // "a" keeps its first slot with the value 3 and "b" keeps its second slot with 5, so the output
  // is a:3, b:5, c:4.
  EXPECT_EQ(json::write(*parsed), R"({"a":3,"b":5,"c":4})");
}

TEST(JsonParse, KeepsWhereContainersWereWrittenWhenAsked) {
  // Brackets and escaped quotes inside strings, a repeated member whose first value is dropped.
  const std::string text = R"({"s":"[\"{",  "a" : [ 1, {"x":[]} ],"a":{ "y" : [2] } , "n":5})";
  auto parsed = json::parse(text, {.keepContainerText = true});
  ASSERT_TRUE(parsed.ok()) << parsed.message();
  // DecodeContext is built from the same text that was parsed, and sourceText maps a container
  // back to its span in that text.
  json::DecodeContext context(text);
  EXPECT_EQ(context.sourceText(*parsed), text);
  const Value& a = *parsed->find("a");
  // The span is the later "a" object with its inner spacing, because the first array value was
  // dropped.
  EXPECT_EQ(context.sourceText(a), R"({ "y" : [2] })");
  EXPECT_EQ(context.sourceText(*a.find("y")), "[2]");
  EXPECT_EQ(context.sourceText(*parsed->find("n")), std::nullopt) << "only arrays and objects";
  // Without keepContainerText no spans are recorded, so even the whole document gives nullopt.
  EXPECT_EQ(json::DecodeContext(text).sourceText(*json::parse(text)), std::nullopt) << "not kept unless asked";
}

TEST(JsonParse, NestingBeyondBoostDefaultIsAllowedButBounded) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(json::parse(nested(100)).ok());
  EXPECT_TRUE(json::parse(nested(json::maxDepth)).ok());
  // With maxDepth at 2000, nested(2001) opens its 2001st bracket at offset 2000, counting from
  // zero, which is where the error points.
  EXPECT_EQ(json::parse(nested(json::maxDepth + 1)).message(),
            "invalid JSON at offset 2000: nested too deeply (more than 2000 levels)");
  // Input far deeper than the limit still ends in an error rather than a parsed value.
  EXPECT_FALSE(json::parse(nested(1'000'000)).ok());
}

TEST(JsonParse, RefusesMalformedInput) {
  // The inputs include a leading zero, two top-level values, a bad escape, an extra closing brace,
  // a byte that cannot begin UTF-8, and a bare NaN.
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "01", "1 2", "nul", "\"\\x\"", "{\"a\":1}}", "\"\xff\"", "NaN"}) {
    auto parsed = json::parse(text);
    EXPECT_FALSE(parsed.ok()) << text;
    EXPECT_NE(parsed.message().find("invalid JSON"), std::string::npos) << text;
  }
}

TEST(JsonWrite, EscapesAndRoundTrips) {
  EXPECT_EQ(json::quote(std::string("a\"b\\c\n\t\x01\x1f/\xc3\xa9", 12)), "\"a\\\"b\\\\c\\n\\t\\u0001\\u001f/\xc3\xa9\"");
  const std::string text = R"({"a":[1.50,{"b":null,"c":false}],"d":"e"})";
  EXPECT_EQ(json::write(*json::parse(text)), text);
  Value built = Value::object();
  built.set("n", Value::number(1e6));
  built.set("i", Value::number(std::int64_t{-3}));
  built.set("s", Value::string("x"));
  // Members are written in the order they were set; the double 1e6 is written as 1e+06 and the
  // int64 stays an integer.
  EXPECT_EQ(json::write(built), R"({"n":1e+06,"i":-3,"s":"x"})");
}

// ----- record decoding --------------------------------------------------------------------

struct Inner {
  std::string name;
  std::optional<double> rate;
  float small = 0;
};
// The unnamed pointer only selects this overload by type. The table's first string is the type
// name that errors use, as in "of type Inner".
const json::RecordTable<Inner>& jsonRecord(const Inner*) {
  static const json::RecordTable<Inner> table{"Inner", {json::field("name", &Inner::name), json::field("rate", &Inner::rate),
                                                             json::field("small", &Inner::small)}};
  return table;
}

struct Outer {
  std::string id;
  std::string ID;
  int count = 0;
  bool flag = false;
  std::vector<Inner> items;
  std::optional<Inner> single;
  std::map<std::string, int> counts;
  Value raw;
};
const json::RecordTable<Outer>& jsonRecord(const Outer*) {
  static const json::RecordTable<Outer> table{
      "Outer",
      {json::field("id", &Outer::id), json::field("ID", &Outer::ID), json::field("count", &Outer::count),
       json::field("flag", &Outer::flag), json::field("items", &Outer::items), json::field("single", &Outer::single),
       json::field("counts", &Outer::counts), json::field("raw", &Outer::raw)}};
  return table;
}

TEST(JsonDecode, MatchesNamesExactThenWithoutCaseAndIgnoresUnknown) {
  Outer out;
  // "Id" has no exact match and folds onto id, while "ID" goes to ID exactly. COUNT, Flag and NAME
  // match without case, "unknown" is skipped, and raw keeps the array as a Value.
  auto status = json::decode(
      R"({"Id":"folded","ID":"exact","COUNT":3,"Flag":true,"unknown":{"x":1},
          "items":[{"NAME":"a","rate":1.5,"small":-2.5},{"name":"b"}],"single":{"name":"s","rate":null},
          "counts":{"x":1,"y":2},"raw":[1,"2"]})",
      out);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(out.id, "folded");
  EXPECT_EQ(out.ID, "exact");
  EXPECT_EQ(out.count, 3);
  EXPECT_TRUE(out.flag);
  ASSERT_EQ(out.items.size(), 2u);
  EXPECT_EQ(out.items[0].name, "a");
  EXPECT_EQ(out.items[0].rate, 1.5);
  EXPECT_EQ(out.items[0].small, -2.5f);
  // A missing member and an explicit null both leave the optional empty.
  EXPECT_FALSE(out.items[1].rate.has_value());
  ASSERT_TRUE(out.single.has_value());
  EXPECT_FALSE(out.single->rate.has_value());
  EXPECT_EQ(out.counts, (std::map<std::string, int>{{"x", 1}, {"y", 2}}));
  EXPECT_EQ(json::write(out.raw), R"([1,"2"])");
}

TEST(JsonDecode, NullLeavesMembersEmpty) {
  Outer out;
  ASSERT_TRUE(json::decode(R"({"id":null,"count":null,"items":null,"single":null,"counts":null})", out).ok());
  EXPECT_EQ(out.id, "");
  EXPECT_EQ(out.count, 0);
  EXPECT_TRUE(out.items.empty());
  EXPECT_FALSE(out.single.has_value());
}

TEST(JsonDecode, WrongTypeFailsWithTheFirstTypeError) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Errors name nested fields by dotted path, map keys included, and quote numbers as written.
  // 1e400 overflows a double, 1e39 overflows a float, and 99999999999 does not fit the int.
  const Case cases[] = {
      {R"({"id":5})", "json: cannot decode number 5 into field id of type string"},
      {R"({"count":"5"})", "json: cannot decode string into field count of type integer"},
      {R"({"count":1.5})", "json: cannot decode number 1.5 into field count of type integer"},
      {R"({"count":99999999999})", "json: cannot decode number 99999999999 into field count of type integer"},
      {R"({"flag":1})", "json: cannot decode number 1 into field flag of type boolean"},
      {R"({"items":{}})", "json: cannot decode object into field items of type array"},
      {R"({"items":[{"rate":"x"}],"id":5})", "json: cannot decode string into field items.rate of type number"},
      {R"({"single":{"rate":1e400}})", "json: cannot decode number 1e400 into field single.rate of type number"},
      {R"({"single":{"small":1e39}})", "json: cannot decode number 1e39 into field single.small of type number"},
      {R"({"single":[]})", "json: cannot decode array into field single of type Inner"},
      {R"({"counts":{"a":true}})", "json: cannot decode boolean into field counts.a of type integer"},
      {R"([])", "json: cannot decode array into a value of type Outer"},
  };
  // Where both items and id are wrong, items comes first in the text and is the error reported.
  for (const Case& c : cases) {
    Outer out;
    auto status = json::decode(c.text, out);
    ASSERT_FALSE(status.ok()) << c.text;
    EXPECT_EQ(status.message(), c.message) << c.text;
  }
  Outer out;
  // Malformed text gives the parse error, not a type error.
  EXPECT_NE(json::decode("{", out).message().find("invalid JSON"), std::string::npos);
}

}  // namespace
