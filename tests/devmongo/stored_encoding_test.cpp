// Documents read from BSON are decoded only as far as a stage looks at them, and what a stage
// leaves as it was is written by copying the bytes it was read from. Whatever stages do to
// such a document, the answer must be byte for byte the one of the same document decoded
// whole, and the stored document must stay as it was.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devmongo/bson_codec.h"
#include "devmongo/errors.h"
#include "devmongo/pipeline.h"
#include "devmongo/storage.h"
#include "mongo_helpers.h"

namespace {

using devmongo::Document;
using devmongo::Value;

Value fromJson(const std::string& json) {
  devmongotest::BsonPtr bson = devmongotest::fromJson(json);
  return Value(devmongo::decodeDocument(bson_get_data(bson.get()), bson->len));
}

// The same value built field by field, nothing in it read from bytes.
Value decodedWhole(const Value& value) {
  if (value.isDocument()) {
    Document fields;
    for (const auto& [name, field] : value.doc()) fields.emplace_back(name, decodedWhole(field));
    return Value(std::move(fields));
  }
  if (value.isArray()) {
    devmongo::Array elements;
    for (const Value& element : value.arr()) elements.push_back(decodedWhole(element));
    return Value(std::move(elements));
  }
  if (value.isString()) return Value(std::string(value.str()));
  return value;
}

// Every kind of value before the fields the stages change, so that cutting the stored bytes
// short steps over each of them.
constexpr const char* kStored = R"json({"_id": 1,
  "re": {"$regularExpression": {"pattern": "a.c", "options": "i"}}, "bin": {"$binary": {"base64": "AAEC", "subType": "00"}},
  "dec": {"$numberDecimal": "1.5"}, "ts": {"$timestamp": {"t": 1, "i": 2}}, "code": {"$code": "f()"},
  "scope": {"$code": "g()", "$scope": {"x": 1}}, "min": {"$minKey": 1}, "max": {"$maxKey": 1}, "undef": {"$undefined": true},
  "oid": {"$oid": "0123456789abcdef01234567"}, "date": {"$date": {"$numberLong": "5"}}, "null": null, "d": 1.5, "i": 1,
  "l": {"$numberLong": "2"}, "t": true, "s": "short", "long": "a text longer than sixteen bytes",
  "sub": {"x": 1, "list": [1, {"y": 2, "text": "another text longer than sixteen"}, [], [[3]]]}, "last": 1})json";

constexpr const char* kOther = R"json({"_id": 2, "s": "short", "sub": {"x": 2, "list": []}, "last": 2})json";

TEST(StoredEncodingTest, ReshapedStoredDocumentsEncodeAsIfDecodedWhole) {
  devmongo::Store store(std::nullopt);
  {
    auto rows = store.lock("db", "rows", true);
    ASSERT_TRUE(rows->insert(devmongo::encodeToBytes(fromJson(kStored))));
    ASSERT_TRUE(rows->insert(devmongo::encodeToBytes(fromJson(kOther))));
    rows->commit();
  }
  const std::vector<Value> wholeRows{decodedWhole(fromJson(kStored)), decodedWhole(fromJson(kOther))};
  const char* pipelines[] = {
      "[]",
      R"([{"$match": {"sub.x": 1}}])",
      R"([{"$addFields": {"added": {"$toUpper": "$s"}, "more.x": 1}}])",
      R"([{"$addFields": {"last": 2}}])",
      R"([{"$addFields": {"sub.list.z": 1, "end": 1}}])",
      R"([{"$addFields": {"re": 0}}])",
      R"([{"$addFields": {"_id": 0}}])",
      R"([{"$addFields": {"s": "$$REMOVE"}}])",
      R"([{"$addFields": {"copy": "$sub", "sub.x": 3}}])",
      R"([{"$unset": "sub.x"}])",
      R"([{"$project": {"sub": 1, "long": 1}}])",
      R"([{"$sort": {"last": -1}}, {"$project": {"list": "$sub.list", "s": 1}}])",
      R"([{"$group": {"_id": null, "all": {"$push": "$sub"}, "rows": {"$push": "$$ROOT"}}}, {"$addFields": {"all.w": 1}}])",
      R"([{"$group": {"_id": "$sub.list", "first": {"$first": "$$ROOT"}}}])",
  };
  using Answer = devmongo::Pipeline::Answer;
  for (const char* stages : pipelines) {
    for (Answer answer : {Answer::Values, Answer::Packed}) {
      devmongo::Pipeline pipeline(fromJson(std::string(R"({"p": )") + stages + "}").doc().front().second);
      std::vector<Value> read;
      for (const auto& stored : store.snapshot("db", "rows")) read.emplace_back(stored);
      std::vector<Value> stored = pipeline.run(std::move(read), devmongo::Deadline(), answer);
      std::vector<Value> whole = pipeline.run(wholeRows, devmongo::Deadline());
      ASSERT_EQ(stored.size(), whole.size()) << stages;
      ASSERT_FALSE(stored.empty()) << stages;
      for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(devmongo::encodeDocument(stored[i]), devmongo::encodeDocument(decodedWhole(whole[i]).doc())) << stages;
        // ... also where it lies inside another document.
        EXPECT_EQ(devmongo::encodeDocument(Document{{"w", stored[i]}}), devmongo::encodeDocument(Document{{"w", whole[i]}}))
            << stages;
      }
    }
  }
  // What the stages did to their copies never reaches the stored document.
  std::vector<devmongo::SharedBytes> after = store.snapshot("db", "rows");
  ASSERT_EQ(after.size(), wholeRows.size());
  for (size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(after[i].view(), devmongo::encodeDocument(wholeRows[i].doc())) << i;
}

// A document nested as deeply as a value may be is read lazily with the bound it was checked
// at; a pipeline that wraps a shallow part of it stays within the limit however deep its
// other parts are, and one that would pass the limit fails with MongoDB's code.
TEST(StoredEncodingTest, BoundsOfDocumentsNotDecodedGiveWayToTheirDepth) {
  std::string deep = "1";
  for (int i = 0; i < 95; ++i) deep = R"({"d": )" + deep + "}";
  const Value stored = fromJson(R"({"_id": 1, "deep": )" + deep + R"(, "shallow": {"x": 1}})");
  EXPECT_EQ(stored.nesting(), 96);
  // $reduce wraps the shallow part in an array once per element of its input.
  auto wrapping = [](int times) {
    std::string ones;
    for (int i = 0; i < times; ++i) ones += i ? ",1" : "1";
    return devmongo::Pipeline(fromJson(R"({"p": [{"$project": {"w": {"$reduce": {"input": [)" + ones +
                                       R"(], "initialValue": "$shallow", "in": ["$$value"]}}}}]})")
                                  .doc()
                                  .front()
                                  .second);
  };
  // 110 arrays around a document of depth 1 are well within the limit, though past it as
  // measured by the bound of the stored document's parts (95).
  EXPECT_EQ(wrapping(110).run({stored}, devmongo::Deadline()).size(), 1u);
  devmongo::Pipeline beyond = wrapping(210);
  try {
    beyond.run({stored}, devmongo::Deadline());
    FAIL() << "a value nesting past the limit was built";
  } catch (const devmongo::CommandError& e) {
    EXPECT_EQ(e.code, devmongo::code::Overflow) << e.what();
  }
}

}  // namespace
