/*
 * Answers the commands a client sends. runCommand finds a handler in a fixed table by the
 * command's first key, counts the call, and turns any thrown error into a reply with ok 0.
 * Handlers read their arguments through small helpers that fail with MongoDB's codes and messages,
 * and they refuse options this server does not carry out. Writes run statement by statement under
 * a collection lock, collect per-statement errors in a WriteResult and commit what they changed.
 * Reads run a Pipeline over lazily read stored documents, hand out a first batch and leave the
 * rest in a cursor that getMore continues. Counters kept in atomics are shared by every connection
 * and reported by serverStatus.
 */
#include "commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "bson_codec.h"
#include "compare.h"
#include "errors.h"
#include "matcher.h"
#include "memory.h"
#include "parallel.h"
#include "pipeline.h"
#include "projection.h"
#include "update.h"

namespace devmongo {

namespace {

// These limits are reported to drivers in hello and buildInfo. kMaxBsonObjectSize also bounds
// every inserted or updated document, and kMaxWriteBatchSize bounds the statements of one write
// command.
constexpr int32_t kMaxBsonObjectSize = 16777216;
constexpr int32_t kMaxMessageSizeBytes = 48000000;
constexpr int32_t kMaxWriteBatchSize = 100000;
// Used when find or aggregate name no batch size, and for listIndexes.
constexpr int64_t kDefaultFirstBatch = 101;
// buildInfo reports versionArray as literal numbers, so changing this string means changing that
// array too.
constexpr const char* kServerVersion = "6.0.0";

using Handler = Document (*)(const Document& cmd, const std::string& db, CommandContext& ctx);

// ok is appended as the last field, so callers pass the other fields in the order the reply should
// show them.
Document okReply(Document fields = {}) {
  fields.emplace_back("ok", Value(1.0));
  return fields;
}

// --- argument helpers --------------------------------------------------------------------

const Value& argument(const Document& cmd, std::string_view name) {
  // The static value lets an absent field be returned by reference. The result is either this
  // value or a reference into cmd, so it is valid as long as cmd is.
  static const Value missing;
  const Value* v = findField(cmd, name);
  return v ? *v : missing;
}

// Only absence gives the fallback; any present value is judged by isTruthy, so ordered: 0 counts
// as false.
bool flag(const Document& cmd, std::string_view name, bool fallback) {
  const Value& v = argument(cmd, name);
  return v.isMissing() ? fallback : isTruthy(v);
}

// A null or absent field gives the fallback. A string, or a number that asInt64 cannot turn into
// an int64, fails with MongoDB's TypeMismatch message.
int64_t integer(const Document& cmd, std::string_view name, int64_t fallback) {
  const Value& v = argument(cmd, name);
  if (v.isNullish()) return fallback;
  int64_t n = 0;
  if (!v.isNumber() || !v.asInt64(n))
    fail(code::TypeMismatch, "BSON field '" + std::string(name) + "' is the wrong type '" + typeName(v.type()) +
                                 "', expected types '[long, int, decimal, double]'");
  return n;
}

// Returns a copy. Null or absent gives an empty document, and anything else that is not a document
// fails.
Document documentArg(const Document& cmd, std::string_view name) {
  const Value& v = argument(cmd, name);
  if (v.isNullish()) return {};
  if (!v.isDocument())
    fail(code::TypeMismatch, "BSON field '" + std::string(name) + "' is the wrong type '" + typeName(v.type()) +
                                 "', expected type 'object'");
  return v.doc();
}

void validateDatabaseName(const std::string& db) {
  // The set of forbidden characters is built with an explicit length of 7 so that it includes the
  // NUL byte; built from the literal alone it would stop before the NUL. Names must also be 1 to
  // 63 bytes long.
  if (db.empty() || db.size() >= 64 || db.find_first_of(std::string("/\\. \"$\0", 7)) != std::string::npos)
    fail(code::InvalidNamespace, "Invalid database name: '" + db + "'");
}

// The collection name is the value of the command's first field, as in {insert: "users"}.
// runCommand has already refused an empty command, so front() is safe here.
std::string collectionName(const Document& cmd, const std::string& db) {
  const Value& v = cmd.front().second;
  if (!v.isString())
    fail(code::InvalidNamespace, "collection name has invalid type " + typeName(v.type()));
  std::string name(v.str());
  // The full namespace "db.name" may be at most 255 bytes. With db "test", a name of 250 bytes
  // gives 4 + 1 + 250 = 255 and passes, while 251 fails.
  if (name.empty() || name[0] == '.' || name.find('$') != std::string::npos ||
      name.find('\0') != std::string::npos || db.size() + 1 + name.size() > 255)
    fail(code::InvalidNamespace, "Invalid namespace specified '" + db + "." + name + "'");
  // The database is checked after the collection, so a bad collection name is the error reported
  // when both are wrong.
  validateDatabaseName(db);
  return name;
}

// A collation changes how strings compare; this server only compares bytes, so it refuses
// a collation instead of answering differently from MongoDB.
void refuseCollation(const Document& cmdOrStatement) {
  if (!argument(cmdOrStatement, "collation").isMissing())
    fail(code::NotImplemented, "collations are not supported by this server");
}

// Options that change the answer in ways this server does not carry out: refused, not ignored.
void refuseOptions(const Document& cmd, std::initializer_list<std::string_view> names) {
  // Presence alone refuses an option, even with a value such as null or false.
  for (std::string_view name : names)
    if (!argument(cmd, name).isMissing())
      fail(code::NotImplemented, "the option '" + std::string(name) + "' is not supported by this server");
}

// Retryable writes carry a txnNumber too, which is accepted; a multi-statement transaction
// would need its writes held back until commit, which this server does not do.
void refuseTransactions(const Document& cmd) {
  if (!argument(cmd, "startTransaction").isMissing() || !argument(cmd, "autocommit").isMissing())
    fail(code::NotImplemented, "transactions are not supported by this server");
}

// Every command that takes a deadline also refuses a collation here. An absent maxTimeMS reads as
// 0, and only negative values fail.
Deadline deadlineOf(const Document& cmd) {
  refuseCollation(cmd);
  int64_t ms = integer(cmd, "maxTimeMS", 0);
  if (ms < 0) fail(code::BadValue, "BSON field 'maxTimeMS' value must be >= 0, actual value '" + std::to_string(ms) + "'");
  return Deadline::afterMillis(ms);
}

// Write commands take their statements from the body or from a document sequence, which
// the wire layer has already merged into the body.
const Array& statements(const Document& cmd, std::string_view name) {
  const Value& v = argument(cmd, name);
  if (!v.isArray())
    fail(code::TypeMismatch, "BSON field '" + std::string(name) + "' is missing or not an array");
  size_t n = v.arr().size();
  if (n == 0 || n > static_cast<size_t>(kMaxWriteBatchSize))
    fail(code::InvalidLength, "Write batch sizes must be between 1 and " + std::to_string(kMaxWriteBatchSize) + ". Got " +
                 std::to_string(n) + " operations.");
  return v.arr();
}

// The first batch is taken up to batchSize, with ctx.replyDocumentBytes passed to takeBatch. When
// singleBatch is set the cursor id is 0 and the remaining results are dropped; otherwise they are
// handed to the cursor registry.
Document cursorReply(const std::string& ns, EncodedResults results, int64_t batchSize, bool singleBatch,
                     CommandContext& ctx, std::string_view batchName = "firstBatch") {
  Array batch = takeBatch(results, batchSize, ctx.replyDocumentBytes);
  int64_t id = singleBatch ? 0 : ctx.server.cursors.open(ns, std::move(results));
  Document cursor{{"id", Value(id)}, {"ns", Value(ns)}, {std::string(batchName), Value(std::move(batch))}};
  return okReply({{"cursor", Value(std::move(cursor))}});
}

// Reads batchSize from the cursor sub-document; an absent value gives 101. A requested 0 becomes
// -1, which firstBatch takes as "empty". For example, {cursor: {batchSize: 0}} yields an empty
// firstBatch and leaves every result in the cursor.
int64_t firstBatchSize(const Document& cmd) {
  Document cursor = documentArg(cmd, "cursor");
  int64_t n = integer(cursor, "batchSize", kDefaultFirstBatch);
  if (n < 0) fail(code::BadValue, "BSON field 'batchSize' value must be >= 0, actual value '" + std::to_string(n) + "'");
  return n == 0 ? -1 : n;
}

// A batch size of 0 asks for an empty first batch.
Array firstBatch(EncodedResults& results, int64_t batchSize, CommandContext& ctx) {
  // The -1 here is the marker that firstBatchSize makes from a requested 0.
  if (batchSize < 0) return {};
  return takeBatch(results, batchSize, ctx.replyDocumentBytes);
}

// --- handshake and server commands -------------------------------------------------------

Document hello(const Document& cmd, const std::string&, CommandContext& ctx) {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // isMaster and ismaster are answered with the legacy ismaster key, and hello with
  // isWritablePrimary.
  bool legacy = cmd.front().first != "hello";
  return okReply({
      {"helloOk", Value(true)},
      {legacy ? "ismaster" : "isWritablePrimary", Value(true)},
      {"maxBsonObjectSize", Value(kMaxBsonObjectSize)},
      {"maxMessageSizeBytes", Value(kMaxMessageSizeBytes)},
      {"maxWriteBatchSize", Value(kMaxWriteBatchSize)},
      {"localTime", Value(DateTime{now.count()})},
      {"logicalSessionTimeoutMinutes", Value(int32_t{30})},
      {"connectionId", Value(static_cast<int32_t>(ctx.connectionId))},
      {"minWireVersion", Value(int32_t{0})},
      {"maxWireVersion", Value(int32_t{17})},
      {"readOnly", Value(false)},
  });
}

Document ping(const Document&, const std::string&, CommandContext&) { return okReply(); }

Document buildInfo(const Document&, const std::string&, CommandContext&) {
  return okReply({
      {"version", Value(kServerVersion)},
      {"gitVersion", Value("devmongo")},
      {"versionArray", Value(Array{Value(int32_t{6}), Value(int32_t{0}), Value(int32_t{0}), Value(int32_t{0})})},
      {"bits", Value(int32_t{64})},
      {"debug", Value(false)},
      {"maxBsonObjectSize", Value(kMaxBsonObjectSize)},
      {"javascriptEngine", Value("none")},
      {"storageEngines", Value(Array{Value("devmongo")})},
  });
}

// How many of each command ran and failed, as serverStatus's metrics.commands gives them.
Document commandMetrics();

// Written through countBytesOut and read by serverStatus. Relaxed order is enough because it is a
// lone counter that nothing else is ordered against.
std::atomic<int64_t> bytesOut{0};

// The part of MongoDB's serverStatus that this server keeps: its memory, the bytes it sent and
// its commands.
Document serverStatus(const Document&, const std::string&, CommandContext&) {
  // The process's resident and virtual sizes, reported in MiB.
  const ProcessMemory memory = processMemory();
  return okReply({
      {"version", Value(kServerVersion)},
      {"process", Value("devmongo")},
      {"mem", Value(Document{{"bits", Value(int32_t{64})},
                             {"resident", Value(static_cast<int64_t>(memory.residentMib))},
                             {"virtual", Value(static_cast<int64_t>(memory.virtualMib))}})},
      {"network", Value(Document{{"bytesOut", Value(bytesOut.load(std::memory_order_relaxed))}})},
      {"metrics", Value(Document{{"commands", Value(commandMetrics())}})},
  });
}

// --- writes ------------------------------------------------------------------------------

struct WriteResult {
  // For update, n counts matched documents plus upserts; for insert and delete it counts the
  // documents written or removed. nModified counts only documents whose content changed.
  int64_t n = 0;
  int64_t nModified = 0;
  // Holds one entry per upserting statement, with the statement's index and the new _id.
  Array upserted;
  Array writeErrors;

