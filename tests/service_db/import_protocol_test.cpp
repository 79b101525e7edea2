// What a crash, a stalled store and a failing store leave of a database import: every case
// ends, by the import itself or by the next start, with exactly the rows, pictures and profile
// that were there before the import, or exactly those of the archive; never a mix.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "common/devmongo_fixture.h"
#include "common/sanitizers.h"
#include "import_fixture.h"
#include "conversation/images.h"
#include "service/db/import_pictures.h"
#include "service/db/import_store.h"
#include "service/file/exchange_lock.h"
#include "support/base64.h"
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

std::string newDatabaseJson(int count = kLeakages) {
  std::string leakages;
  for (int n = 0; n < count; ++n) {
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

// The rows of the old data: a company with leakages using two pictures.
std::vector<mm::Bson> oldRows(int leakages) {
  std::vector<mm::Bson> rows;
  for (int n = 0; n < leakages; ++n)
    rows.push_back(mm::Bson::fromJson(R"({"company": {"id": "old-c", "name": "Old"}, "project": {"id": "old-p", "name": "Old audit"},
                                         "leakage": {"id": "old-)" + std::to_string(n) + R"(", "leakTag": "o)" + std::to_string(n) +
                                      R"(", "images": [{"src": "shared.png"}, {"src": "old.png"}]}})"));
  return rows;
}

// Whether the import's write of that step comes after its switch.
bool afterTheSwitch(std::string_view step) { return step == "profile" || step == "replaced rows" || step == "end"; }

// Waits until the handle's import gate has nothing left unsettled; false after a generous guard.
bool settledInTheBackground(const db::DB& store) {
  for (int i = 0; i < 1'200 && store.importGate().unsettled(); ++i) std::this_thread::sleep_for(100ms);
  return !store.importGate().unsettled();
}

// The same, and then until the settling has let go of the gate, which it holds until the files
// the settled imports left on disk are gone.
bool settledAndCleared(const db::DB& store) {
  if (!settledInTheBackground(store)) return false;
  (void)store.importGate().hold();
  return true;
}

// Holds the first thread that reaches the import write hook at the step (at any numbered write
// when the step is empty) until let go, at the latest when it goes; `onReach` runs on that
// thread first.
class HeldAtWrite {
 public:
  explicit HeldAtWrite(std::string_view step, std::function<void()> onReach = {}) {
    db::imports::SetImportWriteHook([state = state_, step, onReach](int number, std::string_view at) {
      if ((step.empty() ? number == 0 : at != step) || state->entered.exchange(true)) return;
      if (onReach) onReach();
      state->reached.set_value();
      state->released.wait();
    });
  }
  ~HeldAtWrite() {
    letGo();
    db::imports::SetImportWriteHook({});
  }
  HeldAtWrite(const HeldAtWrite&) = delete;
  HeldAtWrite& operator=(const HeldAtWrite&) = delete;

  // Whether a thread reached it (waiting a generous guard for one).
  bool reached() { return state_->hasReached.wait_for(120s) == std::future_status::ready; }
  void letGo() {
    std::call_once(state_->once, [this] { state_->go.set_value(); });
  }

 private:
  struct State {
    std::atomic<bool> entered{false};
    std::promise<void> reached, go;
    std::future<void> hasReached = reached.get_future();
    std::shared_future<void> released = go.get_future().share();
    std::once_flag once;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

using testimport::State;
using db::imports::Outcome;

// What an import answers when it is complete, or when it changed nothing.
Outcome answerOf(bool complete) { return complete ? Outcome::Complete : Outcome::Unchanged; }

class ImportProtocolTest : public storetest::ImportStoreTest {
 protected:
  // A store on disk, which a test may kill and start again; or one in memory, whose calls no
  // busy disk slows, for a test whose deadline must pass only while it stops the store.
  explicit ImportProtocolTest(bool onDisk = true)
      : server_(testcommon::spawnDevmongo(onDisk ? std::vector<std::string>{"--dbpath", storeFolder_.path()}
                                                 : std::vector<std::string>{"--inMemory"})),
        store_(connect()) {
    archive_ = archive(newDatabaseJson(), kNewPictures);
    expectedNew_ = expectedAfter(kLeakages);
  }

  // The state after an import of the archive of newDatabaseJson(leakages).
  static State expectedAfter(int leakages) {
    State expected;
    expected.rows.insert(testimport::rowOf("New", "Idle", ""));
    for (int n = 0; n < leakages; ++n) expected.rows.insert(testimport::rowOf("New", "Audit", "t" + std::to_string(n)));
    expected.pictures = kNewPictures;
    expected.profile = "After";
    return expected;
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

  // Puts the old data in place (with that many leakages) and gives its state.
  State putOldData(int leakages = kOldLeakages) {
    EXPECT_TRUE(store_.DeleteManyLeakageDb(mm::Bson(bson_new())));
    EXPECT_TRUE(store_.DeleteManyMetaDataDb(mm::Bson(bson_new())));
    EXPECT_TRUE(store_.InsertManyLeakageDb(oldRows(leakages)));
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

  // The own folder of the one import under way, in the temporary folder.
  std::filesystem::path ownFolder() const {
    for (const auto& entry : std::filesystem::directory_iterator(folders.temp.path()))
      if (entry.path().filename().string().starts_with("import-state-")) return entry.path();
    ADD_FAILURE() << "no folder of an import";
    return {};
  }

  // The phase of the one stored import record ("" when there is none); none when the store
  // cannot be read.
  std::optional<std::string> importPhase() const {
    std::string phase;
    if (!store_.aggregate(db::DB::Store::MetaData, {db::CreateFilterWithKeyAndValues("type", {"import"})},
                          [&](const bson_t* row) {
                            bson_iter_t it;
                            if (bson_iter_init_find(&it, row, "phase") && BSON_ITER_HOLDS_UTF8(&it))
                              phase = bson_iter_utf8(&it, nullptr);
                          }))
      return std::nullopt;
    return phase;
  }

  // What the next start does, with a handle of its own, until the settling it left to the
  // background has ended.
  void nextStart() const {
    const db::DB started = connect();
    db::imports::SettleExchangesAtStart(started, folders.temp.path());
    EXPECT_TRUE(settledAndCleared(started)) << "the start never settled what it found";
  }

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

  // An import of the archive on a thread of its own that stops for good before its write of
  // that step (or of that number), as a process would that was killed there; once that write is
  // reached, it returns a function that lets the import go, which then ends as a crash would:
  // it writes nothing more, and lets go of the gate and the exchange lock.
  std::function<void()> haltImport(std::string_view step, int number, const std::string& archive) {
    auto halted = std::make_shared<std::promise<void>>();
    auto released = std::make_shared<std::promise<void>>();
    auto importer = std::make_shared<std::thread>([=, this, release = released->get_future().share()] {
      atWrite(step, number, [&] {
        halted->set_value();
        release.wait();
        throw db::imports::ImportCrash{};
      });
      try {
        (void)store_.ZipDatabaseImport(archive, false, true);
      } catch (const db::imports::ImportCrash&) {
      }
    });
    halted->get_future().wait();
    return [released, importer] {
      released->set_value();
      importer->join();
    };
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
  // Writes: 1 the import's record, 2 and 3 the rows, 4 the switch, 5 the profile, 6 the
  // removal of the old rows, 7 the end of the record.
  for (int halt = 1; halt <= 7; ++halt) {
    const State before = putOldData();
    // It ends as a crash would, before the start that settles it: the settling waits for the
    // gate and the exchange lock, which a process that died holds no more.
    haltImport("", halt, archive_)();
    nextStart();
    EXPECT_EQ(state(), halt <= 4 ? before : expectedNew_) << "halted before write " << halt;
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
    EXPECT_EQ(importer.ZipDatabaseImport(archive_, false, true), answerOf(c.complete)) << c.step;
    server_.thaw();  // also when the import never reached the step
    ASSERT_TRUE(*frozen && *thawed) << c.step << ": the import ended before the step";
    EXPECT_EQ(state(), c.complete ? expectedNew_ : before) << c.step;
  }
}

// While it lives, a file stands where the folder was (which waits beside it): nothing can be
// written into the folder, as on a disk that fails. (Using up the descriptors would do too, but
// the sanitizers' own checks need some.)
class FolderUnwritable {
 public:
  explicit FolderUnwritable(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::rename(folder_, aside());
    testfs::writeBytes(folder_.string(), "no folder");
  }
  ~FolderUnwritable() {
    std::filesystem::remove(folder_);
    std::filesystem::rename(aside(), folder_);
  }
  FolderUnwritable(const FolderUnwritable&) = delete;
  FolderUnwritable& operator=(const FolderUnwritable&) = delete;

 private:
  std::filesystem::path aside() const { return folder_.string() + ".aside"; }
  std::filesystem::path folder_;
};

// When an import cannot tell whether its switch went through (the store stopped answering
// during it and had not come back by the end of the wait for it), it notes in its folder that
// it is to be undone and answers false: the switch that the store carries out late is undone.
// When it cannot note that durably, it answers that its outcome is not known yet: without the
// note, the late switch holds and the import is finished; a note that reached the folder, but
// whose folder could not be synced, still has it undone.
TEST_F(FrozenStoreImportTest, AnImportThatCannotTellWhetherItSwitchedAnswersFalseOnlyWhenItIsSureToBeUndone) {
  enum class Note { Stored, Unwritable, Unsynced };
  struct Case {
    Note note;
    Outcome answer;
    const char* logged;
    bool finished;
  };
  constexpr const char* kNoted = "cannot tell whether its switch went through: it answers that it changed nothing";
  constexpr const char* kUnnoted = "cannot tell whether its switch went through, nor note that it is to be undone";
  const Case cases[] = {
      {Note::Stored, Outcome::Unchanged, kNoted, false},
      {Note::Unwritable, Outcome::NotKnownYet, kUnnoted, true},
      {Note::Unsynced, Outcome::NotKnownYet, kUnnoted, false},
  };
  // Long enough for every call of a store that answers, on a busy machine too.
  const db::DB importer = connect(5s);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.note));
    testlog::LogCapture log(support::log::Level::Info);
    const State before = putOldData();
    atWrite("switch", 0, [&] { server_.freeze(); });
    // From when the switch gives up on the stopped store, the import's folder cannot be written,
    // or not synced.
    std::optional<FolderUnwritable> unwritable;
    if (c.note == Note::Unwritable) afterWrite("switch", [&](bool) { unwritable.emplace(ownFolder()); });
    if (c.note == Note::Unsynced) {
      afterWrite("switch", [&](bool) {
        db::imports::SetFolderSyncHook([own = ownFolder().filename()](const std::string& folder) -> support::Status {
          if (std::filesystem::path(folder).filename() == own) return support::makeError("fsync failed for the test");
          return {};
        });
      });
    }
    EXPECT_EQ(importer.ZipDatabaseImport(archive_, false, true), c.answer);
    unwritable.reset();
    db::imports::SetFolderSyncHook({});
    db::imports::SetImportWrittenHook({});
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
    {
      // The settling in the background waits while the store carries out the switch late.
      const auto settling = importer.importGate().hold();
      server_.thaw();
      std::optional<std::string> phase;
      for (int i = 0; i < 600 && phase != "stored"; ++i) {
        std::this_thread::sleep_for(100ms);
        phase = importPhase();
      }
      EXPECT_EQ(phase, "stored") << "the switch was not carried out late";
    }
    EXPECT_TRUE(settledAndCleared(importer));
    EXPECT_EQ(state(), c.finished ? expectedNew_ : before);
    EXPECT_TRUE(log.contains(c.finished ? "an unfinished import was finished" : "an unfinished import was undone"));
  }
}

// The notes an import keeps in its own folder are durable only once the folder's entry in the
// temporary folder is: an import whose folder cannot be synced there changes nothing.
TEST_F(ImportProtocolTest, AnImportWhoseFolderCannotBeMadeDurableChangesNothing) {
  testlog::LogCapture quiet(support::log::Level::Error);
  const State before = putOldData();
  const std::filesystem::path temp = folders.temp.path();
  bool ownFolderMade = false;
  db::imports::SetFolderSyncHook([&](const std::string& folder) -> support::Status {
    std::error_code unknown;
    if (!std::filesystem::equivalent(folder, temp, unknown)) return {};
    ownFolderMade = !ownFolder().empty();
    return support::makeError("fsync failed for the test");
  });
  EXPECT_EQ(store_.ZipDatabaseImport(archive_, false, true), Outcome::Unchanged);
  db::imports::SetFolderSyncHook({});
  EXPECT_TRUE(ownFolderMade) << "the temporary folder was not synced once the import's folder was made";
  EXPECT_EQ(state(), before);
}

TEST_F(ImportProtocolTest, AStoreThatFailsOrDiesEndsWithTheOldOrTheNewDataAfterTheNextStart) {
  testlog::LogCapture log(support::log::Level::Error);
  struct Case {
    std::string_view step;
    bool switched;
  };
  // The store is killed before the step's write; the import cannot finish or undo, says what it
  // leaves, and answers whether its switch went through; the next start, with the store back,
  // settles it.
  const Case cases[] = {{"rows", false}, {"switch", false}, {"profile", true}, {"replaced rows", true}};
  for (const Case& c : cases) {
    const State before = putOldData();
    const auto killed = atWrite(c.step, 0, [&] { server_.stop(SIGKILL); });
    EXPECT_EQ(store_.ZipDatabaseImport(archive_, false, true), answerOf(c.switched)) << c.step;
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
  std::future<Outcome> imported;
  {
    file::ExchangeLock busy;  // another exchange under way
    imported = std::async(std::launch::async, [&] {
      return store_.ZipDatabaseImport(archive_, false, true, [&] { return gone.load(); });
    });
    EXPECT_EQ(imported.wait_for(300ms), std::future_status::timeout);
    gone = true;
    EXPECT_EQ(imported.wait_for(60s), std::future_status::ready);
  }
  EXPECT_EQ(imported.get(), Outcome::Unchanged);
  EXPECT_EQ(state(), before);
}

// A relay between a store handle and devmongo that can hold back an insert of rows: the server
// gets it, and stores the rows, only when released, long after its caller gave up on it. It
// can also make the store slow to delete, as on a slow disk: the answer to a delete waits for
// as long as the rows it removed take.
class StallingRelay {
 public:
  explicit StallingRelay(int serverPort) : serverPort_(serverPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 64), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptAll(); });
  }
  ~StallingRelay() {
    release();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    {
      std::lock_guard lock(mutex_);
      for (int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
    }
    for (auto& pump : pumps_) pump.join();
    for (int socket : sockets_) ::close(socket);
  }

  std::string uri() const { return "mongodb://127.0.0.1:" + std::to_string(port_); }
  // The next insert of rows, and whatever its connection sends after it, waits for release().
  void stallRowInserts() {
    std::lock_guard lock(mutex_);
    stallNext_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  void delayDeletes(std::chrono::microseconds perRow) { perDeletedRow_ = perRow; }
  // Waits until the server has answered the insert held back, which it then has carried out.
  bool heldInsertAnswered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [this] { return answered_; });
  }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }

  void acceptAll() {
    for (int client; (client = ::accept(listener_, nullptr, nullptr)) >= 0;) {
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      const sockaddr_in address = loopback(serverPort_);
      (void)::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      std::lock_guard lock(mutex_);
      sockets_.insert(sockets_.end(), {client, server});
      auto deleting = std::make_shared<std::atomic<bool>>(false);  // the command on its way is a delete
      pumps_.emplace_back([this, client, server, deleting] { pump(client, server, true, *deleting); });
      pumps_.emplace_back([this, client, server, deleting] { pump(server, client, false, *deleting); });
    }
  }

  // An insert command into "leakage" as the driver writes it: {"insert": "leakage", ...}.
  static bool insertsRows(std::string_view bytes) {
    static const std::string command("\x02insert\x00\x08\x00\x00\x00leakage\x00", 20);
    return bytes.find(command) != std::string_view::npos;
  }

  // The rows a delete's answer says it removed: its int32 "n".
  static std::int32_t deletedRows(std::string_view reply) {
    static const std::string field("\x10n\x00", 3);
    const auto at = reply.find(field);
    if (at == std::string_view::npos || at + field.size() + 4 > reply.size()) return 0;
    std::int32_t n = 0;
    std::memcpy(&n, reply.data() + at + field.size(), sizeof n);
    return n;
  }

  void pump(int from, int to, bool fromClient, std::atomic<bool>& deleting) {
    static const std::string deleteCommand("\x02" "delete\x00", 8);
    char buffer[1 << 16];
    for (ssize_t got; (got = ::recv(from, buffer, sizeof buffer, 0)) > 0;) {
      const std::string_view bytes(buffer, got);
      if (fromClient) deleting = bytes.find(deleteCommand) != std::string_view::npos;
      if (!fromClient && deleting.exchange(false))
        std::this_thread::sleep_for(perDeletedRow_.load() * deletedRows(bytes));
      if (fromClient) {
        std::unique_lock lock(mutex_);
        if (stallNext_ && insertsRows(std::string_view(buffer, got))) {
          stallNext_ = false;
          heldFrom_ = from;
          changed_.wait(lock, [this] { return released_; });
        }
      }
      for (ssize_t sent = 0, n; sent < got; sent += n)
        if ((n = ::send(to, buffer + sent, got - sent, MSG_NOSIGNAL)) <= 0) return;
      if (!fromClient) {
        std::lock_guard lock(mutex_);
        if (to == heldFrom_ && released_) {
          answered_ = true;
          changed_.notify_all();
        }
      }
    }
    ::shutdown(to, SHUT_WR);
  }

  int serverPort_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stallNext_ = false;
  int heldFrom_ = -1;  // the client whose insert is held back
  bool released_ = false;
  bool answered_ = false;
  std::atomic<std::chrono::microseconds> perDeletedRow_{std::chrono::microseconds(0)};
  std::vector<int> sockets_;
  std::vector<std::thread> pumps_;
};

// The tests of what an import leaves to others: other imports, the next start, the settling in
// the background.
class UnfinishedImportTest : public ImportProtocolTest {
 protected:
  explicit UnfinishedImportTest(bool onDisk = true) : ImportProtocolTest(onDisk) {}

  // A handle whose calls wait as long as the service's do, unless told otherwise: which way a
  // test goes must not depend on how long a call takes on a busy machine.
  db::DB handle(const std::string& uri, std::chrono::milliseconds deadline = db::kStoreDeadline,
                std::chrono::milliseconds gateWait = db::kStoreDeadline) const {
    db::StoreSettings settings{uri + "/?serverSelectionTimeoutMS=500", "protocol", "leakage", "metaData", "migration"};
    settings.storeDeadline = deadline;
    settings.importWait = gateWait;
    return db::ConnectDB(settings);
  }

  // An import that fails at the step because the store is gone from there on, in a process that
  // then ends (its handle goes) before the store is back: what it leaves stays unfinished.
  void leaveUnfinishedImport(std::string_view step) {
    bool reached = false;
    {
      const db::DB crashing = handle(server_.uri());
      atWrite(step, 0, [&] {
        reached = true;
        server_.stop(SIGKILL);
      });
      EXPECT_EQ(crashing.ZipDatabaseImport(archive_, false, true), answerOf(afterTheSwitch(step))) << step;
    }
    server_.stop(SIGKILL);  // also when the import never got that far
    EXPECT_TRUE(reached) << step;
  }
};

// One company as the leak detector records it, with a project of one leakage.
model::ImportCompany deviceCompany() {
  model::ImportCompany input;
  input.Company = "Device";
  input.Contact = model::UpdateContact{};
  input.Address = model::UpdateAddress{};
  model::ImportProject project;
  project.Name = "Survey";
  model::ImportLeakage leakage;
  leakage.BuildingName = "Hall";
  project.Leakages = std::vector<model::ImportLeakage>{leakage};
  input.Projects = std::vector<model::ImportProject>{project};
  return input;
}
const std::string kDeviceRow = testimport::rowOf("Device", "Survey", "0");

// A start while the store does not answer cannot tell whether an import was interrupted: reads
// and writes are held off until the store answers and what the import left is settled.
TEST_F(UnfinishedImportTest, AStartWhileTheStoreIsAwayHoldsOffEverythingUntilTheImportIsSettled) {
  testlog::LogCapture quiet(support::log::Level::Error);
  for (const auto& [step, switched] : {std::pair{std::string_view("rows"), false}, {"profile", true}}) {
    const State before = putOldData();
    leaveUnfinishedImport(step);
    const db::DB restarted = handle(server_.uri());
    db::imports::SettleExchangesAtStart(restarted, folders.temp.path());
    EXPECT_TRUE(restarted.importGate().unsettled()) << step;
    restartStore();
    EXPECT_TRUE(settledAndCleared(restarted)) << step;
    EXPECT_EQ(state(), switched ? expectedNew_ : before) << step;
  }
}

// A start over an import that a crash interrupted listens at once (it leaves the settling to the
// background, however many rows it removes): meanwhile the health check answers, and a read
// waits at the gate and is refused. Then the settling ends with the old data or the new, and a
// start with nothing left to settle makes no request wait.
TEST_F(UnfinishedImportTest, AStartOverAnInterruptedImportListensAtOnceAndSettlesItBehindTheGate) {
  testlog::LogCapture log(support::log::Level::Info);
  for (const auto& [step, switched] : {std::pair{std::string_view("rows"), false}, {"replaced rows", true}}) {
    SCOPED_TRACE(step);
    const State before = putOldData();
    haltImport(step, 0, archive_)();
    // A read's wait at the gate: short, as it is refused in any case while the settling is held.
    const db::DB started = handle(server_.uri(), db::kStoreDeadline, 200ms);
    std::future<void> start;  // let go of the hold before waiting for it
    std::optional<HeldAtWrite> held;
    held.emplace("");  // the settling's first write
    start = std::async(std::launch::async, [&] { db::imports::SettleExchangesAtStart(started, folders.temp.path()); });
    EXPECT_EQ(start.wait_for(60s), std::future_status::ready) << "the start waited for the settling";
    ASSERT_TRUE(held->reached()) << "nothing was settled";
    EXPECT_TRUE(started.HealthCheck());
    const support::Status read = started.importGate().awaitSettled();
    ASSERT_FALSE(read) << "a read went on before the import was settled";
    EXPECT_EQ(read.message(), db::imports::kImportUnsettled);
    EXPECT_TRUE(log.contains("unfinished imports are settled in the background"));
    held.reset();
    start.wait();
    EXPECT_TRUE(settledAndCleared(started));
    EXPECT_EQ(state(), switched ? expectedNew_ : before);

    const db::DB again = handle(server_.uri());
    db::imports::SettleExchangesAtStart(again, folders.temp.path());
    EXPECT_FALSE(again.importGate().unsettled()) << "a start with nothing to settle holds requests off";
  }
}

// The files directly inside the folder.
std::size_t filesIn(const std::filesystem::path& folder) {
  std::size_t count = 0;
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator(folder, failed)) count += entry.is_regular_file();
  return count;
}

// An import whose switch went through is complete: when the removal of the rows it replaces
// fails, it answers true, reads wait, and the settling in the background finishes it as soon as
// the store answers. Reads go on before the import's own folder (the pictures it replaced, by the
// thousand after a restore of a site over itself) and the pictures no row uses are removed.
TEST_F(UnfinishedImportTest, AnImportWhoseRemovalFailsAfterItsSwitchIsCompleteAndFinishedInTheBackground) {
  testlog::LogCapture quiet(support::log::Level::Error);
  putOldData();
  const db::DB importing = handle(server_.uri());
  atWrite("replaced rows", 0, [&] { server_.stop(SIGKILL); });
  EXPECT_EQ(importing.ZipDatabaseImport(archive_, false, true), Outcome::Complete);
  server_.stop(SIGKILL);  // also when the import never got that far
  EXPECT_TRUE(importing.importGate().unsettled());

  const std::filesystem::path own = ownFolder();
  ASSERT_FALSE(own.empty());
  const int pictures = testcommon::kAddressSanitizer ? 2'000 : 20'000;
  std::filesystem::create_directories(own / "replaced-images");
  for (int n = 0; n < pictures; ++n) testfs::writeBytes((own / "replaced-images" / (std::to_string(n) + ".png")).string(), "old");
  for (int n = 0; n < 100; ++n) testfs::writeBytes(folders.image("unused-" + std::to_string(n) + ".png"), "unused");
  const std::size_t waiting = filesIn(own / "replaced-images");  // with the picture the import replaced

  // Held once it has let reads go on: nothing it removes may be gone by then. What the hook sees
  // is stored before it marks that it was reached, so that the test reads it only once it is
  // there.
  struct Observed {
    std::atomic<bool> settled{false};
    std::atomic<std::size_t> files{0};
    std::atomic<bool> unused{false};
  } observed;
  HeldAtWrite held(db::imports::kReadsGoOn, [&observed, &importing, own, this] {
    observed.settled = !importing.importGate().unsettled();
    observed.files = filesIn(own / "replaced-images");
    observed.unused = std::filesystem::exists(folders.image("unused-0.png"));
  });
  restartStore();
  ASSERT_TRUE(held.reached()) << "the settling never let reads go on";
  EXPECT_TRUE(observed.settled) << "reads waited for the files";
  EXPECT_EQ(observed.files, waiting) << "files went before reads could go on";
  EXPECT_TRUE(observed.unused) << "a picture no row uses went before reads could go on";
  EXPECT_TRUE(importing.importGate().awaitSettled());
  held.letGo();
  for (int i = 0; i < 1'200 && std::filesystem::exists(own); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_EQ(state(), expectedNew_);
}

// A backup made before the archive was imported: the old company, whose leakage uses the
// picture "old.png", which the import of the archive leaves unused.
std::string earlierBackupJson() {
  return storetest::v2File({
      {"building.db", R"({"name":"Hall","company":"Old","LocationId":null,"_id":"bs1","id":"b1"})"},
      {"company.db", R"({"name":"Old","contactId":null,"addressId":null,"_id":"c1"})"},
      {"project.db", R"({"name":"Old audit","company":"Old","_id":"p1"})"},
      {"leakage.db", R"({"buildingId":"b1","place":"North","projectId":"p1","leakTag":"o0","_id":"l0","images":[)"
                     R"({"src":"old.png","checked":true,"originalImage":false,"LoadedFromFilename":""}]})"},
  });
}

// A write as the service runs one, through the gate: it saves a picture sent as content under
// the name `name`.png and stores a row that names it. False when the gate turned it away.
bool writePicture(const db::DB& store, const std::string& name, const std::string& content) {
  const auto pass = store.importGate().enterToWrite();
  if (!pass) return false;
  model::UpdateLeakageImage picture;
  picture.FileID = name;
  picture.Content = "data:image/png;base64," + support::base64::encode(content);
  if (!conversation::SaveUpdatedImage(picture)) return false;
  return static_cast<bool>(store.InsertManyLeakageDb({mm::Bson::fromJson(
      R"({"company": {"id": "w", "name": "Written"}, "leakage": {"id": "w", "leakTag": "w", "images": [{"src": ")" + name +
      R"(.png"}]}})")}));
}

