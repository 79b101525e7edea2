// The wire protocol and commands around the data: handshake, errors, cursors, malformed
// messages and concurrent clients.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "devmongo/bson_codec.h"
#include "devmongo/wire.h"
#include "mongo_helpers.h"

namespace {

using devmongotest::canonicalAll;
using devmongotest::Collection;
using devmongotest::Outcome;
using devmongotest::runCommand;

// Each test works in the "protocol" database, and the collection member is opened after it in
// declaration order.
class ProtocolTest : public ::testing::Test {
 protected:
  testcommon::ScopedDatabase db{"protocol"};
  Collection rows{db, "rows"};
};

// One refused command: the exact numeric error code expected, and a substring that the server's
// message must contain.
struct ErrorCase {
  const char* command;
  uint32_t code;
  const char* message;
};

// The one inserted document gives stages that only fail on data, such as $size on "$_id",
// something to evaluate.
TEST_F(ProtocolTest, UnsupportedInputAnswersWithMongoDbErrors) {
  rows.insert({R"({"_id": 1})"});
  const ErrorCase cases[] = {
      {R"({"frobnicate": 1})", 59, "no such command: 'frobnicate'"},
      {R"({"aggregate": "rows", "pipeline": [{"$foo": {}}], "cursor": {}})", 40324, "Unrecognized pipeline stage name: '$foo'"},
      {R"({"aggregate": "rows", "pipeline": [{"$project": {"x": {"$foo": 1}}}], "cursor": {}})", 168,
       "Unrecognized expression '$foo'"},
      {R"({"aggregate": "rows", "pipeline": [{"$match": {"a": {"$foo": 1}}}], "cursor": {}})", 2, "unknown operator: $foo"},
      {R"({"aggregate": "rows", "pipeline": [{"$match": {"$foo": 1}}], "cursor": {}})", 2, "unknown top level operator: $foo"},
      {R"({"aggregate": "rows", "pipeline": [{"$group": {"_id": 1, "x": {"$median": 1}}}], "cursor": {}})", 15952,
       "unknown group operator '$median'"},
      {R"({"aggregate": "rows", "pipeline": [{"$group": {"x": {"$sum": 1}}}], "cursor": {}})", 15955, "must include an _id"},
      {R"({"aggregate": "rows", "pipeline": [{"$project": {"x": "$$nope"}}], "cursor": {}})", 17276,
       "Use of undefined variable: nope"},
      {R"({"aggregate": "rows", "pipeline": [{"$project": {"x": {"$size": "$_id"}}}], "cursor": {}})", 17124,
       "The argument to $size must be an array"},
      {R"({"aggregate": "rows", "pipeline": [{"$project": {"x": {"$eq": [1]}}}], "cursor": {}})", 16020,
       "takes exactly 2 arguments"},
      {R"({"aggregate": "rows", "pipeline": [{"$limit": 0}], "cursor": {}})", 15958, "the limit must be positive"},
      {R"({"aggregate": "rows", "pipeline": [{"$sort": {"$natural": 1}}], "cursor": {}})", 16410, "may not start with '$'"},
      {R"({"aggregate": "rows", "pipeline": [], "cursor": {}, "maxTimeMS": -1})", 2, "maxTimeMS"},
      {R"({"aggregate": "rows", "pipeline": []})", 9, "'cursor' option is required"},
      {R"({"delete": "rows", "deletes": [{"q": {}, "limit": 2}]})", 9, "must be 0 or 1"},
      {R"({"drop": "nothing-here"})", 26, "ns not found"},
      {R"({"getMore": {"$numberLong": "123456"}, "collection": "rows"})", 43, "cursor id 123456 not found"},
      {R"({"find": "rows", "filter": {"a": {"$regex": "^x"}}})", 238, "regular expressions"},
      {R"({"find": "rows", "filter": {"a": {"$size": 1}}})", 238, "$size"},
      {R"({"find": "rows", "filter": {"a": {"$in": [{"$regularExpression": {"pattern": "x", "options": ""}}]}}})", 238,
       "regular expressions"},
      {R"({"find": "rows", "filter": {"a": {"$elemMatch": {"b": 1}}}})", 238, "$elemMatch"},
      {R"({"find": "rows", "filter": {}, "collation": {"locale": "de"}})", 238, "collations"},
      {R"({"find": "rows", "filter": {}, "returnKey": true})", 238, "'returnKey'"},
      {R"({"aggregate": "rows", "pipeline": [], "cursor": {}, "let": {"x": 1}})", 238, "'let'"},
      {R"({"insert": "rows", "documents": []})", 16, "Write batch sizes must be between 1 and 100000"},
      {R"({"insert": "rows", "documents": [{"_id": 2}], "txnNumber": {"$numberLong": "1"}, "startTransaction": true,
          "autocommit": false})",
       238, "transactions"},
  };
  // Streaming the command text into each expectation names the failing case in the test output.
  for (const auto& c : cases) {
    Outcome o = runCommand(db.client(), db.name(), c.command);
    EXPECT_FALSE(o.ok) << c.command;
    EXPECT_EQ(o.code, c.code) << c.command << ": " << o.message;
    EXPECT_NE(o.message.find(c.message), std::string::npos) << c.command << ": " << o.message;
  }
  // A pipeline that would nest a value deeper than any document may be refuses to.
  std::string ones;
  // This builds "1,1,...,1" with 300 entries. Each $reduce step wraps the accumulated value in one
  // more array, so the result would nest 300 levels deep. Code 15 is expected, and the ping
  // afterwards shows the server still answers.
  for (int i = 0; i < 300; ++i) ones += i ? ",1" : "1";
  Outcome deep = runCommand(db.client(), db.name(),
                            R"({"aggregate": "rows", "cursor": {}, "pipeline": [{"$project": {"x": {"$reduce": {"input": [)" +
                                ones + R"(], "initialValue": [], "in": ["$$value"]}}}}]})");
  EXPECT_EQ(deep.code, 15u) << deep.message;
  EXPECT_TRUE(runCommand(db.client(), "admin", R"({"ping": 1})").ok);

  // Besides the numeric code, the reply must carry the textual codeName. The search string uses
  // the spacing of the canonical JSON that reply holds.
  Outcome unknown = runCommand(db.client(), db.name(), R"({"frobnicate": 1})");
  EXPECT_NE(unknown.reply.find(R"("codeName" : "CommandNotFound")"), std::string::npos) << unknown.reply;
}

