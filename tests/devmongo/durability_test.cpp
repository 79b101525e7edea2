// The on-disk store: every acknowledged write survives a SIGKILL, a torn journal record is
// dropped, the snapshot taken at start-up keeps everything, and a folder the server cannot
// use is refused with the reason.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mongo_helpers.h"

namespace {

namespace fs = std::filesystem;
using devmongotest::Outcome;
using testcommon::spawnDevmongo;
using testcommon::SpawnedServer;

class DurabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testcommon::devmongoUri();  // initialises the client library
    folder_ = fs::temp_directory_path() / testcommon::uniqueDatabaseName("devmongo-data");
    fs::create_directories(folder_);
  }
  void TearDown() override {
    stop(SIGKILL);
    fs::remove_all(folder_);
  }

  void start(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--dbpath", folder_.string()});
    server_ = spawnDevmongo(extra);
    // A write to a killed server fails at once; one to a server writing to a busy disk may take
    // seconds, and must not be mistaken for one that failed.
    client_ = mongoc_client_new((server_.uri() + "/?serverSelectionTimeoutMS=60000&socketTimeoutMS=60000").c_str());
    coll_ = mongoc_client_get_collection(client_, "durable", "rows");
  }
  void stop(int signal) {
    if (coll_) mongoc_collection_destroy(coll_);
    if (client_) mongoc_client_destroy(client_);
    coll_ = nullptr;
    client_ = nullptr;
    server_.stop(signal);
  }

  // The _id values of all documents, which are the numbers 0..n-1 written by the loop.
  std::vector<int32_t> storedIds() {
    std::vector<int32_t> ids;
    bson_t filter = BSON_INITIALIZER;
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll_, &filter, nullptr, nullptr);
    const bson_t* doc;
    while (mongoc_cursor_next(cursor, &doc)) {
      bson_iter_t it;
      if (bson_iter_init_find(&it, doc, "_id") && BSON_ITER_HOLDS_INT32(&it)) ids.push_back(bson_iter_int32(&it));
    }
    bson_error_t error;
    EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
    mongoc_cursor_destroy(cursor);
    return ids;
  }

  int32_t counterValue() {
    auto ids = devmongotest::fromJson(R"({"_id": "counter"})");
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll_, ids.get(), nullptr, nullptr);
    const bson_t* doc;
    int32_t n = -1;
    bson_iter_t it;
    if (mongoc_cursor_next(cursor, &doc) && bson_iter_init_find(&it, doc, "n")) n = bson_iter_int32(&it);
    mongoc_cursor_destroy(cursor);
    return n;
  }

  fs::path folder_;
  SpawnedServer server_;
  mongoc_client_t* client_ = nullptr;
  mongoc_collection_t* coll_ = nullptr;
};

TEST_F(DurabilityTest, AcknowledgedWritesSurviveSigkill) {
  start();
  std::atomic<int32_t> acknowledged{0};
  std::atomic<bool> killed{false}, ended{false};
  int pid = server_.pid;
  std::thread killer([&] {
    while (acknowledged < 300 && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(pid, SIGKILL);
    killed = true;
  });
  // Each round inserts document i and moves the counter to i; stops at the first failure.
  for (int32_t i = 0; i < 1000000 && !killed; ++i) {
    bson_t* doc = BCON_NEW("_id", BCON_INT32(i), "payload", BCON_UTF8("some bytes to write"));
    bson_t* filter = BCON_NEW("_id", "counter");
    bson_t* update = BCON_NEW("$set", "{", "n", BCON_INT32(i), "}");
    bson_t* opts = BCON_NEW("upsert", BCON_BOOL(true));
    bool ok = mongoc_collection_insert_one(coll_, doc, nullptr, nullptr, nullptr) &&
              mongoc_collection_update_one(coll_, filter, update, opts, nullptr, nullptr);
    bson_destroy(doc);
    bson_destroy(filter);
    bson_destroy(update);
    bson_destroy(opts);
    if (!ok) break;
    acknowledged = i + 1;
  }
  ended = true;  // also when a write failed before the kill: then the count below fails the test
  killer.join();
  stop(SIGKILL);
  int32_t written = acknowledged;
  ASSERT_GE(written, 300);

  // Twice: once replaying the journal, once from the snapshot taken at that start.
  for (int restart = 0; restart < 2; ++restart) {
    start();
    auto ids = storedIds();
    ASSERT_GE(ids.size(), static_cast<size_t>(written)) << "restart " << restart;
    // Nothing but the loop's documents, in order, and at most the one in flight beyond.
    EXPECT_LE(ids.size(), static_cast<size_t>(written) + 1);
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int32_t>(i));
    auto intact = devmongotest::runCommand(client_, "durable", R"({"count": "rows", "query": {"payload": "some bytes to write"}})");
    EXPECT_NE(intact.reply.find("\"n\" : { \"$numberInt\" : \"" + std::to_string(ids.size()) + "\" }"), std::string::npos)
        << intact.reply;
    EXPECT_GE(counterValue(), written - 1);
    stop(SIGTERM);
  }
}

