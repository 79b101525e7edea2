// What one command may hold, and the memory large commands leave: a $group or a blocking $sort
// past its limit fails with MongoDB's code (the server keeps serving), and once a burst of
// large commands is over the server hands what they built back to the system.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/sanitizers.h"
#include "mongo_helpers.h"

namespace {

using devmongotest::Outcome;
using devmongotest::runCommand;

// Runs the pipeline on memory.rows and takes every document of its answer, as a client does.
bool readAll(mongoc_client_t* client, const char* pipelineJson) {
  mongoc_collection_t* rows = mongoc_client_get_collection(client, "memory", "rows");
  const auto pipeline = devmongotest::fromJson(pipelineJson);
  mongoc_cursor_t* cursor = mongoc_collection_aggregate(rows, MONGOC_QUERY_NONE, pipeline.get(), nullptr, nullptr);
  const bson_t* document = nullptr;
  while (mongoc_cursor_next(cursor, &document)) {
  }
  bson_error_t error;
  const bool read = !mongoc_cursor_error(cursor, &error);
  mongoc_cursor_destroy(cursor);
  mongoc_collection_destroy(rows);
  return read;
}

// A devmongo of the test's own, its database "memory" holding `count` documents of about
// `bytes` bytes each in the collection "rows".
class MemoryTest : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& arguments, int count, int bytes) {
    testcommon::devmongoUri();  // initialises the client library
    server_ = testcommon::spawnDevmongo(arguments);
    client_ = mongoc_client_new(server_.uri().c_str());
    std::string documents;
    for (int i = 0; i < count; ++i)
      documents += (i ? "," : "") + std::string(R"({"_id": )") + std::to_string(i) + R"(, "k": )" +
                   std::to_string(i % 10) + R"(, "pad": ")" + std::string(static_cast<size_t>(bytes), 'a' + i % 26) +
                   "\"}";
    const Outcome inserted = run(R"({"insert": "rows", "documents": [)" + documents + "]}");
    ASSERT_TRUE(inserted.ok) << inserted.message;
  }
  void TearDown() override {
    if (client_) mongoc_client_destroy(client_);
    server_.stop(SIGTERM);
  }

  Outcome run(const std::string& command) const { return runCommand(client_, "memory", command); }
  // The server's resident size in MiB, as its serverStatus reports it.
  long long residentMib() const {
    const Outcome status = run(R"({"serverStatus": 1})");
    const std::string key = R"("resident" : { "$numberLong" : ")";
    const auto at = status.reply.find(key);
    return at == std::string::npos ? -1 : std::stoll(status.reply.substr(at + key.size()));
  }

  testcommon::SpawnedServer server_;
  mongoc_client_t* client_ = nullptr;
};

TEST_F(MemoryTest, StagesPastTheirMemoryLimitFailWithMongoDbsCode) {
  start({"--inMemory", "--setParameter", "internalDocumentSourceGroupMaxMemoryBytes=100000", "--setParameter",
         "internalQueryMaxBlockingSortMemoryUsageBytes=100000"},
        200, 1000);
  const struct {
    const char* command;
    const char* refused;  // what the message says, or nullptr when the command answers
  } cases[] = {
      {R"({"aggregate": "rows", "pipeline": [{"$group": {"_id": null, "all": {"$push": "$$ROOT"}}}], "cursor": {}})",
       "Exceeded memory limit for $group"},
      {R"({"aggregate": "rows", "pipeline": [{"$group": {"_id": "$_id", "pad": {"$first": "$pad"}}}], "cursor": {}})",
       "Exceeded memory limit for $group"},
      {R"({"aggregate": "rows", "pipeline": [{"$group": {"_id": "$k", "n": {"$sum": 1}}}], "cursor": {}})", nullptr},
      {R"({"aggregate": "rows", "pipeline": [{"$sort": {"pad": -1}}], "cursor": {}})", "Sort exceeded memory limit"},
      {R"({"find": "rows", "sort": {"pad": 1}})", "Sort exceeded memory limit"},
      // Only what it keeps counts.
      {R"({"aggregate": "rows", "pipeline": [{"$sort": {"pad": -1}}, {"$limit": 10}], "cursor": {}})", nullptr},
      {R"({"aggregate": "rows", "pipeline": [{"$match": {"k": 1}}, {"$sort": {"pad": 1}}], "cursor": {}})", nullptr},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.command);
    if (!c.refused) {
      EXPECT_TRUE(outcome.ok) << c.command << ": " << outcome.message;
      continue;
    }
    EXPECT_FALSE(outcome.ok) << c.command;
    EXPECT_EQ(outcome.code, 292u) << c.command;
    EXPECT_NE(outcome.message.find(c.refused), std::string::npos) << outcome.message;
    EXPECT_NE(outcome.message.find("cannot spill to disk"), std::string::npos) << outcome.message;
  }
  EXPECT_TRUE(run(R"({"ping": 1})").ok);
}

// Runs of documents taken side by side hold what their groups collect against one limit: a
// $group holding more than the limit together fails however little each run holds, and one
// holding less never fails.
TEST_F(MemoryTest, GroupsTakenSideBySideShareTheirLimit) {
  // 40,000 documents of about 100 bytes: about 4 MB pushed into one group.
  start({"--inMemory", "--setParameter", "internalDocumentSourceGroupMaxMemoryBytes=8000000"}, 40000, 100);
  const char* all = R"({"aggregate": "rows", "pipeline": [{"$group": {"_id": null, "all": {"$push": "$pad"}}},
      {"$project": {"_id": 0, "n": {"$size": "$all"}}}], "cursor": {}})";
  const Outcome within = run(all);
  ASSERT_TRUE(within.ok) << within.message;
  EXPECT_NE(within.reply.find(R"("n" : { "$numberInt" : "40000" })"), std::string::npos) << within.reply;
  const char* twice = R"({"aggregate": "rows", "pipeline": [{"$group": {"_id": null, "all": {"$push": "$pad"},
      "again": {"$push": "$pad"}, "more": {"$addToSet": "$_id"}}}], "cursor": {}})";
  const Outcome beyond = run(twice);
  EXPECT_FALSE(beyond.ok);
  EXPECT_EQ(beyond.code, 292u) << beyond.message;
}

// Clients running large commands at once leave their memory spread over many threads' arenas;
// once they are done it goes back to the system, to within a small multiple of what the
// server stores.
TEST_F(MemoryTest, WhatLargeCommandsBuiltGoesBackOnceTheyAreDone) {
  if (testcommon::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
  constexpr int kClients = 12;
  constexpr long long kStoredMib = 8;
  start({"--inMemory"}, 4000, 2000);
  const long long idle = residentMib();
  ASSERT_GT(idle, 0);
  // Each answer holds every document four times over.
  const char* pipeline = R"({"pipeline": [{"$addFields": {"a": "$pad", "b": "$pad", "c": "$pad"}}]})";
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&] {
      mongoc_client_t* client = mongoc_client_new(server_.uri().c_str());
      for (int round = 0; round < 3; ++round) EXPECT_TRUE(readAll(client, pipeline));
      mongoc_client_destroy(client);
    });
  for (auto& client : clients) client.join();
  const long long bound = idle + 4 * kStoredMib;
  long long now = residentMib();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       now > bound && std::chrono::steady_clock::now() < until; now = residentMib())
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(now, bound) << "idle before: " << idle << " MiB";
}

}  // namespace
