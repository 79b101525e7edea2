// The data migrations against the development server, with a legacy file database made by
// the tests: the state check, the one import of the legacy files, and the state records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "common/devmongo_fixture.h"
#include "import_fixture.h"
#include "service/db/import_store.h"
#include "service/migration/migration_service.h"
#include "support/log_capture.h"

namespace {

namespace mm = mongoModel;
using ::testing::ElementsAre;

using State = std::pair<std::string, std::string>;  // id, status
constexpr const char* kImportStarted = "start database v2 import";

// The legacy file database: a company renamed after it was written (its id repeated), a
// deleted project line, a leakage file with CRLF line ends, and a device record.
const std::map<std::string, std::string> kLegacyFiles = {
    {"company.db", R"({"name":"Acme","contactId":"ct","addressId":"ad","_id":"c1"})"
                   "\n"
                   R"({"name":"Acme Ltd","contactId":"ct","addressId":"ad","_id":"c1"})"
                   "\n"},
    {"contact.db", R"({"prename":"Erika","email":"e@example.com","_id":"ct"})" "\n"},
    {"address.db", R"({"city":"Town","_id":"ad"})" "\n"},
    {"building.db", R"({"name":"Hall","company":"Acme Ltd","_id":"bs","id":"b1"})" "\n"},
    {"project.db", R"({"name":"Audit","company":"Acme Ltd","_id":"p1"})"
                   "\n"
                   R"({"name":"Gone","company":"Acme Ltd","_id":"p2"})"
                   "\n"
                   R"({"$$deleted":true,"_id":"p2"})"
                   "\n"},
    {"leakage.db", "{\"buildingId\":\"b1\",\"place\":\"North\",\"leakTag\":\"1\",\"projectId\":\"p1\",\"_id\":\"l1\"}\r\n"
                   "{\"buildingId\":\"b1\",\"place\":\"North\",\"leakTag\":\"2\",\"projectId\":\"p1\",\"_id\":\"l2\"}\r\n"
                   "{\"buildingId\":\"b1\",\"place\":\"South\",\"leakTag\":\"3\",\"projectId\":\"p2\",\"_id\":\"l3\"}\r\n"},
    {"failure.db", ""},
    {"replacement.db", ""},
    {"measure.db", ""},
    {"user.db", ""},
    {"updateinfo.db", R"({"sn":"77","major":1,"minor":4})" "\n"},
};

class MigrationTest : public storetest::ImportStoreTest {
 protected:
  void writeLegacyFiles(const std::map<std::string, std::string>& files = kLegacyFiles) const {
    for (const auto& [name, contents] : files) testfs::writeBytes(folders.data / name, contents);
  }
  static State state(const mm::MetaDataMigration& migration) {
    return {migration.ID, migration.Status};
  }
  static std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }
};

TEST_F(MigrationTest, FirstMigrationTellsWhetherLegacyDataAwaitsImport) {
  struct Case {
    std::optional<std::string> leakageFile;
    bool rowsStored;
    const char* status;
  };
  const Case cases[] = {
      {std::nullopt, false, "SUCCESS"}, {"{}\n", false, "SUCCESS"}, {"{}\n{}\n", false, "NOT_STARTED"},
      {"{}\n{}\n", true, "SUCCESS"},    {"{}\n{}", false, "SUCCESS"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(folders.data / "leakage.db");
    if (c.leakageFile) testfs::writeBytes(folders.data / "leakage.db", *c.leakageFile);
    if (c.rowsStored && rows().empty()) insertJson({R"({"company": {"id": "c", "name": "Stored"}})"});
    EXPECT_EQ(state(db_.GetMigration("1670259403")), State("1670259403", c.status))
        << c.leakageFile.value_or("(none)") << c.rowsStored;
  }
  EXPECT_EQ(state(db_.GetMigration("other")), State("", ""));
  EXPECT_EQ(rows().size(), 1u);  // asking stores nothing
}

TEST_F(MigrationTest, SecondMigrationImportsTheLegacyFilesOnce) {
  insertJson({R"({"company": {"id": "old", "name": "Old", "deletedAt": ""}})"});
  writeLegacyFiles();
  testlog::LogCapture log;

  EXPECT_EQ(state(db_.GetMigration("1671621128")), State("1671621128", "SUCCESS"));
  const auto leakageRows = rowsWith(&mm::LeakageDocument::Project);
  ASSERT_EQ(leakageRows.size(), 2u);  // the leakage of the deleted project is not imported
  for (const auto& row : leakageRows) {
    EXPECT_EQ(row.Company->Name, "Acme Ltd");
    EXPECT_EQ(row.Company->Contact->Prename, "Erika");
    EXPECT_EQ(row.Location->Name, "Hall");
  }
  ASSERT_EQ(rowsWith(&mm::LeakageDocument::Company).size(), 2u);  // the old row is gone, no stale "Acme"
  EXPECT_EQ(rows()[0].Leakage->Sn, 77);

  // From now on every migration answers the stored state, and nothing runs again.
  EXPECT_EQ(state(db_.GetMigration("1670259403")), State("1671621128", "SUCCESS"));
  EXPECT_EQ(state(db_.GetMigration("1671621128")), State("1671621128", "SUCCESS"));
  EXPECT_EQ(occurrences(log.text(), kImportStarted), 1u);
  auto states = db_.GetMigrations();
  ASSERT_TRUE(states);
  ASSERT_EQ(states->size(), 1u);
  EXPECT_EQ(state(states->front()), State("1671621128", "SUCCESS"));
}

TEST_F(MigrationTest, ConcurrentRequestsImportOnce) {
  writeLegacyFiles();
  testlog::LogCapture log;
  std::vector<State> answers(4);
  std::vector<std::thread> requests;
  for (auto& answer : answers) requests.emplace_back([&] { answer = state(db_.GetMigration("1671621128")); });
  for (auto& request : requests) request.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, State("1671621128", "SUCCESS"));
  EXPECT_EQ(occurrences(log.text(), kImportStarted), 1u);
  EXPECT_EQ(rowsWith(&mm::LeakageDocument::Project).size(), 2u);
}