TEST_F(DurabilityTest, TornJournalRecordIsDropped) {
  start();
  for (int32_t i = 0; i < 5; ++i) {
    bson_t* doc = BCON_NEW("_id", BCON_INT32(i));
    ASSERT_TRUE(mongoc_collection_insert_one(coll_, doc, nullptr, nullptr, nullptr));
    bson_destroy(doc);
  }
  stop(SIGKILL);
  fs::path journal = folder_ / "journal.bin";
  ASSERT_TRUE(fs::exists(journal));
  // A crash in the middle of an append: a header promising more bytes than follow, or a
  // whole record whose checksum does not match.
  const std::string tails[] = {std::string("\x40\x00\x00\x00\x12\x34", 6),
                               std::string("\x05\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00", 13)};
  for (const auto& tail : tails) {
    {
      std::ofstream out(journal, std::ios::app | std::ios::binary);
      out << tail;
    }
    start();
    EXPECT_EQ(storedIds(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    bson_t* doc = BCON_NEW("_id", BCON_INT32(100));
    EXPECT_TRUE(mongoc_collection_insert_one(coll_, doc, nullptr, nullptr, nullptr));
    bson_destroy(doc);
    bson_t* idFilter = BCON_NEW("_id", BCON_INT32(100));
    EXPECT_TRUE(mongoc_collection_delete_one(coll_, idFilter, nullptr, nullptr, nullptr));
    bson_destroy(idFilter);
    stop(SIGKILL);
  }
}

TEST_F(DurabilityTest, DropsAndUpdatesPersist) {
  start();
  // A second server on the same folder would corrupt it: it refuses to start.
  EXPECT_THROW(spawnDevmongo({"--dbpath", folder_.string()}), std::runtime_error);
  auto run = [&](const char* json) { return devmongotest::runCommand(client_, "durable", json); };
  ASSERT_TRUE(run(R"({"insert": "rows", "documents": [{"_id": 1, "a": 1}, {"_id": 2, "a": 2}]})").ok);
  ASSERT_TRUE(run(R"({"insert": "gone", "documents": [{"_id": 1}]})").ok);
  ASSERT_TRUE(run(R"({"update": "rows", "updates": [{"q": {"_id": 2}, "u": {"$set": {"a": 20}}}]})").ok);
  ASSERT_TRUE(run(R"({"delete": "rows", "deletes": [{"q": {"_id": 1}, "limit": 1}]})").ok);
  ASSERT_TRUE(run(R"({"drop": "gone"})").ok);
  ASSERT_TRUE(devmongotest::runCommand(client_, "otherdb", R"({"insert": "x", "documents": [{"_id": 1}]})").ok);
  ASSERT_TRUE(devmongotest::runCommand(client_, "otherdb", R"({"dropDatabase": 1})").ok);
  stop(SIGKILL);
  start();
  Outcome rows = run(R"({"find": "rows", "filter": {}})");
  EXPECT_NE(rows.reply.find(R"("a" : { "$numberInt" : "20" })"), std::string::npos) << rows.reply;
  EXPECT_EQ(rows.reply.find(R"("_id" : { "$numberInt" : "1" })"), std::string::npos) << rows.reply;
  EXPECT_EQ(run(R"({"listCollections": 1})").reply.find("gone"), std::string::npos);
  EXPECT_EQ(devmongotest::runCommand(client_, "admin", R"({"listDatabases": 1})").reply.find("otherdb"), std::string::npos);
}

TEST_F(DurabilityTest, JournalIsFoldedIntoSnapshotsWhileClientsWrite) {
  start({"--compactAfterBytes", "4096"});
  constexpr int kClients = 4;
  constexpr int kDocs = 150;
  devmongotest::writeConcurrently(server_.uri(), "durable", kClients, kDocs);
  EXPECT_TRUE(fs::exists(folder_ / "snapshot.bin"));
  // Folded along the way: the journal holds only what came after the last snapshot. It is
  // folded once it outgrows the snapshot, after the reply, so up to one write per client
  // may have been answered before the last fold (without folding it would be twice as big).
  EXPECT_LT(fs::file_size(folder_ / "journal.bin"), fs::file_size(folder_ / "snapshot.bin") + kClients * 1024);
  stop(SIGKILL);
  start();
  auto ids = storedIds();
  ASSERT_EQ(ids.size(), static_cast<size_t>(kClients * kDocs));
  std::sort(ids.begin(), ids.end());
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int32_t>(i));
  auto outcome = devmongotest::runCommand(client_, "durable",
                                          R"({"count": "rows", "query": {"v": )" + std::to_string(kDocs - 1) + "}}");
  EXPECT_NE(outcome.reply.find("\"n\" : { \"$numberInt\" : \"" + std::to_string(kClients) + "\" }"), std::string::npos)
      << outcome.reply;
}

TEST_F(DurabilityTest, AFailedCompactionKeepsServingAndIsRetried) {
  // A folder in the way of the snapshot's temporary file makes every fold fail.
  fs::path blocker = folder_ / "snapshot.bin.tmp";
  fs::create_directories(blocker);
  start({"--compactAfterBytes", "4096"});
  devmongotest::writeConcurrently(server_.uri(), "durable", 2, 100);
  EXPECT_FALSE(fs::exists(folder_ / "snapshot.bin"));
  fs::remove_all(blocker);
  devmongotest::writeConcurrently(server_.uri(), "again", 2, 100);
  EXPECT_TRUE(fs::exists(folder_ / "snapshot.bin"));
  stop(SIGKILL);
  start();
  EXPECT_EQ(storedIds().size(), 200u);
  auto outcome = devmongotest::runCommand(client_, "again", R"({"count": "rows"})");
  EXPECT_NE(outcome.reply.find(R"("n" : { "$numberInt" : "200" })"), std::string::npos) << outcome.reply;
}

// Every BSON type the server keeps, in documents and arrays inside each other, around the
// field the test updates.
constexpr const char* kEveryTypeBefore = R"json("_id": 7, "d": -0.0, "i": -5, "l": {"$numberLong": "9007199254740993"},
  "dec": {"$numberDecimal": "-1.50E+3"}, "t": true, "f": false, "n": null, "u": {"$undefined": true},
  "oid": {"$oid": "0123456789abcdef01234567"}, "date": {"$date": {"$numberLong": "-62135596800000"}},
  "ts": {"$timestamp": {"t": 4294967295, "i": 7}}, "re": {"$regularExpression": {"pattern": "^a.c$", "options": "imx"}},
  "bin": {"$binary": {"base64": "AAEC/w==", "subType": "00"}}, "uuid": {"$binary": {"base64": "c//SZESzTGmQ6OfR38A11A==", "subType": "04"}},
  "code": {"$code": "function () { return 1; }"}, "scope": {"$code": "g(x)", "$scope": {"x": [1, {"y": 2}]}},
  "sym": {"$symbol": "a symbol"}, "ptr": {"$dbPointer": {"$ref": "db.coll", "$id": {"$oid": "76543210fedcba9876543210"}}},
  "min": {"$minKey": 1}, "max": {"$maxKey": 1})json";
