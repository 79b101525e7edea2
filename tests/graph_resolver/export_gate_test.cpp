// The database export beside writes, imports and reads, run as the server runs them: the export
// reads company after company, and holds the data of one moment, whatever writes come between
// two of its reads: they wait until it has packed its archive, or are refused with the export's
// message once their wait is over. Reads go on meanwhile; an import waits for it; an export run
// by a mutation does not wait for its own pass.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "graph/resolver/import_gate.h"
#include "graph/resolver/resolver.h"
#include "graph_generated/executor_harness.h"
#include "service/db/export_writer.h"
#include "service/db/import_gate.h"
#include "service/file/exchange_lock.h"
#include "service_db/import_fixture.h"
#include "support/log_capture.h"
#include "support/zip_listing.h"

namespace {

using namespace std::chrono_literals;

// Two companies, each with a building and a place; the export reads "Alpha" first, then
// "Bravo". The leakage a1 names a picture.
std::vector<std::string> companyRows() {
  struct Company {
    const char *id, *name, *building, *place;
  };
  const Company alpha{"a", "Alpha", "Alpha hall", "North"}, bravo{"b", "Bravo", "Bravo hall", "South"};
  const auto row = [](const Company& c, const std::string& project, const std::string& leakage) {
    std::string out = std::string(R"({"company": {"id": ")") + c.id + R"(", "name": ")" + c.name +
                      R"(", "deletedAt": "", "contact": {}, "address": {}}, "location": {"id": ")" + c.id +
                      R"(-hall", "name": ")" + c.building + R"(", "deletedAt": ""}, "place": {"id": ")" + c.id +
                      R"(-place", "name": ")" + c.place + R"(", "deletedAt": ""})";
    if (!project.empty())
      out += R"(, "project": {"id": ")" + project + R"(", "name": ")" + project + R"(", "deletedAt": ""})";
    if (!leakage.empty()) {
      out += R"(, "leakage": {"id": ")" + leakage + R"(", "leakTag": ")" + leakage.substr(1) + R"(", "deletedAt": "")";
      if (leakage == "l11") out += R"(, "images": [{"src": "a1.png"}])";
      out += "}";
    }
    return out + "}";
  };
  return {row(alpha, "", ""),          row(alpha, "Alpha audit", "l11"), row(alpha, "Alpha audit", "l12"),
          row(bravo, "", ""),          row(bravo, "Bravo audit", "l21"), row(bravo, "Moving", "l31"),
          row(bravo, "Moving", "l32")};
}

// Between the export's two reads: the project "Moving" goes from Bravo (not read yet) to Alpha
// (read), the leakage l12 the other way, and l11's picture is removed.
constexpr const char* kWritesBetweenReads = R"(mutation {
  project: createOrUpdateProject(project: {id: "Moving", name: "Moving", companyName: "a"}, realmName: "r") { id }
  leakage: moveLeakage(params: {ids: ["l12"], companyName: "b", project_id: "Bravo audit", copy: false}, realmName: "r") { projectId }
  picture: createOrUpdateLeakage(leakage: {id: "l11", buildingId: "a-hall", buildingName: "Alpha hall",
                                           project_id: "Alpha audit", deletedImages: ["a1.png"]}, realmName: "r") { id }
})";
constexpr const char* kRename = R"(mutation {
  project: createOrUpdateProject(project: {id: "Moving", name: "Renamed", companyName: "b"}, realmName: "r") { id }
})";
constexpr const char* kExport = "{ exportDatabase { error link { url } } }";

template <class T>
bool ready(const std::future<T>& future) {
  return future.wait_for(0s) == std::future_status::ready;
}

// Waits, checking every 10 ms and no longer than a minute (a guard), until `done` says so.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 6'000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

class ExportGateTest : public storetest::ImportStoreTest {
 protected:
  ~ExportGateTest() override { db::SetExportReadHook({}); }

  // A handle of this test's database whose writes wait so long at the gate, and whose database
  // export reads each company on its own.
  db::DB handle(std::chrono::milliseconds importWait) const {
    db::StoreSettings settings = storetest::storeSettings(database_.name());
    settings.importWait = importWait;
    settings.exportRowsPerRead = 1;
    return db::ConnectDB(settings);
  }

  testing_resolver::Outcome run(const db::DB& store, const std::string& operation) {
    graph::Resolver root(&store, {});
    return testing_resolver::run(root, operation, "{}", {.rootFieldMiddleware = graph::ImportGateMiddleware(store)});
  }

