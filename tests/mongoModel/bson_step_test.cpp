#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mongoModel/bson_codec.h"
#include "mongoModel/bson_step.h"

namespace {

// Walks `data` with NextElement and with bson_iter_next side by side, into every document and
// array both enter, and expects the same answer and the same iterator state at every step.
void expectSameWalk(const std::uint8_t* data, std::uint32_t length, const std::string& where) {
  bson_iter_t ours;
  bson_iter_t theirs;
  const bool opened = bson_iter_init_from_data(&ours, data, length);
  ASSERT_EQ(opened, bson_iter_init_from_data(&theirs, data, length)) << where;
  if (!opened) return;
  for (int step = 0;; ++step) {
    const bool more = mongoModel::NextElement(&ours);
    ASSERT_EQ(more, bson_iter_next(&theirs)) << where << " step " << step;
    ASSERT_EQ(ours.raw, theirs.raw) << where << " step " << step;
    ASSERT_EQ(ours.len, theirs.len) << where;
    ASSERT_EQ(ours.next_off, theirs.next_off) << where << " step " << step;
    if (!more) return;
    ASSERT_EQ(ours.off, theirs.off) << where;
    ASSERT_EQ(ours.type, theirs.type) << where;
    ASSERT_EQ(ours.key, theirs.key) << where;
    ASSERT_EQ(ours.d1, theirs.d1) << where;
    if (BSON_ITER_HOLDS_UTF8(&theirs)) {
      ASSERT_EQ(ours.d2, theirs.d2) << where;
    }
    if (BSON_ITER_HOLDS_DOCUMENT(&theirs) || BSON_ITER_HOLDS_ARRAY(&theirs)) {
      std::uint32_t childLength = 0;
      const std::uint8_t* child = nullptr;
      if (BSON_ITER_HOLDS_DOCUMENT(&theirs)) {
        bson_iter_document(&theirs, &childLength, &child);
      } else {
        bson_iter_array(&theirs, &childLength, &child);
      }
      expectSameWalk(child, childLength, where + "/" + bson_iter_key(&theirs));
    }
  }
}

// A row with every element type NextElement reads itself and some it leaves to the library.
std::vector<std::uint8_t> sampleRow() {
  mongoModel::Bson row = mongoModel::Bson::fromJson(R"({
    "text": "Halle 3", "empty": "", "none": null, "count": {"$numberInt": "7"},
    "long": {"$numberLong": "9000000000"}, "real": 2.5, "flag": true, "off": false,
    "when": {"$date": {"$numberLong": "1700000000000"}}, "oid": {"$oid": "0123456789abcdef01234567"},
    "dec": {"$numberDecimal": "1.25"}, "undef": {"$undefined": true}, "bin": {"$binary": {"base64": "AQI=", "subType": "00"}},
    "leakage": {"id": "l1", "place": {"id": "p1", "name": "Kompressor"}, "images": [{"src": "a.jpg", "checked": true}, null]},
    "list": ["a", 1, {"b": [2.0]}]
  })");
  const std::uint8_t* data = bson_get_data(row.get());
  return {data, data + row.get()->len};
}

TEST(BsonStep, WalksLikeTheLibraryOnEveryCorruption) {
  const std::vector<std::uint8_t> intact = sampleRow();
  expectSameWalk(intact.data(), static_cast<std::uint32_t>(intact.size()), "intact");
  // Every byte in turn set to values that break types, lengths, key ends and flags.
  for (std::size_t at = 0; at < intact.size(); ++at)
    for (const std::uint8_t value : {0x00, 0x01, 0x02, 0x03, 0x04, 0x08, 0x0a, 0x10, 0x7f, 0xff}) {
      std::vector<std::uint8_t> corrupt = intact;
      corrupt[at] = value;
      expectSameWalk(corrupt.data(), static_cast<std::uint32_t>(corrupt.size()),
                     "byte " + std::to_string(at) + "=" + std::to_string(value));
      if (testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
