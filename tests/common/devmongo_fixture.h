#pragma once
// The development MongoDB server for tests: every test gets a database of its own.
#include <mongoc/mongoc.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testcommon {

// The URI of the server to test against: DEVMONGO_URI when set, otherwise an in-memory
// devmongo started once for this test process (and stopped when it ends). Initialises
// libmongoc on first use.
const std::string& devmongoUri();
// The process id of the devmongo that devmongoUri() started; -1 when DEVMONGO_URI names one.
int devmongoPid();

// A database name unique to this call and process, valid for MongoDB ("prefix_pid_n").
std::string uniqueDatabaseName(std::string_view prefix);

// A fresh database on the test server with its own client; dropped when the object goes.
class ScopedDatabase {
 public:
  explicit ScopedDatabase(std::string_view prefix);
  ~ScopedDatabase();
  ScopedDatabase(const ScopedDatabase&) = delete;
  ScopedDatabase& operator=(const ScopedDatabase&) = delete;

  const std::string& name() const { return name_; }
  mongoc_client_t* client() const { return client_; }
  // A collection handle of this database; the caller destroys it.
  mongoc_collection_t* collection(const char* name) const;

 private:
  std::string name_;
  mongoc_client_t* client_ = nullptr;
};

// A devmongo process started by a test. It is forked from a thread that lives as long as
// the test process and reaps it, so it is killed with the test process (also when that one
// crashes) and not with whichever thread happened to start it.
struct SpawnedServer {
  int pid = -1;
  int port = 0;
  std::shared_ptr<std::atomic<bool>> exited;

  std::string uri() const;
  // Sends the signal and waits until the process is gone; nothing when never started.
  void stop(int signal);
  // Stops the server (SIGSTOP) and returns once every one of its threads has stopped: the
  // kernel stops them one by one as each is scheduled, so on a loaded machine a server can
  // still answer for a while after the signal was sent. thaw() lets it go on.
  void freeze() const;
  void thaw() const;
};
// Starts devmongo with the given arguments plus --port 0 and a port file, and waits until it listens.
SpawnedServer spawnDevmongo(const std::vector<std::string>& arguments);

}  // namespace testcommon