constexpr const char* kEveryTypeAfter = R"json("short": "é", "nul": "a\u0000b", "long": "a text longer than sixteen bytes",
  "empty": {}, "none": [], "nested": [1, [2, [3, {"x": [4, {"y": "deep text longer than sixteen"}]}]], [], {}, null],
  "sub": {"a": {"b": {"c": [{"d": 1.25}, "e"]}}, "after": 1}, "last": {"$numberLong": "1"})json";

TEST_F(DurabilityTest, StoredDocumentsComeBackByteForByte) {
  auto document = [](const std::string& field, const std::string& more = "") {
    return devmongotest::fromJson(std::string("{") + kEveryTypeBefore + R"(, "s": ")" + field + "\", " + kEveryTypeAfter +
                                  more + "}");
  };
  auto bytesOf = [](const bson_t* doc) { return std::string(reinterpret_cast<const char*>(bson_get_data(doc)), doc->len); };
  // The first document an aggregation of the collection answers, as the server sent it.
  auto aggregated = [&](const std::string& stages) {
    auto pipeline = devmongotest::fromJson(R"({"pipeline": )" + stages + "}");
    mongoc_cursor_t* cursor = mongoc_collection_aggregate(coll_, MONGOC_QUERY_NONE, pipeline.get(), nullptr, nullptr);
    const bson_t* doc = nullptr;
    std::string bytes = mongoc_cursor_next(cursor, &doc) ? bytesOf(doc) : "";
    bson_error_t error;
    EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
    mongoc_cursor_destroy(cursor);
    return bytes;
  };
  auto expectStored = [&](const bson_t* expected, const char* when) {
    auto filter = devmongotest::fromJson(R"({"_id": 7})");
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll_, filter.get(), nullptr, nullptr);
    const bson_t* doc = nullptr;
    ASSERT_TRUE(mongoc_cursor_next(cursor, &doc)) << when;
    EXPECT_EQ(bytesOf(doc), bytesOf(expected)) << when << ": " << devmongotest::canonical(doc);
    mongoc_cursor_destroy(cursor);
    EXPECT_EQ(aggregated(R"([{"$match": {"_id": 7}}])"), bytesOf(expected)) << when;
  };

  start();
  const auto original = document("a field the update changes");
  ASSERT_TRUE(mongoc_collection_insert_one(coll_, original.get(), nullptr, nullptr, nullptr));
  expectStored(original.get(), "as inserted");
  stop(SIGKILL);
  start();
  expectStored(original.get(), "after the journal was replayed");
  stop(SIGTERM);
  start();
  expectStored(original.get(), "after the snapshot was read");

  auto filter = devmongotest::fromJson(R"({"_id": 7})");
  auto update = devmongotest::fromJson(R"({"$set": {"s": "changed"}})");
  ASSERT_TRUE(mongoc_collection_update_one(coll_, filter.get(), update.get(), nullptr, nullptr, nullptr));
  const auto updated = document("changed");
  expectStored(updated.get(), "after an update of one field");

  // Pipelines that reshape what they read answer with the rest as stored, and leave it so.
  std::string reshapedAfter = kEveryTypeAfter;
  reshapedAfter.replace(reshapedAfter.find(R"("e"]})"), 5, R"("e"], "more": 2})");
  const auto reshaped = devmongotest::fromJson(std::string("{") + kEveryTypeBefore + R"(, "s": "changed", )" +
                                               reshapedAfter + R"(, "added": "changed"})");
  EXPECT_EQ(aggregated(R"([{"$addFields": {"added": "$s", "sub.a.b.more": 2}}])"), bytesOf(reshaped.get()));
  devmongotest::BsonPtr grouped(BCON_NEW("_id", BCON_INT32(7), "doc", BCON_DOCUMENT(updated.get())));
  EXPECT_EQ(aggregated(R"([{"$group": {"_id": "$_id", "doc": {"$first": "$$ROOT"}}}])"), bytesOf(grouped.get()));
  expectStored(updated.get(), "after pipelines");
  stop(SIGKILL);
  start();
  expectStored(updated.get(), "after a restart");
}

