// A database import through the running service that the service does not live to finish: killed
// at several points of the import, the service finishes or undoes it at its next start, pictures
// included, and leaves nothing of it in the temporary folder; an import whose client has gone
// while it waited is never run, while one whose client only closed its sending side is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>
#include <signal.h>

#include <boost/json.hpp>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "loopback_client.h"
#include "running_service.h"
#include "service/db/import_store.h"
#include "support/import_state.h"
#include "support/temp_folder.h"
#include "support/zip_builder.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using http::testing::HttpClient;
using namespace std::chrono_literals;

using Pictures = std::map<std::string, std::string>;

using testimport::State;

// An export archive of one company with a project of `leakages` leakages (the first using both
// pictures), a project without leakages and a profile.
std::string writeArchive(const fs::path& path, const std::string& company, int leakages, const Pictures& pictures,
                         const std::string& profile) {
  std::string leakageTable;
  for (int n = 0; n < leakages; ++n) {
    leakageTable += (n ? "\n" : "") + std::string(R"({"buildingId":"b1","place":"North","projectId":"p1","leakTag":"t)") +
                    std::to_string(n) + R"(","_id":"l)" + std::to_string(n) + R"(","images":)";
    if (n == 0) {
      std::string images;
      for (const auto& [name, content] : pictures)
        images += std::string(images.empty() ? "" : "\n") + R"({"src":")" + name + R"(","checked":false,"originalImage":false,"LoadedFromFilename":""})";
      leakageTable += "[" + images + "]}";
    } else {
      leakageTable += "null}";
    }
  }
  const boost::json::object file{
      {"entries",
       boost::json::array{
           boost::json::object{{"filename", "building.db"},
                               {"contents", R"({"name":"Hall","company":")" + company + R"(","LocationId":null,"_id":"bs","id":"b1"})"}},
           boost::json::object{{"filename", "company.db"},
                               {"contents", R"({"name":")" + company + R"(","contactId":null,"addressId":null,"_id":"c"})"}},
           boost::json::object{{"filename", "project.db"},
                               {"contents", R"({"name":"Audit","company":")" + company + R"(","_id":"p1"})" "\n" R"({"name":"Idle","company":")" +
                                                company + R"(","_id":"p2"})"}},
           boost::json::object{{"filename", "leakage.db"}, {"contents", leakageTable}},
           boost::json::object{{"filename", "user.db"}, {"contents", R"({"prename":")" + profile + R"("})"}},
       }},
      {"appVersion", "2"}};
  std::vector<testzip::NewEntry> entries{{"database/database.json", boost::json::serialize(file), std::nullopt}};
  for (const auto& [name, content] : pictures) entries.push_back({"images/" + name, content, std::nullopt});
  testzip::writeZip(path.string(), entries);
  return path.string();
}

std::string importOperation(const std::string& archive) {
  return boost::json::serialize(boost::json::object{
      {"query", "mutation($path: String!) { importDatabase(archivePath: $path) { success } }"},
      {"variables", boost::json::object{{"path", archive}}}});
}

class ImportCrashTest : public ::testing::Test {
 protected:
  ~ImportCrashTest() override { mongoc_client_destroy(store_); }

  bool importDatabase(const std::string& archive) {
    HttpClient client(service_.port());
    auto response = client.request("POST", "/query", {{"Content-Type", "application/json"}}, importOperation(archive));
    return response.status == 200 && boost::json::parse(response.body).at("data").at("importDatabase").at("success").as_bool();
  }

