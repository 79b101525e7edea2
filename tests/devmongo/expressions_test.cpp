// Query and expression semantics that must match MongoDB exactly: missing versus null,
// truthiness, comparison order across types, and the accumulators of $group.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "mongo_helpers.h"

namespace {

using devmongotest::canonicalAll;
using devmongotest::Collection;

class SemanticsTest : public ::testing::Test {
 protected:
  testcommon::ScopedDatabase db{"semantics"};
  Collection rows{db, "rows"};
};

struct ExpressionCase {
  const char* expression;
  const char* onNull;     // result for {a: null}
  const char* onMissing;  // result for a document without a
};

TEST_F(SemanticsTest, ExpressionsKeepMissingApartFromNull) {
  const ExpressionCase cases[] = {
      {R"({"$ne": ["$a", null]})", R"({"r": false})", R"({"r": true})"},
      {R"({"$eq": ["$a", null]})", R"({"r": true})", R"({"r": false})"},
      {R"({"$ifNull": ["$a", "d"]})", R"({"r": "d"})", R"({"r": "d"})"},
      {R"({"$toLower": "$a"})", R"({"r": ""})", R"({"r": ""})"},
      {R"(["$a"])", R"({"r": [null]})", R"({"r": [null]})"},
      {R"("$a")", R"({"r": null})", R"({})"},
      {R"({"$in": ["$a", [null]]})", R"({"r": true})", R"({"r": false})"},
      {R"({"$lt": ["$a", null]})", R"({"r": false})", R"({"r": true})"},
      {R"({"$concatArrays": [[1], "$a"]})", R"({"r": null})", R"({"r": null})"},
      {R"({"$filter": {"input": "$a", "cond": true}})", R"({"r": null})", R"({"r": null})"},
      {R"({"$reduce": {"input": "$a", "initialValue": 0, "in": 1}})", R"({"r": null})", R"({"r": null})"},
      {R"({"$sortArray": {"input": "$a", "sortBy": {"x": 1}}})", R"({"r": null})", R"({"r": null})"},
      {R"({"$arrayElemAt": ["$a", 0]})", R"({"r": null})", R"({"r": null})"},
      {R"({"$cond": ["$a", "t", "f"]})", R"({"r": "f"})", R"({"r": "f"})"},
  };
  rows.insert({R"({"_id": 1, "a": null})", R"({"_id": 2})"});
  for (const auto& c : cases) {
    std::string pipeline =
        std::string(R"([{"$sort": {"_id": 1}}, {"$project": {"_id": 0, "r": )") + c.expression + "}}]";
    EXPECT_EQ(rows.aggregate(pipeline), canonicalAll({c.onNull, c.onMissing})) << c.expression;
  }
}

struct ValueCase {
  const char* expression;
  const char* result;  // the document {r: ...}, or {} when the result is missing
};

TEST_F(SemanticsTest, ExpressionOperatorsOnValues) {
  const ValueCase cases[] = {
      // Truthiness: false, null, 0 and missing are false; "", [] and {} are true.
      {R"({"$cond": [false, "t", "f"]})", R"({"r": "f"})"},
      {R"({"$cond": [0, "t", "f"]})", R"({"r": "f"})"},
      {R"({"$cond": [{"$literal": 0.0}, "t", "f"]})", R"({"r": "f"})"},
      {R"({"$cond": ["$nothing", "t", "f"]})", R"({"r": "f"})"},
      {R"({"$cond": ["", "t", "f"]})", R"({"r": "t"})"},
      {R"({"$cond": [[], "t", "f"]})", R"({"r": "t"})"},
      {R"({"$cond": [{"$literal": {}}, "t", "f"]})", R"({"r": "t"})"},
      {R"({"$cond": {"if": true, "then": "t", "else": "f"}})", R"({"r": "t"})"},
      {R"({"$and": []})", R"({"r": true})"},
      {R"({"$or": [0, null]})", R"({"r": false})"},
      {R"({"$not": [""]})", R"({"r": false})"},
      {R"({"$toLower": "ÄBc"})", R"({"r": "Äbc"})"},
      {R"({"$toLower": 5})", R"({"r": "5"})"},
      {R"({"$eq": [1, 1.0]})", R"({"r": true})"},
      {R"({"$eq": [{"a": 1, "b": 2}, {"b": 2, "a": 1}]})", R"({"r": false})"},
      {R"({"$gt": ["a", 99]})", R"({"r": true})"},
      {R"({"$lt": ["B", "a"]})", R"({"r": true})"},
      {R"({"$gt": [[], {}]})", R"({"r": true})"},
      {R"({"$in": [2, [1, 2.0]]})", R"({"r": true})"},
      {R"({"$size": [[1, 2, 3]]})", R"({"r": 3})"},
      {R"({"$arrayElemAt": [[1, 2, 3], -1]})", R"({"r": 3})"},
      {R"({"$arrayElemAt": [[1], 5]})", R"({})"},
      {R"({"$concatArrays": [[1], [], [2, [3]]]})", R"({"r": [1, 2, [3]]})"},
      {R"({"$filter": {"input": [1, 2, 3], "as": "n", "cond": {"$gte": ["$$n", 2]}}})", R"({"r": [2, 3]})"},
      {R"({"$reduce": {"input": [[1], [2]], "initialValue": [0], "in": {"$concatArrays": ["$$value", "$$this"]}}})",
       R"({"r": [0, 1, 2]})"},
      // Appending to $$value: a null part makes the value null from there on, as does a null
      // start; a part may read $$value too.
      {R"({"$reduce": {"input": [[1], null, [2]], "initialValue": [], "in": {"$concatArrays": ["$$value", "$$this"]}}})",
       R"({"r": null})"},
      {R"({"$reduce": {"input": [[1], [2]], "initialValue": null, "in": {"$concatArrays": ["$$value", "$$this"]}}})",
       R"({"r": null})"},
      {R"({"$reduce": {"input": [[1], [2]], "initialValue": [0],
           "in": {"$concatArrays": ["$$value", "$$this", [{"$size": "$$this"}]]}}})",
       R"({"r": [0, 1, 1, 2, 1]})"},
      {R"({"$reduce": {"input": [1, 2], "initialValue": [], "in": {"$concatArrays": ["$$value", ["$$this"], ["$$value"]]}}})",
       R"({"r": [1, [], 2, [1, []]]})"},
      {R"({"$sortArray": {"input": [{"n": "b"}, {"n": "A"}, {"n": "a"}, {"n": "B"}], "sortBy": {"n": 1}}})",
       R"({"r": [{"n": "A"}, {"n": "B"}, {"n": "a"}, {"n": "b"}]})"},
      // Stable: equal keys keep their order; a missing key sorts as null, first.
      {R"({"$sortArray": {"input": [{"n": 1, "k": "x"}, {"n": 0}, {"n": 1, "k": "y"}, {"k": "m"}], "sortBy": {"n": -1}}})",
       R"({"r": [{"n": 1, "k": "x"}, {"n": 1, "k": "y"}, {"n": 0}, {"k": "m"}]})"},
      {R"({"$literal": "$notAPath"})", R"({"r": "$notAPath"})"},
      {R"({"$ifNull": [null, "$nothing", 3]})", R"({"r": 3})"},
      // An object literal leaves out fields that evaluate to missing.
      {R"({"$arrayElemAt": [[{"x": "$nothing", "y": 1}], 0]})", R"({"r": {"y": 1}})"},
  };
  rows.insert({R"({"_id": 1})"});
  for (const auto& c : cases) {
    std::string pipeline = std::string(R"([{"$project": {"_id": 0, "r": )") + c.expression + "}}]";
    EXPECT_EQ(rows.aggregate(pipeline), canonicalAll({c.result})) << c.expression;
  }
}

