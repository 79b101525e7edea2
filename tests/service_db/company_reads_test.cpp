// The company reads give what the one-document-per-company pipeline gave, record for record
// and byte for byte, wherever that pipeline's documents fit: on the reference data set with
// rows that try the edge cases around it (repeated and half-repeated leakages, leakages without
// an id, rows without a company id or with a null one, unnamed projects and buildings, copies of
// one building that disagree, stale lists in stored copies, parts that cannot be decoded).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "conversation/conversation_company.h"
#include "conversation/conversation_helpers.h"
#include "common/sanitizers.h"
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

// Before the reference rows, so that the company's projects and buildings are first met early.
const std::vector<std::string> kRowsBefore = {
    R"({"company": {"id": "e1", "name": "edge", "deletedAt": ""}, "location": {"id": "eb1", "name": "hall", "deletedAt": ""},
        "place": {"id": "ep1", "name": "North", "deletedAt": ""}})",
    R"({"company": {"id": "e1", "name": "edge", "deletedAt": ""},
        "project": {"id": "ep", "name": "Edge audit", "deletedAt": "", "leakages": [{"id": "stale"}]},
        "leakage": {"id": "el1", "comment": "first", "deletedAt": "", "location": {"id": "stale"}},
        "location": {"id": "eb1", "name": "hall", "deletedAt": ""}, "place": {"id": "ep1", "name": "North", "deletedAt": ""}})",
    R"({"company": {"id": "t1", "name": "Twin", "deletedAt": ""}, "project": {"id": "tp1", "name": "One", "deletedAt": ""},
        "leakage": {"id": "tl1", "deletedAt": ""}})",
};

const std::string kEdge = R"("company": {"id": "e1", "name": "edge", "deletedAt": ""})";
const std::string kEdgeAudit = R"("project": {"id": "ep", "name": "Edge audit", "deletedAt": "", "leakages": null})";