  // Sends the import and reads no answer; the connection closes when the client goes.
  std::unique_ptr<HttpClient> startImport(const std::string& archive) {
    auto client = std::make_unique<HttpClient>(service_.port());
    const std::string body = importOperation(archive);
    client->send("POST /query HTTP/1.1\r\nHost: localhost:" + std::to_string(service_.port()) +
                 "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return client;
  }

  // Waits until the service's log holds the text after its first `from` bytes.
  bool logged(const std::string& text, std::size_t from, std::chrono::seconds limit = 60s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (service_.log().find(text, from) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  State state() {
    State out;
    mongoc_collection_t* rows = mongoc_client_get_collection(store_, "ovRxGqlElectron", "leakage");
    bson_t everything = BSON_INITIALIZER;
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(rows, &everything, nullptr, nullptr);
    const bson_t* row;
    const auto text = [](const bson_t* document, const char* path) {
      bson_iter_t it;
      return bson_iter_init(&it, document) && bson_iter_find_descendant(&it, path, &it) && BSON_ITER_HOLDS_UTF8(&it)
                 ? std::string(bson_iter_utf8(&it, nullptr))
                 : std::string();
    };
    while (mongoc_cursor_next(cursor, &row))
      out.rows.insert(testimport::rowOf(text(row, "company.name"), text(row, "project.name"), text(row, "leakage.leakTag")));
    mongoc_cursor_destroy(cursor);
    mongoc_collection_destroy(rows);
    mongoc_collection_t* meta = mongoc_client_get_collection(store_, "ovRxGqlElectron", "metaData");
    cursor = mongoc_collection_find_with_opts(meta, &everything, nullptr, nullptr);
    while (mongoc_cursor_next(cursor, &row)) {
      if (text(row, "type") == "user") out.profile = text(row, "prename");
      if (text(row, "type") == "import") ++out.unfinished;
    }
    mongoc_cursor_destroy(cursor);
    mongoc_collection_destroy(meta);
    for (const auto& entry : fs::directory_iterator(service_.imageFolder()))
      out.pictures[entry.path().filename().string()] = testfs::readBytes(entry.path().string());
    return out;
  }

  // Waits until the settling that the start left to the background is done: the start removes
  // every other leftover before it listens, and the settling removes the unfinished imports'
  // folders last. False after a generous guard.
  bool settled() const {
    for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
      if (leftovers().empty()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // What interrupted imports and exports left in the temporary folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(service_.folder() / "static" / "temp")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("import-") || name.find(".partial-") != std::string::npos) names.push_back(name);
    }
    return names;
  }

  RunningService service_;
  mongoc_client_t* store_ = mongoc_client_new(service_.storeUri().c_str());
  testfs::TempFolder work_;
};

TEST_F(ImportCrashTest, AServiceKilledDuringAnImportFinishesOrUndoesItAtItsNextStart) {
  const Pictures oldPictures = {{"shared.png", "old shared"}, {"old.png", "old"}};
  const Pictures newPictures = {{"shared.png", "new shared"}, {"new.png", "new"}};
  ASSERT_TRUE(importDatabase(writeArchive(work_ / "old.zip", "Old", 30, oldPictures, "Before")));
  const State before = state();
  ASSERT_EQ(before.rows.size(), 31u);
  // Two batches of rows.
  const std::string archive = writeArchive(work_ / "new.zip", "New", 1'100, newPictures, "After");
  State after;
  after.rows.insert(testimport::rowOf("New", "Idle", ""));
  for (int n = 0; n < 1'100; ++n) after.rows.insert(testimport::rowOf("New", "Audit", "t" + std::to_string(n)));
  after.pictures = newPictures;
  after.profile = "After";

  // Writes: 1 the import's record, 2 and 3 the rows, 4 the switch, 5 the profile, 6 the removal
  // of the old rows, 7 the end of the record.
  for (const auto& [halt, switched] : {std::pair{2, false}, {4, false}, {6, true}}) {
    const std::size_t logSoFar = service_.log().size();
    service_.restart({std::string(db::imports::kHaltVariable) + "=" + std::to_string(halt)});
    auto client = startImport(archive);
    ASSERT_TRUE(logged("import halted for a test", logSoFar)) << halt;
    // A file an export was writing when the service went; never served.
    testfs::writeBytes((service_.folder() / "static" / "temp" / "export.zip.partial-1-2").string(), "half");
    EXPECT_EQ(HttpClient(service_.port()).request("GET", "/static/temp/export.zip.partial-1-2").status, 404);
    service_.stop(SIGKILL);
    EXPECT_THAT(leftovers(), ::testing::Not(::testing::IsEmpty()));

    service_.restart();
    EXPECT_TRUE(settled()) << "killed before write " << halt;
    EXPECT_EQ(state(), switched ? after : before) << "killed before write " << halt;
    EXPECT_THAT(leftovers(), ::testing::IsEmpty()) << "killed before write " << halt;
  }
}

// However long the settling of an interrupted import takes (here: for good, as the halt stops
// its first write), the next start listens: the health check answers, reads wait for the
// settling. The start after that settles it.
TEST_F(ImportCrashTest, AStartOverAnInterruptedImportListensWhileReadsWaitForItsSettling) {
  ASSERT_TRUE(importDatabase(writeArchive(work_ / "old.zip", "Old", 3, {{"old.png", "old"}}, "Before")));
  const State before = state();
  service_.restart({std::string(db::imports::kHaltVariable) + "=3"});  // before its switch
  auto client = startImport(writeArchive(work_ / "new.zip", "New", 3, {{"new.png", "new"}}, "After"));
  ASSERT_TRUE(logged("import halted for a test", 0));
  service_.stop(SIGKILL);

  const std::size_t logSoFar = service_.log().size();
  service_.restart({std::string(db::imports::kHaltVariable) + "=1"});
  ASSERT_TRUE(logged("import halted for a test", logSoFar)) << "nothing was settled";
  const auto query = [this](const std::string& operation) {
    return HttpClient(service_.port())
        .request("POST", "/query", {{"Content-Type", "application/json"}}, R"({"query":")" + operation + R"("})")
        .body;
  };
  EXPECT_EQ(query("{ healthCheck { health } }"), R"({"data":{"healthCheck":{"health":true}}})");
  auto read = std::async(std::launch::async, [&] {
    try {
      return query("{ user { prename } }");
    } catch (const std::exception&) {
      return std::string();  // the connection ended with the service
    }
  });
  EXPECT_EQ(read.wait_for(1s), std::future_status::timeout) << "a read did not wait for the settling";
  service_.stop(SIGKILL);
  EXPECT_EQ(read.get(), "");

  service_.restart();
  EXPECT_TRUE(settled());
  EXPECT_EQ(state(), before);
}

TEST_F(ImportCrashTest, AnImportWhoseClientHasGoneWhileItWaitedIsNeverRun) {
  const std::string archive = writeArchive(work_ / "new.zip", "New", 10, {}, "After");
  // The first import stops before its first write and holds the exchange lock for good.
  service_.restart({std::string(db::imports::kHaltVariable) + "=1"});
  auto first = startImport(archive);
  ASSERT_TRUE(logged("import halted for a test", 0));
  startImport(archive).reset();  // a second one whose client gives up at once
  EXPECT_TRUE(logged("the client has gone: the import was not started", 0));
  service_.stop(SIGKILL);
  service_.restart();
  EXPECT_EQ(state(), State{});
}

TEST_F(ImportCrashTest, AnImportWhoseClientClosedOnlyItsSendingSideRuns) {
  const std::string archive = writeArchive(work_ / "new.zip", "New", 1, {}, "After");
  auto client = startImport(archive);
  client->closeSending();
  http::testing::ClientResponse answer;
  do answer = client->receive();
  while (answer.status / 100 == 1);  // interim answers
  EXPECT_EQ(answer.body, R"({"data":{"importDatabase":{"success":true}}})");
  State after;
  after.rows = {testimport::rowOf("New", "Idle", ""), testimport::rowOf("New", "Audit", "t0")};
  after.profile = "After";
  EXPECT_EQ(state(), after);
}

}  // namespace
}  // namespace e2e
