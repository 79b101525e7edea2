// The exports, the customer-data export and the clean-ups through the running service: each
// link downloads from the static route and the archive holds what the store held.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

#include "loopback_client.h"
#include "running_service.h"
#include "support/zip_listing.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using http::testing::HttpClient;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A live company with a logo, a building with a place, a project with two leakages with
// pictures, a soft-deleted leakage, and a measure. Every row carries the same company copy, as
// the store writes it.
const std::string kCompany = R"({"id": "c1", "name": "Acme & Co", "logo": "logo.png", "deletedAt": "",
    "contact": {"email": "a@example.com"}, "address": {"city": "Town"}})";
// Five rows share one company: the company alone, the company with building and place, two live
// leakages of project pr1, and a leakage with deletedAt set. Only that last row is soft-deleted,
// which is why emptyTrash later removes exactly one row.
const std::string kRows[] = {
    R"({"company": )" + kCompany + R"(})",
    R"({"company": )" + kCompany + R"(, "location": {"id": "b1", "name": "Hall", "deletedAt": ""},
        "place": {"id": "p1", "name": "North", "deletedAt": ""}})",
    R"({"company": )" + kCompany + R"(, "project": {"id": "pr1", "name": "Audit", "deletedAt": ""},
        "leakage": {"id": "l1", "leakTag": "1", "deletedAt": "", "images": [{"src": "one.png", "checked": true}]},
        "location": {"id": "b1", "name": "Hall", "deletedAt": ""}, "place": {"id": "p1", "name": "North", "deletedAt": ""},
        "measure": {"id": "m1", "name": "Seal", "deletedAt": ""}})",
    R"({"company": )" + kCompany + R"(, "project": {"id": "pr1", "name": "Audit", "deletedAt": ""},
        "leakage": {"id": "l2", "leakTag": "2", "deletedAt": "", "images": [{"src": "two.png"}]},
        "location": {"id": "b1", "name": "Hall", "deletedAt": ""}, "place": {"id": "p1", "name": "North", "deletedAt": ""}})",
    R"({"company": )" + kCompany + R"(, "project": {"id": "pr1", "name": "Audit", "deletedAt": ""},
        "leakage": {"id": "l3", "leakTag": "3", "deletedAt": "2024-01-01T00:00:00Z"}})",
};

// The service, its store client and the collection are opened once and shared by every test. Each
// test sees the state the earlier ones left, and the clean-up test must stay last.
class ExchangeTest : public ::testing::Test {
 protected:
  // Inserts every row, then writes four pictures into the static images folder and a one-line
  // leakage.db for the legacy backup. Only unrelated.png is named by no row. A failed ASSERT
  // leaves the set-up before the files are written.
  static void SetUpTestSuite() {
    service = new RunningService();
    store = mongoc_client_new(service->storeUri().c_str());
    rows = mongoc_client_get_collection(store, "ovRxGqlElectron", "leakage");
    for (const std::string& row : kRows) {
      bson_error_t error;
      bson_t* document = bson_new_from_json(reinterpret_cast<const uint8_t*>(row.c_str()), -1, &error);
      ASSERT_NE(document, nullptr) << error.message;
      ASSERT_TRUE(mongoc_collection_insert_one(rows, document, nullptr, nullptr, &error)) << error.message;
      bson_destroy(document);
    }
    const fs::path images = service->folder() / "static" / "images";
    // Each picture holds "picture " plus its own name, so a downloaded entry can be matched to its
    // source file.
    for (const char* name : {"logo.png", "one.png", "two.png", "unrelated.png"}) std::ofstream(images / name) << "picture " << name;
    std::ofstream(service->folder() / "leakage.db") << "{\"_id\":\"a\"}\n";
  }
  // Destroys the collection before the client it came from, then stops the service.
  static void TearDownTestSuite() {
    mongoc_collection_destroy(rows);
    mongoc_client_destroy(store);
    delete service;
  }

  // Posts the operation as a JSON body and expects status 200 and no errors key. as_object throws
  // if the body parses to anything but an object.
  static boost::json::object run(const std::string& operation) {
    HttpClient client(service->port());
    auto response = client.request("POST", "/query", {{"Content-Type", "application/json"}},
                                   boost::json::serialize(boost::json::object{{"query", operation}}));
    EXPECT_EQ(response.status, 200) << response.body;
    auto answer = boost::json::parse(response.body).as_object();
    EXPECT_FALSE(answer.contains("errors")) << response.body;
    return answer;
  }

  // Link URLs are expected to use localhost and the service port; download compares against this.
  static std::string origin() { return "http://localhost:" + std::to_string(service->port()); }