  // index is the statement's position in the batch, so the client can tell which statement failed.
  void addError(size_t index, const CommandError& e) {
    writeErrors.emplace_back(Document{{"index", Value(static_cast<int32_t>(index))},
                                      {"code", Value(static_cast<int32_t>(e.code))},
                                      {"codeName", Value(codeName(e.code))},
                                      {"errmsg", Value(std::string(e.what()))}});
  }
  // n becomes an int64 only beyond INT32_MAX, while nModified is always sent as int32. Write
  // errors leave ok at 1, and they are listed in writeErrors instead.
  Document reply(bool withModified) const {
    Document d{{"n", n > INT32_MAX ? Value(n) : Value(static_cast<int32_t>(n))}};
    if (withModified) d.emplace_back("nModified", Value(static_cast<int32_t>(nModified)));
    if (!upserted.empty()) d.emplace_back("upserted", Value(upserted));
    if (!writeErrors.empty()) d.emplace_back("writeErrors", Value(writeErrors));
    return okReply(std::move(d));
  }
};

// The error is returned rather than thrown, so callers throw it inside their own try blocks. The
// message follows MongoDB's E11000 text and names only the _id index.
CommandError duplicateKey(const std::string& db, const std::string& coll, const Value& id) {
  return CommandError(code::DuplicateKey, "E11000 duplicate key error collection: " + db + "." + coll +
                                              " index: _id_ dup key: { _id: " + toDisplayString(id) + " }");
}

[[noreturn]] void tooLargeToInsert(size_t size) {
  fail(code::BSONObjectTooLarge, "object to insert too large. size in bytes: " + std::to_string(size) +
                                     ", max size: " + std::to_string(kMaxBsonObjectSize));
}

// A document as stored: its BSON with _id first, generated when absent. The client's bytes
// are copied as they are (the _id moved to the front), never decoded.
SharedBytes prepareForInsert(const Value& doc) {
  // A document with no bytes as received (wholeEncoding empty) is encoded here. encodedHere owns
  // those bytes and must outlive every use of the view bytes, including the fill lambda below.
  if (!doc.isDocument()) fail(code::TypeMismatch, "documents to insert must be objects");
  std::string encodedHere;
  std::string_view bytes = doc.wholeEncoding();
  if (bytes.empty()) bytes = encodedHere = encodeDocument(doc);
  const Element id = findElement(bytes.data(), "_id");
  // Arrays and regexes are refused as _id before any bytes are copied.
  if (id.type == Type::Array) fail(53, "The '_id' value cannot be of type array");
  if (id.type == Type::Regex) fail(53, "can't use a regex for _id");
  // An element holding a new ObjectId when there is none: its type, "_id" and the twelve bytes.
  char generated[17] = {static_cast<char>(Type::ObjectId), '_', 'i', 'd', '\0'};
  // Spans the existing _id element: type byte, key, NUL and value. An int32 _id takes 1 + 3 + 1 +
  // 4 = 9 bytes. A generated element is 1 + 4 + 12 = 17 bytes, with the ObjectId starting at
  // offset 5.
  std::string_view idElement(id.at, id.at ? 1 + id.key.size() + 1 + id.value.size() : 0);
  if (!id.at) {
    ObjectId fresh = ObjectId::generate();
    std::memcpy(generated + 5, fresh.bytes.data(), 12);
    idElement = std::string_view(generated, sizeof generated);
  }
  // Moving an existing _id does not change the length; only a generated one adds its 17 bytes. A
  // 100-byte document without _id therefore becomes 117 bytes, and the limit is checked against
  // that total.
  const size_t size = bytes.size() + (id.at ? 0 : idElement.size());
  if (size > static_cast<size_t>(kMaxBsonObjectSize)) tooLargeToInsert(size);
  const auto nesting = static_cast<uint16_t>(doc.nesting());
  // When _id is already the first element, right after the 4-byte length, the bytes are copied
  // unchanged.
  if (id.at == bytes.data() + 4) return SharedBytes::copyOf(bytes, nesting);
  return SharedBytes::filled(size, nesting, [&](char* out) {
    // The length prefix is rewritten because it may have grown by the generated element.
    auto length = static_cast<int32_t>(size);
    std::memcpy(out, &length, 4);
    char* at = out + 4;
    auto put = [&](std::string_view element) {
      std::memcpy(at, element.data(), element.size());
      at += element.size();
    };
    auto putBetween = [&](const char* from, const char* to) { put(std::string_view(from, static_cast<size_t>(to - from))); };
    put(idElement);
    // The other elements in their order: those before the _id, then those after it.
    const char* elements = bytes.data() + 4;
    // The elements lie between offset 4 and the document's final NUL, which is left out here and
    // written last.
    const char* terminator = bytes.data() + bytes.size() - 1;
    if (!id.at) {
      putBetween(elements, terminator);
    } else {
      // The copy skips the old _id: first the elements before it, then those after it, with
      // idElement.size() bytes jumped. Length 4, the _id, the rest and the NUL add up to exactly
      // size.
      putBetween(elements, id.at);
      putBetween(id.at + idElement.size(), terminator);
    }
    *at = '\0';
  });
}

Document insert(const Document& cmd, const std::string& db, CommandContext& ctx) {
  std::string coll = collectionName(cmd, db);
  const Array& docs = statements(cmd, "documents");
  bool ordered = flag(cmd, "ordered", true);
  // true lets the lock create a missing collection (create relies on this), so an insert makes its
  // collection.
  auto locked = ctx.server.store.lock(db, coll, true);
  WriteResult result;
  for (size_t i = 0; i < docs.size(); ++i) {
    try {
      SharedBytes doc = prepareForInsert(docs[i]);
      // After prepareForInsert the _id is the first element, at offset 4, which is where the error
      // message reads it.
      if (!locked->insert(doc)) throw duplicateKey(db, coll, Value::ofElement(doc, doc.data() + 4));
      ++result.n;
    } catch (const CommandError& e) {
      result.addError(i, e);
      // An ordered batch stops at the first error; an unordered one goes on and records every
      // error.
      if (ordered) break;
    }
  }
  // Committed even after errors, so documents inserted before a failure stay.
  locked->commit();
  return result.reply(false);
}

// The size is measured with encodedSize, without building the bytes. An updated or upserted
// document over the limit fails its statement.
Document checkedSize(Document doc) {
  size_t size = encodedSize(doc);
  if (size > static_cast<size_t>(kMaxBsonObjectSize))
    fail(code::DocumentAfterUpdateTooLarge, "Resulting document after update is larger than " +
                                                std::to_string(kMaxBsonObjectSize));
  return doc;
}

void runUpdateStatement(LockedCollection& locked, const Document& statement, size_t index, const std::string& db,
                        const std::string& coll, WriteResult& result, const Deadline& deadline) {
  refuseCollation(statement);
  if (!argument(statement, "arrayFilters").isMissing())
    fail(code::NotImplemented, "arrayFilters are not supported by this server");
  Matcher matcher(documentArg(statement, "q"));
  Updater updater(argument(statement, "u"));
  bool multi = flag(statement, "multi", false);
  bool upsert = flag(statement, "upsert", false);
  // true asks for at most the first match. The results are sequence numbers that replace and erase
  // take.
  std::vector<uint64_t> matched = locked.matching(matcher, !multi);
  for (size_t i = 0; i < matched.size(); ++i) {
    // The deadline is checked on the first document and then every 256, so a long update can still
    // run up to 255 documents past it.
    if (i % 256 == 0) deadline.check();
    const Value current(locked.documents().at(matched[i]));
    Value updated(checkedSize(updater.apply(current.doc())));
    ++result.n;
    // A document that the update leaves identical counts in n but is not rewritten and not counted
    // in nModified, as with a $set to the value already there.
    if (!updated.identical(current)) {
      locked.replace(matched[i], encodeToBytes(updated));
      ++result.nModified;
    }
  }
  // An upsert happens only when nothing matched. Its document is built from the query q by the
  // Updater.
  if (matched.empty() && upsert) {
    Value doc(checkedSize(updater.upsertDocument(documentArg(statement, "q"))));
    // This relies on upsertDocument having given the document an _id.
    const Value& id = *findField(doc.doc(), "_id");
    if (!locked.insert(encodeToBytes(doc))) throw duplicateKey(db, coll, id);
    ++result.n;
    result.upserted.emplace_back(Document{{"index", Value(static_cast<int32_t>(index))}, {"_id", id}});
  }
}

Document update(const Document& cmd, const std::string& db, CommandContext& ctx) {
  refuseOptions(cmd, {"let"});
  std::string coll = collectionName(cmd, db);
  const Array& updates = statements(cmd, "updates");
  bool ordered = flag(cmd, "ordered", true);
  Deadline deadline = deadlineOf(cmd);
  bool mayUpsert = false;
  // The lock may create the collection only when some statement could upsert, so plain updates on
  // a missing collection do not create it.
  for (const Value& u : updates) mayUpsert = mayUpsert || (u.isDocument() && flag(u.doc(), "upsert", false));
  auto locked = ctx.server.store.lock(db, coll, mayUpsert);
  WriteResult result;
  // A null lock means the collection does not exist. Statements are still parsed so that malformed
  // ones are reported in writeErrors, but there is nothing to commit.
  if (!locked) {
    // Nothing to update and nothing to insert; statements are still checked.
    for (size_t i = 0; i < updates.size(); ++i) {
      try {
        if (!updates[i].isDocument()) fail(code::TypeMismatch, "update statements must be objects");
        Matcher check(documentArg(updates[i].doc(), "q"));
        Updater parsed(argument(updates[i].doc(), "u"));
      } catch (const CommandError& e) {
        result.addError(i, e);
        if (ordered) break;
      }
    }
    return result.reply(true);
  }
  for (size_t i = 0; i < updates.size(); ++i) {
    try {
      if (!updates[i].isDocument()) fail(code::TypeMismatch, "update statements must be objects");
      runUpdateStatement(*locked, updates[i].doc(), i, db, coll, result, deadline);
    } catch (const CommandError& e) {
      if (e.code == code::MaxTimeMSExpired) {
        // Out of time: what earlier statements did stays, as in MongoDB.
        locked->commit();
        // Rethrown, the timeout fails the whole command through runCommand's error reply instead
        // of becoming a write error.
        throw;
      }
      result.addError(i, e);
      if (ordered) break;
    }
  }
  locked->commit();
  return result.reply(true);
}

Document remove(const Document& cmd, const std::string& db, CommandContext& ctx) {
  refuseOptions(cmd, {"let"});
  std::string coll = collectionName(cmd, db);
  const Array& deletes = statements(cmd, "deletes");
  bool ordered = flag(cmd, "ordered", true);
  Deadline deadline = deadlineOf(cmd);
  // Malformed statements fail the whole command before anything is deleted.
  for (const Value& statement : deletes) {
    if (!statement.isDocument()) fail(code::TypeMismatch, "delete statements must be objects");
    refuseCollation(statement.doc());
    int64_t limit = integer(statement.doc(), "limit", 0);
    if (limit != 0 && limit != 1)
      fail(code::FailedToParse, "The limit field in delete objects must be 0 or 1. Got " + std::to_string(limit));
  }
  // false: a delete never creates a collection. Without one, each statement's q is still parsed
  // and n stays 0.
  auto locked = ctx.server.store.lock(db, coll, false);
  WriteResult result;
  for (size_t i = 0; i < deletes.size(); ++i) {
    try {
      const Document& statement = deletes[i].doc();
      int64_t limit = integer(statement, "limit", 0);
      Matcher matcher(documentArg(statement, "q"));
      if (!locked) continue;
      deadline.check();  // out of time: what earlier statements did stays
      // limit 1 removes only the first match; limit 0 removes every match.
      std::vector<uint64_t> matched = locked->matching(matcher, limit == 1);
      for (uint64_t seq : matched) locked->erase(seq);
      result.n += static_cast<int64_t>(matched.size());
    } catch (const CommandError& e) {
      if (e.code == code::MaxTimeMSExpired) {
        locked->commit();
        throw;
      }
      result.addError(i, e);
      if (ordered) break;
    }
  }
  if (locked) locked->commit();
  return result.reply(false);
}

// --- reads -------------------------------------------------------------------------------

// The documents as a pipeline takes them, each decoded only as far as a stage looks at it.
std::vector<Value> readLazily(const std::vector<SharedBytes>& stored) {
  // Each Value wraps its stored bytes without decoding them. reserve keeps the vector from growing
  // as it fills.
  std::vector<Value> documents;
  documents.reserve(stored.size());
  for (const SharedBytes& document : stored) documents.emplace_back(document);
  return documents;
}

Document find(const Document& cmd, const std::string& db, CommandContext& ctx) {
  refuseOptions(cmd, {"let", "min", "max", "returnKey", "showRecordId", "tailable", "awaitData"});
  std::string coll = collectionName(cmd, db);
  Deadline deadline = deadlineOf(cmd);
  Document filter = documentArg(cmd, "filter");
  Document sort = documentArg(cmd, "sort");
  Document projection = documentArg(cmd, "projection");
  int64_t skip = integer(cmd, "skip", 0);
  int64_t limit = integer(cmd, "limit", 0);
  int64_t batchSize = integer(cmd, "batchSize", kDefaultFirstBatch);
  bool singleBatch = flag(cmd, "singleBatch", false);
  if (skip < 0) fail(code::BadValue, "skip value must be non-negative, but received: " + std::to_string(skip));
  if (limit < 0) fail(code::BadValue, "limit value must be non-negative, but received: " + std::to_string(limit));
  if (batchSize < 0) fail(code::BadValue, "batchSize value must be non-negative, but received: " + std::to_string(batchSize));
  // {$natural: 1 or -1} asks for the order of insertion, forwards or backwards.
  bool backwards = false;
  // $natural is handled here only when it is the sole sort key; mixed with other keys it reaches
  // the $sort stage unchanged.
  if (sort.size() == 1 && sort.front().first == "$natural") {
    int64_t direction = 0;
    const Value& v = sort.front().second;
    if (!v.isNumber() || !v.asInt64(direction) || (direction != 1 && direction != -1))
      fail(code::BadValue, "$natural sort direction must be 1 or -1");
    backwards = direction < 0;
    sort.clear();
  }
  // Parse everything before touching the data, so a bad argument fails even on no data.
  Array stages;
  // The stages run in MongoDB's find order: sort, skip, limit, projection. A limit of 0 adds no
  // stage, so it means no limit.
  if (!sort.empty()) stages.emplace_back(Document{{"$sort", Value(sort)}});
  if (skip > 0) stages.emplace_back(Document{{"$skip", Value(skip)}});
  if (limit > 0) stages.emplace_back(Document{{"$limit", Value(limit)}});
  if (!projection.empty()) stages.emplace_back(Document{{"$project", Value(projection)}});
  Pipeline pipeline{Value(stages)};
  Matcher matcher(filter);
  // Without an order to establish, the walk stops at the last document the answer needs: a
  // look-up of one row among the hundred thousand of its key reads one.
  size_t most = std::numeric_limits<size_t>::max();
  // The check limit <= INT64_MAX - skip keeps skip + limit from overflowing. With skip 10 and
  // limit 5, the snapshot stops after 15 matches. A backwards walk needs the last matches, so it
  // gets no cap.
  if (sort.empty() && !backwards && limit > 0 && limit <= std::numeric_limits<int64_t>::max() - skip) most = static_cast<size_t>(skip + limit);
  // The filter is applied while taking the snapshot, so the pipeline sees only matching documents.
  std::vector<Value> docs = readLazily(ctx.server.store.snapshot(db, coll, &matcher, most));
  if (backwards) std::reverse(docs.begin(), docs.end());
  EncodedResults results = encodeResults(pipeline.run(std::move(docs), deadline, Pipeline::Answer::Packed));
  std::string ns = db + "." + coll;
  // For find, a batchSize of 0 directly means an empty first batch, unlike aggregate's
  // cursor.batchSize, which goes through firstBatchSize.
  Array batch = batchSize == 0 ? Array{} : takeBatch(results, batchSize, ctx.replyDocumentBytes);
  int64_t id = singleBatch ? 0 : ctx.server.cursors.open(ns, std::move(results));
  return okReply({{"cursor", Value(Document{{"firstBatch", Value(std::move(batch))}, {"id", Value(id)}, {"ns", Value(ns)}})}});
}

Document aggregate(const Document& cmd, const std::string& db, CommandContext& ctx) {
  refuseOptions(cmd, {"let"});
  if (!argument(cmd, "explain").isMissing()) fail(code::NotImplemented, "explain is not supported by this server");
  // {aggregate: 1}, an aggregation over a whole database, is refused before the collection name is
  // checked.
  if (!cmd.front().second.isString())
    fail(code::NotImplemented, "aggregations without a collection are not supported by this server");
  std::string coll = collectionName(cmd, db);
  if (argument(cmd, "cursor").isMissing())
    fail(code::FailedToParse, "The 'cursor' option is required, except for aggregate with the explain argument");
  int64_t batchSize = firstBatchSize(cmd);
  Deadline deadline = deadlineOf(cmd);
  Pipeline pipeline(argument(cmd, "pipeline"));
  // A leading $match picks the documents with the help of an index where it can; it tests
  // them as the pipeline's first stage.
  const Matcher* leading = pipeline.leadingMatch();
  std::vector<Value> input =
      readLazily(leading ? ctx.server.store.candidates(db, coll, *leading) : ctx.server.store.snapshot(db, coll));
  EncodedResults results = encodeResults(pipeline.run(std::move(input), deadline, Pipeline::Answer::Packed));
  std::string ns = db + "." + coll;
  Array batch = firstBatch(results, batchSize, ctx);
  // aggregate has no singleBatch option, so it hands its remaining results to the registry
  // unconditionally.
  int64_t id = ctx.server.cursors.open(ns, std::move(results));
  return okReply({{"cursor", Value(Document{{"firstBatch", Value(std::move(batch))}, {"id", Value(id)}, {"ns", Value(ns)}})}});
}

Document count(const Document& cmd, const std::string& db, CommandContext& ctx) {
  std::string coll = collectionName(cmd, db);
  Deadline deadline = deadlineOf(cmd);
  int64_t skip = integer(cmd, "skip", 0);
  int64_t limit = integer(cmd, "limit", 0);
  Matcher matcher(documentArg(cmd, "query"));
  // Every matching document is taken, with no cap. The deadline is checked only once, after the
  // snapshot.
  auto docs = ctx.server.store.snapshot(db, coll, &matcher);
  deadline.check();
  int64_t n = static_cast<int64_t>(docs.size());
  // A negative skip counts as 0, and a negative limit counts by its absolute value. With 10
  // matches, skip 3 and limit -4: n = 7, then min(7, 4) = 4.
  n = std::max<int64_t>(0, n - std::max<int64_t>(0, skip));
  if (limit != 0) n = std::min(n, limit < 0 ? -limit : limit);
  return okReply({{"n", n > INT32_MAX ? Value(n) : Value(static_cast<int32_t>(n))}});
}

Document getMore(const Document& cmd, const std::string& db, CommandContext& ctx) {
  const Value& idValue = cmd.front().second;
  // Only an int64 id is accepted; an int32 id fails with TypeMismatch.
  if (idValue.type() != Type::Int64)
    fail(code::TypeMismatch, "BSON field 'getMore.getMore' is the wrong type '" + typeName(idValue.type()) +
                                 "', expected type 'long'");
  int64_t id = idValue.int64();
  const Value& collection = argument(cmd, "collection");
  // A missing or non-string collection gives "db.", which then fails the namespace check below.
  std::string ns = db + "." + (collection.isString() ? std::string(collection.str()) : std::string());
  int64_t batchSize = integer(cmd, "batchSize", 0);
  if (batchSize < 0)
    fail(code::BadValue, "BSON field 'batchSize' value must be >= 0, actual value '" + std::to_string(batchSize) + "'");
  auto owner = ctx.server.cursors.namespaceOf(id);
  if (!owner) fail(code::CursorNotFound, "cursor id " + std::to_string(id) + " not found");
  // A cursor may be continued only in the namespace it was opened on.
  if (*owner != ns)
    fail(code::Unauthorized, "Requested getMore on namespace '" + ns + "', but cursor belongs to a different namespace " + *owner);
  auto batch = ctx.server.cursors.next(id, batchSize);
  // next can still find no cursor if it was killed or finished after namespaceOf found it.
  if (!batch) fail(code::CursorNotFound, "cursor id " + std::to_string(id) + " not found");
  ctx.replyDocumentBytes += batch->bytes;
  // The finished results are moved into the context, so they are released there rather than at the
  // end of this function.
  ctx.freeAfterReply = std::move(batch->finished);
  return okReply({{"cursor", Value(Document{{"nextBatch", Value(std::move(batch->documents))},
                                            {"id", Value(batch->cursorId)},
                                            {"ns", Value(batch->ns)}})}});
}

Document killCursors(const Document& cmd, const std::string&, CommandContext& ctx) {
  Array killed, notFound;
  const Value& ids = argument(cmd, "cursors");
  if (!ids.isArray()) fail(code::TypeMismatch, "BSON field 'killCursors.cursors' is missing or not an array");
  for (const Value& id : ids.arr()) {
    int64_t n = 0;
    // Ids that are not numbers, or that name no open cursor, are reported back as given in
    // cursorsNotFound.
    if (id.isNumber() && id.asInt64(n) && ctx.server.cursors.kill(n))
      killed.push_back(Value(n));
    else
      notFound.push_back(id);
  }
  return okReply({{"cursorsKilled", Value(killed)},
                  {"cursorsNotFound", Value(notFound)},
                  {"cursorsAlive", Value(Array{})},
                  {"cursorsUnknown", Value(Array{})}});
}

// --- catalog -----------------------------------------------------------------------------

Document listCollections(const Document& cmd, const std::string& db, CommandContext& ctx) {
  // Entries take the shape of MongoDB's listCollections answer so that a filter such as {name:
  // "users"} or {type: "collection"} matches against them. nameOnly keeps only name and type.
  validateDatabaseName(db);
  Matcher matcher(documentArg(cmd, "filter"));
  bool nameOnly = flag(cmd, "nameOnly", false);
  std::vector<Value> entries;
  for (const auto& name : ctx.server.store.collections(db)) {
    Document entry;
    entry.reserve(5);
    entry.emplace_back("name", Value(name));
    entry.emplace_back("type", Value("collection"));
    if (!nameOnly) {
      entry.emplace_back("options", Value(Document{}));
      entry.emplace_back("info", Value(Document{{"readOnly", Value(false)}}));
      entry.emplace_back("idIndex", Value(Document{{"v", Value(int32_t{2})},
                                                   {"key", Value(Document{{"_id", Value(int32_t{1})}})},
                                                   {"name", Value("_id_")}}));
    }
    Value v(std::move(entry));
    if (matcher.matches(v)) entries.push_back(std::move(v));
  }
  EncodedResults results = encodeResults(std::move(entries));
  // The cursor's namespace is the command namespace, the one a getMore for these results has to
  // name.
  std::string ns = db + ".$cmd.listCollections";
  Array batch = firstBatch(results, firstBatchSize(cmd), ctx);
  int64_t id = ctx.server.cursors.open(ns, std::move(results));
  return okReply({{"cursor", Value(Document{{"id", Value(id)}, {"ns", Value(ns)}, {"firstBatch", Value(std::move(batch))}})}});
}

Document listDatabases(const Document& cmd, const std::string&, CommandContext& ctx) {
  Array databases;
  Matcher matcher(documentArg(cmd, "filter"));
  for (const auto& name : ctx.server.store.databases()) {
    // Sizes are reported as 0, and empty as false for every database listed.
    Value entry(Document{{"name", Value(name)}, {"sizeOnDisk", Value(0.0)}, {"empty", Value(false)}});
    if (matcher.matches(entry)) databases.push_back(std::move(entry));
  }
  return okReply({{"databases", Value(std::move(databases))}, {"totalSize", Value(0.0)}, {"totalSizeMb", Value(int64_t{0})}});
}

Document drop(const Document& cmd, const std::string& db, CommandContext& ctx) {
  std::string coll = collectionName(cmd, db);
  // Dropping a missing collection fails with NamespaceNotFound. nIndexesWas is 1 because each
  // collection has only its _id index.
  if (!ctx.server.store.dropCollection(db, coll)) fail(code::NamespaceNotFound, "ns not found");
  return okReply({{"nIndexesWas", Value(int32_t{1})}, {"ns", Value(db + "." + coll)}});
}

Document dropDatabase(const Document&, const std::string& db, CommandContext& ctx) {
  validateDatabaseName(db);
  ctx.server.store.dropDatabase(db);
  return okReply({{"dropped", Value(db)}});
}

Document create(const Document& cmd, const std::string& db, CommandContext& ctx) {
  std::string coll = collectionName(cmd, db);
  // Probing with false finds an existing collection without creating one; the second lock, with
  // true, creates it, and commit keeps it.
  if (ctx.server.store.lock(db, coll, false)) fail(code::NamespaceExists, "Collection " + db + "." + coll + " already exists.");
  ctx.server.store.lock(db, coll, true)->commit();
  return okReply();
}

Document listIndexes(const Document& cmd, const std::string& db, CommandContext& ctx) {
  std::string coll = collectionName(cmd, db);
  if (!ctx.server.store.lock(db, coll, false)) fail(code::NamespaceNotFound, "ns does not exist: " + db + "." + coll);
  // The only index reported is the _id index, in the same form listCollections gives as idIndex.
  std::vector<Value> indexes{Value(Document{{"v", Value(int32_t{2})},
                                            {"key", Value(Document{{"_id", Value(int32_t{1})}})},
                                            {"name", Value("_id_")}})};
  return cursorReply(db + "." + coll, encodeResults(std::move(indexes)), kDefaultFirstBatch, true, ctx);
}

struct CommandSpec {
  std::string_view name;
  Handler handler;
};

// A command is found by an exact, case-sensitive match on its first key. Aliases share a handler,
// and endSessions is answered like ping. The order here fixes the order of serverStatus's metrics
// and the indexes into commandCounts.
constexpr CommandSpec kCommands[] = {
    {"hello", hello},
    {"isMaster", hello},
    {"ismaster", hello},
    {"ping", ping},
    {"buildInfo", buildInfo},
    {"buildinfo", buildInfo},
    {"endSessions", ping},
    {"insert", insert},
    {"update", update},
    {"delete", remove},
    {"find", find},
    {"aggregate", aggregate},
    {"count", count},
    {"getMore", getMore},
    {"killCursors", killCursors},
    {"listCollections", listCollections},
    {"listDatabases", listDatabases},
    {"drop", drop},
    {"dropDatabase", dropDatabase},
    {"create", create},
    {"listIndexes", listIndexes},
    {"serverStatus", serverStatus},
};

struct CommandCounts {
  std::atomic<int64_t> total{0};
  std::atomic<int64_t> failed{0};
};
// Entry i counts the command at kCommands[i]. Atomics let connections count concurrently.
CommandCounts commandCounts[std::size(kCommands)];

Document commandMetrics() {
  Document metrics;
  for (size_t i = 0; i < std::size(kCommands); ++i)
    metrics.emplace_back(std::string(kCommands[i].name),
                         Value(Document{{"failed", Value(commandCounts[i].failed.load(std::memory_order_relaxed))},
                                        {"total", Value(commandCounts[i].total.load(std::memory_order_relaxed))}}));
  return metrics;
}

// errmsg, code and codeName follow MongoDB's error reply; ok is 0 here.
Document errorReply(int errorCode, const std::string& message) {
  return {{"ok", Value(0.0)},
          {"errmsg", Value(message)},
          {"code", Value(static_cast<int32_t>(errorCode))},
          {"codeName", Value(codeName(errorCode))}};
}

}  // namespace

Document runCommand(const Document& command, CommandContext& ctx) {
  if (command.empty()) return errorReply(code::FailedToParse, "Command is empty");
  const std::string& name = command.front().first;
  const Value& dbValue = argument(command, "$db");
  // The database comes from $db; when that is absent or not a string, "admin" is used.
  std::string db = dbValue.isString() ? std::string(dbValue.str()) : "admin";
  for (size_t i = 0; i < std::size(kCommands); ++i) {
    if (kCommands[i].name != name) continue;
    commandCounts[i].total.fetch_add(1, std::memory_order_relaxed);
    try {
      // Constructed before the handler runs and destroyed when it returns or throws.
      CommandInProgress inProgress;
      // Transaction fields are refused for every command, before its handler runs.
      refuseTransactions(command);
      return kCommands[i].handler(command, db, ctx);
    } catch (const CommandError& e) {
      commandCounts[i].failed.fetch_add(1, std::memory_order_relaxed);
      return errorReply(e.code, e.what());
    } catch (const std::exception& e) {
      commandCounts[i].failed.fetch_add(1, std::memory_order_relaxed);
      return errorReply(code::InternalError, e.what());
    }
  }
  // Unknown commands are not counted, since they have no entry in commandCounts.
  return errorReply(code::CommandNotFound, "no such command: '" + name + "'");
}

// Adds to the total that serverStatus reports as network.bytesOut.
void countBytesOut(uint64_t bytes) { bytesOut.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed); }

}  // namespace devmongo