struct FilterCase {
  const char* filter;
  std::vector<int> ids;
};

TEST_F(SemanticsTest, QueryFilters) {
  rows.insert({R"({"_id": 1, "a": null})", R"({"_id": 2})", R"({"_id": 3, "a": 5})", R"({"_id": 4, "a": [5, 6]})",
               R"({"_id": 5, "a": {"b": "x"}})", R"({"_id": 6, "a": ""})", R"({"_id": 7, "a": {"$numberLong": "5"}})"});
  const FilterCase cases[] = {
      {R"({})", {1, 2, 3, 4, 5, 6, 7}},
      {R"({"": null})", {1, 2, 3, 4, 5, 6, 7}},
      {R"({"a": null})", {1, 2}},
      {R"({"a": {"$eq": null}})", {1, 2}},
      {R"({"a": {"$ne": null}})", {3, 4, 5, 6, 7}},
      {R"({"a": {"$ne": ""}})", {1, 2, 3, 4, 5, 7}},
      {R"({"a": {"$exists": true}})", {1, 3, 4, 5, 6, 7}},
      {R"({"a": {"$exists": false}})", {2}},
      {R"({"a": 5})", {3, 4, 7}},
      {R"({"a": 5.0, "_id": {"$in": [3, 4]}})", {3, 4}},
      {R"({"a": {"$in": []}})", {}},
      {R"({"a": {"$in": [6, null]}})", {1, 2, 4}},
      {R"({"a.b": "x"})", {5}},
      {R"({"a.b": {"$exists": true, "$ne": null}})", {5}},
      {R"({"a": {"$gt": 4}})", {3, 4, 7}},
      {R"({"$or": [{"a": 6}, {"_id": 6}]})", {4, 6}},
      {R"({"$expr": {"$eq": ["$a", null]}})", {1}},
      {R"({"$expr": {"$ne": ["$a", null]}})", {2, 3, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected;
    for (int id : c.ids) expected.push_back("{\"_id\": " + std::to_string(id) + "}");
    std::string pipeline =
        std::string(R"([{"$match": )") + c.filter + R"(}, {"$sort": {"_id": 1}}, {"$project": {"_id": 1}}])";
    // The client library itself refuses an empty key in a pipeline, so that filter goes
    // through the count alone.
    if (std::string_view(c.filter).find(R"("")") == std::string_view::npos) {
      EXPECT_EQ(rows.aggregate(pipeline), canonicalAll(expected)) << c.filter;
    }
    EXPECT_EQ(rows.count(c.filter), static_cast<int64_t>(c.ids.size())) << c.filter;
  }
}

TEST_F(SemanticsTest, IndexedLookupsAgreeWithFullScans) {
  rows.insert({R"({"_id": 1, "a": {"b": 5}})", R"({"_id": 2, "a": {"b": 5.0}})", R"({"_id": 3, "a": {"b": {"$numberLong": "5"}}})",
               R"({"_id": 4, "a": [{"b": 5}, {"b": 6}]})", R"({"_id": 5, "a": {"b": [5, 7]}})", R"({"_id": 6, "a": {"b": "5"}})",
               R"({"_id": 7, "a": {"b": null}})", R"({"_id": 8})", R"({"_id": 9, "a": 5})", R"({"_id": 10, "a": {"b": {"c": 1}}})",
               R"({"_id": 11, "a": {"b": true}})", R"({"_id": 12, "a": [{"c": 1}]})", R"({"_id": 13, "a": {"b": 6}})"});
  const char* filters[] = {
      R"({"a.b": 5})",           R"({"a.b": {"$in": [5, "5"]}})", R"({"a.b": {"$in": []}})",
      R"({"a.b": {"$eq": 6}})",  R"({"a.b": true})",              R"({"a.b": {"$in": [7]}})",
      R"({"a.b": 5, "_id": {"$gt": 2}})", R"({"a.b": {"$in": [5], "$ne": 6}})",
  };
  // A $match behind another stage never uses an index: it is the full scan to compare with.
  auto compare = [&](const char* filter) {
    std::string indexed = std::string(R"([{"$match": )") + filter + R"(}, {"$project": {"_id": 1}}])";
    std::string scanned = std::string(R"([{"$skip": 0}, {"$match": )") + filter + R"(}, {"$project": {"_id": 1}}])";
    auto expected = rows.aggregate(scanned);
    EXPECT_EQ(rows.aggregate(indexed), expected) << filter;
    EXPECT_EQ(rows.count(filter), static_cast<int64_t>(expected.size())) << filter;
    return expected.size();
  };
  for (const char* filter : filters) compare(filter);
  EXPECT_EQ(compare(R"({"a.b": 5})"), 5u);
  // The index follows inserts, updates and deletes.
  ASSERT_TRUE(rows.updateMany(R"({"_id": 13})", R"({"$set": {"a.b": 5}})", false).ok);
  ASSERT_TRUE(rows.updateMany(R"({"_id": 1})", R"({"$set": {"a": [{"b": 5}]}})", false).ok);
  ASSERT_TRUE(rows.deleteMany(R"({"_id": 2})").ok);
  rows.insert({R"({"_id": 14, "a": {"b": 5}})"});
  for (const char* filter : filters) compare(filter);
  EXPECT_EQ(compare(R"({"a.b": 5})"), 6u);
  auto updated = rows.updateMany(R"({"a.b": {"$in": [5]}})", R"({"$set": {"hit": true}})", false);
  EXPECT_NE(updated.reply.find(R"("matchedCount" : { "$numberInt" : "6" })"), std::string::npos) << updated.reply;
  auto removed = rows.deleteMany(R"({"a.b": 5})");
  EXPECT_NE(removed.reply.find(R"("deletedCount" : { "$numberInt" : "6" })"), std::string::npos) << removed.reply;
  EXPECT_EQ(rows.count(R"({"hit": true})"), 0);
}

TEST_F(SemanticsTest, SortFollowsTheComparisonOrderOfTypes) {
  rows.insert({R"({"_id": 1, "v": "a"})", R"({"_id": 2, "v": 2.5})", R"({"_id": 3, "v": null})", R"({"_id": 4})",
               R"({"_id": 5, "v": {"a": 1}})", R"({"_id": 6, "v": true})", R"({"_id": 7, "v": {"$numberLong": "2"}})",
               R"({"_id": 8, "v": "B"})", R"({"_id": 9, "v": 1})", R"({"_id": 10, "v": []})",
               R"({"_id": 11, "v": [3, "z"]})"});
  // An array sorts by its smallest element ascending; an empty one below null and missing.
  std::vector<std::string> expected;
  for (int id : {10, 3, 4, 9, 7, 2, 11, 8, 1, 5, 6}) expected.push_back("{\"_id\": " + std::to_string(id) + "}");
  EXPECT_EQ(rows.aggregate(R"([{"$sort": {"v": 1}}, {"$project": {"_id": 1}}])"), canonicalAll(expected));
}

TEST_F(SemanticsTest, GroupKeysAndSetsCompareByValue) {
  rows.insert({R"({"k": 1, "v": {"a": 1, "b": 2}})", R"({"k": {"$numberLong": "1"}, "v": {"b": 2, "a": 1}})",
               R"({"k": 1.0, "v": {"a": 1, "b": 2.0}})", R"({"k": 2, "v": {"a": 1, "b": 2}})"});
  EXPECT_EQ(rows.aggregate(R"([{"$group": {"_id": "$k", "n": {"$sum": 1}, "set": {"$addToSet": "$v"}}}])"),
            canonicalAll({R"({"_id": 1, "n": 3, "set": [{"a": 1, "b": 2}, {"b": 2, "a": 1}]})",
                          R"({"_id": 2, "n": 1, "set": [{"a": 1, "b": 2}]})"}));
}

struct SetCase {
  std::vector<std::string> values;  // "" for a document without the value
  std::string set;
};

// $addToSet keeps the first of each group of values MongoDB's comparison holds equal, in the
// order met: numbers equal across their types, documents equal field by field in their key
// order, and values that differ only far inside documents or arrays kept apart.
TEST_F(SemanticsTest, AddToSetKeepsOneOfEqualValues) {
  const std::string nan = R"({"$numberDouble": "NaN"})";
  auto lng = [](const char* n) { return std::string(R"({"$numberLong": ")") + n + "\"}"; };
  std::string shared = R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5, "f": 6, "g": 7, "h": 8, "i": 9, "k": )";
  SetCase many;
  for (int i = 0; i < 40; ++i) many.values.push_back(std::to_string(i % 20) + (i < 20 ? "" : ".0"));
  many.set = "[";
  for (int i = 0; i < 20; ++i) many.set += (i ? ", " : "") + std::to_string(i);
  many.set += "]";
  const SetCase cases[] = {
      {{"1", "1.0", lng("1"), "2", "2.0", ""}, "[1, 2]"},
      {{"0.0", "-0.0", "0"}, "[0.0]"},
      {{nan, nan, "1", "1.5", "1.5"}, "[" + nan + ", 1, 1.5]"},
      {{lng("9007199254740993"), "9007199254740992.0", lng("9007199254740992")},
       "[" + lng("9007199254740993") + ", 9007199254740992.0]"},
      {{R"("a")", R"("A")", R"("a")", R"("a text long enough to be shared")", R"("a text long enough to be shared")"},
       R"(["a", "A", "a text long enough to be shared"])"},
      {{R"({"a": 1, "b": 2})", R"({"b": 2, "a": 1})", R"({"a": 1.0, "b": )" + lng("2") + "}"},
       R"([{"a": 1, "b": 2}, {"b": 2, "a": 1}])"},
      {{"[1, [2]]", "[1.0, [" + lng("2") + "]]", "[[2], 1]", "[]", "[]"}, "[[1, [2]], [[2], 1], []]"},
      {{shared + "1}", shared + "2}", shared + "1.0}", R"({"x": {"y": {"z": {"w": 1}}}})",
        R"({"x": {"y": {"z": {"w": 2}}}})", R"({"x": {"y": {"z": {"w": 1.0}}}})"},
       "[" + shared + "1}, " + shared + R"(2}, {"x": {"y": {"z": {"w": 1}}}}, {"x": {"y": {"z": {"w": 2}}}}])"},
      {{"1", R"("1")", "true", "null", "[1]", R"({"v": 1})", "null"}, R"([1, "1", true, null, [1], {"v": 1}])"},
      many,
  };
  std::vector<std::string> docs;
  for (size_t c = 0; c < std::size(cases); ++c)
    for (const std::string& v : cases[c].values)
      docs.push_back("{\"c\": " + std::to_string(c) + (v.empty() ? "" : ", \"v\": " + v) + "}");
  rows.insert(docs);
  for (size_t c = 0; c < std::size(cases); ++c) {
    std::string pipeline = R"([{"$match": {"c": )" + std::to_string(c) +
                           R"(}}, {"$group": {"_id": null, "set": {"$addToSet": "$v"}}}, {"$project": {"_id": 0}}])";
    EXPECT_EQ(rows.aggregate(pipeline), canonicalAll({"{\"set\": " + cases[c].set + "}"})) << cases[c].set;
  }
}

TEST_F(SemanticsTest, NumberTypesSurviveThePipeline) {
  rows.insert({R"({"g": 1, "i": 5, "l": {"$numberLong": "5"}, "d": 5.0})"});
  EXPECT_EQ(rows.aggregate(R"([{"$addFields": {"copy": {"i": "$i", "l": "$l", "d": "$d"}}},
      {"$group": {"_id": "$g", "first": {"$first": "$copy"}, "all": {"$push": {"$concatArrays": [["$i", "$l", "$d"]]}}}},
      {"$project": {"_id": 0, "first": 1, "all": 1, "picked": {"$arrayElemAt": [{"$arrayElemAt": ["$all", 0]}, 0]}}}])"),
            canonicalAll({R"({"first": {"i": 5, "l": {"$numberLong": "5"}, "d": 5.0},
                              "all": [[5, {"$numberLong": "5"}, 5.0]], "picked": 5})"}));
}

TEST_F(SemanticsTest, SumKeepsTheNarrowestNumberType) {
  rows.insert({R"({"g": "int", "v": 2147483000})", R"({"g": "int", "v": 1000})", R"({"g": "small", "v": 1})",
               R"({"g": "small", "v": 2})", R"({"g": "small", "v": "text"})", R"({"g": "long", "v": 1})",
               R"({"g": "long", "v": {"$numberLong": "1"}})", R"({"g": "double", "v": 1})", R"({"g": "double", "v": 0.5})"});
  EXPECT_EQ(rows.aggregate(R"([{"$group": {"_id": "$g", "s": {"$sum": "$v"}}}])"),
            canonicalAll({R"({"_id": "int", "s": {"$numberLong": "2147484000"}})", R"({"_id": "small", "s": 3})",
                          R"({"_id": "long", "s": {"$numberLong": "2"}})", R"({"_id": "double", "s": 1.5})"}));
}

TEST_F(SemanticsTest, AccumulatorsTreatMissingValues) {
  rows.insert({R"({"g": 1})", R"({"g": 1, "v": 1})", R"({"g": 1, "v": null})"});
  EXPECT_EQ(rows.aggregate(R"([{"$group": {"_id": "$g", "first": {"$first": "$v"}, "push": {"$push": "$v"},
      "set": {"$addToSet": {"$cond": [{"$eq": ["$v", 1]}, "$$REMOVE", "$v"]}}, "none": {"$first": "$nothing"}}}])"),
            canonicalAll({R"({"_id": 1, "first": null, "push": [1, null], "set": [null], "none": null})"}));
}