// The settling in the background of an import whose switch went through removes the pictures
// that no row uses any more ("old.png" here) before anything can bring one of that name back: an
// import of an earlier backup, or a write, that comes once reads may go on and before those
// pictures are removed waits for that, and then keeps the picture it brought.
TEST_F(UnfinishedImportTest, APictureNotedUnusedThatAnImportOrAWriteBringsBackMeanwhileStays) {
  testlog::LogCapture quiet(support::log::Level::Error);
  const std::string earlier = archive(earlierBackupJson(), {{"old.png", "old"}}, "earlier.zip");
  State restored = expectedNew_;  // the earlier backup in place of the archive's data
  restored.rows = {testimport::rowOf("Old", "Old audit", "o0")};
  restored.pictures = {{"old.png", "old"}};
  State written = expectedNew_;
  written.rows.insert(testimport::rowOf("Written", "", "w"));
  written.pictures["old.png"] = "written";
  struct Case {
    const char* what;
    std::function<bool(const db::DB&)> comes;
    State expected;
  };
  const Case cases[] = {
      {"an import of an earlier backup",
       [&](const db::DB& store) { return store.ZipDatabaseImport(earlier, false, true) == Outcome::Complete; }, restored},
      {"a write", [](const db::DB& store) { return writePicture(store, "old", "written"); }, written},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    putOldData();
    const db::DB importing = handle(server_.uri());
    atWrite("replaced rows", 0, [&] { server_.stop(SIGKILL); });
    ASSERT_EQ(importing.ZipDatabaseImport(archive_, false, true), Outcome::Complete);
    server_.stop(SIGKILL);  // also when the import never got that far

    // Held in the gap between letting reads go on and removing those pictures, the settling
    // lets what comes run beside it until that has ended or waits: a settling that let go of
    // the gate before it removed them would let it run to its end.
    std::atomic<bool> fired = false, waited = false;
    std::promise<std::shared_future<bool>> started;
    db::imports::SetImportWriteHook([&](int, std::string_view step) {
      if (step != db::imports::kReadsGoOn || fired.exchange(true)) return;
      std::shared_future<bool> came = std::async(std::launch::async, c.comes, std::cref(importing)).share();
      const auto& gate = importing.importGate();
      for (int i = 0; i < 6'000 && came.wait_for(0s) != std::future_status::ready &&
                      gate.waiting() + gate.importsWaiting() == 0;
           ++i)
        std::this_thread::sleep_for(10ms);
      waited = came.wait_for(0s) != std::future_status::ready;
      started.set_value(came);
    });
    restartStore();
    auto came = started.get_future();
    ASSERT_EQ(came.wait_for(120s), std::future_status::ready) << "the settling never removed the pictures";
    EXPECT_TRUE(came.get().get());
    EXPECT_TRUE(waited) << "it ran while the settling was about to remove the pictures";
    EXPECT_TRUE(settledInTheBackground(importing));
    db::imports::SetImportWriteHook({});
    EXPECT_EQ(state(), c.expected);
  }
}

