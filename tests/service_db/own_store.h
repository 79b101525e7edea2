#pragma once
// A development server of the test's own, for tests that count what the store is asked: other
// tests asking the shared server meanwhile would count too.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "common/devmongo_fixture.h"
#include "refdata/reference_store.h"
#include "service/db/db.h"

namespace storetest {

class OwnStore {
 public:
  OwnStore()
      : uri_(server_.server.uri()),
        client_(mongoc_client_new(uri_.c_str())),
        db_(db::ConnectDB(db::StoreSettings{uri_, kDatabase, "leakage", "metaData", "migration"})) {}
  ~OwnStore() { mongoc_client_destroy(client_); }
  OwnStore(const OwnStore&) = delete;
  OwnStore& operator=(const OwnStore&) = delete;

  void insert(const std::vector<bson_t*>& rows) const { refdata::insertRows(uri_, kDatabase, rows); }
  const db::DB& db() const { return db_; }

  // How many commands of that name ("aggregate", "getMore") the server has run so far.
  int64_t commands(const std::string& name) const { return status("metrics.commands." + name + ".total"); }
  // How many bytes the server has sent to its clients so far.
  int64_t bytesOut() const { return status("network.bytesOut"); }

 private:
  // A number of the server's serverStatus, at a dotted path; -1 when it cannot be read.
  int64_t status(const std::string& path) const {
    bson_t command = BSON_INITIALIZER;
    BSON_APPEND_INT32(&command, "serverStatus", 1);
    bson_t reply;
    bson_error_t error;
    int64_t value = -1;
    if (mongoc_client_command_simple(client_, "admin", &command, nullptr, &reply, &error)) {
      bson_iter_t it, found;
      if (bson_iter_init(&it, &reply) && bson_iter_find_descendant(&it, path.c_str(), &found))
        value = bson_iter_as_int64(&found);
    } else {
      ADD_FAILURE() << error.message;
    }
    bson_destroy(&reply);
    bson_destroy(&command);
    return value;
  }

  static constexpr const char* kDatabase = "own";
  // Stopped once the clients are gone.
  struct Server {
    // devmongoUri() first: it initialises the client library.
    Server() : server((testcommon::devmongoUri(), testcommon::spawnDevmongo({"--inMemory"}))) {}
    ~Server() { server.stop(SIGTERM); }
    testcommon::SpawnedServer server;
  } server_;
  std::string uri_;
  mongoc_client_t* client_;
  db::DB db_;
};

}  // namespace storetest