  // The database export on a thread of its own, `between` run on its thread after its first
  // read; the export's answer.
  std::string exportWith(const db::DB& store, std::function<void()> between) {
    db::SetExportReadHook([between, fired = std::make_shared<bool>(false)](std::size_t) {
      if (std::exchange(*fired, true)) return;
      between();
    });
    auto exported = std::async(std::launch::async, [&] { return run(store, kExport); });
    const testing_resolver::Outcome answer = exported.get();
    db::SetExportReadHook({});
    EXPECT_EQ(answer.errors, "[]");
    return answer.data;
  }

  // The live companies, their projects and their leakages by company, project, building and
  // place (an import gives every entity a new id: they are told by their names).
  std::multiset<std::string> census() const {
    std::multiset<std::string> out;
    const auto live = [](const auto& part) { return part && part->DeletedAt.value_or("").empty(); };
    const auto name = [](const auto& part) { return part ? part->Name.value_or("") : std::string("-"); };
    std::set<std::string> entities;
    for (const auto& row : rows()) {
      if (!live(row.Company)) continue;
      entities.insert("company " + name(row.Company));
      if (live(row.Project)) entities.insert("project " + name(row.Company) + "|" + name(row.Project));
      if (live(row.Leakage) && live(row.Project))
        out.insert("leakage " + name(row.Company) + "|" + name(row.Project) + "|" + name(row.Location) + "|" +
                   name(row.Place) + "|" + row.Leakage->LeakTag.value_or("-"));
    }
    out.insert(entities.begin(), entities.end());
    return out;
  }