// An import that stopped after it was settled, before it removed the pictures it noted unused,
// leaves its folder, which the next start clears (a start while the store was away leaves it
// too, and an import may run before the next start): a picture noted there that a row names by
// then stays.
TEST_F(UnfinishedImportTest, TheNextStartKeepsAPictureNotedUnusedThatARowNamesByThen) {
  testlog::LogCapture quiet(support::log::Level::Error);
  putOldData();
  struct Abandoned {};
  db::imports::SetImportWrittenHook([](int, std::string_view step, bool done) {
    if (step == "end" && done) throw Abandoned{};
  });
  EXPECT_THROW((void)store_.ZipDatabaseImport(archive_, false, true), Abandoned);
  db::imports::SetImportWrittenHook({});
  State left = expectedNew_;
  left.pictures["old.png"] = "old";  // noted unused, not removed yet
  ASSERT_EQ(state(), left);

  ASSERT_EQ(store_.ZipDatabaseImport(archive(earlierBackupJson(), {{"old.png", "old"}}, "earlier.zip"), false, true),
            Outcome::Complete);
  nextStart();
  State restored = expectedNew_;
  restored.rows = {testimport::rowOf("Old", "Old audit", "o0")};
  restored.pictures = {{"old.png", "old"}};
  EXPECT_EQ(state(), restored);
}

