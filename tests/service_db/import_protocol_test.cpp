// What a crash, a stalled store and a failing store leave of a database import: every case
// ends, by the import itself or by the next start, with exactly the rows, pictures and profile
// that were there before the import, or exactly those of the archive; never a mix.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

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
  ImportProtocolTest() : server_(testcommon::spawnDevmongo({"--dbpath", storeFolder_.path()})), store_(connect()) {
    archive_ = archive(newDatabaseJson(), kNewPictures);
    expectedNew_.rows.insert(testimport::rowOf("New", "Idle", ""));
    for (int n = 0; n < kLeakages; ++n) expectedNew_.rows.insert(testimport::rowOf("New", "Audit", "t" + std::to_string(n)));
    expectedNew_.pictures = kNewPictures;
    expectedNew_.profile = "After";
  }
  ~ImportProtocolTest() override {
    db::imports::SetImportWriteHook({});
    server_.thaw();
    server_.stop(SIGKILL);
  }

  // A handle whose calls give up after a second, and that stops looking for a server that is
  // gone after half a second (so that its abandoned calls end soon, as in a process that died).
  db::DB connect() const {
    db::StoreSettings settings{server_.uri() + "/?serverSelectionTimeoutMS=500", "protocol", "leakage", "metaData",
                               "migration"};
    settings.storeDeadline = 1s;
    return db::ConnectDB(settings);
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

  void restartStore() {
    server_ = testcommon::spawnDevmongo({"--dbpath", storeFolder_.path(), "--port", std::to_string(server_.port)});
  }

  // Runs `onWrite` once, on the import's thread, before its first write of that step (or of
  // that number); then the import goes on.
  void atWrite(std::string_view step, int number, std::function<void()> onWrite) {
    const std::thread::id importer = std::this_thread::get_id();
    db::imports::SetImportWriteHook([=, done = std::make_shared<bool>(false)](int n, std::string_view s) {
      if (*done || std::this_thread::get_id() != importer || (step.empty() ? n != number : s != step)) return;
      *done = true;
      onWrite();
    });
  }

  testfs::TempFolder storeFolder_;
  testcommon::SpawnedServer server_;
  db::DB store_;
  std::string archive_;
  State expectedNew_;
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

TEST_F(ImportProtocolTest, AStoreStoppedPastTheDeadlineEndsWithTheOldOrTheNewData) {
  testlog::LogCapture log(support::log::Level::Error);
  struct Case {
    std::string_view step;
    bool complete;  // the import answers that it is complete, with the new data; else the old
  };
  // Stopped for 2.5 s, past the deadline of 1 s: a batch of rows fails and the import is undone
  // once that batch has ended on the server; a switch whose answer came late still holds; the
  // removal of the old rows is tried again until it goes through.
  const Case cases[] = {{"rows", false}, {"switch", true}, {"replaced rows", true}};
  for (const Case& c : cases) {
    const State before = putOldData();
    std::thread thaw;
    atWrite(c.step, 0, [&] {
      server_.freeze();
      thaw = std::thread([this] {
        std::this_thread::sleep_for(2500ms);
        server_.thaw();
      });
    });
    EXPECT_EQ(store_.ZipDatabaseImport(archive_, false, true), c.complete) << c.step;
    thaw.join();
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
    atWrite(c.step, 0, [&] { server_.stop(SIGKILL); });
    EXPECT_FALSE(store_.ZipDatabaseImport(archive_, false, true)) << c.step;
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
    EXPECT_EQ(imported.wait_for(10s), std::future_status::ready);
  }
  EXPECT_FALSE(imported.get());
  EXPECT_EQ(state(), before);
}

}  // namespace
