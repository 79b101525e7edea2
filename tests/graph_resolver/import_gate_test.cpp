// Operations beside an import, run as the server runs them: a write while a database import
// stores its rows, or removes the rows it replaces, waits for the import and then runs on the
// new data, or is refused once its wait is over; it is never acknowledged and then undone, nor
// left beside the data the import switched to. While an import is left unsettled, only the
// health check and introspection are answered. A request waits once, however many root fields
// it has; an import that only waits for its turn holds no write off; the imports that cannot
// begin give up after the same wait, having changed nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <span>
#include <thread>

#include "graph/resolver/import_gate.h"
#include "graph/resolver/resolver.h"
#include "graph_generated/executor_harness.h"
#include "service/db/import_store.h"
#include "service/file/exchange_lock.h"
#include "service_db/import_fixture.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using db::imports::kImportHeldOff;
using db::imports::kImportUnderWay;
using db::imports::kImportUnsettled;

// The stored data: company "Bravo" with a project of two leakages.
const std::vector<std::string> kOldRows = {
    R"({"company": {"id": "bravo", "name": "Bravo", "deletedAt": ""}, "project": {"id": "old-p", "name": "Old audit", "deletedAt": ""},
        "leakage": {"id": "old-1", "leakTag": "o1", "deletedAt": ""}})",
    R"({"company": {"id": "bravo", "name": "Bravo", "deletedAt": ""}, "project": {"id": "old-p", "name": "Old audit", "deletedAt": ""},
        "leakage": {"id": "old-2", "leakTag": "o2", "deletedAt": ""}})",
};

// The archive: company "New" with a project of three leakages.
std::string newDatabaseJson() {
  return storetest::v2File({
      {"building.db", R"({"name":"Hall","company":"New","LocationId":null,"_id":"bs1","id":"b1"})"},
      {"company.db", R"({"name":"New","contactId":null,"addressId":null,"_id":"c1"})"},
      {"project.db", R"({"name":"Audit","company":"New","_id":"p1"})"},
      {"leakage.db", R"({"buildingId":"b1","place":"North","projectId":"p1","leakTag":"t1","_id":"l1"})"
                     "\n" R"({"buildingId":"b1","place":"North","projectId":"p1","leakTag":"t2","_id":"l2"})"
                     "\n" R"({"buildingId":"b1","place":"North","projectId":"p1","leakTag":"t3","_id":"l3"})"},
  });
}
const std::multiset<std::string> kNewRows = {"New|Audit|t1", "New|Audit|t2", "New|Audit|t3"};

// Edits that an import could undo or outlive: a project into the old company, a change of an
// old leakage and a new company.
constexpr const char* kEdits = R"(mutation {
  project: createOrUpdateProject(project: {name: "During", companyName: "bravo"}, realmName: "r") { id }
  leakage: softDeleteLeakage(id: "old-1", realmName: "r") { success }
  company: createOrUpdateCompany(company: {company: "Charlie", address: {}, contact: {}}, realmName: "r") { id }
})";
constexpr const char* kNewCompany = R"(mutation {
  company: createOrUpdateCompany(company: {company: "Charlie", address: {}, contact: {}}, realmName: "r") { id }
})";

template <class T>
bool ready(const std::future<T>& future) {
  return future.wait_for(0s) == std::future_status::ready;
}

std::string refusals(const char* message, std::initializer_list<const char*> paths) {
  std::string out = "[";
  for (const char* path : paths)
    out += std::string(out.size() > 1 ? "," : "") + R"({"message":")" + message + R"(","path":[")" + path + R"("]})";
  return out + "]";
}

class ImportGateTest : public storetest::ImportStoreTest {
 protected:
  ~ImportGateTest() override { db::imports::SetImportWriteHook({}); }

  // A handle of this test's database whose operations wait so long for an import.
  db::DB handle(std::chrono::milliseconds importWait) const {
    db::StoreSettings settings = storetest::storeSettings(database_.name());
    settings.importWait = importWait;
    return db::ConnectDB(settings);
  }

  testing_resolver::Outcome run(const db::DB& store, const std::string& operation) {
    graph::Resolver root(&store, {});
    return testing_resolver::run(root, operation, "{}", {.rootFieldMiddleware = graph::ImportGateMiddleware(store)});
  }

  std::multiset<std::string> rowsNow() const {
    std::multiset<std::string> out;
    for (const auto& row : rows())
      out.insert((row.Company ? row.Company->Name.value_or("") : "") + "|" +
                 (row.Project ? row.Project->Name.value_or("") : "") + "|" +
                 (row.Leakage ? row.Leakage->LeakTag.value_or("") : ""));
    return out;
  }

