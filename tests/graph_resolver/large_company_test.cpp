// A site that has grown over years of audits: one company of 100,000 leakages, one of its
// projects alone holding 50,000, beside a few small companies. Every leakage with its copies of
// building, place and descriptions is larger than the store's 16 MB per document allows for
// either, so the reads that gather them work row by row. The company page, the single company,
// the leakage list, the exports, the customer data and a report of the large project all answer
// in full, and the small companies stay on the page beside the large one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/resolver/resolver.h"
#include "graph_generated/executor_harness.h"
#include "service_db/import_fixture.h"
#include "support/json.h"
#include "support/zip_listing.h"
#include "xlsx/workbook.h"
#include "xlsx/xlsx_fixture.h"

namespace {

using ::testing::HasSubstr;

constexpr std::size_t kLargeProjectLeakages = 50'000;
constexpr std::size_t kOtherProjects = 5;
constexpr std::size_t kOtherProjectLeakages = 10'000;
constexpr std::size_t kLeakages = kLargeProjectLeakages + kOtherProjects * kOtherProjectLeakages;
constexpr std::size_t kBuildings = 4;
constexpr std::size_t kPlacesPerBuilding = 5;
constexpr const char* kLargeCompany = "large-company";
constexpr const char* kLargeProject = "large-project-0";
constexpr const char* kComment = "hissing at the coupling behind the dryer";  // one per leakage

void appendEntity(bson_t* row, const char* part, const std::string& id, const std::string& name) {
  bson_t child;
  bson_append_document_begin(row, part, -1, &child);
  BSON_APPEND_UTF8(&child, "id", id.c_str());
  BSON_APPEND_UTF8(&child, "name", name.c_str());
  BSON_APPEND_UTF8(&child, "deletedAt", "");
  bson_append_document_end(row, &child);
}

void appendProject(bson_t* row, const std::string& id) {
  bson_t project;
  bson_append_document_begin(row, "project", -1, &project);
  BSON_APPEND_UTF8(&project, "id", id.c_str());
  BSON_APPEND_UTF8(&project, "name", ("Audit " + id).c_str());
  BSON_APPEND_UTF8(&project, "deletedAt", "");
  BSON_APPEND_NULL(&project, "leakages");
  bson_append_document_end(row, &project);
}

// A leakage row as the imports store it (with few of a leakage's fields): about 500 bytes
// with the copies the reads add to it, so that the large project's would make 25 MB.
mongoModel::Bson leakageRow(const std::string& company, const std::string& companyName, const std::string& project,
                            std::size_t n) {
  bson_t* row = bson_new();
  appendEntity(row, "company", company, companyName);
  appendProject(row, project);
  bson_t leakage;
  bson_append_document_begin(row, "leakage", -1, &leakage);
  BSON_APPEND_UTF8(&leakage, "id", (company + "-leakage-" + std::to_string(n)).c_str());
  BSON_APPEND_UTF8(&leakage, "leakTag", std::to_string(n + 1).c_str());
  BSON_APPEND_UTF8(&leakage, "comment", kComment);
  BSON_APPEND_UTF8(&leakage, "deletedAt", "");
  bson_append_document_end(row, &leakage);
  const std::size_t building = n % kBuildings, place = n % (kBuildings * kPlacesPerBuilding);
  appendEntity(row, "location", company + "-building-" + std::to_string(building), "Building " + std::to_string(building));
  appendEntity(row, "place", company + "-place-" + std::to_string(place), "Place " + std::to_string(place));
  for (const char* kind : {"measure", "failure", "replacement"})
    appendEntity(row, kind, std::string(kind) + "-" + std::to_string(n % 3), std::string("A ") + kind);
  return mongoModel::Bson(row);
}

using support::json::Value;

// The member at the end of the path of names; null where the path ends early.
const Value& at(const Value& value, std::initializer_list<std::string_view> path) {
  static const Value none;
  const Value* at = &value;
  for (std::string_view name : path)
    if (!(at = at->find(name))) return none;
  return *at;
}

std::size_t count(const Value& number) { return number.isNumber() ? std::stoull(number.text()) : 0; }

class LargeCompanyTest : public storetest::ImportStoreTest {
 protected:
  void SetUp() override {
    // Small companies around the large one by name: the page holds them before and after it.
    const std::vector<std::pair<std::string, std::string>> small = {{"small-a", "Anchor"}, {"small-z", "Zenith"},
                                                                     {"small-m", "mill"}};
    std::vector<mongoModel::Bson> rows;
    for (const auto& [id, name] : small)
      for (std::size_t n = 0; n < 3; ++n) rows.push_back(leakageRow(id, name, id + "-project", n));
    for (std::size_t n = 0; n < kLeakages; ++n) {
      const std::size_t project = n < kLargeProjectLeakages ? 0 : 1 + (n - kLargeProjectLeakages) / kOtherProjectLeakages;
      rows.push_back(leakageRow(kLargeCompany, "Large", "large-project-" + std::to_string(project), n));
      if (rows.size() == 10'000) {
        ASSERT_TRUE(db_.InsertManyLeakageDb(std::exchange(rows, {})));
      }
    }
    ASSERT_TRUE(db_.InsertManyLeakageDb(std::move(rows)));
  }

  // The data of the answer, parsed; the test fails on an error.
  Value run(const std::string& operation) {
    const testing_resolver::Outcome outcome = testing_resolver::run(resolver_, operation);
    EXPECT_EQ(outcome.errors, "[]") << operation.substr(0, 200);
    auto data = support::json::parse(outcome.data);
    EXPECT_TRUE(data) << outcome.data.substr(0, 200);
    return data ? std::move(*data) : Value();
  }