// Replies are searched as canonical JSON text, so integer fields appear wrapped as $numberInt with
// their value as a string.
TEST_F(ProtocolTest, HandshakeAndServerCommands) {
  Outcome hello = runCommand(db.client(), "admin", R"({"hello": 1})");
  ASSERT_TRUE(hello.ok) << hello.message;
  for (const char* field : {R"("isWritablePrimary" : true)", R"("helloOk" : true)",
                            R"("maxWireVersion" : { "$numberInt" : "17" })",
                            R"("maxBsonObjectSize" : { "$numberInt" : "16777216" })",
                            R"("maxWriteBatchSize" : { "$numberInt" : "100000" })",
                            R"("logicalSessionTimeoutMinutes" : { "$numberInt" : "30" })"})
    EXPECT_NE(hello.reply.find(field), std::string::npos) << field;
  // buildInfo must report the version string exactly as "6.0.0".
  Outcome info = runCommand(db.client(), "admin", R"({"buildInfo": 1})");
  EXPECT_NE(info.reply.find(R"("version" : "6.0.0")"), std::string::npos) << info.reply;
  EXPECT_TRUE(runCommand(db.client(), "admin", R"({"ping": 1})").ok);

  rows.insert({R"({"_id": 1})"});
  // The insert above creates "rows", so listCollections must name it. After the drop, a second
  // listCollections must not mention it at all.
  Outcome collections = runCommand(db.client(), db.name(), R"({"listCollections": 1, "nameOnly": true})");
  EXPECT_NE(collections.reply.find(R"("name" : "rows")"), std::string::npos) << collections.reply;
  Outcome databases = runCommand(db.client(), "admin", R"({"listDatabases": 1})");
  // The database name is searched with its quotes, so a longer name that merely starts with it
  // does not count.
  EXPECT_NE(databases.reply.find("\"" + db.name() + "\""), std::string::npos);
  EXPECT_TRUE(runCommand(db.client(), db.name(), R"({"drop": "rows"})").ok);
  EXPECT_EQ(runCommand(db.client(), db.name(), R"({"listCollections": 1})").reply.find("\"rows\""), std::string::npos);
}

