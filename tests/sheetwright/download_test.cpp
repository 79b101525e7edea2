// The report as the client fetches it: the link that ExcelReport answers leads, through the
// service's routes on a loopback port, to the written workbook on the static route.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/routes.h"
#include "loopback_client.h"
#include "sheetwright/log_capture.h"
#include "sheetwright/service/excelService.h"
#include "xlsx/xlsx_fixture.h"

namespace {

using namespace sheetwright;
using namespace xlsx_fixture;
using ::testing::ElementsAre;

// The static root holds the template and, in temp, the written report; the route below serves this
// folder to the loopback client.
TEST(ReportDownloadTest, TheReportLinkLeadsToTheWorkbookOnTheStaticRoute) {
  TempFolder static_root;
  // The destination writes the report into this temp folder, so the folder is made before
  // ExcelReport runs.
  fs::create_directory(static_root / "temp");
  Template t;
  t.shared_strings = {"<t>Customer: {{name}}</t>"};
  t.sheets.push_back({1, "Report", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>"});
  WriteTemplate(static_root / "template.xlsx", t);

  http::Router router;
  http::addServiceRoutes(router, nullptr, static_root.path());
  http::testing::LoopbackServer server(router);
  std::string static_url = server.origin() + "/" + http::kStaticRoute;
  // The destination names the template path, the output folder and the public URL base of that
  // folder; ExcelReport answers a link under this base.
  service::ReportDestination destination{(static_root / "template.xlsx").string(), (static_root / "temp").string(),
                                         static_url + "/temp"};
  LogCapture quiet;
  // The sheet1 translation renames sheet identifier 1, "Report", to "Bericht", the name the
  // downloaded workbook is read by at the end.
  auto link = service::ExcelReport(R"({"valueMap":{"name":"ACME"},"multiValueMap":{},
                                      "translations":{"sheet1":"Bericht"}})",
                                   destination);
  ASSERT_TRUE(link) << link.message();
  // rfind with start position 0 can only match at the front, so this checks that the link begins
  // with static_url.
  ASSERT_EQ(link->rfind(static_url, 0), 0u) << link.value();

  http::testing::HttpClient client(server.port());
  // Stripping the origin leaves the path under the static route, which the client sends to the
  // server's port.
  auto response = client.request("GET", link->substr(server.origin().size()));
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Content-Disposition"), "attachment;");
  // Workbook::Open reads from a path, so the downloaded body is written to disk first.
  WriteBytes(static_root / "downloaded.xlsx", response.body);
  auto workbook = xlsx::Workbook::Open((static_root / "downloaded.xlsx").string());
  ASSERT_TRUE(workbook) << workbook.message();
  EXPECT_THAT(workbook.value()->GetRows("Bericht").value(), ElementsAre(ElementsAre("Customer: ACME")));
}

}  // namespace
