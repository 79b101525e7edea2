// A site that has grown over years of audits (refdata::LargeSite): one company of 100,000
// leakages, one of its projects alone holding 50,000, beside small companies. Their leakages with
// the copies of building, place and descriptions make far more than the 16 MB the store allows a
// document, for the project as for the company. The company page, the single company, the
// leakage list, an export, the customer data and a report of the large project all answer in
// full, and the small companies stay on the page beside the large one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/resolver/resolver.h"
#include "graph_generated/executor_harness.h"
#include "refdata/large_site.h"
#include "refdata/reference_store.h"
#include "service_db/import_fixture.h"
#include "support/json.h"
#include "support/zip_listing.h"
#include "xlsx/workbook.h"
#include "xlsx/xlsx_fixture.h"

namespace {

using ::testing::ElementsAre;

constexpr std::size_t kLeakages = 100'000;
constexpr std::size_t kLargeProjectLeakages = kLeakages / 2;
constexpr std::size_t kSiteLeakages = kLeakages + refdata::kSmallCompanies * refdata::kSmallCompanyLeakages;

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
    refdata::insertRows(testcommon::devmongoUri(), database_.name(), refdata::LargeSite(kLeakages).rows());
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
  const std::string largeCompany = refdata::kLargeCompanyId;
  const std::string largeProject = refdata::LargeSite::projectId(0);
  const std::size_t buildings = refdata::kLargeSiteBuildings;
  const std::size_t places = refdata::kLargeSiteBuildings * refdata::kLargeSitePlacesPerBuilding;
  const std::size_t smallOnes = refdata::kSmallCompanyLeakages;  // buildings and places of a small company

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
  EXPECT_EQ(pageLeakages, kSiteLeakages);

  // The single company: its projects with their leakages and the buildings they use.
  const auto one = run(R"({ getCompany(name: ")" + largeCompany + R"(", realmName: "r") {
    company { nProjects nBuildings projects { projects { nLeakages } } buildings { id deletable } } } })");
  const Value& company = at(one, {"getCompany", "company"});
  EXPECT_EQ(count(at(company, {"nProjects"})), refdata::kLargeSiteProjects);
  EXPECT_EQ(count(at(company, {"nBuildings"})), buildings);
  std::size_t shown = 0;
  for (const Value& project : at(company, {"projects", "projects"}).items()) shown += count(at(project, {"nLeakages"}));
  EXPECT_EQ(shown, kLeakages);

  // The leakage list of the large project.
  const auto list = run(R"({ leakagesOfProject(projectId: ")" + largeProject +
                        R"(", realmName: "r") { pageInfo { count } leakages { id leakTag } } })");
  const std::vector<Value>& leakages = at(list, {"leakagesOfProject", "leakages"}).items();
  ASSERT_EQ(leakages.size(), kLargeProjectLeakages);
  EXPECT_EQ(at(leakages.front(), {"id"}).text(), refdata::LargeSite::leakageId(largeCompany, 0));
  EXPECT_EQ(count(at(list, {"leakagesOfProject", "pageInfo", "count"})), kLargeProjectLeakages);

  // The export of the large project carries every leakage.
  run(R"({ exportProject(id: ")" + largeProject + R"(") { error } })");
  EXPECT_EQ(occurrences(testfs::readBytes(folders.temp / "database.json"), refdata::kLargeSiteComment),
            kLargeProjectLeakages);

  // The customer data of the large company and a small one.
  run(R"(mutation { companyExport(exportData: {companyIDs: [")" + largeCompany + R"(", "small-a"],
    replacementIDs: [], failureIDs: [], measureIDs: [], exportLocations: true, exportBuildings: true},
    realmName: "r") { link { url } } })");
  const auto archive = testzip::readZip(folders.archive("customer-data.zip"));
  ASSERT_EQ(archive.size(), 1u);
  EXPECT_EQ(occurrences(archive[0].content, "<COMP>"), 2u);
  EXPECT_EQ(occurrences(archive[0].content, "<LOC>"), buildings + smallOnes);
  EXPECT_EQ(occurrences(archive[0].content, "<PLACE "), places + smallOnes);

  // A report of the large project's leakages, one row each, as the front end makes it of the list.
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
  EXPECT_THAT(rows.back(), ElementsAre(std::to_string(kLargeProjectLeakages),
                                       refdata::LargeSite::leakageId(largeCompany, kLargeProjectLeakages - 1)));
}

}  // namespace