TEST_F(MigrationTest, AMissingLegacyFileChangesNothing) {
  insertJson({R"({"company": {"id": "old", "name": "Old", "deletedAt": ""}})"});
  auto files = kLegacyFiles;
  files.erase("measure.db");
  writeLegacyFiles(files);
  const auto before = stored();
  EXPECT_EQ(state(db_.GetMigration("1671621128")), State("1671621128", "ERROR"));
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(db_.GetMigrations()->size(), 0u);
}

TEST_F(MigrationTest, AnImportWhoseStateCannotBeStoredIsNotRepeated) {
  // A store that stops answering as soon as the import is complete: the rows are imported, the
  // state cannot be stored.
  auto server = testcommon::spawnDevmongo({"--inMemory"});
  // (Its handle looks for a server that is gone for half a second only, when it closes.)
  db::StoreSettings settings{server.uri() + "/?serverSelectionTimeoutMS=500", "migration", "leakage", "metaData", "migration"};
  // Long enough for every call while the store answers, on a busy machine too; only the one
  // the stopped store holds reaches it.
  settings.storeDeadline = std::chrono::seconds(3);
  db::DB store = db::ConnectDB(settings);
  const auto rows = [&] {
    std::size_t count = 0;
    EXPECT_TRUE(store.aggregate(db::DB::Store::Leakage, {}, [&](const bson_t*) { ++count; }));
    return count;
  };
  writeLegacyFiles();
  testlog::LogCapture log;
  db::imports::SetImportWriteHook([&](int, std::string_view step) {
    if (step == db::imports::kImportComplete) server.freeze();
  });
  EXPECT_EQ(state(store.GetMigration("1671621128")), State("1671621128", "ERROR"));
  db::imports::SetImportWriteHook({});
  server.thaw();
  EXPECT_TRUE(log.contains("the state of migration 1671621128 could not be stored"));
  const std::size_t imported = rows();
  ASSERT_GT(imported, 0u);

  // Asked again, the migration stores its state at most; the rows stay as imported.
  EXPECT_EQ(state(store.GetMigration("1671621128")), State("1671621128", "SUCCESS"));
  EXPECT_EQ(occurrences(log.text(), kImportStarted), 1u);
  EXPECT_EQ(rows(), imported);
  server.stop(SIGTERM);
}

TEST_F(MigrationTest, UpdateMigrationWritesOnlyTheMigrationCollection) {
  ASSERT_TRUE(db_.CreateOrUpdateMigration("1671621128", model::MigrationStatusError));
  ASSERT_TRUE(db_.CreateOrUpdateMigration("1671621128", model::MigrationStatusSuccess));
  EXPECT_THAT(stored(db::DB::Store::Migration), ElementsAre(R"({ "id" : "1671621128", "status" : "SUCCESS" })"));
  EXPECT_EQ(db_.GetMigrations()->size(), 0u);
  EXPECT_EQ(state(db_.GetMigration("other")), State("", ""));
}

}  // namespace
