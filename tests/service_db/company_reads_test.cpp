// The company reads give what the one-document-per-company pipeline gave, record for record
// and byte for byte, wherever that pipeline's documents fit: on the reference data set with
// rows that try the edge cases around it (edge_rows.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "conversation/conversation_company.h"
#include "conversation/conversation_helpers.h"
#include "common/sanitizers.h"
#include "edge_rows.h"
#include "own_store.h"
#include "refdata/large_site.h"
#include "refdata/pipelines.h"
#include "refdata/reference_data.h"
#include "refdata/reference_store.h"
#include "service/db/company_rows.h"
#include "service/db/queries_db.h"
#include "store_fixture.h"
#include "support/log_capture.h"

namespace {

namespace mm = mongoModel;
using testlog::LogCapture;

// The "$match" stages of the reads compared, as the service's reads build them.
std::vector<std::string> matches() {
  const std::string live = R"({"$expr": {"$and": [{"$ne": ["$company", null]}, {"$ne": ["$company.name", ""]}, )";
  auto in = [](const std::string& key, const std::string& value) {
    return R"({")" + key + R"(": {"$in": [")" + value + R"("]}})";
  };
  return {"{}",
          live + R"({"$eq": ["$company.deletedAt", ""]}]}})",
          live + R"({"$ne": ["$company.deletedAt", ""]}]}})",
          in("company.id", "e1"),
          in("company.name", "Twin"),
          in("project.id", "ep"),
          in("project.id", refdata::makeId(4, 7)),
          in("project.id", "np"),
          R"({"leakage.deletedAt": {"$ne": ""}})",
          R"({"project.deletedAt": {"$ne": ""}})",
          in("location.id", "eb1"),
          in("location.id", refdata::makeId(2, 9)),
          in("place.id", "ep1"),
          in("leakage.id", "el1"),
          in("leakage.id", refdata::makeId(5, 4321))};
}

mm::Bson json(const std::string& text) {
  std::string error;
  mm::Bson document = mm::Bson::fromJson(text, &error);
  EXPECT_EQ(error, "") << text;
  return document;
}

// The stages of a JSON array of stages.
db::Pipeline stagesOf(const std::string& arrayText) {
  db::Pipeline stages;
  const mm::Bson wrapped = json(R"({"stages": )" + arrayText + "}");
  bson_iter_t it, stage;
  if (!bson_iter_init_find(&it, wrapped.get(), "stages") || !bson_iter_recurse(&it, &stage)) return stages;
  while (bson_iter_next(&stage)) {
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&stage, &length, &data);
    stages.emplace_back(bson_new_from_data(data, length));
  }
  return stages;
}

// The records as the store's encoder writes them, and the entries a read logged.
struct Read {
  std::vector<std::string> records;
  std::string logged;
};

// The records alike, or the first that differs and where it begins to.
void expectSame(const std::vector<std::string>& actual, const std::vector<std::string>& expected, const std::string& read) {
  ASSERT_EQ(actual.size(), expected.size()) << read;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] == expected[i]) continue;
    const std::size_t from = std::mismatch(actual[i].begin(), actual[i].end(), expected[i].begin(), expected[i].end()).first - actual[i].begin();
    const std::size_t start = from < 200 ? 0 : from - 200;
    ADD_FAILURE() << read << ": record " << i << " differs from byte " << from << "\n  now: " << actual[i].substr(start, 400)
                  << "\n  was: " << expected[i].substr(start, 400);
    return;
  }
}

class CompanyReadsTest : public storetest::EdgeRowsTest {
 protected:
  // The one-document-per-company pipeline behind the match, each row decoded as a list read does.
  Read before(const std::string& match, const mm::LeftOut& unread) const {
    LogCapture log;
    Read read;
    EXPECT_TRUE(db_.aggregate(db::DB::Store::Leakage, stagesOf(refdata::genericPipeline(match)), [&](const bson_t* row) {
      mm::GenericQueryResultDTO record;
      if (auto problem = mm::FromBson(row, record, unread))
        support::log::error("Error decoding aggregation item for GenericQueryResultDTO", {{"error", *problem}});
      read.records.push_back(mm::ToBson(record).json());
    }));
    read.logged = storetest::decodingProblems(log.text());
    return read;
  }

  Read now(const std::string& match, const mm::LeftOut& unread) const {
    LogCapture log;
    Read read;
    auto rows = db::ReadCompanies(db_, {json(R"({"$match": )" + match + "}")}, unread);
    EXPECT_TRUE(rows) << rows.message();
    if (rows)
      for (const auto& row : *rows) read.records.push_back(mm::ToBson(row).json());
    read.logged = storetest::decodingProblems(log.text());
    return read;
  }

  // The same as single-record reads.
  Read beforeOne(const std::string& match) const {
    LogCapture log;
    mm::GenericQueryResultDTO record;
    EXPECT_TRUE(db_.GetLeakageCollectionDocument(stagesOf(refdata::genericPipeline(match)), record));
    return {{mm::ToBson(record).json()}, storetest::decodingProblems(log.text())};
  }

  Read nowOne(const std::string& match) const {
    LogCapture log;
    auto record = db::ReadCompany(db_, {json(R"({"$match": )" + match + "}")});
    EXPECT_TRUE(record) << record.message();
    return {{record ? mm::ToBson(*record).json() : ""}, storetest::decodingProblems(log.text())};
  }
};