// {_id: id, n: n}, one group of the $group below.
std::string groupOf(const std::string& id, int n) { return "{\"_id\": " + id + ", \"n\": " + std::to_string(n) + "}"; }

struct GroupKeyCase {
  std::string id;
  std::vector<std::string> groups;  // in the order of their _id
};

// The forms of a $group _id: a single expression (a missing value groups with null), a
// document of one member (likewise, answered as {member: null}), of several members (a
// missing member is left out, so it groups apart from a null one), an empty document and
// constants (one group).
TEST_F(SemanticsTest, GroupKeysOfEveryIdForm) {
  const std::string text = R"("a group key long enough to be shared")";
  rows.insert({R"({"g": 1, "v": null})", R"({"g": 1})", R"({"g": 1, "v": 1})", R"({})", R"({"g": null, "v": )" + text + "}",
               R"({"g": 1.0, "v": {"$numberLong": "1"}})"});
  const GroupKeyCase cases[] = {
      {R"("$v")", {groupOf("null", 3), groupOf("1", 2), groupOf(text, 1)}},
      {R"({"$ifNull": ["$v", "none"]})", {groupOf("1", 2), groupOf(text, 1), groupOf(R"("none")", 3)}},
      {R"({"v": "$v"})", {groupOf(R"({"v": null})", 3), groupOf(R"({"v": 1})", 2), groupOf(R"({"v": )" + text + "}", 1)}},
      {R"({"g": "$g", "v": "$v"})",
       {groupOf("{}", 1), groupOf(R"({"g": null, "v": )" + text + "}", 1), groupOf(R"({"g": 1})", 1),
        groupOf(R"({"g": 1, "v": null})", 1), groupOf(R"({"g": 1, "v": 1})", 2)}},
      {"{}", {groupOf("{}", 6)}},
      {"null", {groupOf("null", 6)}},
      {R"("fixed")", {groupOf(R"("fixed")", 6)}},
  };
  for (const auto& c : cases) {
    std::string pipeline = R"([{"$group": {"_id": )" + c.id + R"(, "n": {"$sum": 1}}}, {"$sort": {"_id": 1}}])";
    EXPECT_EQ(rows.aggregate(pipeline), canonicalAll(c.groups)) << c.id;
  }
}

