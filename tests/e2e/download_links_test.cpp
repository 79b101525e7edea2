// Download links through the running service when the temporary and the image folder lie apart
// from the static-files folder: every link the service answers leads to the file it wrote, and
// nothing outside those folders, or still being written, is served.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <boost/json.hpp>
#include <filesystem>

#include "loopback_client.h"
#include "running_service.h"
#include "support/temp_folder.h"
#include "xlsx/xlsx_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using http::testing::HttpClient;

// One company with a project, as the store keeps it.
constexpr const char* kRow = R"({"company": {"id": "c1", "name": "Acme", "deletedAt": "",
    "contact": {"email": "a@example.com"}, "address": {"city": "Town"}},
    "project": {"id": "pr1", "name": "Audit", "deletedAt": ""}})";

// One service, its temporary folder and one store row are shared by every test here. They are
// created once in SetUpTestSuite and removed in TearDownTestSuite, so a file one test writes is
// still there for the next.
class DownloadLinksTest : public ::testing::Test {
 protected:
  // Starts the service with its scratch and pictures folders inside a temporary folder. It inserts
  // the one company-and-project row that the exports and the company export read, and writes a
  // one-sheet template named report.xlsx into the service's own folder for the excel report.
  static void SetUpTestSuite() {
    apart = new testfs::TempFolder();
    // Both folders sit under the temporary folder, apart from the static folder that the service
    // keeps under its own folder (service->folder() / "static").
    service = new RunningService({"-tempPath=" + *apart / "scratch", "-imagePath=" + *apart / "pictures"});
    mongoc_client_t* store = mongoc_client_new(service->storeUri().c_str());
    mongoc_collection_t* rows = mongoc_client_get_collection(store, "ovRxGqlElectron", "leakage");
    bson_error_t error;
    // A length of -1 makes the parser read the JSON up to its terminating NUL.
    bson_t* row = bson_new_from_json(reinterpret_cast<const uint8_t*>(kRow), -1, &error);
    ASSERT_NE(row, nullptr) << error.message;
    EXPECT_TRUE(mongoc_collection_insert_one(rows, row, nullptr, nullptr, &error)) << error.message;
    bson_destroy(row);
    mongoc_collection_destroy(rows);
    mongoc_client_destroy(store);
    // The template has one shared string holding the placeholder, and cell A1 of sheet 1 points at
    // shared-string index 0, so the value map fills that one cell.
    xlsx_fixture::Template report;
    report.shared_strings = {"<t>{{name}}</t>"};
    report.sheets.push_back({1, "Report", R"(<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData>)"});
    xlsx_fixture::WriteTemplate(service->folder() / "report.xlsx", report);
  }
  // The service is deleted before the temporary folder, so it has stopped before the folders it
  // writes into are removed.
  static void TearDownTestSuite() {
    delete service;
    delete apart;
  }

  // The path of the URL of the link that the field of the operation's answer holds.
  static std::string linkPath(const std::string& operation, const std::string& field) {
    // boost serializes the operation into the "query" key, escaping the quotes and backslashes
    // inside it.
    HttpClient client(service->port());
    auto response = client.request("POST", "/query", {{"Content-Type", "application/json"}},
                                   boost::json::serialize(boost::json::object{{"query", operation}}));
    const auto answer = boost::json::parse(response.body);
    // When data is not an object, or the field is not an object, the whole body is reported and an
    // empty path returned, so the caller's checks fail instead of throwing.
    const auto* link = answer.at("data").is_object() ? answer.at("data").at(field).if_object() : nullptr;
    if (!link) {
      ADD_FAILURE() << response.body;
      return "";
    }
    const std::string url(link->at("link").at("url").as_string());
    const std::string origin = "http://localhost:" + std::to_string(service->port());
    EXPECT_EQ(url.substr(0, origin.size()), origin) << response.body;
    return url.substr(std::min(url.size(), origin.size()));
  }

  // Both raw pointers are owned by the suite set-up and tear-down.
  static testfs::TempFolder* apart;
  static RunningService* service;
};

testfs::TempFolder* DownloadLinksTest::apart = nullptr;
RunningService* DownloadLinksTest::service = nullptr;

// For each case the link must lie under /static/temp/ with the named file, and its download must
// equal the bytes of that file in the scratch folder. Three operations share export.zip, so each
// check reads what the latest one wrote.
TEST_F(DownloadLinksTest, EveryLinkLeadsToTheFileWrittenInTheTemporaryFolder) {
  const struct {
    const char* field;
    const char* operation;
    const char* file;
  } links[] = {
      {"exportDatabase", "{ exportDatabase { link { url } } }", "export.zip"},
      {"exportProject", R"({ exportProject(id: "pr1") { link { url } } })", "export.zip"},
      {"exportNeDbDatabase", "{ exportNeDbDatabase { link { url } } }", "export.zip"},
      {"companyExport", R"(mutation { companyExport(exportData: {companyIDs: ["c1"], replacementIDs: [], failureIDs: [],
           measureIDs: []}, realmName: "") { link { url } } })", "customer-data.zip"},
      {"excelReport", R"(mutation { excelReport(inputJson: "{\"valueMap\":{\"name\":\"Acme\"},\"multiValueMap\":{},)"
       R"(\"translations\":{\"sheet1\":\"Report\"}}") { link { url } } })",
       "excel-report.xlsx"},
  };
  for (const auto& link : links) {
    // Tags every failure inside this iteration with the field name.
    SCOPED_TRACE(link.field);
    const std::string path = linkPath(link.operation, link.field);
    EXPECT_EQ(path, std::string("/static/temp/") + link.file);
    auto download = HttpClient(service->port()).request("GET", path);
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.header("Content-Disposition"), "attachment;");
    EXPECT_EQ(download.body, testfs::readBytes(*apart / "scratch/" + link.file));
  }
}

// Writes one file each into the pictures folder and the static folder, a partial export in
// scratch, a file outside every served folder and a scratch symlink to it. Only the first two may
// be served; every other path must give the plain 404 text.
TEST_F(DownloadLinksTest, PicturesAndTheStaticFolderServeTheirOwnFilesOnly) {
  testfs::writeBytes(*apart / "pictures/one.png", "picture");
  testfs::writeBytes((service->folder() / "static" / "own.txt").string(), "own");
  testfs::writeBytes(*apart / "scratch/export.zip.partial-1-2", "half");
  testfs::writeBytes(*apart / "secret.txt", "secret");
  fs::create_symlink(*apart / "secret.txt", *apart / "scratch/link.txt");
  constexpr const char* kNotFound = "404 page not found\n";
  const struct {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/static/images/one.png", 200, "picture"},
      {"/static/own.txt", 200, "own"},
      {"/static/temp/export.zip.partial-1-2", 404, kNotFound},  // still being written
      {"/static/temp/link.txt", 404, kNotFound},                // leads out of the folder
      {"/static/temp/%2e%2e/secret.txt", 404, kNotFound},
      {"/static/images/..%2fsecret.txt", 404, kNotFound},
  };
  HttpClient client(service->port());
  for (const auto& c : cases) {
    auto response = client.request("GET", c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    // The attachment header is expected on 404 answers as well as on served files.
    EXPECT_EQ(response.header("Content-Disposition"), "attachment;") << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
  }
}

}  // namespace
}  // namespace e2e