TEST_F(CompanyReadsTest, EveryReadGivesWhatTheOneDocumentPipelineGave) {
  const mm::LeftOut everything;
  const mm::LeftOut page = conversation::PageCompanyUnread({});
  for (const std::string& match : matches()) {
    for (const mm::LeftOut* unread : {&everything, &page}) {
      const Read expected = before(match, *unread);
      const Read actual = now(match, *unread);
      expectSame(actual.records, expected.records, match + (unread == &page ? " for the page" : ""));
      EXPECT_EQ(actual.logged, expected.logged) << match << (unread == &page ? " for the page" : "");
    }
    const Read expected = beforeOne(match);
    const Read actual = nowOne(match);
    expectSame(actual.records, expected.records, match + " as one record");
    EXPECT_EQ(actual.logged, expected.logged) << match << " as one record";
  }
}

// The read without leakages, as a move reads its target, gives the company, its projects (their
// lists of leakages empty) and places as the whole read does, and the same buildings once their
// copies are folded (id, name and soft-delete mark, in their order; which copy of a place a
// building keeps may differ, as it folds fewer copies).
TEST_F(CompanyReadsTest, AReadWithoutLeakagesGivesAllButTheLeakages) {
  const auto buildings = [](const mm::GenericQueryResultDTO& record) {
    std::vector<std::string> folded;
    for (const bool filter : {false, true})
      for (const mm::Location& building : conversation::MergeLocations(record.Locations, false, false, filter))
        folded.push_back(mm::ToBson(mm::Location{building.ID, building.Name, building.DeletedAt, std::nullopt}).json());
    return folded;
  };
  for (const std::string& match : matches()) {
    const db::Pipeline matched = {json(R"({"$match": )" + match + "}")};
    auto whole = db::ReadCompany(db_, matched);
    auto parts = db::ReadCompany(db_, matched, db::WithLeakages::kNo);
    ASSERT_TRUE(whole && parts) << match;
    // (Also where a leakage that cannot be decoded drops the list whole.)
    for (mm::Project& project : whole->Projects) project.Leakages.emplace();
    mm::GenericQueryResultDTO withoutBuildings = *whole;
    withoutBuildings.Locations.clear();
    const std::vector<std::string> expected = buildings(*whole);
    EXPECT_EQ(buildings(*parts), expected) << match;
    parts->Locations.clear();
    EXPECT_EQ(mm::ToBson(*parts).json(), mm::ToBson(withoutBuildings).json()) << match;
  }
}

// A company soft-deleted and restored over and over while pages are read: each read answers what
// was stored at one moment, so a page lists the company with all its leakages or not at all, and
// every read is one question to the store.
TEST(CompanyReadMomentTest, APageListsACompanyWholeOrNotAtAllWhileItIsDeletedAndRestored) {
  const std::size_t leakages = testcommon::kAddressSanitizer ? 1'000 : 4'000;
  const storetest::OwnStore store;
  const refdata::LargeSite site(leakages);
  store.insert(site.rows());
  const db::DB& db = store.db();
  const std::string large = refdata::kLargeCompanyId;

  const auto leakagesOf = [](const mm::GenericQueryResultDTO& company) {
    std::size_t count = 0;
    for (const mm::Project& project : company.Projects) count += project.Leakages ? project.Leakages->size() : 0;
    return count;
  };
  // Each read of a company, of a project's or a leakage's company row asks the store once.
  const struct {
    const char* read;
    std::function<bool()> run;
  } reads[] = {
      {"the page", [&] { return db.GetCompanies(false, std::nullopt, std::nullopt).ok(); }},
      {"one company", [&] { return db.GetCompany(large, false).ok(); }},
      {"a project's leakages", [&] { return db.LeakagesOfProject(refdata::LargeSite::projectId(0)).ok(); }},
      {"a leakage", [&] { return db.GetLeakage(refdata::LargeSite::leakageId(large, 7)).ok(); }},
  };
  for (const auto& r : reads) {
    const int64_t before = store.commands("aggregate");
    EXPECT_TRUE(r.run()) << r.read;
    EXPECT_EQ(store.commands("aggregate") - before, 1) << r.read;
  }

  std::atomic<bool> done{false};
  std::thread toggling([&] {
    while (!done) {
      EXPECT_TRUE(db.SoftDeleteCompany(large).second);
      EXPECT_TRUE(db.RestoreCompanyByID(large).second);
    }
  });
  std::size_t listed = 0, left = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(testcommon::kAddressSanitizer ? 20 : 10);
  for (std::size_t page = 0; page < 300 && std::chrono::steady_clock::now() < until; ++page) {
    auto companies = db.GetCompanies(false, std::nullopt, std::nullopt);
    ASSERT_TRUE(companies) << companies.message();
    std::size_t smallOnes = 0;
    bool seen = false;
    for (const mm::GenericQueryResultDTO& company : *companies) {
      const std::string id = company.Company ? company.Company->ID.value_or("") : "";
      if (id == large) {
        seen = true;
        EXPECT_EQ(leakagesOf(company), leakages) << "page " << page;
      } else {
        ++smallOnes;
        EXPECT_EQ(leakagesOf(company), refdata::kSmallCompanyLeakages) << id << " on page " << page;
      }
    }
    EXPECT_EQ(smallOnes, refdata::kSmallCompanies) << "page " << page;
    ++(seen ? listed : left);
  }
  done = true;
  toggling.join();
  // Both states were met: the pages were read while the company changed.
  EXPECT_GT(listed, 0u);
  EXPECT_GT(left, 0u);
}

}  // namespace
