// What a crash, a stalled store and a failing store leave of a database import: every case
// ends, by the import itself or by the next start, with exactly the rows, pictures and profile
// that were there before the import, or exactly those of the archive; never a mix.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "common/devmongo_fixture.h"
#include "import_fixture.h"
#include "service/db/import_store.h"
#include "service/file/exchange_lock.h"
#include "support/import_state.h"
#include "support/log_capture.h"

namespace {

namespace mm = mongoModel;
using namespace std::chrono_literals;
using storetest::Pictures;

constexpr int kLeakages = 1'100;  // two batches of rows

// The old data: a company with a few leakages using two pictures, and a profile.
constexpr int kOldLeakages = 20;
const Pictures kOldPictures = {{"shared.png", "old shared"}, {"old.png", "old"}};
// The archive: a company with a project of kLeakages leakages (the first using two pictures) and
// a project without leakages, a profile.
const Pictures kNewPictures = {{"shared.png", "new shared"}, {"new.png", "new"}};

std::string newDatabaseJson() {
  std::string leakages;
  for (int n = 0; n < kLeakages; ++n) {
    leakages += (n ? "\n" : "") + std::string(R"({"buildingId":"b1","place":"North","projectId":"p1","leakTag":"t)") +
                std::to_string(n) + R"(","_id":"l)" + std::to_string(n) + R"(","images":)" +
                (n == 0 ? R"([{"src":"shared.png","checked":true,"originalImage":false,"LoadedFromFilename":""})"
                          "\n"
                          R"({"src":"new.png","checked":false,"originalImage":false,"LoadedFromFilename":""}])"
                        : "null") +
                "}";
  }
  return storetest::v2File({
      {"building.db", R"({"name":"Hall","company":"New","LocationId":null,"_id":"bs1","id":"b1"})"},
      {"company.db", R"({"name":"New","contactId":null,"addressId":null,"_id":"c1"})"},
      {"project.db", R"({"name":"Audit","company":"New","_id":"p1"})" "\n" R"({"name":"Idle","company":"New","_id":"p2"})"},
      {"leakage.db", leakages},
      {"user.db", R"({"prename":"After"})"},
  });
}

using testimport::State;

class ImportProtocolTest : public storetest::ImportStoreTest {
 protected:
  // A store on disk, which a test may kill and start again; or one in memory, whose calls no
  // busy disk slows, for a test whose deadline must pass only while it stops the store.
  explicit ImportProtocolTest(bool onDisk = true)
      : server_(testcommon::spawnDevmongo(onDisk ? std::vector<std::string>{"--dbpath", storeFolder_.path()}
                                                 : std::vector<std::string>{"--inMemory"})),
        store_(connect()) {
    archive_ = archive(newDatabaseJson(), kNewPictures);
    expectedNew_.rows.insert(testimport::rowOf("New", "Idle", ""));
    for (int n = 0; n < kLeakages; ++n) expectedNew_.rows.insert(testimport::rowOf("New", "Audit", "t" + std::to_string(n)));
    expectedNew_.pictures = kNewPictures;
    expectedNew_.profile = "After";
  }
  ~ImportProtocolTest() override {
    db::imports::SetImportWriteHook({});
    db::imports::SetImportWrittenHook({});
    server_.thaw();
    server_.stop(SIGKILL);
  }

  // A handle that stops looking for a server that is gone after half a second, so that its calls
  // end soon once the store was killed, as in a process that died. Its calls wait for the store
  // as long as the service's do (unless `deadline` says otherwise): on a busy machine a store
  // that answers may take seconds. It is returned once its calls reach the server.
  db::DB connect(std::chrono::milliseconds deadline = db::kStoreDeadline) const {
    db::StoreSettings settings{server_.uri() + "/?serverSelectionTimeoutMS=500", "protocol", "leakage", "metaData",
                               "migration"};
    settings.storeDeadline = deadline;
    db::DB store = db::ConnectDB(settings);
    // A fresh handle finds the server in the background; until then its calls may fail.
    for (int attempt = 0; attempt < 100 && !store.CountLeakages(); ++attempt) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(store.CountLeakages()) << "the store does not answer";
    return store;
  }

