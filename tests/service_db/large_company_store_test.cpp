// A company of a customer's size in the store (refdata::LargeSite): soft deleting it, restoring
// it and deleting it each reach every one of its rows well inside the store's deadline, and
// leave the companies beside it alone.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>

#include "common/sanitizers.h"
#include "refdata/large_site.h"
#include "refdata/reference_store.h"
#include "store_fixture.h"

namespace {

// Fewer under AddressSanitizer, whose checks slow the store many times over.
constexpr std::size_t kLeakages = testcommon::kAddressSanitizer ? 20'000 : 90'000;

using Outcome = std::pair<model::ExecutionResultResource, support::Status>;
// The rows of each company, by whether they are marked deleted ("company:deleted" or
// "company:live").
using Census = std::map<std::string, std::size_t>;

class LargeCompanyStore : public storetest::StoreTest {
 protected:
  void SetUp() override {
    refdata::insertRows(testcommon::devmongoUri(), database_.name(), refdata::LargeSite(kLeakages).rows());
  }

  Census census() const {
    std::string error;
    const db::Pipeline pipeline{mongoModel::Bson::fromJson(
        R"({"$group": {"_id": {"c": "$company.id", "deleted": {"$ne": ["$company.deletedAt", ""]}}, "n": {"$sum": 1}}})",
        &error)};
    EXPECT_EQ(error, "");
    Census rows;
    const support::Status read =
        db_.aggregate(db::DB::Store::Leakage, pipeline, [&](const bson_t* row) { rows.insert(tally(row)); });
    EXPECT_TRUE(read) << read.message();
    return rows;
  }

  // The census entry of one result row.
  static std::pair<std::string, std::size_t> tally(const bson_t* row) {
    bson_iter_t group, company, deleted, n;
    if (!bson_iter_init_find(&group, row, "_id") || !bson_iter_recurse(&group, &company) ||
        !bson_iter_recurse(&group, &deleted) || !bson_iter_find(&company, "c") || !bson_iter_find(&deleted, "deleted") ||
        !bson_iter_init_find(&n, row, "n"))
      return {"unreadable row", 0};
    return {std::string(bson_iter_utf8(&company, nullptr)) + (bson_iter_bool(&deleted) ? ":deleted" : ":live"),
            static_cast<std::size_t>(bson_iter_as_int64(&n))};
  }

  // Runs one operation on the large company; it must succeed well inside the store's deadline.
  void timed(const char* what, Outcome (db::DB::*operation)(const std::string&) const) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = (db_.*operation)(refdata::kLargeCompanyId);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(outcome.first.Success.value_or(false)) << what << ": " << outcome.second.message();
    EXPECT_LT(took, db::kStoreDeadline / 3) << what;
  }
};

TEST_F(LargeCompanyStore, SoftDeleteRestoreAndDeleteReachEveryRowWellInsideTheDeadline) {
  const std::string large = std::string(refdata::kLargeCompanyId);
  Census smallOnes;
  for (std::size_t c = 0; c < refdata::kSmallCompanies; ++c)
    smallOnes[refdata::LargeSite::smallCompanyId(c) + ":live"] = refdata::kSmallCompanyLeakages;
  auto with = [&](const std::string& state) {
    Census expected = smallOnes;
    expected[large + ":" + state] = kLeakages;
    return expected;
  };

  timed("soft delete", &db::DB::SoftDeleteCompany);
  EXPECT_EQ(census(), with("deleted"));
  timed("restore", &db::DB::RestoreCompanyByID);
  EXPECT_EQ(census(), with("live"));
  timed("delete", &db::DB::DeleteCompany);
  EXPECT_EQ(census(), smallOnes);
}

}  // namespace
