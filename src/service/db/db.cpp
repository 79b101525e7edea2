#include "service/db/db.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "configs/env_config.h"
#include "service/db/import_gate.h"
#include "service/db/mongo_call.h"

namespace db {
namespace {

constexpr const char* kCreateClientFailed = "error while create mongo client";
constexpr const char* kConnectFailed = "error while get context";
constexpr const char* kPingFailed = "error while ping the database";
constexpr const char* kStarted = "monogdb started";
// A client pool holds a hundred clients unless the connection URI says otherwise.
constexpr int32_t kDefaultMaxPoolSize = 100;

// A socket read may take as long as the longest deadline (bulk inserts); the calls themselves end
// at their own deadlines, and the socket time-out only bounds how long the driver work of a call
// whose caller gave up may keep its client. A time-out given in the URI is kept.
constexpr int32_t kSocketTimeoutMs = static_cast<int32_t>(kBulkInsertDeadline.count()) + 10'000;

// The health ping has clients of its own whose every wait is short, whatever the URI says: a
// server that went away fails server selection quickly, one that stopped answering (a frozen
// process) fails the socket read, and neither waits behind the other requests' connections.
constexpr int32_t kHealthSelectionTimeoutMs = 2'000;
constexpr int32_t kHealthConnectTimeoutMs = 2'000;
constexpr int32_t kHealthSocketTimeoutMs = 3'000;

// The driver's own warnings and errors go into the service's log, in its line format; its
// chattier levels stay out.
void forwardDriverLog(mongoc_log_level_t level, const char* domain, const char* message, void*) {
  if (level <= MONGOC_LOG_LEVEL_ERROR) {
    support::log::error(message, {{"domain", domain}});
  } else if (level == MONGOC_LOG_LEVEL_WARNING) {
    support::log::warn(message, {{"domain", domain}});
  }
}

void initDriverOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    mongoc_init();
    mongoc_log_set_handler(forwardDriverLog, nullptr);
  });
}

std::shared_ptr<mongoc_client_pool_t> makePool(const mongoc_uri_t* uri, bson_error_t& error) {
  mongoc_client_pool_t* raw = mongoc_client_pool_new_with_error(uri, &error);
  if (!raw) return nullptr;
  mongoc_client_pool_set_error_api(raw, MONGOC_ERROR_API_VERSION_2);
  return std::shared_ptr<mongoc_client_pool_t>(raw, mongoc_client_pool_destroy);
}

std::shared_ptr<mongoc_client_pool_t> makeHealthPool(const mongoc_uri_t* uri) {
  mongoc_uri_t* quick = mongoc_uri_copy(uri);
  mongoc_uri_set_option_as_int32(quick, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, kHealthSelectionTimeoutMs);
  mongoc_uri_set_option_as_int32(quick, MONGOC_URI_CONNECTTIMEOUTMS, kHealthConnectTimeoutMs);
  mongoc_uri_set_option_as_int32(quick, MONGOC_URI_SOCKETTIMEOUTMS, kHealthSocketTimeoutMs);
  bson_error_t error;
  auto pool = makePool(quick, error);
  mongoc_uri_destroy(quick);
  return pool;
}

Status ping(mongoc_client_pool_t* pool) {
  mongoc_client_t* client = mongoc_client_pool_pop(pool);
  bson_t* command = BCON_NEW("ping", BCON_INT32(1));
  Bson options = deadlineOptions(kStoreDeadline);
  bson_error_t error;
  const bool ok =
      mongoc_client_command_with_opts(client, "admin", command, nullptr, options.get(), nullptr, &error);
  bson_destroy(command);
  mongoc_client_pool_push(pool, client);
  if (!ok) return storeError(error);
  return {};
}

// The same ping as a store call, under the call's deadline.
Status pingUnderDeadline(StoreCall& call) {
  const Bson command(BCON_NEW("ping", BCON_INT32(1)));
  const Bson options = call.deadlineOptions();
  bson_error_t error;
  if (!mongoc_client_command_with_opts(call.client(), "admin", command.get(), nullptr, options.get(), nullptr, &error))
    return storeError(error);
  return {};
}

}  // namespace

Collection::Collection(std::shared_ptr<mongoc_client_pool_t> pool, mongoc_client_t* client,
                       mongoc_collection_t* collection)
    : pool_(std::move(pool)), client_(client), collection_(collection) {}

Collection::Collection(Collection&& other) noexcept
    : pool_(std::move(other.pool_)),
      client_(std::exchange(other.client_, nullptr)),
      collection_(std::exchange(other.collection_, nullptr)) {}

Collection::~Collection() {
  if (collection_) mongoc_collection_destroy(collection_);
  if (client_ && pool_) mongoc_client_pool_push(pool_.get(), client_);
}