// After the switch of an import that replaces nothing, only its record is left to remove: when
// that fails, the import is still complete (a client that tried again would store it twice),
// and the record goes later.
TEST_F(UnfinishedImportTest, AnImportOfCompaniesWhoseRecordCannotBeRemovedIsCompleteAndSettledLater) {
  testlog::LogCapture quiet(support::log::Level::Error);
  State expected = putOldData();
  expected.rows.insert(kDeviceRow);
  {
    const db::DB importing = handle(server_.uri());
    atWrite("end", 0, [&] { server_.stop(SIGKILL); });
    EXPECT_TRUE(importing.ImportCompanies("", "", {}, deviceCompany()));
    server_.stop(SIGKILL);  // also when the import never got that far
    restartStore();
    EXPECT_TRUE(settledInTheBackground(importing));
  }
  EXPECT_EQ(state(), expected);
}

TEST_F(UnfinishedImportTest, TheImportOfCompaniesSettlesAnEarlierUnfinishedImportFirst) {
  testlog::LogCapture quiet(support::log::Level::Error);
  State expected = putOldData();
  expected.rows.insert(kDeviceRow);
  leaveUnfinishedImport("switch");
  restartStore();
  EXPECT_TRUE(handle(server_.uri()).ImportCompanies("", "", {}, deviceCompany()));
  EXPECT_EQ(state(), expected);
}