// A number of the large group below: the value and whether it is stored as a double.
struct Number {
  int value;
  bool isDouble;
  std::string json() const { return std::to_string(value) + (isDouble ? ".0" : ""); }
};

// The accumulators of one group of the large input, worked out one document after another.
struct ExpectedGroup {
  int id;
  int first = -1, last = -1;
  std::vector<int> pushed{};
  std::vector<Number> set{};
  std::optional<Number> min{}, max{};

  void add(int i, Number v) {
    if (first < 0) first = i;
    last = i;
    pushed.push_back(i);
    if (std::none_of(set.begin(), set.end(), [&](const Number& n) { return n.value == v.value; })) set.push_back(v);
    if (!min || v.value < min->value) min = v;
    if (!max || v.value > max->value) max = v;
  }
  std::string json() const {
    std::string out = "{\"_id\": " + std::to_string(id) + ", \"first\": " + std::to_string(first) +
                      ", \"last\": " + std::to_string(last) + ", \"push\": [";
    for (size_t i = 0; i < pushed.size(); ++i) out += (i ? ", " : "") + std::to_string(pushed[i]);
    out += "], \"set\": [";
    for (size_t i = 0; i < set.size(); ++i) out += (i ? ", " : "") + set[i].json();
    return out + "], \"min\": " + min->json() + ", \"max\": " + max->json() + "}";
  }
};