// 20000 rows with k cycling through 0..96 (i % 97) make a pipeline that sorts everything and
// builds 97 groups. A 1 ms limit must end it with code 50, while 60000 ms lets the same pipeline
// finish. This shows the failure comes from the time limit and not from the pipeline itself.
TEST_F(ProtocolTest, MaxTimeMsEndsLongAggregationsAndDeletes) {
  std::vector<std::string> docs;
  for (int i = 0; i < 20000; ++i) docs.push_back("{\"k\": " + std::to_string(i % 97) + ", \"s\": \"text\"}");
  rows.insert(docs);
  const char* heavy = R"([{"$addFields": {"a": {"$toLower": "$s"}, "b": ["$k", "$k"]}}, {"$sort": {"a": 1, "k": -1}},
      {"$group": {"_id": "$k", "all": {"$push": "$$ROOT"}}}, {"$project": {"n": {"$size": "$all"}}}, {"$sort": {"n": 1}}])";
  EXPECT_EQ(runCommand(db.client(), db.name(),
                       std::string(R"({"aggregate": "rows", "cursor": {}, "maxTimeMS": 1, "pipeline": )") + heavy + "}")
                .code,
            50u);
  EXPECT_TRUE(runCommand(db.client(), db.name(),
                         std::string(R"({"aggregate": "rows", "cursor": {}, "maxTimeMS": 60000, "pipeline": )") + heavy + "}")
                  .ok);
  // Many statements that each scan every row and match none.
  std::string deletes;
  // There are 2000 statements whose filter k > 1000 matches nothing, since k never exceeds 96. The
  // count staying at 20000 shows the timed-out delete removed nothing.
  for (int i = 0; i < 2000; ++i) deletes += std::string(i ? "," : "") + R"({"q": {"k": {"$gt": 1000}}, "limit": 0})";
  EXPECT_EQ(runCommand(db.client(), db.name(), R"({"delete": "rows", "maxTimeMS": 1, "deletes": [)" + deletes + "]}").code, 50u);
  EXPECT_EQ(rows.count("{}"), 20000);
}

// The 100-character pad makes every document larger. The expected results carry only _id, matching
// the projections below.
TEST_F(ProtocolTest, CursorsHandOutLargeResultsInBatches) {
  std::vector<std::string> docs, expected;
  for (int i = 0; i < 250; ++i) {
    docs.push_back("{\"_id\": " + std::to_string(i) + ", \"pad\": \"" + std::string(100, 'x') + "\"}");
    expected.push_back("{\"_id\": " + std::to_string(i) + "}");
  }
  rows.insert(docs);
  // The helper's cursor must gather all 250 documents in insertion order, however the server
  // splits them.
  EXPECT_EQ(rows.aggregate(R"([{"$project": {"_id": 1}}])"), canonicalAll(expected));
  // A batchSize of 7 spreads the 250 results over 36 batches (35 full, one of 5), and all of them
  // must be joined in order.
  EXPECT_EQ(rows.find("{}", R"({"projection": {"pad": 0}, "batchSize": 7})"), canonicalAll(expected));
  // Of _id 240..249, the descending sort and limit 3 leave 249, 248 and 247.
  EXPECT_EQ(rows.find(R"({"_id": {"$gte": 240}})", R"({"projection": {"pad": 0}, "sort": {"_id": -1}, "limit": 3})"),
            canonicalAll({R"({"_id": 249})", R"({"_id": 248})", R"({"_id": 247})"}));
  // {"$natural": -1} reverses insertion order, so the last two inserted come first.
  EXPECT_EQ(rows.find("{}", R"({"projection": {"pad": 0}, "sort": {"$natural": -1}, "limit": 2})"),
            canonicalAll({R"({"_id": 249})", R"({"_id": 248})"}));
  // Without an order to establish, the first ones the skip and limit leave, in natural order.
  EXPECT_EQ(rows.find(R"({"_id": {"$gte": 240}})", R"({"projection": {"pad": 0}, "skip": 2, "limit": 3})"),
            canonicalAll({R"({"_id": 242})", R"({"_id": 243})", R"({"_id": 244})"}));
  // Skipping 9 of the ten matches leaves only 249. A limit at the largest int64 value must be
  // accepted and not cut that result.
  EXPECT_EQ(rows.find(R"({"_id": {"$gte": 240}})",
                      R"({"projection": {"pad": 0}, "skip": 9, "limit": {"$numberLong": "9223372036854775807"}})"),
            canonicalAll({R"({"_id": 249})"}));

  // A killed cursor is gone.
  Outcome first = runCommand(db.client(), db.name(), R"({"aggregate": "rows", "pipeline": [], "cursor": {"batchSize": 2}})");
  // The reply is parsed back from its canonical JSON to read cursor.id. With batchSize 2 out of
  // 250 documents the cursor stays open, so its id must be non-zero.
  auto reply = devmongotest::fromJson(first.reply);
  bson_iter_t it, idIt;
  ASSERT_TRUE(bson_iter_init(&it, reply.get()) && bson_iter_find_descendant(&it, "cursor.id", &idIt));
  int64_t id = bson_iter_int64(&idIt);
  ASSERT_NE(id, 0);
  // The id is passed back as $numberLong so that it stays a 64-bit integer in the command.
  std::string idJson = "{\"$numberLong\": \"" + std::to_string(id) + "\"}";
  EXPECT_TRUE(runCommand(db.client(), db.name(), "{\"getMore\": " + idJson + ", \"collection\": \"rows\", \"batchSize\": 3}").ok);
  // The same cursor asked for under another collection name is refused with 13. The cursor still
  // exists afterwards, so it can be killed.
  EXPECT_EQ(runCommand(db.client(), db.name(), "{\"getMore\": " + idJson + ", \"collection\": \"other\"}").code, 13u);
  EXPECT_TRUE(runCommand(db.client(), db.name(), "{\"killCursors\": \"rows\", \"cursors\": [" + idJson + "]}").ok);
  // After killCursors the id is unknown, giving the same code 43 as a cursor that never existed.
  EXPECT_EQ(runCommand(db.client(), db.name(), "{\"getMore\": " + idJson + ", \"collection\": \"rows\"}").code, 43u);
}

