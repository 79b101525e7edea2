#include "service/db/db.h"

#include <mutex>
#include <utility>

#include "configs/env_config.h"
#include "service/db/mongo_call.h"

namespace db {
namespace {

constexpr const char* kCreateClientFailed = "error while create mongo client";
constexpr const char* kPingFailed = "error while ping the database";
constexpr const char* kStarted = "monogdb started";
constexpr const char* kNoClient = "no database client: the connection URI could not be used";

// The socket must outlive the longest per-call deadline (bulk inserts); the calls themselves
// are bounded by maxTimeMS. A time-out given in the URI is kept.
constexpr int32_t kSocketTimeoutMs = static_cast<int32_t>(kBulkInsertDeadline.count()) + 10'000;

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

DB::DB(std::shared_ptr<mongoc_client_pool_t> pool, StoreSettings settings)
    : pool_(std::move(pool)), settings_(std::move(settings)) {}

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

bool DB::HealthCheck() const {
  Status status = pool_ ? ping(pool_.get()) : Status(support::makeError(kNoClient));
  if (!status) {
    support::log::error(kPingFailed, {{"error", status.message()}});
    return false;
  }
  return true;
}

DB ConnectDB(const StoreSettings& settings) {
  initDriverOnce();
  bson_error_t error;
  mongoc_uri_t* uri = mongoc_uri_new_with_error(settings.mongoUri.c_str(), &error);
  std::shared_ptr<mongoc_client_pool_t> pool;
  if (!uri) {
    support::log::error(kCreateClientFailed, {{"error", error.message}});
  } else {
    if (!mongoc_uri_has_option(uri, MONGOC_URI_SOCKETTIMEOUTMS)) {
      mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SOCKETTIMEOUTMS, kSocketTimeoutMs);
    }
    mongoc_client_pool_t* raw = mongoc_client_pool_new_with_error(uri, &error);
    mongoc_uri_destroy(uri);
    // The driver connects lazily: a server that cannot be reached shows in the ping below,
    // while a pool that cannot be made (options the driver cannot honour) is a client failure.
    if (!raw) {
      support::log::error(kCreateClientFailed, {{"error", error.message}});
    } else {
      mongoc_client_pool_set_error_api(raw, MONGOC_ERROR_API_VERSION_2);
      pool.reset(raw, mongoc_client_pool_destroy);
      if (Status pinged = ping(raw); !pinged) support::log::error(kPingFailed, {{"error", pinged.message()}});
    }
  }
  support::log::info(kStarted);
  return DB(std::move(pool), settings);
}

DB ConnectDB() {
  const auto& env = configs::EnvironmentVariables();
  return ConnectDB(StoreSettings{env.MongoUri, env.DataBaseName, env.CollectionNameLeakage,
                                 env.CollectionNameMetaData, env.CollectionNameMigration});
}

}  // namespace db