const std::vector<std::string> kRowsAfter = {
    // The same leakage again, whole, and once with another comment.
    kRowsBefore[1],
    "{" + kEdge + ", " + kEdgeAudit + R"(, "leakage": {"id": "el1", "comment": "second", "deletedAt": ""},
        "location": {"id": "eb1", "name": "hall", "deletedAt": ""}, "place": {"id": "ep1", "name": "North", "deletedAt": ""}})",
    // A building named alike but for the case, and a place renamed on some rows only.
    "{" + kEdge + ", " + kEdgeAudit + R"(, "leakage": {"id": "el2", "deletedAt": ""},
        "location": {"id": "eb2", "name": "Hall", "deletedAt": ""}, "place": {"id": "ep2", "name": "South", "deletedAt": ""}})",
    "{" + kEdge + R"(, "location": {"id": "eb1", "name": "hall", "deletedAt": ""}, "place": {"id": "ep1", "name": "North renamed"}})",
    "{" + kEdge + R"(, "location": {"id": "eb1", "name": "hall", "deletedAt": ""}, "place": {"id": "ep1", "name": "North"}})",
    // No leakage: an empty id, no id, a project without a name.
    "{" + kEdge + ", " + kEdgeAudit + R"(, "leakage": {"id": "", "comment": "empty id"}})",
    "{" + kEdge + ", " + kEdgeAudit + R"(, "leakage": {"comment": "no id"}})",
    "{" + kEdge + R"(, "project": {"id": "unnamed", "deletedAt": ""}, "leakage": {"id": "el3", "deletedAt": ""}})",
    // Soft-deleted parts.
    "{" + kEdge + ", " + kEdgeAudit + R"(, "leakage": {"id": "el4", "deletedAt": "2024-05-01T10:00:00Z"}})",
    "{" + kEdge + R"(, "project": {"id": "ep3", "name": "Old audit", "deletedAt": "2024-05-01T10:00:00Z"},
        "leakage": {"id": "el5", "deletedAt": ""}, "location": {"id": "eb5", "name": "Annex", "deletedAt": "2024-05-01T10:00:00Z"}})",
    R"({"company": {"id": "e2", "name": "Closed", "deletedAt": "2024-05-01T10:00:00Z"}, "project": {"id": "cp", "name": "Last", "deletedAt": ""},
        "leakage": {"id": "cl1", "deletedAt": ""}})",
    // What the company row sets on a leakage, over what the stored leakage holds: a stale
    // description in place, names of descriptions the row lacks, a repeated name.
    "{" + kEdge + ", " + kEdgeAudit + R"(, "leakage": {"id": "el7", "commF": "stale", "failure": {"id": "old"},
        "deletedAt": "", "commM": "stale", "commF": "twice"}, "failure": {"id": "f2"}, "location": {"id": "eb1", "name": "hall"}})",
    "{" + kEdge + ", " + kEdgeAudit + R"(, "leakage": {"id": "el8", "deletedAt": "", "location": "stale", "place": 3},
        "measure": {"id": "m9", "name": null}})",
    // Rows without a company id, with a null one, without a company.
    R"({"company": {"name": "Nameless", "deletedAt": ""}, "project": {"id": "np", "name": "Nameless audit", "deletedAt": ""},
        "leakage": {"id": "nl1", "deletedAt": ""}})",
    R"({"company": {"id": null, "name": "Null id", "deletedAt": ""}, "project": {"id": "np", "name": "Nameless audit", "deletedAt": ""},
        "leakage": {"id": "nl2", "deletedAt": ""}})",
    R"({"project": {"id": "orphan", "name": "Orphan", "deletedAt": ""}, "leakage": {"id": "ol1", "deletedAt": ""}})",
    // Parts that cannot be decoded: a leakage beside a good one, a place's name, an unnamed building.
    "{" + kEdge + R"(, "project": {"id": "ep4", "name": "Broken", "deletedAt": ""}, "leakage": {"id": "bl1", "distance": {"not": "text"}}})",
    "{" + kEdge + R"(, "project": {"id": "ep4", "name": "Broken", "deletedAt": ""}, "leakage": {"id": "bl2", "deletedAt": ""}})",
    "{" + kEdge + R"(, "location": {"id": "eb3", "name": "Shed", "deletedAt": ""}, "place": {"id": "ep3", "name": 7}})",
    "{" + kEdge + R"(, "location": {"id": "eb4", "deletedAt": ""}})",
    R"({"company": {"id": "e3", "name": "Odd project", "deletedAt": ""}, "project": {"id": "op", "name": "Odd", "deletedAt": "", "costBase": 5},
        "leakage": {"id": "ol2", "deletedAt": "", "comment": 9}})",
    R"({"company": {"id": "e4", "name": "Odd building", "deletedAt": ""}, "project": {"id": "ob", "name": "Odd", "deletedAt": ""},
        "leakage": {"id": "ol3", "deletedAt": ""}, "location": {"id": "ob1", "name": "Cellar", "deletedAt": 1}})",
    R"({"company": {"id": "e5", "name": "Odd unnamed", "deletedAt": ""}, "project": {"id": "ou", "deletedAt": ""},
        "leakage": {"id": "ol4", "deletedAt": ""}, "location": {"id": "ou1", "name": "Loft"}, "place": {"id": "ou2", "name": "Pit", "deletedAt": 5}})",
    R"({"company": {"id": "e6", "name": "Odd company", "deletedAt": "", "contact": "none"}, "location": {"id": "oc1", "name": 3}})",
    R"({"company": {"id": "e6", "name": "Odd company", "deletedAt": ""}, "location": {"id": "oc2", "name": ""}})",
    R"({"company": {"id": "e6", "name": "Odd company", "deletedAt": ""}, "location": {"id": "oc3", "name": 0}})",
    R"({"company": {"id": "e6", "name": "Odd company", "deletedAt": ""}, "location": {"id": "oc4", "name": "Ärger"}})",
    R"({"company": {"id": "e6", "name": "Odd company", "deletedAt": ""}, "location": {"id": "oc5", "name": "apfel"}})",
    R"({"company": {"id": "e6", "name": "Odd company", "deletedAt": ""}, "location": {"id": "oc6", "name": "Zelt"}})",
    // Two live companies of one name.
    R"({"company": {"id": "t2", "name": "Twin", "deletedAt": "", "logo": "t2.png"}, "project": {"id": "tp2", "name": "Two", "deletedAt": ""},
        "leakage": {"id": "tl2", "deletedAt": ""}})",
};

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

std::string decodingProblems(const std::string& log) {
  std::string problems;
  std::istringstream entries(log);
  for (std::string line; std::getline(entries, line);)
    if (line.find("Error decoding") != std::string::npos) problems += line.substr(line.find("level=")) + "\n";
  return problems;
}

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

class CompanyReadsTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    insertJson(kRowsBefore);
    refdata::insertReferenceRows(testcommon::devmongoUri(), database_.name(), refdata::ReferenceData());
    insertJson(kRowsAfter);
  }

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
    read.logged = decodingProblems(log.text());
    return read;
  }

  Read now(const std::string& match, const mm::LeftOut& unread) const {
    LogCapture log;
    Read read;
    auto rows = db::ReadCompanies(db_, {json(R"({"$match": )" + match + "}")}, unread);
    EXPECT_TRUE(rows) << rows.message();
    if (rows)
      for (const auto& row : *rows) read.records.push_back(mm::ToBson(row).json());
    read.logged = decodingProblems(log.text());
    return read;
  }

  // The same as single-record reads.
  Read beforeOne(const std::string& match) const {
    LogCapture log;
    mm::GenericQueryResultDTO record;
    EXPECT_TRUE(db_.GetLeakageCollectionDocument(stagesOf(refdata::genericPipeline(match)), record));
    return {{mm::ToBson(record).json()}, decodingProblems(log.text())};
  }

  Read nowOne(const std::string& match) const {
    LogCapture log;
    auto record = db::ReadCompany(db_, {json(R"({"$match": )" + match + "}")});
    EXPECT_TRUE(record) << record.message();
    return {{record ? mm::ToBson(*record).json() : ""}, decodingProblems(log.text())};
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