  // Puts the old data in place and gives its state.
  State putOldData() {
    EXPECT_TRUE(store_.DeleteManyLeakageDb(mm::Bson(bson_new())));
    EXPECT_TRUE(store_.DeleteManyMetaDataDb(mm::Bson(bson_new())));
    std::vector<mm::Bson> rows;
    for (int n = 0; n < kOldLeakages; ++n)
      rows.push_back(mm::Bson::fromJson(R"({"company": {"id": "old-c", "name": "Old"}, "project": {"id": "old-p", "name": "Old audit"},
                                           "leakage": {"id": "old-)" + std::to_string(n) + R"(", "leakTag": "o)" + std::to_string(n) +
                                        R"(", "images": [{"src": "shared.png"}, {"src": "old.png"}]}})"));
    EXPECT_TRUE(store_.InsertManyLeakageDb(std::move(rows)));
    mm::MetaDataUser user;
    user.Prename = "Before";
    EXPECT_TRUE(store_.CreateOrUpdateMetaDataDb(user, db::CreateFilterWithKeyAndValuesForCreateUpdate("type", {"user"})));
    for (const auto& entry : std::filesystem::directory_iterator(folders.images())) std::filesystem::remove(entry);
    putImages(kOldPictures);
    return state();
  }

  State state() const {
    State out;
    EXPECT_TRUE(store_.aggregate(db::DB::Store::Leakage, {}, [&](const bson_t* row) {
      mm::LeakageDocument document;
      (void)mm::FromBson(row, document);
      out.rows.insert(testimport::rowOf(document.Company ? document.Company->Name.value_or("") : "",
                                        document.Project ? document.Project->Name.value_or("") : "",
                                        document.Leakage ? document.Leakage->LeakTag.value_or("") : ""));
    }));
    std::vector<mm::MetaDataUser> profiles;
    EXPECT_TRUE(store_.GetMetaDataDocuments({db::CreateFilterWithKeyAndValues("type", {"user"})}, profiles));
    if (!profiles.empty()) out.profile = profiles.back().Prename.value_or("");
    EXPECT_TRUE(store_.aggregate(db::DB::Store::MetaData, {db::CreateFilterWithKeyAndValues("type", {"import"})},
                                 [&](const bson_t*) { ++out.unfinished; }));
    for (const auto& entry : std::filesystem::directory_iterator(folders.images()))
      out.pictures[entry.path().filename().string()] = testfs::readBytes(entry.path().string());
    return out;
  }

  // What the next start does, with a handle of its own.
  void nextStart() const { db::imports::SettleExchangesAtStart(connect(), folders.temp.path()); }

  // Starts the store again on its folder and port, once the one before is gone (a second server
  // refuses a folder that one still holds), and gives the tests a handle that has found it.
  void restartStore() {
    server_.stop(SIGKILL);  // nothing when the test killed it already
    server_ = testcommon::spawnDevmongo({"--dbpath", storeFolder_.path(), "--port", std::to_string(server_.port)});
    store_ = connect();
  }

  // Runs `onWrite` once, on the import's thread, before its first write of that step (or of
  // that number); then the import goes on. The flag it returns tells whether it ran.
  std::shared_ptr<std::atomic<bool>> atWrite(std::string_view step, int number, std::function<void()> onWrite) {
    const std::thread::id importer = std::this_thread::get_id();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    db::imports::SetImportWriteHook([=](int n, std::string_view s) {
      if (*ran || std::this_thread::get_id() != importer || (step.empty() ? n != number : s != step)) return;
      *ran = true;
      onWrite();
    });
    return ran;
  }
  // Runs `written` once, on the import's thread, after its first write of that step, with
  // whether the write went through.
  std::shared_ptr<std::atomic<bool>> afterWrite(std::string_view step, std::function<void(bool done)> written) {
    const std::thread::id importer = std::this_thread::get_id();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    db::imports::SetImportWrittenHook([=](int, std::string_view s, bool done) {
      if (*ran || std::this_thread::get_id() != importer || s != step) return;
      *ran = true;
      written(done);
    });
    return ran;
  }

  testfs::TempFolder storeFolder_;
  testcommon::SpawnedServer server_;
  db::DB store_;
  std::string archive_;
  State expectedNew_;
};

// For the tests that stop the store and need no restart.
class FrozenStoreImportTest : public ImportProtocolTest {
 protected:
  FrozenStoreImportTest() : ImportProtocolTest(false) {}
};