// A batch of rows whose caller gave up may be stored by the server long after: an import whose
// wait for it runs out stays unfinished, and is undone once the batch has been stored.
TEST_F(UnfinishedImportTest, ABatchStoredPastTheWaitForItIsUndoneWhenItHasEnded) {
  testlog::LogCapture log(support::log::Level::Error);
  const State before = putOldData();
  StallingRelay relay(server_.port);
  // The batch held back outlasts its deadline, and the wait for it (twice that, 10 s at least).
  const db::DB throughRelay = handle(relay.uri(), 5s);
  atWrite("rows", 0, [&] { relay.stallRowInserts(); });
  EXPECT_EQ(throughRelay.ZipDatabaseImport(archive_, false, true), Outcome::Unchanged);
  EXPECT_TRUE(log.contains("store calls of an import may still run on the server"));
  EXPECT_EQ(state().unfinished, 1u) << "settled while a batch of it could still be stored";
  relay.release();
  ASSERT_TRUE(relay.heldInsertAnswered());
  EXPECT_TRUE(settledInTheBackground(throughRelay));
  EXPECT_EQ(state(), before);
}

// A store that takes its time over every row it deletes, in memory, so that only the delay of
// the deletes counts.
class SlowStoreImportTest : public UnfinishedImportTest {
 protected:
  SlowStoreImportTest() : UnfinishedImportTest(false) {}
};