// A large input is grouped in consecutive runs side by side and the runs' groups merged, and
// per-document stages alone share the documents out; the answer must be the one of taking the
// documents in turn: groups in the order first met (some first met late), the first and last
// values, pushes in order, of equal set members and extremes the first met (1 before 1.0),
// documents in their order, and of two failing documents the earlier's error.
TEST_F(SemanticsTest, LargeInputsAnswerAsIfTakenInTurn) {
  constexpr int kDocs = 12000;
  std::vector<std::string> docs;
  std::vector<ExpectedGroup> groups;
  for (int i = 0; i < kDocs; ++i) {
    int key = i >= 11000 ? 5 + i % 2 : (i >= 6000 && i < 6010 ? 7 : i % 5);
    Number v{i >= 11500 ? 10 + i % 3 : i % 4, i >= kDocs / 2};
    if (i % 1000 == 999) v = {i < kDocs / 2 ? -1 : 20, i >= kDocs / 2 + 2000};
    docs.push_back("{\"_id\": " + std::to_string(i) + ", \"k\": " + std::to_string(key) + ", \"v\": " + v.json() + "}");
    auto group = std::find_if(groups.begin(), groups.end(), [&](const ExpectedGroup& g) { return g.id == key; });
    if (group == groups.end()) group = groups.insert(groups.end(), ExpectedGroup{key});
    group->add(i, v);
  }
  rows.insert(docs);
  std::vector<std::string> expected;
  for (const auto& g : groups) expected.push_back(g.json());
  EXPECT_EQ(rows.aggregate(R"([{"$addFields": {"w": "$v"}}, {"$group": {"_id": "$k", "first": {"$first": "$_id"},
      "last": {"$last": "$_id"}, "push": {"$push": "$_id"}, "set": {"$addToSet": "$w"}, "min": {"$min": "$w"},
      "max": {"$max": "$w"}}}])"),
            canonicalAll(expected));

  // Enough work on each document (an array built element by element) that the documents are
  // shared out on any machine.
  std::string elements;
  for (int i = 0; i < 40; ++i) elements += (i ? ", " : "") + std::to_string(i);
  const std::string perDocument = R"([{"$addFields": {"t": {"$toLower": "$bad"}, "built": {"$reduce": {"input": [)" +
                                  elements + R"(], "initialValue": [], "in": {"$concatArrays": ["$$value", ["$$this"]]}}}}},
      {"$match": {"k": 6}}, {"$project": {"_id": 1, "t": 1}}])";
  std::vector<std::string> odd;
  for (int i = 11001; i < kDocs; i += 2) odd.push_back("{\"_id\": " + std::to_string(i) + ", \"t\": \"\"}");
  EXPECT_EQ(rows.aggregate(perDocument), canonicalAll(odd));

  ASSERT_TRUE(rows.updateMany(R"({"_id": 2500})", R"({"$set": {"bad": [1]}})", false).ok);
  ASSERT_TRUE(rows.updateMany(R"({"_id": 11999})", R"({"$set": {"bad": {"a": 1}}})", false).ok);
  for (const std::string& pipeline :
       {std::string(R"([{"$group": {"_id": "$k", "t": {"$first": {"$toLower": "$bad"}}}}])"), perDocument}) {
    devmongotest::Outcome failed;
    EXPECT_TRUE(rows.aggregate(pipeline, &failed).empty());
    EXPECT_EQ(failed.code, 16007u) << pipeline;
    EXPECT_NE(failed.message.find("type array"), std::string::npos) << failed.message;
  }
}