// The import thread stops for good before its n-th write, as a process would that was killed
// there; the next start settles what it left.
TEST_F(ImportProtocolTest, AKillAtAnyWriteEndsWithTheOldOrTheNewDataAfterTheNextStart) {
  testlog::LogCapture quiet(support::log::Level::Error);
  struct Abandoned {};
  // Writes: 1 the import's record, 2 and 3 the rows, 4 the switch, 5 the profile, 6 the
  // removal of the old rows, 7 the end of the record.
  for (int halt = 1; halt <= 7; ++halt) {
    const State before = putOldData();
    std::promise<void> halted;
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    std::thread importer([&] {
      atWrite("", halt, [&] {
        halted.set_value();
        release.wait();
        throw Abandoned{};
      });
      try {
        (void)store_.ZipDatabaseImport(archive_, false, true);
      } catch (const Abandoned&) {
      }
    });
    halted.get_future().wait();
    nextStart();
    const State after = state();
    EXPECT_EQ(after, halt <= 4 ? before : expectedNew_) << "halted before write " << halt;
    // The import that was stopped never writes again (a killed process does not either).
    released.set_value();
    importer.join();
    EXPECT_EQ(state(), after) << "halted before write " << halt;
  }
}

TEST_F(FrozenStoreImportTest, AStoreStoppedPastTheDeadlineEndsWithTheOldOrTheNewData) {
  testlog::LogCapture log(support::log::Level::Error);
  struct Case {
    std::string_view step;
    bool complete;  // the import answers that it is complete, with the new data; else the old
  };
  // Stopped before the step's write and let go once that write gave up at its deadline: a batch
  // of rows fails and the import is undone once that batch has ended on the server; a switch
  // whose answer came late still holds; the removal of the old rows is tried again until it
  // goes through.
  const Case cases[] = {{"rows", false}, {"switch", true}, {"replaced rows", true}};
  // Long enough for every call of a store that answers, on a busy machine too.
  const db::DB importer = connect(5s);
  for (const Case& c : cases) {
    const State before = putOldData();
    const auto frozen = atWrite(c.step, 0, [&] { server_.freeze(); });
    const auto thawed = afterWrite(c.step, [&](bool done) {
      EXPECT_FALSE(done) << c.step << " went through on a stopped store";
      server_.thaw();
    });
    EXPECT_EQ(importer.ZipDatabaseImport(archive_, false, true), c.complete) << c.step;
    server_.thaw();  // also when the import never reached the step
    ASSERT_TRUE(*frozen && *thawed) << c.step << ": the import ended before the step";
    EXPECT_EQ(state(), c.complete ? expectedNew_ : before) << c.step;
  }
}

TEST_F(ImportProtocolTest, AStoreThatFailsOrDiesEndsWithTheOldOrTheNewDataAfterTheNextStart) {
  testlog::LogCapture log(support::log::Level::Error);
  struct Case {
    std::string_view step;
    bool switched;
  };
  // The store is killed before the step's write; the import cannot finish or undo, answers
  // false, and says what it leaves; the next start, with the store back, settles it.
  const Case cases[] = {{"rows", false}, {"switch", false}, {"profile", true}, {"replaced rows", true}};
  for (const Case& c : cases) {
    const State before = putOldData();
    const auto killed = atWrite(c.step, 0, [&] { server_.stop(SIGKILL); });
    EXPECT_FALSE(store_.ZipDatabaseImport(archive_, false, true)) << c.step;
    ASSERT_TRUE(*killed) << c.step << ": the import ended before the step";
    EXPECT_TRUE(log.contains("could not be settled")) << c.step;
    if (c.step == "replaced rows") {
      EXPECT_TRUE(log.contains("rows of the data it replaces are left")) << c.step;
    }
    restartStore();
    nextStart();
    EXPECT_EQ(state(), c.switched ? expectedNew_ : before) << c.step;
  }
}

TEST_F(ImportProtocolTest, AnImportWhoseClientHasGoneGivesUpWaitingAndChangesNothing) {
  const State before = putOldData();
  std::atomic<bool> gone = false;
  std::future<bool> imported;
  {
    file::ExchangeLock busy;  // another exchange under way
    imported = std::async(std::launch::async, [&] {
      return store_.ZipDatabaseImport(archive_, false, true, [&] { return gone.load(); });
    });
    EXPECT_EQ(imported.wait_for(300ms), std::future_status::timeout);
    gone = true;
    EXPECT_EQ(imported.wait_for(60s), std::future_status::ready);
  }
  EXPECT_FALSE(imported.get());
  EXPECT_EQ(state(), before);
}

}  // namespace