// How a server that should not start ended: its exit status and what it printed.
struct Ended {
  int status = -1;
  std::string output;
};

Ended runUntilItEnds(const std::string& command) {
  Ended ended;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return ended;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) ended.output.append(buffer, n);
  int status = ::pclose(pipe);
  if (WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  return ended;
}

// `timeout` ends a server that starts after all, so the test fails instead of hanging.
std::string serverOn(const fs::path& binary, const fs::path& folder) {
  return "timeout 30 '" + binary.string() + "' --port 0 --dbpath '" + folder.string() + "'";
}

TEST_F(DurabilityTest, AFolderItCannotWriteIsNotReportedAsInUse) {
  fs::path readOnly = folder_ / "read-only";
  fs::create_directories(readOnly);
  std::string command;
  if (::geteuid() == 0) {
    // Root writes anywhere, so the server runs as nobody, from a copy of the binary that
    // nobody can reach wherever the build folder is.
    fs::path binary = folder_ / "devmongo";
    fs::copy_file(DEVMONGO_BIN, binary);
    const char* asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (runUntilItEnds(std::string(asNobody) + "true").status != 0) GTEST_SKIP() << "cannot run a program as nobody";
    command = asNobody + serverOn(binary, readOnly);
  } else {
    fs::permissions(readOnly, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    command = serverOn(DEVMONGO_BIN, readOnly);
  }
  Ended refused = runUntilItEnds(command);
  fs::permissions(readOnly, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("data folder " + readOnly.string() + " is not writable"), std::string::npos)
      << refused.output;
  EXPECT_NE(refused.output.find(std::strerror(EACCES)), std::string::npos) << refused.output;
  EXPECT_EQ(refused.output.find("in use"), std::string::npos) << refused.output;

  // A folder another server holds is still reported as such.
  start();
  Ended second = runUntilItEnds(serverOn(DEVMONGO_BIN, folder_));
  EXPECT_EQ(second.status, 1) << second.output;
  EXPECT_NE(second.output.find("data folder " + folder_.string() + " is in use by another server"), std::string::npos)
      << second.output;
}

}  // namespace