  // The archive behind a link, downloaded from the static route.
  static std::vector<testzip::Entry> download(const boost::json::value& link, const std::string& fileName) {
    // Every link must name a zip called fileName, with the .zip extension, the zip MIME type and
    // an empty description.
    const std::string url(link.at("url").as_string());
    EXPECT_EQ(url, origin() + "/static/temp/" + fileName);
    EXPECT_EQ(link.at("mimeType"), "application/zip");
    EXPECT_EQ(std::string(link.at("filename").as_string()), fileName);
    EXPECT_EQ(link.at("extension"), ".zip");
    EXPECT_EQ(link.at("description"), "");
    HttpClient client(service->port());
    // min keeps substr in range when the URL is shorter than the origin.
    auto response = client.request("GET", url.substr(std::min(url.size(), origin().size())));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Disposition"), "attachment;");
    // readZip reads from a path, so the body is saved under the service folder first. A later
    // download of the same name overwrites this file.
    const fs::path saved = service->folder() / ("downloaded-" + fileName);
    std::ofstream(saved, std::ios::binary) << response.body;
    std::string error;
    auto entries = testzip::readZip(saved.string(), &error);
    // An empty error string means the archive was read without a problem.
    EXPECT_EQ(error, "");
    return entries;
  }

  // The empty filter counts every row, soft-deleted ones included.
  static std::int64_t storedRows() {
    bson_t filter = BSON_INITIALIZER;
    std::int64_t count = mongoc_collection_count_documents(rows, &filter, nullptr, nullptr, nullptr, nullptr);
    bson_destroy(&filter);
    return count;
  }

  // Appended to each export operation: all five link fields plus the error flag.
  static constexpr const char* kLink = "link { url mimeType filename extension description } error";
  static RunningService* service;
  static mongoc_client_t* store;
  static mongoc_collection_t* rows;
};

RunningService* ExchangeTest::service = nullptr;
mongoc_client_t* ExchangeTest::store = nullptr;
mongoc_collection_t* ExchangeTest::rows = nullptr;

// Returns the first entry with that name. Otherwise it records a failure and returns a static
// empty entry, so callers can still read content without a dangling reference.
const testzip::Entry& entryNamed(const std::vector<testzip::Entry>& entries, const std::string& name) {
  static const testzip::Entry none;
  for (const auto& entry : entries)
    if (entry.name == name) return entry;
  ADD_FAILURE() << "no entry " << name;
  return none;
}

// lastExport is null before any store export. The legacy backup zips leakage.db under database/
// and every file in the images folder, unrelated.png and an images/ directory entry included. It
// reports error true and logs that project.db could not be opened.
TEST_F(ExchangeTest, LegacyBackupDownloadsTheLegacyFilesAndEveryPicture) {
  EXPECT_EQ(boost::json::serialize(run("{ lastExport { lastExportTimestamp lastExportDays } }")),
            R"({"data":{"lastExport":{"lastExportTimestamp":null,"lastExportDays":null}}})");

  auto backup = run(std::string("{ exportNeDbDatabase { ") + kLink + " } }").at("data").at("exportNeDbDatabase");
  EXPECT_EQ(backup.at("error"), true);
  auto entries = download(backup.at("link"), "export.zip");
  EXPECT_THAT(testzip::names(entries), ElementsAre("database/leakage.db", "images/", "images/logo.png", "images/one.png",
                                                   "images/two.png", "images/unrelated.png"));
  EXPECT_EQ(entryNamed(entries, "database/leakage.db").content, "{\"_id\":\"a\"}\n");
  EXPECT_THAT(service->log(), HasSubstr("project.db could not be opened"));
  // The backup is no export of the store.
  EXPECT_EQ(boost::json::serialize(run("{ lastExport { lastExportTimestamp } }")),
            R"({"data":{"lastExport":{"lastExportTimestamp":null}}})");
}