  // A database import of the archive on a thread of its own, held before its first write of
  // `step` until released (at the latest when it goes).
  class HeldImport {
   public:
    HeldImport(const db::DB& store, const std::string& archive, std::string_view step) {
      auto held = std::make_shared<std::promise<void>>();
      db::imports::SetImportWriteHook([held, step, release = release_.get_future().share(),
                                       fired = std::make_shared<bool>(false)](int, std::string_view at) {
        if (*fired || at != step) return;
        *fired = true;
        held->set_value();
        release.wait();
      });
      done_ = std::async(std::launch::async, [&store, archive] { return store.ZipDatabaseImport(archive, false, true); });
      held->get_future().wait();
    }
    ~HeldImport() {
      if (done_.valid()) (void)complete();
    }
    // Lets it go on; whether it completed.
    bool complete() {
      release_.set_value();
      return done_.get() == db::imports::Outcome::Complete;
    }

   private:
    std::promise<void> release_;
    std::future<db::imports::Outcome> done_;
  };
};

TEST_F(ImportGateTest, AWriteDuringAnImportRunsAfterItOrIsRefusedAndNeverOutlivesOrUndoesIt) {
  testlog::LogCapture quiet(support::log::Level::Error);
  // Held while the rows are stored, and after the switch while the replaced rows are removed.
  for (const std::string_view step : {"rows", "replaced rows"}) {
    SCOPED_TRACE(step);
    {
      // Refused at once: nothing of the edits is stored, the data is exactly the new.
      (void)db_.DeleteManyLeakageDb(mongoModel::Bson());
      insertJson(kOldRows);
      const db::DB store = handle(0ms);
      HeldImport import(store, archive(newDatabaseJson()), step);
      EXPECT_EQ(run(store, kEdits).errors, refusals(kImportUnderWay, {"company", "leakage", "project"}));
      EXPECT_TRUE(import.complete());
      EXPECT_EQ(rowsNow(), kNewRows);
    }
    {
      // Waiting: the edit runs on the new data once the import is complete.
      (void)db_.DeleteManyLeakageDb(mongoModel::Bson());
      insertJson(kOldRows);
      const db::DB store = handle(10min);  // no more than a guard
      HeldImport import(store, archive(newDatabaseJson()), step);
      auto edit = std::async(std::launch::async, [&] { return run(store, kNewCompany); });
      for (int i = 0; i < 6'000 && store.importGate().waiting() == 0 && !ready(edit); ++i)
        std::this_thread::sleep_for(10ms);
      EXPECT_EQ(store.importGate().waiting(), 1u) << "the edit did not wait for the import";
      EXPECT_TRUE(import.complete());
      EXPECT_EQ(edit.get().errors, "[]");
      auto expected = kNewRows;
      expected.insert("Charlie||");
      EXPECT_EQ(rowsNow(), expected);
    }
  }
}

TEST_F(ImportGateTest, WhileAnImportIsUnsettledOnlyTheHealthCheckAndIntrospectionAreAnswered) {
  insertJson(kOldRows);
  const db::DB store = handle(0ms);
  (void)store.importGate().markUnsettled();  // no settling in the background: it stays so
  struct Case {
    const char* operation;
    std::string errors;
  };
  const Case cases[] = {
      {"{ healthCheck { health } __type(name: \"Time\") { name } }", "[]"},
      {R"({ getCompanies(realmName: "r", deleted: false) { data { company } } user { email } })",
       refusals(kImportUnsettled, {"getCompanies", "user"})},
      {kNewCompany, refusals(kImportUnsettled, {"company"})},
  };
  for (const Case& c : cases) EXPECT_EQ(run(store, c.operation).errors, c.errors) << c.operation;
  store.importGate().markSettled();
  for (const Case& c : cases) EXPECT_EQ(run(store, c.operation).errors, "[]") << c.operation;
  EXPECT_EQ(rowsNow(), (std::multiset<std::string>{"Bravo|Old audit|o1", "Bravo|Old audit|o2", "Charlie||"}));
}

// What keeps an import from beginning, taken on the calling thread: an export (the exchange
// lock), a write that runs long (a pass), or another import (the gate).
struct Blocker {
  const char* what;
  std::function<std::shared_ptr<void>(const db::DB&)> take;
  const char* importRefusal;  // what a bounded import answers after its wait
};
const Blocker kBlockers[] = {
    {"an export", [](const db::DB&) { return std::make_shared<file::ExchangeLock>(); }, kImportHeldOff},
    {"a long write",
     [](const db::DB& store) {
       return std::make_shared<db::imports::ImportGate::Pass>(store.importGate().enterToWrite().value());
     },
     kImportHeldOff},
    {"another import",
     [](const db::DB& store) {
       auto hold = store.importGate().hold();
       return std::make_shared<db::imports::ImportGate::Hold>(std::move(*hold));
     },
     kImportUnderWay},
};

TEST_F(ImportGateTest, TheRootFieldsOfOneRequestWaitOnceInAll) {
  // Four query fields run at a time and the fifth after them; mutation fields one after another.
  // Waiting a limit each, these would take two limits.
  constexpr auto kWait = 2s;
  struct Case {
    const char* operation;
    std::initializer_list<const char*> paths;
  };
  const Case cases[] = {
      {"{ a: user { email } b: user { email } c: user { email } d: user { email } e: user { email } }",
       {"a", "b", "c", "d", "e"}},
      {R"(mutation {
         a: createOrUpdateCompany(company: {company: "One", address: {}, contact: {}}, realmName: "r") { id }
         b: createOrUpdateCompany(company: {company: "Two", address: {}, contact: {}}, realmName: "r") { id }
       })",
       {"a", "b"}},
  };
  insertJson(kOldRows);
  const db::DB store = handle(kWait);
  (void)store.importGate().markUnsettled();  // no settling in the background: it stays so
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(store, c.operation).errors, refusals(kImportUnsettled, c.paths)) << c.operation;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, kWait - 100ms) << c.operation;
    EXPECT_LT(took, kWait * 7 / 4) << c.operation;
  }
  store.importGate().markSettled();
  EXPECT_EQ(rowsNow(), (std::multiset<std::string>{"Bravo|Old audit|o1", "Bravo|Old audit|o2"}));
}

