// Results on their way out: batches cut from encoded documents come out whole, in order and
// within a reply's limits, however they are taken, and a result dropped part way leaves
// nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "devmongo/bson_codec.h"
#include "devmongo/cursors.h"
#include "devmongo/wire.h"

namespace {

using devmongo::Array;
using devmongo::Document;
using devmongo::EncodedResults;
using devmongo::Value;

// `n` numbered documents of about `pad` bytes each, with a nested document and array.
std::vector<Value> numbered(size_t n, size_t pad) {
  std::vector<Value> docs;
  for (size_t i = 0; i < n; ++i) {
    Document nested{{"i", Value(static_cast<int64_t>(i))}, {"tags", Value(Array{Value("a"), Value(1.5)})}};
    docs.emplace_back(Document{{"_id", Value(static_cast<int32_t>(i))},
                               {"pad", Value(std::string(pad + i % 7, static_cast<char>('a' + i % 26)))},
                               {"nested", Value(std::move(nested))}});
  }
  return docs;
}

std::vector<std::string> encodedOneByOne(const std::vector<Value>& docs) {
  std::vector<std::string> out;
  for (const Value& doc : docs) out.push_back(devmongo::encodeDocument(doc.doc()));
  return out;
}

// Takes every batch; checks each against the limits and returns the documents' bytes in order.
std::vector<std::string> drain(EncodedResults& results, int64_t batchSize) {
  std::vector<std::string> out;
  while (!results.empty()) {
    size_t copied = 0;
    Array batch = devmongo::takeBatch(results, batchSize, copied);
    EXPECT_FALSE(batch.empty());
    if (batchSize > 0) {
      EXPECT_LE(batch.size(), static_cast<size_t>(batchSize));
    }
    size_t sum = 0, small = 0;
    for (const Value& doc : batch) {
      out.push_back(devmongo::encodeDocument(doc));
      sum += out.back().size();
      if (out.back().size() < devmongo::SplicedBytes::kSplicedBytes) small += out.back().size();
    }
    EXPECT_TRUE(batch.size() == 1 || sum <= devmongo::kMaxBatchBytes) << sum;
    // What a reply copies: the documents that it does not send from where they lie.
    EXPECT_EQ(small, copied);
  }
  return out;
}

TEST(EncodedResultsTest, BatchesHoldEveryDocumentInOrder) {
  struct Case {
    size_t docs;
    size_t pad;
    int64_t batchSize;  // 0: as many as a reply holds
  };
  // Documents smaller and larger than a batch.
  for (Case c : {Case{3, 10, 0}, Case{5000, 50, 101}, Case{2000, 1000, 0}, Case{2000, 1000, 7},
                 Case{12, 700 * 1024, 0}, Case{12, 700 * 1024, 2}}) {
    SCOPED_TRACE(std::to_string(c.docs) + " documents of " + std::to_string(c.pad) + " bytes");
    std::vector<Value> docs = numbered(c.docs, c.pad);
    std::vector<std::string> expected = encodedOneByOne(docs);
    EncodedResults results = devmongo::encodeResults(std::move(docs));
    EXPECT_EQ(drain(results, c.batchSize), expected);
  }
}

// A reply that sends its large documents from where they lie is, byte for byte, the reply
// that copies them all, whatever mix of small and large documents and nesting it holds.
TEST(EncodedResultsTest, RepliesSentFromWhereTheDocumentsLieMatchCopiedOnes) {
  std::vector<Value> docs = numbered(3, 10);
  for (Value& large : numbered(3, 40 * 1024)) docs.push_back(std::move(large));
  std::swap(docs[1], docs[4]);  // small, large, small, large, small, large
  EncodedResults results = devmongo::encodeResults(std::move(docs));
  size_t copied = 0;
  Array batch = devmongo::takeBatch(results, 0, copied);
  Document reply{{"cursor", Value(Document{{"firstBatch", Value(std::move(batch))},
                                           {"id", Value(int64_t{0})},
                                           {"ns", Value("db.rows")}})},
                 {"ok", Value(1.0)}};
  devmongo::SplicedBytes spliced = devmongo::buildSplicedOpMsg(7, 3, reply, copied);
  EXPECT_EQ(spliced.parts.size(), 3u);
  EXPECT_EQ(spliced.joined(), devmongo::buildOpMsg(7, 3, reply));
  EXPECT_EQ(devmongo::buildSplicedOpMsg(7, 3, Document{{"ok", Value(1.0)}}).joined(),
            devmongo::buildOpMsg(7, 3, Document{{"ok", Value(1.0)}}));
}

TEST(EncodedResultsTest, ResultsTakenSideBySideStayApart) {
  constexpr size_t kClients = 4;
  std::vector<std::vector<std::string>> expected(kClients), got(kClients);
  std::vector<EncodedResults> results;
  for (size_t c = 0; c < kClients; ++c) {
    std::vector<Value> docs = numbered(1500 + 100 * c, 900 + c);
    expected[c] = encodedOneByOne(docs);
    results.push_back(devmongo::encodeResults(std::move(docs)));
  }
  std::vector<std::thread> clients;
  for (size_t c = 0; c < kClients; ++c) clients.emplace_back([&, c] { got[c] = drain(results[c], 0); });
  for (auto& client : clients) client.join();
  for (size_t c = 0; c < kClients; ++c) EXPECT_EQ(got[c], expected[c]) << "client " << c;
}

// Dropped before, between and after batches, or replaced by another result: the sanitizer
// build finds whatever such a result would leave behind, and later results still come whole.
TEST(EncodedResultsTest, ResultsDroppedPartWayLeaveNothingBehind) {
  for (int batches : {0, 1, 3}) {
    EncodedResults results = devmongo::encodeResults(numbered(3000, 2000));
    for (int b = 0; b < batches; ++b) {
      size_t bytes = 0;
      devmongo::takeBatch(results, 0, bytes);
    }
    if (batches == 3) results = devmongo::encodeResults(numbered(3000, 10));
  }
  std::vector<Value> docs = numbered(2000, 1500);
  std::vector<std::string> expected = encodedOneByOne(docs);
  EncodedResults results = devmongo::encodeResults(std::move(docs));
  EXPECT_EQ(drain(results, 0), expected);
}

}  // namespace
