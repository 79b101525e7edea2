// The equality indexes of the store when many documents share a key, as a large company's or
// project's rows share its id: removing them and replacing them costs the same for each row
// however many share the key and in whichever order they go, and lookups find exactly the rows
// that hold the key afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/sanitizers.h"
#include "devmongo/bson_codec.h"
#include "devmongo/matcher.h"
#include "devmongo/storage.h"

namespace {

using devmongo::Document;
using devmongo::Value;

// Far more than enough for the rows below whatever else the machine does (the work takes well
// under a second); walking the rows of the key for each row taken out takes minutes.
constexpr auto kBound = std::chrono::seconds(30);
// A customer's largest company; fewer under AddressSanitizer, whose checks slow every step.
constexpr int64_t kRows = testcommon::kAddressSanitizer ? 40'000 : 200'000;

enum class Operation { Remove, Move, Mark };
enum class Order { Natural, Reverse };

struct Case {
  const char* name;
  Operation operation;
  Order order;
};

constexpr const char* kMark = "2024-05-01T00:00:00Z";

Value row(const Value& id, const char* project, bool marked = false) {
  Document part{{"id", Value(project)}};
  if (marked) part.emplace_back("deletedAt", Value(kMark));
  return Value(Document{{"_id", id}, {"project", Value(std::move(part))}});
}

// The rows that hold the value at the path, found through the index on it.
std::vector<uint64_t> lookup(devmongo::LockedCollection& rows, const char* path, const char* value) {
  return rows.matching(devmongo::Matcher(Document{{path, Value(value)}}), false);
}

std::vector<uint64_t> sorted(std::vector<uint64_t> seqs) {
  std::sort(seqs.begin(), seqs.end());
  return seqs;
}

TEST(IndexMaintenanceTest, RowsSharingAKeyGoAndChangeAtTheSameCostPerRow) {
  const Case cases[] = {
      {"remove in natural order", Operation::Remove, Order::Natural},
      {"remove in reverse order", Operation::Remove, Order::Reverse},
      {"move to another key in natural order", Operation::Move, Order::Natural},
      {"move to another key in reverse order", Operation::Move, Order::Reverse},
      {"mark a field no index covers, natural order", Operation::Mark, Order::Natural},
      {"mark a field no index covers, reverse order", Operation::Mark, Order::Reverse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devmongo::Store store(std::nullopt);
    auto rows = store.lock("db", "leakage", true);
    for (int64_t n = 0; n < kRows; ++n) ASSERT_TRUE(rows->insert(devmongo::encodeToBytes(row(Value(n), n == kRows / 2 ? "alone" : "shared"))));
    // Both indexes exist before the change: one on the shared key, one on a field the mark sets.
    std::vector<uint64_t> shared = lookup(*rows, "project.id", "shared");
    ASSERT_EQ(shared.size(), static_cast<size_t>(kRows - 1));
    EXPECT_TRUE(lookup(*rows, "project.deletedAt", kMark).empty());
    if (c.order == Order::Reverse) std::reverse(shared.begin(), shared.end());

    // Every other row changes, so that the rest must still be found in natural order.
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint64_t> changed, kept;
    for (size_t i = 0; i < shared.size(); ++i) {
      const uint64_t seq = shared[i];
      if (i % 2) {
        kept.push_back(seq);
        continue;
      }
      changed.push_back(seq);
      const Value id = *devmongo::findField(Value(rows->documents().at(seq)).doc(), "_id");
      if (c.operation == Operation::Remove) rows->erase(seq);
      if (c.operation == Operation::Move) rows->replace(seq, devmongo::encodeToBytes(row(id, "other")));
      if (c.operation == Operation::Mark) rows->replace(seq, devmongo::encodeToBytes(row(id, "shared", true)));
    }
    rows->commit();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);

    const std::vector<uint64_t> none;
    EXPECT_EQ(lookup(*rows, "project.id", "shared"), sorted(c.operation == Operation::Mark ? shared : kept));
    EXPECT_EQ(lookup(*rows, "project.id", "other"), c.operation == Operation::Move ? sorted(changed) : none);
    EXPECT_EQ(lookup(*rows, "project.deletedAt", kMark), c.operation == Operation::Mark ? sorted(changed) : none);
    EXPECT_EQ(lookup(*rows, "project.id", "alone").size(), 1u);
    EXPECT_EQ(rows->documents().size(),
              static_cast<size_t>(c.operation == Operation::Remove ? kRows - changed.size() : kRows));
  }
}

}  // namespace
