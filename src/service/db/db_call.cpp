/*
 * Runs a store operation on a store thread while the caller blocks until it finishes or its
 * deadline passes. The caller and the posted work share a CallState: the work publishes its result
 * or exception under the state's mutex, and a caller that times out marks the state abandoned
 * under that same mutex. After that, the work either does not start or has its withCaller steps
 * refused. CallTracker counts posted work that has not ended, so waitIdle can wait for all of it.
 * TrackedEnd ends each count when its last shared copy goes. StoreCall hands the operation
 * collection handles, which live until the StoreCall is destroyed, and timeouts taken from the
 * remaining time.
 */
#include <condition_variable>
#include <mutex>

#include "service/db/db.h"
#include "service/db/mongo_call.h"

namespace db {
namespace {

// What a caller and the store thread running its call share.
struct CallState {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;  // the caller stopped waiting
  Status result;
  std::exception_ptr failure;

  // Runs use only while the caller still waits, and holds the mutex while it runs, so the caller
  // cannot return from a timeout in the middle of it. A false result tells the operation to stop
  // handing results over.
  bool withCaller(const std::function<void()>& use) {
    std::lock_guard lock(mutex);
    if (abandoned) return false;
    use();
    return true;
  }
  bool givenUp() {
    std::lock_guard lock(mutex);
    return abandoned;
  }
};

// Ends the tracked call when the work on the store thread is done, whichever way (it is shared
// by every copy of that work).
struct TrackedEnd {
  explicit TrackedEnd(std::shared_ptr<CallTracker> tracker) : tracker(std::move(tracker)) {}
  TrackedEnd(const TrackedEnd&) = delete;
  TrackedEnd& operator=(const TrackedEnd&) = delete;
  std::shared_ptr<CallTracker> tracker;
  // The tracker is null when the DB has none, and then nothing is counted.
  ~TrackedEnd() {
    if (tracker) tracker->end();
  }
};

}  // namespace

void CallTracker::begin() {
  std::lock_guard lock(mutex_);
  ++underway_;
}

void CallTracker::end() {
  std::lock_guard lock(mutex_);
  // Only the step that brings the count to zero wakes waitIdle.
  if (--underway_ == 0) idle_.notify_all();
}

bool CallTracker::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // False if the limit passes while calls are still underway.
  return idle_.wait_for(lock, limit, [&] { return underway_ == 0; });
}

StoreCall::StoreCall(mongoc_client_t* client, const StoreSettings& settings,
                     std::chrono::steady_clock::time_point deadline,
                     std::function<bool(const std::function<void()>&)> withCaller)
    : client_(client), settings_(settings), deadline_(deadline), withCaller_(std::move(withCaller)) {}

StoreCall::~StoreCall() {
  for (mongoc_collection_t* collection : collections_) mongoc_collection_destroy(collection);
}

mongoc_collection_t* StoreCall::collection(DB::Store store) {
  const std::string& name = store == DB::Store::Leakage    ? settings_.collectionNameLeakage
                            : store == DB::Store::MetaData ? settings_.collectionNameMetaData
                                                           : settings_.collectionNameMigration;
  // Each call makes a fresh handle, even for a store asked for before, and the destructor frees
  // them all.
  collections_.push_back(mongoc_client_get_collection(client_, settings_.dataBaseName.c_str(), name.c_str()));
  return collections_.back();
}

Bson StoreCall::deadlineOptions() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  // Clamped to at least 1 ms, so a deadline already past (say 5 ms ago) still gives a positive
  // limit of 1 ms.
  return db::deadlineOptions(std::max(left, std::chrono::milliseconds(1)));
}

Status DB::call(std::chrono::milliseconds deadline, Operation operation) const {
  if (!pool_) return support::makeError(kNoClient);
  // One absolute deadline bounds both the caller's wait and, through deadlineOptions, the
  // server-side limit.
  const auto deadlineAt = std::chrono::steady_clock::now() + deadline;
  auto state = std::make_shared<CallState>();
  // Counted before posting and matched by TrackedEnd's end, so waitIdle never sees this work as
  // finished before it has run.
  if (tracker_) tracker_->begin();
  storeThreads_->post([state, pool = pool_, settings = settings_, deadlineAt, operation = std::move(operation),
                       tracked = std::make_shared<TrackedEnd>(tracker_)] {
    (void)tracked;  // held for its end
    if (state->givenUp()) return;  // its caller gave up before it could start
    mongoc_client_t* client = mongoc_client_pool_pop(pool.get());
    Status result;
    std::exception_ptr failure;
    // Checked again because popping a client can block until one is free.
    if (!state->givenUp()) {
      StoreCall call(client, settings, deadlineAt,
                     [state](const std::function<void()>& use) { return state->withCaller(use); });
      try {
        result = operation(call);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    mongoc_client_pool_push(pool.get(), client);
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->result = std::move(result);
    state->failure = failure;
    state->finished.notify_all();
  });
  support::ThreadPool::Blocking waiting;
  std::unique_lock lock(state->mutex);
  // On timeout, the state outlives this frame through the work's shared copy, so a late result is
  // written into it but never read.
  if (!state->finished.wait_until(lock, deadlineAt, [&] { return state->done; })) {
    state->abandoned = true;
    return support::makeError(kDeadlineExceeded);
  }
  // An exception from the operation is rethrown on the caller's thread.
  if (state->failure) std::rethrow_exception(state->failure);
  return std::move(state->result);
}

}  // namespace db