  // The archive the export wrote, copied away from the temporary folder the import uses.
  std::string exportedArchive() const {
    const std::string copy = work / "exported.zip";
    std::filesystem::copy_file(folders.archive(), copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
  }
};

TEST_F(ExportGateTest, WritesBetweenTwoReadsOfTheExportLandAfterItAndItsArchiveRestoresOneMoment) {
  testlog::LogCapture quiet(support::log::Level::Error);
  insertJson(companyRows());
  putImages({{"a1.png", "the picture of l11"}});
  const std::multiset<std::string> before = census();
  const db::DB store = handle(10min);  // no more than a guard

  std::future<testing_resolver::Outcome> writes;
  exportWith(store, [&] {
    writes = std::async(std::launch::async, [&] { return run(store, kWritesBetweenReads); });
    // Held here until the writes wait at the gate, or (had they not waited) are done.
    ASSERT_TRUE(eventually([&] { return store.importGate().waiting() > 0 || ready(writes); }));
  });
  EXPECT_EQ(writes.get().errors, "[]");
  const std::multiset<std::string> afterWrites = census();
  ASSERT_NE(afterWrites, before) << "the writes changed nothing";
  EXPECT_EQ(images().count("a1.png"), 0u);

  const std::string archive = exportedArchive();
  EXPECT_EQ(testzip::names(testzip::readZip(archive)),
            (std::vector<std::string>{"database/database.json", "images/a1.png"}));
  EXPECT_EQ(run(store, R"(mutation { importDatabase(archivePath: ")" + archive + R"(") { success } })").data,
            R"({"importDatabase":{"success":true}})");
  EXPECT_EQ(census(), before);  // every project, leakage, building and place once, as before the writes
  EXPECT_EQ(images().count("a1.png"), 1u);
}

TEST_F(ExportGateTest, AWriteKeptWaitingPastTheLimitByAnExportIsRefusedWithTheExportsMessage) {
  testlog::LogCapture quiet(support::log::Level::Error);
  insertJson(companyRows());
  const std::multiset<std::string> before = census();
  const db::DB store = handle(100ms);
  testing_resolver::Outcome refused;
  // The export is held until the write has been answered: however long that takes.
  exportWith(store, [&] { refused = run(store, kRename); });
  EXPECT_EQ(refused.errors,
            std::string(R"([{"message":")") + db::imports::kExportUnderWay + R"(","path":["project"]}])");
  EXPECT_EQ(census(), before);
  EXPECT_EQ(run(store, kRename).errors, "[]");  // once the export is done
}

TEST_F(ExportGateTest, ReadsGoOnDuringAnExportAndAnImportWaitsForIt) {
  testlog::LogCapture quiet(support::log::Level::Error);
  insertJson(companyRows());
  const std::multiset<std::string> before = census();
  const db::DB store = handle(10min);
  // An archive of the export that runs now, to import while the next one reads.
  exportWith(store, [] {});
  const std::string archive = exportedArchive();
  (void)db_.DeleteManyLeakageDb(mongoModel::Bson());
  insertJson({R"({"company": {"id": "y", "name": "Yankee", "deletedAt": "", "contact": {}, "address": {}}})",
              R"({"company": {"id": "z", "name": "Zulu", "deletedAt": "", "contact": {}, "address": {}}})"});

  std::future<db::imports::Outcome> imported;
  testing_resolver::Outcome read;
  const std::string exported = exportWith(store, [&] {
    read = run(store, R"({ getCompanies(realmName: "r", deleted: false) { data { company } } })");
    imported = std::async(std::launch::async, [&] { return store.ZipDatabaseImport(archive, false, true); });
    ASSERT_TRUE(eventually([&] { return store.importGate().importsWaiting() > 0 || ready(imported); }));
    EXPECT_FALSE(ready(imported)) << "the import did not wait for the export";
  });
  EXPECT_EQ(read.errors, "[]");
  EXPECT_EQ(read.data, R"({"getCompanies":{"data":[{"company":"Yankee"},{"company":"Zulu"}]}})");
  EXPECT_EQ(imported.get(), db::imports::Outcome::Complete);
  EXPECT_EQ(census(), before);
  EXPECT_NE(exported.find("export.zip"), std::string::npos) << exported;
}

// An export waits its turn behind another exchange (a report, another export) holding no gate:
// writes go on until it begins to read.
TEST_F(ExportGateTest, WritesGoOnWhileAnExportWaitsForItsTurn) {
  testlog::LogCapture quiet(support::log::Level::Error);
  insertJson(companyRows());
  const db::DB store = handle(10min);
  std::future<testing_resolver::Outcome> exported;
  {
    file::ExchangeLock report;  // another exchange under way
    exported = std::async(std::launch::async, [&] { return run(store, kExport); });
    // Time for the export to find the gate free and wait for the exchange lock; where the write
    // comes first on a busy machine, the case only shows less.
    std::this_thread::sleep_for(50ms);
    auto wrote = std::async(std::launch::async, [&] { return run(store, kRename); });
    ASSERT_EQ(wrote.wait_for(60s), std::future_status::ready) << "the write waited for an export that had not begun";
    EXPECT_EQ(wrote.get().errors, "[]");
    EXPECT_FALSE(ready(exported));
  }
  ASSERT_EQ(exported.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(exported.get().errors, "[]");
}

TEST_F(ExportGateTest, AnExportRunByAMutationDoesNotWaitForItsOwnPass) {
  testlog::LogCapture quiet(support::log::Level::Error);
  insertJson(companyRows());
  const db::DB store = handle(10min);  // waiting for its own pass would take that long
  auto exported = std::async(std::launch::async, [&] {
    return run(store, R"(mutation { companyExport(exportData: {companyIDs: ["a"], replacementIDs: [], failureIDs: [],
                                    measureIDs: []}, realmName: "r") { link { url } } })");
  });
  ASSERT_EQ(exported.wait_for(60s), std::future_status::ready) << "the export waited for its own pass";
  EXPECT_EQ(exported.get().data, R"({"companyExport":{"link":{"url":"http://localhost:8081/static/temp/customer-data.zip"}}})");
}

// What the export's own thread may hold already when it asks for the gate (a pass of its
// mutation: above): it takes the gate at once, and lets it go with what it held.
TEST_F(ExportGateTest, AnExportTakesTheGateAtOnceOverWhatItsOwnThreadHolds) {
  const db::DB store = handle(10min);  // waiting for its own thread would take that long
  db::imports::ImportGate& gate = store.importGate();
  const std::pair<const char*, std::function<std::shared_ptr<void>()>> held[] = {
      {"an import's hold (the migration)", [&] { return std::make_shared<db::imports::ImportGate::Hold>(*gate.hold()); }},
      {"an export's hold (a project export writing its archive)",
       [&] { return std::make_shared<db::imports::ImportGate::Hold>(gate.holdForExport().value()); }},
  };
  for (const auto& [what, take] : held) {
    SCOPED_TRACE(what);
    auto exported = std::async(std::launch::async, [&, take = take] {
      auto outer = take();
      return gate.holdForExport().ok();
    });
    ASSERT_EQ(exported.wait_for(60s), std::future_status::ready) << "the export waited for its own thread";
    EXPECT_TRUE(exported.get());
    // All let go: an import begins at once.
    auto imported = std::async(std::launch::async, [&] { return gate.holdWithin().ok(); });
    ASSERT_EQ(imported.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(imported.get());
  }
}

}  // namespace