// No store call of an import grows with the rows it removes: on a store where a removal of all
// of them takes twice the deadline, the rows an import replaces (after its switch) and its own
// rows (in an undo) go a batch at a time, each batch within the deadline. The import stops for
// good before the step; the next start, whose calls go through the slow store, settles it.
TEST_F(SlowStoreImportTest, NoRemovalOfAnImportGrowsWithTheRowsItRemoves) {
  testlog::LogCapture quiet(support::log::Level::Error);
  constexpr int kMany = 40'000;
  constexpr auto kDeadline = 1s;
  StallingRelay slow(server_.port);
  slow.delayDeletes(2 * std::chrono::duration_cast<std::chrono::microseconds>(kDeadline) / kMany);
  const db::DB hurried = handle(slow.uri(), kDeadline);
  struct Case {
    std::string_view step;
    int oldLeakages, newLeakages;
    bool switched;
  };
  const Case cases[] = {{"replaced rows", kMany, 10, true}, {"switch", kOldLeakages, kMany, false}};
  for (const Case& c : cases) {
    const State before = putOldData(c.oldLeakages);
    haltImport(c.step, 0, archive(newDatabaseJson(c.newLeakages), kNewPictures, "sized.zip"))();
    std::atomic<int> done = 0, failed = 0;
    db::imports::SetImportWrittenHook([&](int, std::string_view step, bool went) {
      if (step == "replaced rows" || step == "undo") ++(went ? done : failed);
    });
    db::imports::SettleExchangesAtStart(hurried, folders.temp.path());
    EXPECT_TRUE(settledAndCleared(hurried)) << c.step;
    db::imports::SetImportWrittenHook({});
    EXPECT_EQ(state(), c.switched ? expectedAfter(c.newLeakages) : before) << c.step;
    EXPECT_EQ(failed, 0) << c.step;
    EXPECT_GT(done, 1) << c.step;
  }
}

}  // namespace