// A few hundred documents that each take long enough to be shared out between threads,
// though too few to be shared out by their number: the groups are those of taking them in turn.
TEST_F(SemanticsTest, FewLongDocumentsAnswerAsIfTakenInTurn) {
  constexpr int kDocs = 400;
  std::vector<std::string> docs;
  for (int i = 0; i < kDocs; ++i)
    docs.push_back("{\"_id\": " + std::to_string(i) + ", \"k\": " + std::to_string(i % 3) + "}");
  rows.insert(docs);
  std::string elements;
  for (int i = 0; i < 400; ++i) elements += (i ? ", " : "") + std::to_string(i);
  // Prepending rebuilds the array at every element: slow on purpose.
  std::vector<std::string> groups = rows.aggregate(R"([{"$addFields": {"n": {"$size": {"$reduce": {"input": [)" +
                                                   elements + R"(], "initialValue": [],
      "in": {"$concatArrays": [["$$this"], "$$value"]}}}}}},
      {"$group": {"_id": "$k", "first": {"$first": "$_id"}, "last": {"$last": "$_id"}, "ids": {"$push": "$_id"},
                  "n": {"$addToSet": "$n"}}}])");
  std::vector<std::string> expected;
  for (int k = 0; k < 3; ++k) {
    std::string ids;
    for (int i = k; i < kDocs; i += 3) ids += (ids.empty() ? "" : ", ") + std::to_string(i);
    int last = k + (kDocs - 1 - k) / 3 * 3;
    expected.push_back("{\"_id\": " + std::to_string(k) + ", \"first\": " + std::to_string(k) + ", \"last\": " +
                       std::to_string(last) + ", \"ids\": [" + ids + "], \"n\": [400]}");
  }
  EXPECT_EQ(groups, canonicalAll(expected));
}

