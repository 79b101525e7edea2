/*
 * Wraps libmongoc for the tests: JSON text becomes BSON through fromJson, and results come back as
 * canonical extended JSON so they compare as plain strings. Calls that fill a reply and an error
 * are folded into an Outcome by capture, so a test can check a refusal's code and message.
 * Collection owns one collection handle for its lifetime; its readers report failures as test
 * failures, while insert and fromJson throw.
 */
#include "mongo_helpers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace devmongotest {

// The length is passed explicitly, so the view need not end in a null byte; bad JSON throws, with
// the offending text in the message.
BsonPtr fromJson(std::string_view json) {
  bson_error_t error;
  bson_t* b = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()), static_cast<ssize_t>(json.size()), &error);
  if (!b) throw std::runtime_error(std::string("bad test JSON: ") + error.message + " in " + std::string(json));
  return BsonPtr(b);
}

// The text libmongoc allocates is copied and freed with bson_free; the canonical form keeps types,
// so 1 reads as { "$numberInt" : "1" }.
std::string canonical(const bson_t* doc) {
  char* s = bson_as_canonical_extended_json(doc, nullptr);
  std::string out = s;
  bson_free(s);
  return out;
}

std::vector<std::string> canonicalAll(const std::vector<std::string>& jsonDocs) {
  std::vector<std::string> out;
  for (const auto& j : jsonDocs) out.push_back(canonical(fromJson(j).get()));
  return out;
}

namespace {

// Code and message are filled only on failure, but the reply is kept either way so a test can read
// fields of a successful answer.
Outcome outcomeOf(bool ok, const bson_error_t& error, const bson_t* reply) {
  Outcome o;
  o.ok = ok;
  if (!ok) {
    o.code = error.code;
    o.message = error.message;
  }
  o.reply = canonical(reply);
  return o;
}

// Runs a libmongoc call that fills a reply and an error, and keeps both.
template <typename Call>
Outcome capture(Call call) {
  // The reply is read and destroyed whether or not the call succeeded, so the call must initialise
  // it in both cases, as these libmongoc functions do.
  bson_t reply;
  bson_error_t error;
  bool ok = call(&reply, &error);
  Outcome o = outcomeOf(ok, error, &reply);
  bson_destroy(&reply);
  return o;
}

}  // namespace

Collection::Collection(const testcommon::ScopedDatabase& db, const char* name) : coll_(db.collection(name)) {}
Collection::~Collection() { mongoc_collection_destroy(coll_); }

void Collection::insert(const std::vector<std::string>& jsonDocs) {
  // docs owns the documents while raw only points at them for insert_many; if fromJson throws
  // partway, nothing has been inserted.
  std::vector<BsonPtr> docs;
  std::vector<const bson_t*> raw;
  for (const auto& j : jsonDocs) {
    docs.push_back(fromJson(j));
    raw.push_back(docs.back().get());
  }
  bson_error_t error;
  bson_t reply;
  bool ok = mongoc_collection_insert_many(coll_, raw.data(), raw.size(), nullptr, &reply, &error);
  bson_destroy(&reply);
  if (!ok) throw std::runtime_error(std::string("insert failed: ") + error.message);
}

// The pipeline text is wrapped as {"pipeline": ...}; documents read before an error are still
// returned.
std::vector<std::string> Collection::aggregate(std::string_view pipelineJson, Outcome* outcome) {
  BsonPtr pipeline = fromJson(std::string("{\"pipeline\": ") + std::string(pipelineJson) + "}");
  mongoc_cursor_t* cursor = mongoc_collection_aggregate(coll_, MONGOC_QUERY_NONE, pipeline.get(), nullptr, nullptr);
  std::vector<std::string> out;
  const bson_t* doc;
  while (mongoc_cursor_next(cursor, &doc)) out.push_back(canonical(doc));
  bson_error_t error;
  const bson_t* reply = nullptr;
  bool failed = mongoc_cursor_error_document(cursor, &error, &reply);
  // With an Outcome given, a failure lands there instead of failing the test, so refusals can be
  // expected.
  if (outcome) {
    // When the server sent no error document, an empty document is what gets canonicalised as the
    // reply.
    bson_t empty = BSON_INITIALIZER;
    *outcome = outcomeOf(!failed, error, reply ? reply : &empty);
  } else if (failed) {
    ADD_FAILURE() << "aggregate failed: " << error.message;
  }
  mongoc_cursor_destroy(cursor);
  return out;
}

