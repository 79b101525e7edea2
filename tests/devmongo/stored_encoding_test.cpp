// Documents that come from the store keep the store's BSON of their leading fields, so that
// what leaves unchanged (or only gains fields) is written by copying bytes. Whatever stages
// do to such a document, its bytes must be those of the same document never stored.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devmongo/bson_codec.h"
#include "devmongo/pipeline.h"
#include "devmongo/storage.h"
#include "mongo_helpers.h"

namespace {

using devmongo::Value;

Value fromJson(const std::string& json) {
  devmongotest::BsonPtr bson = devmongotest::fromJson(json);
  return Value(devmongo::decodeDocument(bson_get_data(bson.get()), bson->len));
}

// Every kind of value before the fields the stages change, so that cutting the stored bytes
// short steps over each of them.
constexpr const char* kStored = R"json({"_id": 1,
  "re": {"$regularExpression": {"pattern": "a.c", "options": "i"}}, "bin": {"$binary": {"base64": "AAEC", "subType": "00"}},
  "dec": {"$numberDecimal": "1.5"}, "ts": {"$timestamp": {"t": 1, "i": 2}}, "code": {"$code": "f()"},
  "scope": {"$code": "g()", "$scope": {"x": 1}}, "min": {"$minKey": 1}, "max": {"$maxKey": 1}, "undef": {"$undefined": true},
  "oid": {"$oid": "0123456789abcdef01234567"}, "date": {"$date": {"$numberLong": "5"}}, "null": null, "d": 1.5, "i": 1,
  "l": {"$numberLong": "2"}, "t": true, "s": "short", "long": "a text longer than sixteen bytes",
  "sub": {"x": 1, "list": [1, {"y": 2}, []]}, "last": 1})json";

// A field without a value (which pipelines may leave) has no bytes.
Value withoutValue() {
  return Value(devmongo::Document{
      {"_id", Value(2)}, {"gone", Value()}, {"s", Value("short")}, {"sub", fromJson(R"({"x": 1})")}, {"last", Value(1)}});
}

struct Reshape {
  const char* pipeline;
  size_t storedFieldsLeft;  // of the result
};

TEST(StoredEncodingTest, ReshapedStoredDocumentsEncodeAsIfNeverStored) {
  devmongo::Store store(std::nullopt);
  {
    auto rows = store.lock("db", "rows", true);
    ASSERT_TRUE(rows->insert(fromJson(kStored)));
    ASSERT_TRUE(rows->insert(withoutValue()));
    rows->commit();
  }
  const Value fresh = fromJson(kStored);
  const std::vector<Value> freshRows{fresh, withoutValue()};
  const size_t fields = fresh.doc().size();
  const Reshape cases[] = {
      {"[]", fields},
      {R"([{"$addFields": {"added": {"$toUpper": "$s"}, "more.x": 1}}])", fields},
      {R"([{"$addFields": {"last": 2}}])", fields - 1},
      {R"([{"$addFields": {"sub.list.z": 1, "end": 1}}])", fields - 2},
      {R"([{"$addFields": {"re": 0}}])", 1},
      {R"([{"$addFields": {"_id": 0}}])", 0},
      {R"([{"$addFields": {"s": "$$REMOVE"}}])", fields - 4},
      {R"([{"$unset": "sub.x"}])", 0},
      {R"([{"$project": {"sub": 1, "long": 1}}])", 0},
      {R"([{"$group": {"_id": null, "all": {"$push": "$sub"}}}, {"$addFields": {"all.w": 1}}])", 0},
  };
  for (const Reshape& c : cases) {
    devmongo::Pipeline pipeline(fromJson(std::string(R"({"p": )") + c.pipeline + "}").doc().front().second);
    std::vector<Value> stored = pipeline.run(store.snapshot("db", "rows"), devmongo::Deadline());
    std::vector<Value> never = pipeline.run(freshRows, devmongo::Deadline());
    ASSERT_EQ(stored.size(), never.size()) << c.pipeline;
    ASSERT_FALSE(stored.empty()) << c.pipeline;
    EXPECT_EQ(stored[0].storedFields().fields, c.storedFieldsLeft) << c.pipeline;
    for (size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(never[i].storedFields().fields, 0u) << c.pipeline;
      EXPECT_EQ(devmongo::encodeDocument(stored[i]), devmongo::encodeDocument(never[i].doc())) << c.pipeline;
      // ... also where it lies inside another document.
      EXPECT_EQ(devmongo::encodeDocument(devmongo::Document{{"w", stored[i]}}),
                devmongo::encodeDocument(devmongo::Document{{"w", never[i]}}))
          << c.pipeline;
    }
  }
  // What the stages did to their copies never reaches the stored document.
  std::vector<Value> after = store.snapshot("db", "rows");
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(devmongo::encodeDocument(after[i]), devmongo::encodeDocument(freshRows[i].doc()));
    EXPECT_EQ(after[i].storedFields().fields, after[i].doc().size());
  }
}

}  // namespace
