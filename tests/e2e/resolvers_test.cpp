// Root fields answered by the running service's own resolvers: the health check against the
// store, and the Excel report from the configured template to the download on the static route.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "loopback_client.h"
#include "running_service.h"
#include "xlsx/workbook.h"
#include "xlsx/xlsx_fixture.h"

namespace e2e {
namespace {

using http::testing::HttpClient;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One service serves the whole suite: it is started before the first test and deleted after the
// last. Files written into its folder and its accumulated log carry over between tests.
class ResolversTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service = new RunningService(); }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }

  // The answer to one operation, parsed.
  static boost::json::object run(const std::string& query) {
    // Each call opens a new connection. A status other than 200 is recorded but the body is still
    // parsed, and a body that is not a JSON object makes boost::json throw.
    HttpClient client(service->port());
    boost::json::object body{{"query", query}};
    auto response = client.request("POST", "/query", {{"Content-Type", "application/json"}},
                                   boost::json::serialize(body));
    EXPECT_EQ(response.status, 200) << response.body;
    return boost::json::parse(response.body).as_object();
  }

  static std::string excelReport(const std::string& inputJson) {
    // The input is serialized as a JSON string literal, which escapes quotes, backslashes and
    // newlines, so it stands as a GraphQL string argument. For example, {"a":1} becomes
    // "{\"a\":1}". The multi-line input in the report test depends on this.
    return "mutation { excelReport(inputJson: " + boost::json::serialize(boost::json::value(inputJson)) +
           ") { link { url mimeType filename extension description } error } }";
  }

  static RunningService* service;
};

RunningService* ResolversTest::service = nullptr;

TEST_F(ResolversTest, HealthCheckPingsTheStore) {
  auto answer = run("{ healthCheck { health } }");
  // Comparing the serialized text also rules out extra fields or errors beside the data.
  EXPECT_EQ(boost::json::serialize(answer), R"({"data":{"healthCheck":{"health":true}}})");
}

TEST_F(ResolversTest, ExcelReportLinksToTheFilledWorkbookOnTheStaticRoute) {
  xlsx_fixture::Template t;
  t.shared_strings = {"<t>Customer: {{name}}</t>"};
  // A1 is a shared-string cell pointing at index 0, so it shows the placeholder text. The "sheet1"
  // translation renames the sheet to "Bericht", the name the download is read under.
  t.sheets.push_back({1, "Report", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>"});
  // Written where the service is configured to look, unlike the templateFile the request names.
  xlsx_fixture::WriteTemplate(service->folder() / "report.xlsx", t);

  // The template named in the request is ignored: the configured one is used.
  auto answer = run(excelReport(R"({"templateFile":"elsewhere.xlsx","valueMap":{"name":"ACME"},
                                    "multiValueMap":{},"translations":{"sheet1":"Bericht"}})"));
  ASSERT_FALSE(answer.contains("errors")) << answer;
  const auto& report = answer.at("data").at("excelReport").as_object();
  EXPECT_EQ(report.at("error"), false);
  const auto& link = report.at("link").as_object();
  std::string origin = "http://localhost:" + std::to_string(service->port());
  std::string url(link.at("url").as_string());
  EXPECT_EQ(url, origin + "/static/temp/excel-report.xlsx");
  EXPECT_EQ(link.at("mimeType"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(link.at("filename"), "excel-report.xlsx");
  EXPECT_EQ(link.at("extension"), ".xlsx");
  EXPECT_EQ(link.at("description"), "");

  HttpClient client(service->port());
  // Cutting off the origin leaves the route "/static/temp/excel-report.xlsx" for the same loopback
  // client.
  auto download = client.request("GET", url.substr(origin.size()));
  ASSERT_EQ(download.status, 200);
  EXPECT_EQ(download.header("Content-Disposition"), "attachment;");
  auto saved = service->folder() / "downloaded.xlsx";
  xlsx_fixture::WriteBytes(saved, download.body);
  auto workbook = xlsx::Workbook::Open(saved.string());
  ASSERT_TRUE(workbook) << workbook.message();
  EXPECT_THAT(workbook.value()->GetRows("Bericht").value(), ElementsAre(ElementsAre("Customer: ACME")));
}

TEST_F(ResolversTest, ExcelReportRefusesUnreadableRequestsAtTheField) {
  // "{" is not valid JSON, so the field fails. Its error path names excelReport, and the whole
  // data is null.
  auto answer = run(excelReport("{"));
  EXPECT_TRUE(answer.at("data").is_null()) << answer;
  const auto& error = answer.at("errors").as_array().at(0).as_object();
  EXPECT_EQ(boost::json::serialize(error.at("path")), R"(["excelReport"])");
  EXPECT_THAT(service->log(), HasSubstr("msg=\"marshal failed"));
}

TEST_F(ResolversTest, ExcelReportWithoutATemplateFailsAndTheServiceKeepsServing) {
  // Without the configured template, generation fails. Removing a file that is already gone does
  // nothing.
  std::filesystem::remove(service->folder() / "report.xlsx");
  auto answer = run(excelReport(R"({"valueMap":{},"multiValueMap":{}})"));
  EXPECT_EQ(std::string(answer.at("errors").as_array().at(0).at("message").as_string()), "excel generation failed");
  EXPECT_THAT(service->log(), HasSubstr("unable to find or read the file"));
  // A health check after the failure shows the same service still answers.
  EXPECT_EQ(boost::json::serialize(run("{ healthCheck { health } }")), R"({"data":{"healthCheck":{"health":true}}})");
}

}  // namespace
}  // namespace e2e