DB::DB(std::shared_ptr<mongoc_client_pool_t> pool, StoreSettings settings,
       std::shared_ptr<mongoc_client_pool_t> healthPool, std::size_t clients)
    : pool_(std::move(pool)),
      healthPool_(std::move(healthPool)),
      settings_(std::move(settings)),
      storeThreads_(pool_ ? std::make_shared<support::ThreadPool>(
                                support::ThreadPool::Options{clients, 0, std::chrono::minutes(1), 0})
                          : nullptr),
      importGate_(makeImportGate(settings_.importWait)) {}

std::shared_ptr<imports::ImportGate> DB::makeImportGate(std::chrono::milliseconds waitLimit) {
  return std::make_shared<imports::ImportGate>(waitLimit);
}

imports::ImportGate& DB::importGate() const {
  // Only the background settling's own handle has none, and it never asks.
  if (!importGate_) throw std::logic_error("a store handle without an import gate");
  return *importGate_;
}

support::Result<Collection> DB::collection(Store store) const {
  if (!pool_) return support::makeError(kNoClient);
  const std::string& name = store == Store::Leakage    ? settings_.collectionNameLeakage
                            : store == Store::MetaData ? settings_.collectionNameMetaData
                                                       : settings_.collectionNameMigration;
  mongoc_client_t* client = mongoc_client_pool_pop(pool_.get());
  return Collection(pool_, client,
                    mongoc_client_get_collection(client, settings_.dataBaseName.c_str(), name.c_str()));
}

support::Result<Collection> DB::CollectionHelperForLeakage() const { return collection(Store::Leakage); }
support::Result<Collection> DB::CollectionHelperForMetaData() const { return collection(Store::MetaData); }
support::Result<Collection> DB::CollectionHelperForMigration() const { return collection(Store::Migration); }

namespace {

// The ping through the health clients, or the pool's own when there are none.
Status pingEither(const std::shared_ptr<mongoc_client_pool_t>& healthPool,
                  const std::shared_ptr<mongoc_client_pool_t>& pool) {
  mongoc_client_pool_t* pingPool = healthPool ? healthPool.get() : pool.get();
  return pingPool ? ping(pingPool) : Status(support::makeError(kNoClient));
}

}  // namespace

bool DB::HealthCheck() const {
  Status status = pingEither(healthPool_, pool_);
  if (!status) {
    support::log::error(kPingFailed, {{"error", status.message()}});
    return false;
  }
  return true;
}

bool DB::Answers() const { return pingEither(healthPool_, pool_).ok(); }

// Reading the connection URI makes the client's options; making the pool connects: it sets up
// the topology (the SRV and TXT look-ups of a mongodb+srv URI among it) and starts monitoring
// the servers. Each step's failure has its own message; none ends start-up.
DB ConnectDB(const StoreSettings& settings, FirstPing ping) {
  initDriverOnce();
  const auto started = std::chrono::steady_clock::now();
  bson_error_t error;
  mongoc_uri_t* uri = mongoc_uri_new_with_error(settings.mongoUri.c_str(), &error);
  std::shared_ptr<mongoc_client_pool_t> pool;
  DB store;
  if (!uri) {
    support::log::error(kCreateClientFailed, {{"error", error.message}});
  } else {
    if (!mongoc_uri_has_option(uri, MONGOC_URI_SOCKETTIMEOUTMS)) {
      mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SOCKETTIMEOUTMS, kSocketTimeoutMs);
    }
    const int32_t clients = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_MAXPOOLSIZE, kDefaultMaxPoolSize);
    pool = makePool(uri, error);
    if (!pool) {
      support::log::error(kConnectFailed, {{"error", error.message}});
    } else {
      store = DB(pool, settings, makeHealthPool(uri), static_cast<std::size_t>(std::max(clients, 1)));
      // Connecting and the first ping share one deadline.
      const auto left = settings.storeDeadline - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::steady_clock::now() - started);
      const Status pinged =
          ping == FirstPing::Wait ? store.call(std::max(left, std::chrono::milliseconds(1)), pingUnderDeadline) : Status();
      if (!pinged) support::log::error(kPingFailed, {{"error", pinged.message()}});
    }
    mongoc_uri_destroy(uri);
  }
  support::log::info(kStarted);
  return store.hasClient() ? store : DB(nullptr, settings);
}

DB ConnectDB(FirstPing ping) {
  const auto& env = configs::EnvironmentVariables();
  return ConnectDB(StoreSettings{env.MongoUri, env.DataBaseName, env.CollectionNameLeakage,
                                 env.CollectionNameMetaData, env.CollectionNameMigration},
                   ping);
}

}  // namespace db