// A result of several megabytes comes in several replies, each well below the message limit,
// and the client library puts it together whole and in order.
TEST_F(ProtocolTest, LargeResultsArriveWholeOverSeveralReplies) {
  // 24 documents with a 200 KiB pad each make about 4.8 MB in total. The pad letter cycles a..x
  // ('a' + i % 26), so a document out of place or spliced from another shows up in the comparison.
  constexpr int kDocs = 24;
  std::vector<std::string> docs;
  for (int i = 0; i < kDocs; ++i)
    docs.push_back("{\"_id\": " + std::to_string(i) + ", \"pad\": \"" + std::string(200 * 1024, 'a' + i % 26) + "\"}");
  rows.insert(docs);
  // Sorting by _id restores insertion order, so the result can be compared with the inserted texts
  // one for one.
  auto whole = rows.aggregate(R"([{"$sort": {"_id": 1}}])");
  ASSERT_EQ(whole.size(), static_cast<size_t>(kDocs));
  EXPECT_EQ(whole, canonicalAll(docs));

  // Without a batchSize the server still has to split the result. A first batch holding at least
  // one but fewer than all 24 documents shows the split happened.
  Outcome first = runCommand(db.client(), db.name(), R"({"aggregate": "rows", "pipeline": [], "cursor": {}})");
  auto reply = devmongotest::fromJson(first.reply);
  bson_iter_t it, batch, element;
  ASSERT_TRUE(bson_iter_init(&it, reply.get()) && bson_iter_find_descendant(&it, "cursor.firstBatch", &batch));
  ASSERT_TRUE(bson_iter_recurse(&batch, &element));
  // The elements of firstBatch are counted by walking them one at a time.
  int inFirstReply = 0;
  while (bson_iter_next(&element)) ++inFirstReply;
  EXPECT_GE(inFirstReply, 1);
  EXPECT_LT(inFirstReply, kDocs);

  // Killed part way, while the rest may still be encoded, the result leaves the others whole.
  bson_iter_t idIt;
  // The cursor from the raw command is killed with documents still pending. A fresh aggregate
  // afterwards must still return all 24 intact.
  ASSERT_TRUE(bson_iter_init(&it, reply.get()) && bson_iter_find_descendant(&it, "cursor.id", &idIt));
  std::string idJson = "{\"$numberLong\": \"" + std::to_string(bson_iter_int64(&idIt)) + "\"}";
  EXPECT_TRUE(runCommand(db.client(), db.name(), "{\"killCursors\": \"rows\", \"cursors\": [" + idJson + "]}").ok);
  EXPECT_EQ(rows.aggregate(R"([{"$sort": {"_id": 1}}])"), canonicalAll(docs));
}