// Expects lastExport still null, so this relies on no earlier test having exported the store.
TEST_F(ExchangeTest, ExportsDownloadWhatTheStoreHolds) {
  EXPECT_EQ(boost::json::serialize(run("{ lastExport { lastExportTimestamp lastExportDays } }")),
            R"({"data":{"lastExport":{"lastExportTimestamp":null,"lastExportDays":null}}})");

  // The store export lists database/database.json and only the pictures that rows reference,
  // leaving out unrelated.png. Its error flag is still expected to be true.
  auto database = run(std::string("{ exportDatabase { ") + kLink + " } }").at("data").at("exportDatabase");
  EXPECT_EQ(database.at("error"), true);
  auto entries = download(database.at("link"), "export.zip");
  EXPECT_THAT(testzip::names(entries),
              ElementsAre("database/database.json", "images/logo.png", "images/one.png", "images/two.png"));
  const std::string& file = entryNamed(entries, "database/database.json").content;
  // database.json holds filename/contents pairs whose contents are JSON text, so fields inside
  // show escaped quotes. The soft-deleted leakage 3 is still exported, and the measure appears
  // with its name under text.
  EXPECT_THAT(file, HasSubstr(R"(\"name\":\"Acme & Co\")"));
  EXPECT_THAT(file, HasSubstr(R"(\"leakTag\":\"3\")"));
  EXPECT_THAT(file, HasSubstr(R"({\"text\":\"Seal\")"));
  EXPECT_EQ(entryNamed(entries, "images/one.png").content, "picture one.png");

  // Right after the store export, lastExport holds a timestamp and a day count of 0.
  auto last = run("{ lastExport { lastExportTimestamp lastExportDays } }").at("data").at("lastExport");
  EXPECT_FALSE(last.at("lastExportTimestamp").is_null());
  EXPECT_EQ(last.at("lastExportDays"), 0);

  // A project export reuses the export.zip name with the same entries, and its database.json holds
  // an empty user.db entry.
  auto project = run(std::string(R"({ exportProject(id: "pr1") { )") + kLink + " } }").at("data").at("exportProject");
  auto projectEntries = download(project.at("link"), "export.zip");
  EXPECT_THAT(testzip::names(projectEntries), ElementsAre("database/database.json", "images/logo.png", "images/one.png",
                                                          "images/two.png"));
  EXPECT_THAT(entryNamed(projectEntries, "database/database.json").content,
              HasSubstr(R"({"filename":"user.db","contents":""})"));

  // An unknown project id still answers without an errors key (run checks that), but with an empty
  // URL and error true.
  auto unknown = run(std::string(R"({ exportProject(id: "no-such-project") { )") + kLink + " } }");
  EXPECT_EQ(unknown.at("data").at("exportProject").at("link").at("url"), "");
  EXPECT_EQ(unknown.at("data").at("exportProject").at("error"), true);

  // After a store export the legacy backup still lists every picture and the images/ directory
  // entry.
  auto backup = run(std::string("{ exportNeDbDatabase { ") + kLink + " } }").at("data").at("exportNeDbDatabase");
  auto backupEntries = download(backup.at("link"), "export.zip");
  EXPECT_THAT(testzip::names(backupEntries), ElementsAre("database/leakage.db", "images/", "images/logo.png", "images/one.png",
                                                         "images/two.png", "images/unrelated.png"));
  EXPECT_THAT(service->log(), HasSubstr("project.db could not be opened"));
}

// The customer-data archive holds one XML entry: the company (with & written as &amp;), its
// building and place because both flags are set, and a phrases section naming measure m1. Here
// error is false.
TEST_F(ExchangeTest, CompanyExportDownloadsTheCustomerDataFile) {
  auto answer = run(std::string(R"(mutation { companyExport(exportData: {companyIDs: ["c1"], replacementIDs: [],
      failureIDs: [], measureIDs: ["m1"], exportBuildings: true, exportLocations: true}, realmName: "") { )") + kLink + " } }");
  auto exported = answer.at("data").at("companyExport");
  EXPECT_EQ(exported.at("error"), false);
  auto entries = download(exported.at("link"), "customer-data.zip");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].content,
            "<OV_RX>\n  <COMP>\n    <INFO NAME=\"Acme &amp; Co\"/>\n    <LOC>\n      <INFO NAME=\"Hall\"/>\n"
            "      <PLACE NAME=\"North\"/>\n    </LOC>\n  </COMP>\n  <PHRASES>\n    <PM NAME=\"Seal\"/>\n  </PHRASES>\n"
            "</OV_RX>");

  // Without the flags no building is written.
  auto withoutFlags = run(std::string(R"(mutation { companyExport(exportData: {companyIDs: ["c1"], replacementIDs: [],
      failureIDs: [], measureIDs: []}, realmName: "") { )") + kLink + " } }");
  // With no flags and no measures, the XML holds only the company's info line.
  EXPECT_EQ(download(withoutFlags.at("data").at("companyExport").at("link"), "customer-data.zip")[0].content,
            "<OV_RX>\n  <COMP>\n    <INFO NAME=\"Acme &amp; Co\"/>\n  </COMP>\n</OV_RX>");
}

// Runs last (tests run in the order they are defined): it empties the store.
TEST_F(ExchangeTest, CleanUpsEmptyTheTrashTheStoreAndThePictures) {
  // emptyTrash removes exactly one row: the leakage with deletedAt set is the only soft-deleted
  // row.
  const std::int64_t before = storedRows();
  EXPECT_EQ(boost::json::serialize(run("mutation { emptyTrash { success } }")),
            R"({"data":{"emptyTrash":{"success":true}}})");
  EXPECT_EQ(storedRows(), before - 1);

  // clearDatabase leaves no rows and empties the images folder. It also resets lastExport to null
  // even though an earlier test exported.
  EXPECT_EQ(boost::json::serialize(run("mutation { clearDatabase { success } }")),
            R"({"data":{"clearDatabase":{"success":true}}})");
  EXPECT_EQ(storedRows(), 0);
  EXPECT_TRUE(fs::is_empty(service->folder() / "static" / "images"));
  EXPECT_EQ(boost::json::serialize(run("{ lastExport { lastExportTimestamp } }")),
            R"({"data":{"lastExport":{"lastExportTimestamp":null}}})");

  // factoryReset is expected to report success on the already emptied store.
  EXPECT_EQ(boost::json::serialize(run("mutation { factoryReset { success } }")),
            R"({"data":{"factoryReset":{"success":true}}})");
}

}  // namespace
}  // namespace e2e