TEST_F(SemanticsTest, ReduceAppendingAPartThatIsNoArrayFails) {
  rows.insert({R"({"_id": 1, "parts": [[1], 5, null]})"});
  devmongotest::Outcome failed;
  EXPECT_TRUE(rows.aggregate(R"([{"$project": {"r": {"$reduce": {"input": "$parts", "initialValue": [],
      "in": {"$concatArrays": ["$$value", "$$this"]}}}}}])", &failed).empty());
  EXPECT_EQ(failed.code, 28664u);
  EXPECT_NE(failed.message.find("only supports arrays, not int"), std::string::npos) << failed.message;
}

// Fields set below a field that the following $group keeps only as its first document's
// are set after the group; a {"$match": {}} between the stages keeps them in place. Both
// must answer alike, whatever the field holds in the first document of each group.
TEST_F(SemanticsTest, FieldsSetAfterTheGroupAnswerAsBefore) {
  rows.insert({R"({"_id": 1, "k": 1, "c": {"id": "a", "n": "Alpha"}, "p": {"id": "x", "n": "X"}, "o": 1})",
               R"({"_id": 2, "k": 1, "c": {"id": "a", "n": "Other"}, "p": {"id": "x"}, "o": 2})",
               R"({"_id": 3, "k": 2, "o": 3})",
               R"({"_id": 4, "k": 2, "c": {"id": "b", "n": "B"}, "o": 4})",
               R"({"_id": 5, "k": 3, "c": null, "p": [], "o": 5})",
               R"({"_id": 6, "k": 4, "c": [{"id": "d", "n": "D"}, 7], "p": "text", "o": 6})",
               R"({"_id": 7, "k": 5, "c": [], "p": {"n": "Q", "s": "old"}, "o": 7})"});
  const char* cases[] = {
      // Set after the group: c and p are kept only as the first document's.
      R"({"$addFields": {"c.s": {"$ifNull": ["$c.n", "none"]}, "p.s": {"$ifNull": ["$p.n", "none"]}, "o2": "$o"}}
         STAGE {"$group": {"_id": "$k", "c": {"$first": "$c"}, "p": {"$first": "$p"}, "os": {"$push": "$o2"}}})",
      R"({"$addFields": {"c.s": "$c.n", "c.t.u": {"$ifNull": ["$c.id", "-"]}}} STAGE
         {"$addFields": {"o2": "$o"}} STAGE {"$group": {"_id": {"k": "$k", "id": "$c.id"}, "c": {"$first": "$c"}}})",
      R"({"$addFields": {"c.a": "$c.n"}} STAGE {"$addFields": {"c.b": {"$ifNull": ["$c.a", "none"]}}} STAGE
         {"$group": {"_id": "$k", "c": {"$first": "$c"}}})",
      // Left in place: the key, another accumulator or another name reads what is set; an
      // expression reads beyond the field; a stage between reads the field.
      R"({"$addFields": {"c.s": {"$ifNull": ["$c.n", "none"]}}} STAGE {"$group": {"_id": "$c.s", "c": {"$first": "$c"}}})",
      R"({"$addFields": {"c.s": {"$ifNull": ["$c.n", "none"]}}} STAGE {"$group": {"_id": "$k", "c": {"$first": "$c"},
         "all": {"$push": "$c.s"}}})",
      R"({"$addFields": {"c.s": {"$ifNull": ["$c.n", "none"]}}} STAGE {"$group": {"_id": "$k", "d": {"$first": "$c"}}})",
      R"({"$addFields": {"c.s": "$p.n"}} STAGE {"$group": {"_id": "$k", "c": {"$first": "$c"}}})",
      R"({"$addFields": {"c.s": "$c.n"}} STAGE {"$addFields": {"n": "$c"}} STAGE
         {"$group": {"_id": "$k", "c": {"$first": "$c"}, "n": {"$push": "$n"}}})",
      R"({"$addFields": {"c.s": "$$ROOT.o"}} STAGE {"$group": {"_id": "$k", "c": {"$first": "$c"}}})",
  };
  for (const char* stages : cases) {
    auto pipeline = [&](const std::string& between) {
      std::string text = std::string("[") + stages + R"(, {"$sort": {"_id": 1}}])";
      for (size_t at; (at = text.find("STAGE")) != std::string::npos;) text.replace(at, 5, between);
      return text;
    };
    std::vector<std::string> inPlace = rows.aggregate(pipeline(R"(, {"$match": {}},)"));
    ASSERT_FALSE(inPlace.empty()) << stages;
    EXPECT_EQ(rows.aggregate(pipeline(",")), inPlace) << stages;
  }
}

