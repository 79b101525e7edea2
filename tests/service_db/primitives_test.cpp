/*
 * Exercises the primitives of db::DB against a running server. These cover flattening records into
 * dotted update paths, upserts that set only the fields a record carries, byte-exact text and
 * metadata typed by their filter. They also cover bulk delete and insert, single and list reads
 * that keep rows failing to decode, and reads that convert each row. Tests on the StoreTest
 * fixture use its db_, stored() and insertJson(). The StoreCursor and StoreDeadline tests start
 * their own in-memory server and kill or freeze it, checking that each call then ends with a
 * failing Status within its deadline. Handles built from an unreadable URI or an unreachable host
 * must fail every call.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "conversation/conversation_helpers.h"
#include "service/db/db.h"
#include "service/db/queries_db.h"
#include "store_fixture.h"
#include "support/log_capture.h"

namespace {

using db::DB;
using mongoModel::Bson;
using namespace mongoModel;
using storetest::StoreTest;
using testlog::LogCapture;
using db::Status;

// Parses JSON into Bson and fails the current test, without stopping it, when the text does not
// parse; the document is returned either way.
Bson json(const std::string& text) {
  std::string error;
  Bson doc = Bson::fromJson(text, &error);
  EXPECT_EQ(error, "") << text;
  return doc;
}

// A filter matching the single value id under key, the form the upsert and delete calls take.
Bson byId(const char* key, const char* id) { return db::CreateFilterWithKeyAndValuesForCreateUpdate(key, {id}); }

// parseMap flattens nested objects into dotted keys so an update sets only the leaves it names.
// Arrays stay whole, and an empty embedded object stays an empty document. A wholly empty record
// gives one empty key holding null.
TEST(Flattening, SetsDottedPathsAndKeepsEmptyRecordsAsDocuments) {
  struct Case {
    const char* record;
    const char* flat;
  };
  const Case cases[] = {
      {R"({"company": {"id": "c", "contact": {"email": "e"}}})",
       R"({ "company.id" : "c", "company.contact.email" : "e" })"},
      {R"({"project": {"deletedAt": null, "leakages": [{"id": "l", "place": {"id": "p"}}]}})",
       R"({ "project.deletedAt" : null, "project.leakages" : [ { "id" : "l", "place" : { "id" : "p" } } ] })"},
      {R"({"company": {"id": "c", "contact": {}}})", R"({ "company.id" : "c", "company.contact" : {  } })"},
      {R"({"company": {}})", R"({ "company" : {  } })"},
      {R"({})", R"({ "" : null })"},
  };
  for (const auto& c : cases) {
    Bson flat;
    // With the empty prefix the top-level keys come out without a leading dot, as the expected
    // paths show.
    db::parseMap("", json(c.record).get(), flat.get());
    EXPECT_EQ(flat.json(), c.flat) << c.record;
  }
}

// With no row matching, the upsert inserts one holding both the filter's company id and the
// record's name.
TEST_F(StoreTest, UpsertInsertsAMissingRowWithTheFilterValue) {
  LeakageDocument row;
  row.Company = Company{};
  row.Company->Name = "Acme";
  ASSERT_TRUE(db_.CreateOrUpdateLeakageDb(row, byId("company.id", "c1")));
  EXPECT_EQ(stored(), std::vector<std::string>{R"({ "company" : { "id" : "c1", "name" : "Acme" } })"});
}

// Two rows match c1 and both get the new name and phone. The stored email and location survive
// because only the carried leaves are set, and c2 is untouched.
TEST_F(StoreTest, UpdateSetsOnlyCarriedFieldsOnEveryMatchingRow) {
  insertJson({R"({"company": {"id": "c1", "name": "A", "contact": {"email": "e"}}, "location": {"id": "b"}})",
              R"({"company": {"id": "c1", "name": "A", "contact": {"email": "e"}}})",
              R"({"company": {"id": "c2", "name": "Other"}})"});
  LeakageDocument row;
  row.Company.emplace();
  row.Company->Name = "B";
  row.Company->Contact = Contact{};
  row.Company->Contact->Phone = "1";
  ASSERT_TRUE(db_.CreateOrUpdateLeakageDb(row, byId("company.id", "c1")));
  EXPECT_EQ(stored(), (std::vector<std::string>{
                          R"({ "company" : { "id" : "c1", "name" : "B", "contact" : { "email" : "e", "phone" : "1" } }, )"
                          R"("location" : { "id" : "b" } })",
                          R"({ "company" : { "id" : "c1", "name" : "B", "contact" : { "email" : "e", "phone" : "1" } } })",
                          R"({ "company" : { "id" : "c2", "name" : "Other" } })"}));
}

// An empty contact replaces the stored one with an empty document rather than null, so a later
// dotted update can still set a field inside it.
TEST_F(StoreTest, EmptyEmbeddedRecordStaysEditable) {
  insertJson({R"({"company": {"id": "c1", "contact": {"email": "e"}}})"});
  LeakageDocument cleared;
  cleared.Company.emplace();
  cleared.Company->Contact.emplace();
  ASSERT_TRUE(db_.CreateOrUpdateLeakageDb(cleared, byId("company.id", "c1")));
  EXPECT_EQ(stored(), std::vector<std::string>{R"({ "company" : { "id" : "c1", "contact" : {  } } })"});

  LeakageDocument edited;
  edited.Company.emplace();
  edited.Company->Contact = Contact{};
  edited.Company->Contact->Surname = "S";
  ASSERT_TRUE(db_.CreateOrUpdateLeakageDb(edited, byId("company.id", "c1")));
  EXPECT_EQ(stored(), std::vector<std::string>{R"({ "company" : { "id" : "c1", "contact" : { "surname" : "S" } } })"});
}

// A leakage list is written whole, replacing the stored one. The test expects an unset project
// deletedAt and a reset leakage list each to be written as null rather than left out.
TEST_F(StoreTest, ProjectLeakagesAreReplacedWholeOrNulled) {
  insertJson({R"({"project": {"id": "p", "leakages": [{"id": "a"}, {"id": "b"}]}})"});
  LeakageDocument row;
  row.Project.emplace();
  row.Project->Leakages = std::vector<Leakage>(1);
  row.Project->Leakages->front().ID = "c";
  ASSERT_TRUE(db_.CreateOrUpdateLeakageDb(row, byId("project.id", "p")));
  EXPECT_EQ(stored(), std::vector<std::string>{
                          R"({ "project" : { "id" : "p", "leakages" : [ { "id" : "c" } ], "deletedAt" : null } })"});

  row.Project->Leakages.reset();
  row.Project->DeletedAt = "";
  ASSERT_TRUE(db_.CreateOrUpdateLeakageDb(row, byId("project.id", "p")));
  EXPECT_EQ(stored(), std::vector<std::string>{
                          R"({ "project" : { "id" : "p", "leakages" : null, "deletedAt" : "" } })"});
}

TEST_F(StoreTest, TextIsStoredByteForByte) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL and the text after it in the string; the read must give
  // back every byte unchanged.
  const std::string name = "bad \xff\xfe text\0with nul"s;
  LeakageDocument row;
  row.Company.emplace();
  row.Company->Name = name;
  ASSERT_TRUE(db_.CreateOrUpdateLeakageDb(row, byId("company.id", "c1")));
  GenericQuerySingleResultDTO back;
  ASSERT_TRUE(db_.GetLeakageCollectionDocument({db::CreateFilterWithKeyAndValues("company.id", {"c1"})}, back));
  ASSERT_TRUE(back.Company);
  EXPECT_EQ(back.Company->Name, name);
}

// A record carrying no fields is refused and logged, and nothing is inserted even though the
// filter alone could have made a row.
TEST_F(StoreTest, RecordWithoutFieldsIsRefusedAndLogged) {
  LogCapture log;
  Status status = db_.CreateOrUpdateLeakageDb(LeakageDocument{}, byId("company.id", "c1"));
  EXPECT_FALSE(status);
  EXPECT_NE(log.text().find("could not create or update document"), std::string::npos) << log.text();
  EXPECT_TRUE(stored().empty());
}

// The filter's type value separates the kinds of metadata. A user record writes each of its unset
// fields as null, so resetting Email nulls the stored email on the next update.
TEST_F(StoreTest, MetaDataDocumentsTakeTheirTypeFromTheFilter) {
  MetaDataUser user;
  user.Email = "a@b.c";
  ASSERT_TRUE(db_.CreateOrUpdateMetaDataDb(user, byId("type", "user")));
  ASSERT_TRUE(db_.CreateOrUpdateMetaDataDb(MetaDataMigration{"1671621128", "SUCCESS"}, byId("type", "migration")));
  user.Email.reset();
  user.Language = "de";
  ASSERT_TRUE(db_.CreateOrUpdateMetaDataDb(user, byId("type", "user")));
  EXPECT_EQ(stored(DB::Store::MetaData),
            (std::vector<std::string>{
                // The server adds new fields of an update in name order, after the filter's.
                R"({ "type" : "user", "city" : null, "company" : null, "email" : null, "image" : null, "language" : "de", )"
                R"("number" : null, "phone" : null, "prename" : null, "street" : null, "surname" : null, "zip" : null })",
                R"({ "type" : "migration", "id" : "1671621128", "status" : "SUCCESS" })"}));

  std::vector<MetaDataMigration> migrations;
  // Reading back through a type filter returns only the migration row, decoded into its own
  // struct.
  db::Pipeline onlyMigration{db::CreateFilterWithKeyAndValues("type", {"migration"})};
  ASSERT_TRUE(db_.GetMetaDataDocuments(onlyMigration, migrations));
  ASSERT_EQ(migrations.size(), 1u);
  EXPECT_EQ(migrations[0].Status, "SUCCESS");
}

TEST_F(StoreTest, DeleteManyRemovesMatchesAndSucceedsWithoutThem) {
  insertJson({R"({"place": {"id": "p1"}})", R"({"place": {"id": "p1"}, "leakage": {"id": "l"}})",
              R"({"place": {"id": "p2"}})"});
  LogCapture log;
  // Both p1 rows go and the p2 row stays; the count is logged with its newline escaped inside the
  // msg field.
  auto [deleted, status] = db_.FinalDeleteWithExecutionResultResource(byId("place.id", "p1"));
  EXPECT_TRUE(status);
  EXPECT_EQ(deleted.Success, true);
  EXPECT_EQ(stored(), std::vector<std::string>{R"({ "place" : { "id" : "p2" } })"});
  EXPECT_NE(log.text().find(R"(msg="Deleted 2 documents\n")"), std::string::npos) << log.text();

  // A filter matching nothing still succeeds and logs that nothing was found; the metadata delete
  // on an empty store succeeds too.
  auto [none, noneStatus] = db_.FinalDeleteWithExecutionResultResource(byId("place.id", "nowhere"));
  EXPECT_TRUE(noneStatus);
  EXPECT_EQ(none.Success, true);
  EXPECT_NE(log.text().find("No documents found to delete"), std::string::npos);
  EXPECT_TRUE(db_.DeleteManyMetaDataDb(byId("type", "user")));
}

// The single read merges its rows in order: the first gives name and place, and the second adds
// the logo. A target field that no row sets, Measure here, keeps its value.
TEST_F(StoreTest, SingleReadLetsTheLastRowWinAndKeepsTheTargetWithoutRows) {
  insertJson({R"({"company": {"id": "c", "name": "A"}, "place": {"id": "p"}})",
              R"({"company": {"id": "c", "logo": "l.png"}})"});
  GenericQuerySingleResultDTO target;
  target.Measure = CommX{"m", std::nullopt, std::nullopt};
  ASSERT_TRUE(db_.GetLeakageCollectionDocument({db::CreateFilterWithKeyAndValues("company.id", {"c"})}, target));
  EXPECT_EQ(target.Company->Name, "A");
  EXPECT_EQ(target.Company->Logo, "l.png");
  EXPECT_EQ(target.Place->ID, "p");
  EXPECT_EQ(target.Measure->ID, "m");

  GenericQuerySingleResultDTO untouched;
  untouched.Measure = CommX{"m", std::nullopt, std::nullopt};
  // An empty value list matches no rows; the read still succeeds and leaves the target as it was.
  ASSERT_TRUE(db_.GetLeakageCollectionDocument({db::CreateFilterWithKeyAndValues("company.id", {})}, untouched));
  EXPECT_FALSE(untouched.Company);
  EXPECT_EQ(untouched.Measure->ID, "m");
}

TEST_F(StoreTest, ListReadKeepsRowsThatFailToDecode) {
  insertJson({R"({"leakage": {"sn": 5, "sw": 1.5}})", R"({"leakage": {"sn": "bad", "sw": 2.5}})"});
  LogCapture log;
  std::vector<SerialnumberAndVersion> rows;
  db::Pipeline pipeline;
  // The projection renames the stored fields to the names SerialnumberAndVersion decodes. A row
  // whose sn is a string is kept with no serial number, its software version still decoded and the
  // failure logged.
  pipeline.emplace_back(BCON_NEW("$project", "{", "_id", BCON_INT32(0), "serialNumber", BCON_UTF8("$leakage.sn"),
                                 "softwareVersion", BCON_UTF8("$leakage.sw"), "}"));
  ASSERT_TRUE(db_.GetLeakageCollectionDocuments(pipeline, rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].SerialNumber, 5);
  EXPECT_EQ(rows[1].SerialNumber, std::nullopt);
  EXPECT_EQ(rows[1].SoftwareVersion, 2.5);
  EXPECT_NE(log.text().find("Error decoding aggregation item for SerialnumberAndVersion"), std::string::npos);
}

// Rows of a serial-number read, `count` of them, each padded to `padding` bytes and numbered
// by its position. Every row at a position `wrongAt` lists holds, instead of its number, a
// value of the type listed beside it.
std::vector<Bson> numberedRows(std::size_t count, std::size_t padding,
                               const std::vector<std::pair<std::size_t, std::string>>& wrongAt = {}) {
  std::vector<Bson> rows;
  for (std::size_t i = 0; i < count; ++i) {
    std::string number = std::to_string(i);
    // When a position is listed twice the later value wins; the value goes into the JSON text
    // unquoted, so it must itself be JSON.
    for (const auto& [at, value] : wrongAt)
      if (at == i) number = value;
    // The padding makes each row large, so fewer rows fit in one reply of the server and a read
    // spans many batches.
    rows.push_back(json(R"({"leakage": {"sn": )" + number + R"(, "sw": 1.5, "pad": ")" + std::string(padding, 'x') +
                        R"("}})"));
  }
  return rows;
}

db::Pipeline serialNumbersWithPadding() {
  db::Pipeline pipeline;
  // The projection keeps pad so the returned rows stay as large as the stored ones.
  pipeline.emplace_back(BCON_NEW("$project", "{", "_id", BCON_INT32(0), "serialNumber", BCON_UTF8("$leakage.sn"),
                                 "softwareVersion", BCON_UTF8("$leakage.sw"), "pad", BCON_UTF8("$leakage.pad"), "}"));
  return pipeline;
}

// Enough rows that they are decoded in many batches side by side: they still arrive in row
// order, and the rows that fail to decode are kept and logged in that order too, by the plain
// list read and by the read that converts each row as soon as it is decoded.
TEST_F(StoreTest, ListReadOfManyRowsKeepsRowOrderAndReportsEachBadRowInOrder) {
  // The wrong values are a string, a bool, a document and an array at rising positions, so their
  // log lines must appear in that order.
  const std::vector<std::pair<std::size_t, std::string>> wrong = {
      {7, R"("seven")"}, {123, "true"}, {250, R"({"n": 1})"}, {399, "[1]"}};
  ASSERT_TRUE(db_.InsertManyLeakageDb(numberedRows(400, 2000, wrong)));
  using Read = std::function<std::vector<SerialnumberAndVersion>()>;
  const std::pair<const char*, Read> reads[] = {
      {"list read",
       [&] {
         std::vector<SerialnumberAndVersion> rows;
         EXPECT_TRUE(db_.GetLeakageCollectionDocuments(serialNumbersWithPadding(), rows));
         return rows;
       }},
      {"converting read",
       [&] {
         // The conversion here keeps the row as it is, so the rows it gives can be compared.
         std::vector<SerialnumberAndVersion> rows;
         std::function<SerialnumberAndVersion(SerialnumberAndVersion&&)> keep = [](SerialnumberAndVersion&& row) {
           return std::move(row);
         };
         EXPECT_TRUE(db_.getConvertedDocuments(serialNumbersWithPadding(), keep, rows, DB::Store::Leakage));
         return rows;
       }},
  };
  for (const auto& [name, read] : reads) {
    LogCapture log;
    const std::vector<SerialnumberAndVersion> rows = read();
    ASSERT_EQ(rows.size(), 400u) << name;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const bool bad = std::any_of(wrong.begin(), wrong.end(), [i](const auto& w) { return w.first == i; });
      // A row listed in wrong must decode with no serial number, and every other row with its
      // position.
      EXPECT_EQ(rows[i].SerialNumber, bad ? std::nullopt : std::optional<std::int64_t>(i)) << name << " " << i;
      EXPECT_EQ(rows[i].SoftwareVersion, 1.5) << name << " " << i;
    }
    // Each search starts where the last one matched, so a problem logged before the previous one
    // fails the assertion.
    std::size_t from = 0;
    for (const char* type : {"string", "bool", "document", "array"}) {
      const std::string problem = std::string("cannot decode ") + type + " into whole number";
      from = log.text().find(problem, from);
      ASSERT_NE(from, std::string::npos) << name << ": " << problem << " logged after the ones before it\n"
                                         << log.text();
    }
  }
}

// A conversion that fails unexpectedly on one row fails the whole read, as a failed decoding
// does, wherever that row is decoded.
TEST_F(StoreTest, ConvertingReadPassesOnAFailureOfTheConversion) {
  ASSERT_TRUE(db_.InsertManyLeakageDb(numberedRows(100, 2000)));
  for (const std::int64_t failingRow : {0, 57, 99}) {
    std::vector<std::int64_t> numbers;
    // The conversion throws on one chosen row; the exception must leave getConvertedDocuments with
    // its type unchanged.
    std::function<std::int64_t(SerialnumberAndVersion&&)> convert = [failingRow](SerialnumberAndVersion&& row) {
      if (row.SerialNumber == failingRow) throw std::runtime_error("conversion failed");
      return row.SerialNumber.value_or(-1);
    };
    EXPECT_THROW((void)db_.getConvertedDocuments(serialNumbersWithPadding(), convert, numbers, DB::Store::Leakage),
                 std::runtime_error)
        << failingRow;
    // Whatever entries numbers holds after the throw must match their index, so no row arrives out
    // of order.
    for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<std::int64_t>(i));
  }
}

TEST_F(StoreTest, FailingAggregationIsAnError) {
  insertJson({R"({"leakage": {"images": []}})", R"({"leakage": {"images": "not a list"}})"});
  db::Pipeline pipeline;
  // $size on a value that is not an array makes the server fail the aggregation, so the read must
  // fail rather than return the row that worked.
  pipeline.emplace_back(BCON_NEW("$project", "{", "n", "{", "$size", BCON_UTF8("$leakage.images"), "}", "}"));
  std::vector<GenericQueryResultDTO> rows;
  EXPECT_FALSE(db_.GetLeakageCollectionDocuments(pipeline, rows));
}

TEST(StoreCursor, FailureAfterTheWalkStartedIsAnError) {
  testcommon::SpawnedServer server = testcommon::spawnDevmongo({"--inMemory"});
  ASSERT_GT(server.pid, 0);
  DB store = db::ConnectDB(db::StoreSettings{server.uri(), "walk", "leakage", "metaData", "migration"});
  // More rows than the first batch, so that the walk needs the server again.
  const std::size_t total = 300;
  std::vector<Bson> documents(total, json(R"({"leakage": {"id": "l"}})"));
  ASSERT_TRUE(store.InsertManyLeakageDb(documents));

  std::size_t seen = 0;
  Status status = store.aggregate(DB::Store::Leakage, {}, [&](const bson_t*) {
    // Only the first row kills the server. The rest of that batch may still arrive, but fetching
    // the next batch fails, so seen ends between one and the total.
    if (seen++ == 0) server.stop(SIGKILL);
  });
  EXPECT_FALSE(status);
  EXPECT_GT(seen, 0u);
  EXPECT_LT(seen, total);
}

// The server of the read below, killed by the first decoding of its rows.
std::atomic<testcommon::SpawnedServer*> serverToKill{nullptr};

// The decoder is passed as a plain function, which cannot capture, so the server comes through the
// atomic; exchange lets only the first decoded batch kill it.
std::unique_ptr<db::DecodedRows> decodeAfterKillingTheServer(const db::RowBatch& batch) {
  if (testcommon::SpawnedServer* server = serverToKill.exchange(nullptr)) server->stop(SIGKILL);
  return db::DecodedList<SerialnumberAndVersion>::decode(batch);
}

// A list read whose server goes away while its rows are decoded: the rows it read before reach
// the caller in order, and the read fails.
TEST(StoreCursor, ListReadFailingMidwayHandsOverTheRowsBeforeInOrder) {
  testcommon::SpawnedServer server = testcommon::spawnDevmongo({"--inMemory"});
  ASSERT_GT(server.pid, 0);
  DB store = db::ConnectDB(db::StoreSettings{server.uri(), "midway", "leakage", "metaData", "migration"});
  // Rows that the cursor cannot take in one reply of the server, each its own batch.
  const std::size_t total = 150;
  // numberedRows numbers each row by its position, which the order check at the end relies on.
  ASSERT_TRUE(store.InsertManyLeakageDb(numberedRows(total, 100'000)));

  struct Sink final : DB::DecodedSink {
    void rows(db::DecodedRows& decoded) override {
      // The cast holds because decodeAfterKillingTheServer builds a DecodedList of
      // SerialnumberAndVersion for each batch.
      for (auto& row : static_cast<db::DecodedList<SerialnumberAndVersion>&>(decoded).rows) received.push_back(row);
    }
    std::vector<SerialnumberAndVersion> received;
  } sink;
  serverToKill = &server;
  EXPECT_FALSE(store.aggregate(DB::Store::Leakage, serialNumbersWithPadding(), &decodeAfterKillingTheServer, sink));
  // A null pointer here shows that decoding ran and the kill happened.
  EXPECT_EQ(serverToKill, nullptr);
  EXPECT_GT(sink.received.size(), 0u);
  EXPECT_LT(sink.received.size(), total);
  // The rows received must be the leading ones, numbered from zero with no gap.
  for (std::size_t i = 0; i < sink.received.size(); ++i) EXPECT_EQ(sink.received[i].SerialNumber, i);
}

// A server that stops answering (here: stopped with SIGSTOP) cannot hold a call beyond its
// deadline, whichever primitive it is and wherever it waits, also in the middle of a walk.
TEST(StoreDeadline, CallsToAFrozenServerEndAtTheirDeadline) {
  testcommon::SpawnedServer server = testcommon::spawnDevmongo({"--inMemory"});
  ASSERT_GT(server.pid, 0);
  db::StoreSettings settings{server.uri(), "frozen", "leakage", "metaData", "migration"};
  // Long enough for the calls of a server that answers, on a busy machine too.
  settings.storeDeadline = settings.bulkInsertDeadline = std::chrono::seconds(3);
  DB store = db::ConnectDB(settings);
  const std::size_t total = 300;  // more than the first batch of a walk
  ASSERT_TRUE(store.InsertManyLeakageDb(std::vector<Bson>(total, json(R"({"leakage": {"id": "l"}})"))));

  LogCapture log;
  std::vector<GenericQueryResultDTO> rows;
  std::size_t walked = 0;
  struct Case {
    const char* what;
    std::function<Status()> call;
  };
  LeakageDocument row;
  row.Company.emplace();
  row.Company->Name = "A";
  // The walk freezes the server, so it must run first; every later case then meets a server that
  // no longer answers.
  const Case cases[] = {
      {"a walk the server stops answering",
       [&] {
         return store.aggregate(DB::Store::Leakage, {}, [&](const bson_t*) {
           if (walked++ == 0) server.freeze();
         });
       }},
      {"a read", [&] { return store.GetMetaDataDocuments(db::RowsOfCompaniesQuery(), rows); }},
      {"an upsert", [&] { return store.CreateOrUpdateLeakageDb(row, byId("company.id", "c")); }},
      {"a delete", [&] { return store.DeleteManyLeakageDb(byId("company.id", "c")); }},
      {"a bulk insert", [&] { return store.InsertManyLeakageDb({ToBson(row)}); }},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const Status status = c.call();
    EXPECT_FALSE(status) << c.what;
    // Every case must end with the deadline message, and well within 30 s, ten times the 3 s
    // deadline.
    EXPECT_EQ(status.message(), db::kDeadlineExceeded) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << c.what;
  }
  EXPECT_GT(walked, 0u) << "the rows read before the server stopped were handed over";
  EXPECT_LT(walked, total);
  // HealthCheck fails too while the server is frozen, and the log must show the upsert, delete and
  // ping failures.
  EXPECT_FALSE(store.HealthCheck());
  for (const char* logged : {"could not create or update document", "Error deleting documents: context deadline exceeded",
                             "error while ping the database"})
    EXPECT_TRUE(log.contains(logged)) << logged << "\n" << log.text();

  // After thawing, HealthCheck is polled every 100 ms for up to 60 s. The loop ends either way,
  // and the read that follows fails if the handle has not recovered.
  server.thaw();
  // The handle serves again as soon as the server does.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!store.HealthCheck() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Starts from an empty list so the read fills it afresh.
  rows.clear();
  EXPECT_TRUE(store.GetLeakageCollectionDocuments(db::RowsOfCompaniesQuery(), rows));
}

TEST_F(StoreTest, BulkInsertKeepsOrderAndRefusesAnEmptyList) {
  // An empty list is refused and writes nothing.
  EXPECT_FALSE(db_.InsertManyLeakageDb({}));
  EXPECT_TRUE(stored().empty());

  std::vector<LeakageDocument> documents(3);
  for (int i = 0; i < 3; ++i) {
    documents[i].Leakage.emplace();
    documents[i].Leakage->ID = "l" + std::to_string(i);
  }
  // ConvertMongoDocumentsToInterfaces turns the typed rows into the form the bulk insert takes;
  // the three rows must be stored in list order.
  EXPECT_TRUE(conversation::ConvertMongoDocumentsToInterfaces({}).empty());
  ASSERT_TRUE(db_.InsertManyLeakageDb(conversation::ConvertMongoDocumentsToInterfaces(documents)));
  EXPECT_EQ(stored(), (std::vector<std::string>{R"({ "leakage" : { "id" : "l0" } })", R"({ "leakage" : { "id" : "l1" } })",
                                                R"({ "leakage" : { "id" : "l2" } })"}));
  std::size_t withIds = 0;
  // stored() shows no _id, so this raw walk checks that each inserted row got an ObjectId.
  ASSERT_TRUE(db_.aggregate(DB::Store::Leakage, {}, [&](const bson_t* row) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, row, "_id") && BSON_ITER_HOLDS_OID(&it)) ++withIds;
  }));
  EXPECT_EQ(withIds, 3u);
}

TEST(StoreWithoutClient, EveryCallFailsWithAnError) {
  // A URI that cannot be read makes no client; one whose servers cannot be looked up (the SRV
  // record of a name that does not exist) makes no connection.
  const std::pair<const char*, const char*> failures[] = {
      {"not a mongodb uri", "error while create mongo client"},
      {"mongodb+srv://cluster.example.invalid/", "error while get context"},
  };
  // Both URIs leave the handle without a client, each with its own logged error, yet ConnectDB
  // still returns and logs its start.
  for (const auto& [uri, message] : failures) {
    LogCapture log;
    DB broken = db::ConnectDB(db::StoreSettings{uri, "x", "leakage", "metaData", "migration"});
    EXPECT_FALSE(broken.hasClient()) << uri;
    EXPECT_TRUE(log.contains(message)) << log.text();
    EXPECT_TRUE(log.contains("monogdb started")) << log.text();
    EXPECT_FALSE(broken.HealthCheck()) << uri;
  }
  LogCapture log;
  // A handle made from an unreadable URI must fail every primitive with an error status instead of
  // reaching a server.
  DB broken = db::ConnectDB(db::StoreSettings{"not a mongodb uri", "x", "leakage", "metaData", "migration"});

  LeakageDocument row;
  row.Company.emplace();
  row.Company->Name = "A";
  EXPECT_FALSE(broken.CreateOrUpdateLeakageDb(row, byId("company.id", "c")));
  EXPECT_FALSE(broken.DeleteManyLeakageDb(byId("company.id", "c")));
  auto [result, status] = broken.FinalDeleteWithExecutionResultResource(byId("company.id", "c"));
  EXPECT_FALSE(status);
  // The result of a failed delete reports no success either.
  EXPECT_EQ(result.Success, false);
  GenericQueryResultDTO one;
  EXPECT_FALSE(broken.GetLeakageCollectionDocument(db::RowsOfCompaniesQuery(), one));
  std::vector<GenericQueryResultDTO> many;
  EXPECT_FALSE(broken.GetLeakageCollectionDocuments(db::RowsOfCompaniesQuery(), many));
  EXPECT_FALSE(broken.InsertManyLeakageDb({ToBson(row)}));
  EXPECT_FALSE(broken.CollectionHelperForMigration());
}

TEST(StoreWithoutServer, StartsAndFailsEachCall) {
  LogCapture log;
  // Port 1 has no server and server selection gives up after 200 ms. ConnectDB logs the failed
  // ping and still returns, and each later call fails.
  DB unreachable = db::ConnectDB(
      db::StoreSettings{"mongodb://127.0.0.1:1/?serverSelectionTimeoutMS=200", "x", "leakage", "metaData", "migration"});
  EXPECT_TRUE(log.contains("error while ping the database")) << log.text();
  EXPECT_TRUE(log.contains("monogdb started"));
  EXPECT_FALSE(unreachable.HealthCheck());
  EXPECT_FALSE(unreachable.DeleteManyLeakageDb(byId("company.id", "c")));
  std::vector<GenericQueryResultDTO> rows;
  EXPECT_FALSE(unreachable.GetLeakageCollectionDocuments(db::RowsOfCompaniesQuery(), rows));
}

TEST_F(StoreTest, HealthCheckAnswersWhenTheServerDoes) { EXPECT_TRUE(db_.HealthCheck()); }

TEST_F(StoreTest, ConcurrentWritersShareTheHandle) {
  constexpr int kThreads = 8;
  constexpr int kWritesEach = 20;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // Each thread upserts its own ids through the one shared handle, so every write makes a new
    // row: 8 × 20 = 160 rows and no failures.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kWritesEach; ++i) {
        LeakageDocument row;
        row.Leakage.emplace();
        row.Leakage->LeakTag = std::to_string(i);
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        if (!db_.CreateOrUpdateLeakageDb(row, byId("leakage.id", id.c_str()))) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(stored().size(), static_cast<std::size_t>(kThreads * kWritesEach));
}

}  // namespace