std::vector<std::string> Collection::find(std::string_view filterJson, std::string_view optsJson) {
  BsonPtr filter = fromJson(filterJson);
  // Options are parsed as JSON too, so a caller with none passes "{}".
  BsonPtr opts = fromJson(optsJson);
  mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll_, filter.get(), opts.get(), nullptr);
  std::vector<std::string> out;
  const bson_t* doc;
  while (mongoc_cursor_next(cursor, &doc)) out.push_back(canonical(doc));
  bson_error_t error;
  if (mongoc_cursor_error(cursor, &error)) ADD_FAILURE() << "find failed: " << error.message;
  mongoc_cursor_destroy(cursor);
  return out;
}

Outcome Collection::updateMany(std::string_view filter, std::string_view update, bool upsert) {
  BsonPtr f = fromJson(filter);
  BsonPtr u = fromJson(update);
  // Client-side validation is off so that the server's own answer is tested.
  BsonPtr opts = fromJson(upsert ? R"({"upsert": true, "validate": false})" : R"({"validate": false})");
  return capture([&](bson_t* reply, bson_error_t* error) {
    return mongoc_collection_update_many(coll_, f.get(), u.get(), opts.get(), reply, error);
  });
}

Outcome Collection::deleteMany(std::string_view filter) {
  BsonPtr f = fromJson(filter);
  return capture([&](bson_t* reply, bson_error_t* error) {
    return mongoc_collection_delete_many(coll_, f.get(), nullptr, reply, error);
  });
}

int64_t Collection::count(std::string_view filter) {
  BsonPtr f = fromJson(filter);
  bson_error_t error;
  int64_t n = mongoc_collection_count_documents(coll_, f.get(), nullptr, nullptr, nullptr, &error);
  // A negative count marks failure; it is reported and still returned to the caller.
  if (n < 0) ADD_FAILURE() << "count failed: " << error.message;
  return n;
}

Outcome runCommand(mongoc_client_t* client, const std::string& db, std::string_view commandJson) {
  BsonPtr command = fromJson(commandJson);
  return capture([&](bson_t* reply, bson_error_t* error) {
    return mongoc_client_command_simple(client, db.c_str(), command.get(), nullptr, reply, error);
  });
}

void writeConcurrently(const std::string& uri, const std::string& db, int clients, int docs) {
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    // Each thread opens its own client, since a mongoc_client_t must not be shared across threads;
    // c is captured by value because the loop moves on.
    threads.emplace_back([&, c] {
      mongoc_client_t* client = mongoc_client_new(uri.c_str());
      mongoc_collection_t* coll = mongoc_client_get_collection(client, db.c_str(), "rows");
      for (int i = 0; i < docs; ++i) {
        // Ids c*docs+i never overlap between clients: with 100 docs, client 2 writes 200 to 299,
        // each insert followed by an update setting v to i.
        bson_t* doc = BCON_NEW("_id", BCON_INT32(c * docs + i), "c", BCON_INT32(c), "i", BCON_INT32(i));
        bson_t* filter = BCON_NEW("_id", BCON_INT32(c * docs + i));
        bson_t* update = BCON_NEW("$set", "{", "v", BCON_INT32(i), "}");
        bson_error_t error;
        EXPECT_TRUE(mongoc_collection_insert_one(coll, doc, nullptr, nullptr, &error)) << error.message;
        EXPECT_TRUE(mongoc_collection_update_one(coll, filter, update, nullptr, nullptr, &error)) << error.message;
        bson_destroy(doc);
        bson_destroy(filter);
        bson_destroy(update);
      }
      mongoc_collection_destroy(coll);
      mongoc_client_destroy(client);
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace devmongotest