  static std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
  }

  graph::Resolver resolver_{&db_, {}};
};

TEST_F(LargeCompanyTest, ReadsExportsAndReportsOfALargeCompanyAnswerInFull) {
  // The company page: every company, the large one with all its projects and leakages.
  const auto page = run(R"({ getCompanies(realmName: "r", deleted: false) {
    _meta { totalElements } data { id nProjects nBuildings projects { projects { id nLeakages } } } } })");
  std::string companies;
  std::size_t pageLeakages = 0;
  for (const Value& company : at(page, {"getCompanies", "data"}).items()) {
    companies += at(company, {"id"}).text() + " ";
    for (const Value& project : at(company, {"projects", "projects"}).items()) pageLeakages += count(at(project, {"nLeakages"}));
  }
  EXPECT_EQ(companies, "small-a large-company small-m small-z ");
  EXPECT_EQ(pageLeakages, kLeakages + 9);

  // The single company: its projects with their leakages and the buildings they use.
  const auto one = run(std::string(R"({ getCompany(name: ")") + kLargeCompany + R"(", realmName: "r") {
    company { nProjects nBuildings projects { projects { nLeakages } } buildings { id deletable } } } })");
  const Value& company = at(one, {"getCompany", "company"});
  EXPECT_EQ(count(at(company, {"nProjects"})), 1 + kOtherProjects);
  EXPECT_EQ(count(at(company, {"nBuildings"})), kBuildings);
  std::size_t shown = 0;
  for (const Value& project : at(company, {"projects", "projects"}).items()) shown += count(at(project, {"nLeakages"}));
  EXPECT_EQ(shown, kLeakages);

  // The leakage list of the large project.
  const auto list = run(std::string(R"({ leakagesOfProject(projectId: ")") + kLargeProject +
                        R"(", realmName: "r") { pageInfo { count } leakages { id leakTag } } })");
  const std::vector<Value>& leakages = at(list, {"leakagesOfProject", "leakages"}).items();
  ASSERT_EQ(leakages.size(), kLargeProjectLeakages);
  EXPECT_EQ(at(leakages.front(), {"id"}).text(), std::string(kLargeCompany) + "-leakage-0");
  EXPECT_EQ(count(at(list, {"leakagesOfProject", "pageInfo", "count"})), kLargeProjectLeakages);

  // The export of the large project carries every leakage.
  run(std::string(R"({ exportProject(id: ")") + kLargeProject + R"(") { error } })");
  EXPECT_EQ(occurrences(testfs::readBytes(folders.temp / "database.json"), kComment), kLargeProjectLeakages);

  // The customer data of the large company and a small one.
  run(std::string(R"(mutation { companyExport(exportData: {companyIDs: [")") + kLargeCompany + R"(", "small-a"],
    replacementIDs: [], failureIDs: [], measureIDs: [], exportLocations: true, exportBuildings: true},
    realmName: "r") { link { url } } })");
  const auto archive = testzip::readZip(folders.archive("customer-data.zip"));
  ASSERT_EQ(archive.size(), 1u);
  EXPECT_EQ(occurrences(archive[0].content, "<COMP>"), 2u);
  EXPECT_EQ(occurrences(archive[0].content, "<LOC>"), kBuildings + 3);
  EXPECT_EQ(occurrences(archive[0].content, "<PLACE "), kBuildings * kPlacesPerBuilding + 3);

  // A report of the large project's leakages, one row each.
  xlsx_fixture::Template sheet;
  sheet.shared_strings = {"<t>[[-leakages]]{{leakTag}}</t>", "<t>{{id}}[[/leakages]]</t>"};
  sheet.sheets.push_back({1, "Leakages", R"(<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c>)"
                                         R"(<c r="B1" t="s"><v>1</v></c></row></sheetData>)"});
  const auto templatePath = work / "report.xlsx";
  xlsx_fixture::WriteTemplate(templatePath, sheet);
  configs::EnvironmentVariables().ExcelPath = templatePath;
  Value tags = Value::array(), ids = Value::array();
  for (const Value& leakage : leakages) {
    tags.push(Value::string(at(leakage, {"leakTag"}).text()));
    ids.push(at(leakage, {"id"}));
  }
  Value columns = Value::object();
  columns.set("leakTag", std::move(tags));
  columns.set("id", std::move(ids));
  Value rowTemplates = Value::object();
  rowTemplates.set("leakages", std::move(columns));
  Value sheetNames = Value::object();
  sheetNames.set("sheet1", Value::string("Leakages"));
  Value request = Value::object();
  request.set("valueMap", Value::object());
  request.set("translations", std::move(sheetNames));
  request.set("multiValueMap", std::move(rowTemplates));
  const auto report = run("mutation { excelReport(inputJson: " + support::json::quote(support::json::write(request)) +
                          ") { link { filename } } }");
  EXPECT_EQ(at(report, {"excelReport", "link", "filename"}).text(), "excel-report.xlsx");
  auto workbook = xlsx::Workbook::Open(folders.archive("excel-report.xlsx"));
  ASSERT_TRUE(workbook) << workbook.message();
  const auto rows = workbook.value()->GetRows("Leakages").value();
  ASSERT_EQ(rows.size(), kLargeProjectLeakages);
  EXPECT_THAT(rows.back(), ::testing::ElementsAre(std::to_string(kLargeProjectLeakages),
                                                  std::string(kLargeCompany) + "-leakage-" +
                                                      std::to_string(kLargeProjectLeakages - 1)));
}

}  // namespace