// A raw connection to the test server.
class RawConnection {
 public:
  RawConnection() {
    mongoc_uri_t* uri = mongoc_uri_new(testcommon::devmongoUri().c_str());
    const mongoc_host_list_t* host = mongoc_uri_get_hosts(uri);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(host->port);
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    mongoc_uri_destroy(uri);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // No read waits for ever, whatever the server makes of a message (a mutated flag may
    // ask it not to answer); a slow machine still has ample time.
    timeval timeout{10, 0};
    // With SO_RCVTIMEO set, a recv with nothing to read returns -1 after 10 seconds instead of
    // blocking, which ends readMessage and closedByServer.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~RawConnection() { close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL keeps a send on a socket the server already closed from raising SIGPIPE. The
  // result is discarded because tests judge only by what comes back.
  void send(const std::string& bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Reads one whole reply message (header and body); empty when the connection ends.
  std::string readMessage() {
    // The first four header bytes hold the total length, copied into an int in host byte order.
    // The body is that length minus the 16 header bytes; for example, a declared length of 40
    // means 24 more bytes.
    std::string header(16, '\0');
    if (!readExactly(header.data(), 16)) return {};
    int32_t len;
    std::memcpy(&len, header.data(), 4);
    std::string body(static_cast<size_t>(len) - 16, '\0');
    if (!readExactly(body.data(), body.size())) return {};
    return header + body;
  }
  // True when the server closes the connection (reads end of stream) before the timeout.
  bool closedByServer() {
    // Any bytes the server sends before closing, such as an error reply, are read and dropped. A
    // return of 0 means an orderly close. A negative return, from the receive timeout or an error,
    // means the connection was not closed in time.
    char buf[256];
    while (true) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }

 private:
  // recv may return fewer bytes than asked, so the loop continues until n bytes have arrived. A
  // close (0) or an error or timeout (negative) ends it with false.
  bool readExactly(char* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
      ssize_t r = recv(fd_, buf + done, n - done, 0);
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
};

// Writes the 16-byte header as length, request id, responseTo 0 and opCode, each in host byte
// order. A non-negative declaredLength replaces the true length, so tests can send headers that
// misstate it. For example, a 10-byte body gives 26 by default.
std::string message(int32_t opCode, const std::string& body, int32_t declaredLength = -1, int32_t requestId = 1) {
  std::string out(16, '\0');
  int32_t len = declaredLength >= 0 ? declaredLength : static_cast<int32_t>(16 + body.size());
  int32_t responseTo = 0;
  std::memcpy(out.data(), &len, 4);
  std::memcpy(out.data() + 4, &requestId, 4);
  std::memcpy(out.data() + 8, &responseTo, 4);
  std::memcpy(out.data() + 12, &opCode, 4);
  return out + body;
}

// Four zero bytes form the OP_MSG flag word with every flag clear, and the sections follow
// directly.
std::string opMsgBody(const std::string& sections) { return std::string(4, '\0') + sections; }

TEST_F(ProtocolTest, MalformedMessagesCloseTheConnectionOnly) {
  std::string badDocument("\x00\xff\xff\x00\x00\x10x\x00", 8);  // kind 0, document length far too big
  std::string truncatedDocument("\x00\x0c\x00\x00\x00\x10" "a\x00\x01", 9);
  std::string badSequence("\x01\x05\x00\x00\x00", 5);  // sequence without identifier terminator
  std::string nestedTooDeep;
  {
    // 200 levels of {"a": {...}}: refused, not recursed into without end.
    std::string doc = std::string("\x05\x00\x00\x00\x00", 5);
    for (int i = 0; i < 200; ++i) {
      // Each round wraps the previous document as field "a" of a new one and then writes the new
      // total size into its first four bytes. Every level therefore stays self-consistent, and
      // only the depth is at fault.
      std::string outer = std::string(4, '\0') + "\x03" "a" + std::string(1, '\0') + doc + std::string(1, '\0');
      int32_t len = static_cast<int32_t>(outer.size());
      std::memcpy(outer.data(), &len, 4);
      doc = outer;
    }
    // The leading zero byte marks the nested document as a kind-0 body section.
    nestedTooDeep = std::string(1, '\0') + doc;
  }
  // One message per entry: a header shorter than itself, a huge declared length, broken document
  // and sequence sections, excessive nesting, an unknown section kind, a compressed message with a
  // meaningless payload, and a 6-byte OP_QUERY.
  const std::string attacks[] = {
      message(devmongo::kOpMsg, "", 3),                      // shorter than a header
      message(devmongo::kOpMsg, "", 0x7fffffff),             // larger than any message
      message(devmongo::kOpMsg, opMsgBody(badDocument)),
      message(devmongo::kOpMsg, opMsgBody(truncatedDocument)),
      message(devmongo::kOpMsg, opMsgBody(badSequence)),
      message(devmongo::kOpMsg, opMsgBody(nestedTooDeep)),
      message(devmongo::kOpMsg, opMsgBody(std::string("\x07", 1))),  // unknown section kind
      message(devmongo::kOpCompressed, std::string(20, '\x01')),
      message(devmongo::kOpQuery, std::string(6, 'x')),
  };
  // Each message gets a fresh connection, and the server must close that connection within the
  // 10-second receive timeout.
  for (const auto& bytes : attacks) {
    RawConnection raw;
    ASSERT_TRUE(raw.connected());
    raw.send(bytes);
    EXPECT_TRUE(raw.closedByServer());
  }
  {
    RawConnection raw;  // a client that leaves in the middle of a message
    // Only 20 bytes go out: a header announcing 1000 bytes plus the first 4 of its body. The
    // connection then closes at the end of the block, leaving the message unfinished.
    raw.send(message(devmongo::kOpMsg, "", 1000).substr(0, 20));
  }
  // The ping over the ordinary client shows that none of these connections disturbed the server.
  EXPECT_TRUE(runCommand(db.client(), "admin", R"({"ping": 1})").ok);
}

// Each command has an argument of the wrong type, an invalid value or an unsupported field.
// Refusal is accepted either as ok false or as an ok reply that lists writeErrors, since a write
// command can report failures per statement that way.
TEST_F(ProtocolTest, CommandsWithArgumentsOfTheWrongShapeFail) {
  const char* commands[] = {
      R"({"insert": 5, "documents": [{}]})",
      R"({"insert": "rows", "documents": [5]})",
      R"({"insert": "rows", "documents": {"a": 1}})",
      R"({"insert": "a$b", "documents": [{}]})",
      R"({"find": "rows", "filter": 5})",
      R"({"find": "rows", "sort": {"a": "up"}})",
      R"({"find": "rows", "projection": {"a": 1, "b": 0}})",
      R"({"find": "rows", "limit": "ten"})",
      R"({"aggregate": "rows", "pipeline": 5, "cursor": {}})",
      R"({"aggregate": "rows", "pipeline": [5], "cursor": {}})",
      R"({"aggregate": "rows", "pipeline": [{"$match": 5}], "cursor": {}})",
      R"({"aggregate": "rows", "pipeline": [{"$group": 5}], "cursor": {}})",
      R"({"aggregate": "rows", "pipeline": [{"$sortArray": 1}], "cursor": {}})",
      R"({"aggregate": "rows", "pipeline": [{"$project": {"x": {"$filter": 5}}}], "cursor": {}})",
      R"({"aggregate": "rows", "pipeline": [{"$project": {"x": {"$cond": {"if": 1}}}}], "cursor": {}})",
      R"({"aggregate": "rows", "pipeline": [{"$project": {"x": {"$arrayElemAt": [[1], "a"]}}}], "cursor": {}})",
      R"({"aggregate": "rows", "pipeline": [{"$match": {"$and": 5}}], "cursor": {}})",
      R"({"aggregate": "rows", "pipeline": [{"$match": {"a": {"$in": 5}}}], "cursor": {}})",
      R"({"aggregate": "rows", "pipeline": [{"$unset": 5}], "cursor": {}})",
      R"({"aggregate": "rows", "pipeline": [{"$count": ""}], "cursor": {}})",
      R"({"aggregate": "rows", "pipeline": [{"$skip": -1}], "cursor": {}})",
      R"({"aggregate": "rows", "pipeline": [], "cursor": 5})",
      R"({"update": "rows", "updates": [{"q": 5, "u": {"$set": {"a": 1}}}]})",
      R"({"update": "rows", "updates": [{"q": {}, "u": {"$set": {"a": 1}}, "arrayFilters": []}]})",
      R"({"delete": "rows", "deletes": "x"})",
      R"({"count": "rows", "query": 5})",
      R"({"getMore": "x", "collection": "rows"})",
      R"({"killCursors": "rows", "cursors": 5})",
      R"({"listCollections": 1, "filter": 3})",
      R"({"dropDatabase": 1, "$db": "bad.name"})",
  };
  // The one stored document, with array a, gives the find, update and delete commands something to
  // act on. The final count of 1 shows none of them changed data.
  rows.insert({R"({"_id": 1, "a": [1, 2]})"});
  for (const char* command : commands) {
    Outcome o = runCommand(db.client(), db.name(), command);
    bool refused = !o.ok || o.reply.find("writeErrors") != std::string::npos;
    EXPECT_TRUE(refused) << command << " -> " << o.reply;
  }
  EXPECT_TRUE(runCommand(db.client(), "admin", R"({"ping": 1})").ok);
  EXPECT_EQ(rows.count("{}"), 1);
}

TEST_F(ProtocolTest, MutatedMessagesNeverStopTheServer) {
  using devmongo::Document;
  using devmongo::Value;
  // A valid aggregate built with the project's own codec, with $db inside the command as OP_MSG
  // carries it.
  Document command{{"aggregate", Value("rows")},
                   {"pipeline", Value(devmongo::Array{Value(Document{{"$match", Value(Document{{"a", Value(int32_t{1})}})}}),
                                                      Value(Document{{"$project", Value(Document{{"b", Value("$a.c")}})}})})},
                   {"cursor", Value(Document{})},
                   {"$db", Value(db.name())}};
  // The body is the zero flag word, a kind-0 section byte and the encoded command. The mutations
  // below may hit any of these bytes.
  std::string body = std::string(4, '\0') + std::string(1, '\0') + devmongo::encodeDocument(command);
  // A fixed seed makes every run send the same 300 mutated messages, so a failure can be repeated.
  std::mt19937 random(20261214);
  for (int round = 0; round < 300; ++round) {
    std::string mutated = body;
    // Between 1 and 4 random bytes are overwritten. Every seventh round, starting with round 0,
    // also truncates the body to a random length shorter than before, possibly to nothing.
    int changes = 1 + static_cast<int>(random() % 4);
    for (int c = 0; c < changes; ++c) mutated[random() % mutated.size()] = static_cast<char>(random());
    if (round % 7 == 0) mutated.resize(random() % mutated.size());
    // Each round uses a new connection. Whatever comes back is ignored, and the read is bounded by
    // the receive timeout. Only the ping after all rounds is checked.
    RawConnection raw;
    ASSERT_TRUE(raw.connected());
    raw.send(message(devmongo::kOpMsg, mutated));
    raw.readMessage();  // an error reply, a result, or the end of the connection
  }
  EXPECT_TRUE(runCommand(db.client(), "admin", R"({"ping": 1})").ok);
}

TEST_F(ProtocolTest, OpMsgFlagsAndDocumentSequences) {
  using devmongo::Document;
  using devmongo::Value;
  RawConnection raw;
  ASSERT_TRUE(raw.connected());
  // Gives the raw four bytes of a flag value in host byte order, ready to stand as the flag word.
  auto flags = [](uint32_t f) { return std::string(reinterpret_cast<const char*>(&f), 4); };
  // An insert with its documents in a kind-1 sequence and moreToCome: no reply is sent.
  std::string body = devmongo::encodeDocument(Document{{"insert", Value("rows")}, {"$db", Value(db.name())}});
  // The documents travel outside the command body in a kind-1 section whose identifier "documents"
  // ends with a zero byte.
  std::string sequence = std::string("documents") + '\0' + devmongo::encodeDocument(Document{{"_id", Value(int32_t{1})}}) +
                         devmongo::encodeDocument(Document{{"_id", Value(int32_t{2})}});
  // The sequence length counts its own 4 bytes as well as the identifier with its terminator and
  // both documents.
  int32_t seqLen = static_cast<int32_t>(4 + sequence.size());
  std::string sections = std::string(1, '\0') + body + std::string(1, '\1') +
                         std::string(reinterpret_cast<const char*>(&seqLen), 4) + sequence;
  // With moreToCome set, the server must send no reply to request 10.
  raw.send(message(devmongo::kOpMsg, flags(devmongo::kMoreToCome) + sections, -1, 10));
  // A ping with a checksum: its reply is the next message on the wire.
  std::string ping = std::string(1, '\0') + devmongo::encodeDocument(Document{{"ping", Value(int32_t{1})}, {"$db", Value("admin")}});
  // The four trailing bytes fill the checksum slot that the flag announces; the ping must still be
  // answered.
  raw.send(message(devmongo::kOpMsg, flags(devmongo::kChecksumPresent) + ping + "crc!", -1, 11));
  // The first reply on the wire must answer request 11, which shows none was sent for 10. Replies
  // on one connection come in order, so the insert has already run when the count checks for both
  // documents.
  std::string reply = raw.readMessage();
  ASSERT_GE(reply.size(), 16u);
  int32_t responseTo;
  std::memcpy(&responseTo, reply.data() + 8, 4);
  EXPECT_EQ(responseTo, 11);
  EXPECT_EQ(rows.count("{}"), 2);
}

// However a client's bytes are cut into sends (several messages at once, one byte at a time, a
// large message in pieces), each message is answered once, in order.
TEST_F(ProtocolTest, MessagesAreAnsweredInOrderHoweverTheirBytesArrive) {
  using devmongo::Document;
  using devmongo::Value;
  // Builds a complete ping message carrying the given request id.
  auto ping = [](int32_t id) {
    return message(devmongo::kOpMsg, opMsgBody(std::string(1, '\0') + devmongo::encodeDocument(Document{
                                                                            {"ping", Value(int32_t{1})}, {"$db", Value("admin")}})),
                   -1, id);
  };
  // Larger than any buffer a connection keeps between messages.
  const std::string large = message(
      devmongo::kOpMsg, opMsgBody(std::string(1, '\0') +
                                  devmongo::encodeDocument(Document{{"insert", Value("rows")},
                                                                    {"documents", Value(devmongo::Array{Value(Document{
                                                                                      {"text", Value(std::string(3 << 20, 'x'))}})})},
                                                                    {"$db", Value(db.name())}})),
      -1, 20);
  // The chunks to send, in order, and the request ids the replies must answer, in order.
  struct Case {
    const char* what;
    std::vector<std::string> sends;
    std::vector<int32_t> answered;
  };
  // Three whole messages go out back to back in one buffer.
  const std::string pings = ping(1) + ping(2) + ping(3);
  std::vector<std::string> byteByByte;
  // One send per byte, so the header itself arrives in pieces.
  for (char c : ping(4)) byteByByte.emplace_back(1, c);
  // The third case sends 100 bytes, then 1 MiB, then the rest of the 3 MiB insert with ping 21
  // appended. The end of one message and the start of the next thus share one send.
  const Case cases[] = {
      {"three messages in one send", {pings}, {1, 2, 3}},
      {"one byte per send", byteByByte, {4}},
      {"a large message in pieces, then a small one behind it",
       {large.substr(0, 100), large.substr(100, 1 << 20), large.substr(100 + (1 << 20)) + ping(21)},
       {20, 21}},
  };
  for (const auto& c : cases) {
    RawConnection raw;
    ASSERT_TRUE(raw.connected());
    // Everything is sent before any reply is read, so the server sees the bytes however the kernel
    // has grouped them.
    for (const auto& bytes : c.sends) raw.send(bytes);
    for (int32_t id : c.answered) {
      std::string reply = raw.readMessage();
      ASSERT_GE(reply.size(), 16u) << c.what;
      int32_t responseTo;
      std::memcpy(&responseTo, reply.data() + 8, 4);
      EXPECT_EQ(responseTo, id) << c.what;
      // Each reply's body after the 16-byte header is parsed as OP_MSG, and its ok must be numeric
      // 1 for the pings and the large insert alike.
      auto answer = devmongo::parseOpMsg(reinterpret_cast<const uint8_t*>(reply.data()) + 16, reply.size() - 16);
      const devmongo::Value* ok = devmongo::findField(answer.command, "ok");
      EXPECT_TRUE(ok && ok->isNumber() && ok->asDouble() == 1.0) << c.what;
    }
  }
  // Only the large insert adds a document, so exactly one must exist.
  EXPECT_EQ(rows.count("{}"), 1);
}

// 8 clients with 100 documents each. Counting rows where v equals i counts only documents whose
// insert and later update both landed, which must be all 800.
TEST_F(ProtocolTest, ConcurrentClientsEachGetTheirWrites) {
  constexpr int kClients = 8;
  constexpr int kDocs = 100;
  devmongotest::writeConcurrently(testcommon::devmongoUri(), db.name(), kClients, kDocs);
  EXPECT_EQ(rows.count(R"({"$expr": {"$eq": ["$v", "$i"]}})"), kClients * kDocs);
}

}  // namespace