TEST_F(SemanticsTest, AddFieldsAndProjectShapeDocuments) {
  rows.insert({R"({"_id": 1, "s": 1, "sub": {"x": 1}, "list": [{"x": 1}, 2]})"});
  const ValueCase cases[] = {
      // A value that evaluates to missing removes the field.
      {R"([{"$addFields": {"s": "$nothing"}}])", R"({"_id": 1, "sub": {"x": 1}, "list": [{"x": 1}, 2]})"},
      // Dotted paths keep the sibling fields and create missing parents.
      {R"([{"$addFields": {"sub.y": 2, "new.z": "$nothing", "s": {"$literal": 3}}}])",
       R"({"_id": 1, "s": 3, "sub": {"x": 1, "y": 2}, "list": [{"x": 1}, 2], "new": {}})"},
      // Arrays get the field on every element; non-documents become documents.
      {R"([{"$set": {"list.y": 5}}, {"$project": {"list": 1, "_id": 0}}])", R"({"list": [{"x": 1, "y": 5}, {"y": 5}]})"},
      {R"([{"$project": {"copy": "$sub", "s": 1}}])", R"({"_id": 1, "s": 1, "copy": {"x": 1}})"},
      {R"([{"$project": {"sub": 0, "list": 0}}])", R"({"_id": 1, "s": 1})"},
      {R"([{"$unset": "_id"}, {"$unset": ["sub.x", "list"]}])", R"({"s": 1, "sub": {}})"},
      {R"([{"$count": "n"}])", R"({"n": 1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(rows.aggregate(c.expression), canonicalAll({c.result})) << c.expression;
  EXPECT_TRUE(rows.aggregate(R"([{"$match": {"s": 2}}, {"$count": "n"}])").empty());
}

// Stages change their own copy of a document in place and share what they leave unchanged
// (with the stored document, with other fields, with accumulators): a change through one
// holder must never show through another.
TEST_F(SemanticsTest, StagesNeverChangeWhatTheyShare) {
  const char* stored =
      R"({"_id": 1, "sub": {"x": 1}, "list": [{"n": 2}, {"n": 1}], "empty": [], "s": "a text long enough to be shared"})";
  rows.insert({stored});
  const ValueCase cases[] = {
      {R"([{"$addFields": {"copy": "$sub"}}, {"$addFields": {"copy.y": 2}}, {"$project": {"_id": 0, "sub": 1, "copy": 1}}])",
       R"({"sub": {"x": 1}, "copy": {"x": 1, "y": 2}})"},
      {R"([{"$addFields": {"copy": "$sub"}}, {"$addFields": {"sub.y": 2}}, {"$project": {"_id": 0, "sub": 1, "copy": 1}}])",
       R"({"sub": {"x": 1, "y": 2}, "copy": {"x": 1}})"},
      // Every expression of a stage sees the document as it entered the stage.
      {R"([{"$addFields": {"sub.y": "$sub", "sub.x": 5, "old": "$sub.x"}}, {"$project": {"_id": 0, "sub": 1, "old": 1}}])",
       R"({"sub": {"x": 5, "y": {"x": 1}}, "old": 1})"},
      {R"([{"$addFields": {"copy": "$list"}}, {"$set": {"list.k": 1}}, {"$project": {"_id": 0, "list": 1, "copy": 1}}])",
       R"({"list": [{"n": 2, "k": 1}, {"n": 1, "k": 1}], "copy": [{"n": 2}, {"n": 1}]})"},
      {R"([{"$addFields": {"copy": "$sub"}}, {"$unset": "sub.x"}, {"$project": {"_id": 0, "sub": 1, "copy": 1}}])",
       R"({"sub": {}, "copy": {"x": 1}})"},
      {R"([{"$group": {"_id": null, "first": {"$first": "$sub"}, "all": {"$push": "$sub"}, "set": {"$addToSet": "$sub"}}},
           {"$addFields": {"first.y": 2, "all.z": 3}}, {"$project": {"_id": 0}}])",
       R"({"first": {"x": 1, "y": 2}, "all": [{"x": 1, "z": 3}], "set": [{"x": 1}]})"},
      {R"([{"$project": {"_id": 0, "list": 1, "sorted": {"$sortArray": {"input": "$list", "sortBy": {"n": 1}}}}}])",
       R"({"list": [{"n": 2}, {"n": 1}], "sorted": [{"n": 1}, {"n": 2}]})"},
      {R"([{"$addFields": {"t": "$s"}}, {"$addFields": {"s": {"$toUpper": "$s"}}}, {"$project": {"_id": 0, "s": 1, "t": 1}}])",
       R"({"s": "A TEXT LONG ENOUGH TO BE SHARED", "t": "a text long enough to be shared"})"},
      // A path through an empty array reaches no element, so its expression never runs.
      {R"([{"$addFields": {"empty.k": {"$size": "$sub"}}}, {"$project": {"_id": 0, "empty": 1}}])", R"({"empty": []})"},
  };
  for (const auto& c : cases) EXPECT_EQ(rows.aggregate(c.expression), canonicalAll({c.result})) << c.expression;
  EXPECT_EQ(rows.find("{}"), canonicalAll({stored}));
}

TEST_F(SemanticsTest, SortSkipAndLimitAreStable) {
  std::vector<std::string> docs;
  for (int i = 0; i < 30; ++i) docs.push_back("{\"_id\": " + std::to_string(i) + ", \"k\": " + std::to_string(i % 3) + "}");
  rows.insert(docs);
  EXPECT_EQ(rows.aggregate(R"([{"$sort": {"k": -1}}, {"$skip": 2}, {"$limit": 3}, {"$project": {"_id": 1}}])"),
            canonicalAll({R"({"_id": 8})", R"({"_id": 11})", R"({"_id": 14})"}));
}

}  // namespace
