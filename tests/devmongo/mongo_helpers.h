#pragma once
// Helpers for talking to the test server through libmongoc, with documents written as
// relaxed JSON and results compared as canonical extended JSON (types and field order kept).
#include <mongoc/mongoc.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/devmongo_fixture.h"

namespace devmongotest {

struct BsonDeleter {
  void operator()(bson_t* b) const { bson_destroy(b); }
};
using BsonPtr = std::unique_ptr<bson_t, BsonDeleter>;

// Parses relaxed JSON; a test with malformed JSON fails at once.
BsonPtr fromJson(std::string_view json);
std::string canonical(const bson_t* doc);
std::vector<std::string> canonicalAll(const std::vector<std::string>& jsonDocs);

// The outcome of a command or write: ok, the server's code and message, and the reply.
struct Outcome {
  bool ok = false;
  uint32_t code = 0;
  std::string message;
  std::string reply;  // canonical JSON
};

class Collection {
 public:
  Collection(const testcommon::ScopedDatabase& db, const char* name);
  ~Collection();
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;

  mongoc_collection_t* get() const { return coll_; }
  void insert(const std::vector<std::string>& jsonDocs);
  // Canonical JSON of every result document; on a failure the error is in `outcome`.
  std::vector<std::string> aggregate(std::string_view pipelineJson, Outcome* outcome = nullptr);
  std::vector<std::string> find(std::string_view filterJson, std::string_view optsJson = "{}");
  Outcome updateMany(std::string_view filter, std::string_view update, bool upsert);
  Outcome deleteMany(std::string_view filter);
  int64_t count(std::string_view filter);

 private:
  mongoc_collection_t* coll_;
};

Outcome runCommand(mongoc_client_t* client, const std::string& db, std::string_view commandJson);

// `clients` clients at once, each with a connection of its own, insert `docs` documents
// {_id: client * docs + i, c: client, i: i} into db.rows and then set v to i on each.
void writeConcurrently(const std::string& uri, const std::string& db, int clients, int docs);

}  // namespace devmongotest