TEST_F(ImportGateTest, AnImportThatWaitsForItsTurnHoldsNoWriteOff) {
  testlog::LogCapture quiet(support::log::Level::Error);
  // An export or a long write; the writes do wait for an import that runs.
  for (const Blocker& blocker : std::span(kBlockers).first(2)) {
    SCOPED_TRACE(blocker.what);
    (void)db_.DeleteManyLeakageDb(mongoModel::Bson());
    insertJson(kOldRows);
    const db::DB store = handle(0ms);  // a write held off is refused at once
    auto held = blocker.take(store);
    auto import = std::async(std::launch::async, [&store, archive = archive(newDatabaseJson())] {
      return store.ZipDatabaseImport(archive, false, true);
    });
    for (int i = 0; i < 6'000 && store.importGate().importsWaiting() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(store.importGate().importsWaiting(), 1u) << "the import did not wait";
    EXPECT_EQ(run(store, kNewCompany).errors, "[]");
    EXPECT_EQ(rowsNow(), (std::multiset<std::string>{"Bravo|Old audit|o1", "Bravo|Old audit|o2", "Charlie||"}));
    held.reset();
    EXPECT_EQ(import.get(), db::imports::Outcome::Complete);
    EXPECT_EQ(rowsNow(), kNewRows);  // the write came first: the import replaced it
  }
}

TEST_F(ImportGateTest, AnImportThatCannotBeginGivesUpAfterTheWaitHavingChangedNothing) {
  constexpr auto kWait = 1s;
  model::ImportCompany company;
  company.Company = "Delta";
  company.Contact = model::UpdateContact{};
  company.Address = model::UpdateAddress{};
  insertJson(kOldRows);
  const auto before = rowsNow();
  const db::DB store = handle(kWait);
  for (const Blocker& blocker : kBlockers) {
    SCOPED_TRACE(blocker.what);
    testlog::LogCapture log(support::log::Level::Error);
    auto held = blocker.take(store);
    auto imported = std::async(std::launch::async, [&] { return store.ImportCompanies("", "", {}, company); });
    auto migrated = std::async(std::launch::async, [&] { return store.GetMigration("1671621128"); });
    // Without a bound they would wait for as long as the blocker is held.
    const bool ended = imported.wait_for(60s) == std::future_status::ready &&
                       migrated.wait_for(60s) == std::future_status::ready;
    held.reset();
    ASSERT_TRUE(ended) << "an import waited without a bound";
    EXPECT_EQ(imported.get().message(), blocker.importRefusal);
    const auto migration = migrated.get();
    EXPECT_EQ(migration.ID + " " + migration.Status, "1671621128 ERROR");
    EXPECT_TRUE(log.contains("migration 1671621128 did not begin")) << log.text();
    EXPECT_EQ(rowsNow(), before);
    const auto states = db_.GetMigrations();
    ASSERT_TRUE(states);
    EXPECT_TRUE(states->empty());
  }
}

}  // namespace
