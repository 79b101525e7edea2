#pragma once
// The store handle and the primitives every store, export, import and migration operation is
// built from: the flattening upsert, delete-many, bulk insert and the aggregation readers.
//
// `DB` holds a pool of MongoDB clients (one libmongoc client must not be shared between
// threads; the pool may be). A handle without a pool, as ConnectDB gives for a malformed
// connection URI, still works as a value: every call on it fails with an error.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graph/model/models_gen.h"
#include "mongoModel/bson_codec.h"
#include "support/log.h"
#include "support/result.h"

struct _mongoc_client_pool_t;
struct _mongoc_client_t;
struct _mongoc_collection_t;

namespace db {

using mongoModel::Bson;
using support::Status;
using Pipeline = std::vector<Bson>;  // ordered stages, each a one-key document

// Every call runs under a deadline of its own, sent to the server as maxTimeMS.
inline constexpr std::chrono::milliseconds kStoreDeadline{60'000};
inline constexpr std::chrono::milliseconds kBulkInsertDeadline{1'000'000};

inline constexpr const char* kDecodeItemMessage = "Error decoding aggregation item for GetMetaData";
inline constexpr const char* kCreateOrUpdateFailedMessage = "could not create or update document";

// Where the store lives; ConnectDB() fills it from the process settings.
struct StoreSettings {
  std::string mongoUri;
  std::string dataBaseName;
  std::string collectionNameLeakage;
  std::string collectionNameMetaData;
  std::string collectionNameMigration;
};

// A collection together with the pooled client it came from; the client goes back to the
// pool when the Collection is destroyed. Use it within one operation.
class Collection {
 public:
  Collection(std::shared_ptr<_mongoc_client_pool_t> pool, _mongoc_client_t* client,
             _mongoc_collection_t* collection);
  Collection(Collection&& other) noexcept;
  Collection& operator=(Collection&&) = delete;
  Collection(const Collection&) = delete;
  ~Collection();

  _mongoc_collection_t* get() const { return collection_; }

 private:
  std::shared_ptr<_mongoc_client_pool_t> pool_;
  _mongoc_client_t* client_;
  _mongoc_collection_t* collection_;
};

// The decoding-error message of each element type a list read serves.
template <class Row>
struct ListDecodeMessage;
#define OV_LIST_DECODE_MESSAGE(Row)                                                   \
  template <>                                                                         \
  struct ListDecodeMessage<mongoModel::Row> {                                         \
    static constexpr const char* text = "Error decoding aggregation item for " #Row; \
  };
OV_LIST_DECODE_MESSAGE(GenericQueryResultDTO)
OV_LIST_DECODE_MESSAGE(MetaDataUser)
OV_LIST_DECODE_MESSAGE(SerialnumberAndVersion)
OV_LIST_DECODE_MESSAGE(MetaDataMigration)
OV_LIST_DECODE_MESSAGE(MetaDataLastExport)
#undef OV_LIST_DECODE_MESSAGE

// The answer of an export: the download URL ("" when no archive was written) and the flag.
struct ExportLink {
  std::string url;
  bool flag = false;
};

class DB {
 public:
  enum class Store { Leakage, MetaData, Migration };

  DB() = default;  // no client: every call fails with an error
  DB(std::shared_ptr<_mongoc_client_pool_t> pool, StoreSettings settings);

  bool hasClient() const { return pool_ != nullptr; }
  const StoreSettings& settings() const { return settings_; }

  // True when the server answers a ping.
  bool HealthCheck() const;

  support::Result<Collection> CollectionHelperForLeakage() const;
  support::Result<Collection> CollectionHelperForMetaData() const;
  support::Result<Collection> CollectionHelperForMigration() const;
  support::Result<Collection> collection(Store store) const;

  // Flattening upserts: sets exactly the fields the record carries on every matching
  // document, and inserts one document when none matches.
  template <class Record>
  Status CreateOrUpdateLeakageDb(const Record& record, const Bson& filter) const {
    return createOrUpdate(Store::Leakage, mongoModel::ToBson(record), filter);
  }
  template <class Record>
  Status CreateOrUpdateMetaDataDb(const Record& record, const Bson& filter) const {
    return createOrUpdate(Store::MetaData, mongoModel::ToBson(record), filter);
  }
  Status createOrUpdate(Store store, const Bson& encodedRecord, const Bson& filter) const;

  Status DeleteManyLeakageDb(const Bson& filter) const;
  Status DeleteManyMetaDataDb(const Bson& filter) const;
  Status DeleteMany(const Bson& filter, Store store) const;
  // Deletes on "leakage"; `success` tells whether the store reported no error.
  std::pair<model::ExecutionResultResource, Status> FinalDeleteWithExecutionResultResource(
      const Bson& filter) const;

  // Single-record reads: every result row is decoded into `target`, later rows overwriting
  // the fields they carry; no row leaves `target` as it was.
  template <class Record>
  Status GetLeakageCollectionDocument(const Pipeline& pipeline, Record& target) const {
    return getMongoDocument(pipeline, target, Store::Leakage);
  }
  template <class Record>
  Status GetMetaDataDocument(const Pipeline& pipeline, Record& target) const {
    return getMongoDocument(pipeline, target, Store::MetaData);
  }
  template <class Record>
  Status getMongoDocument(const Pipeline& pipeline, Record& target, Store store) const {
    return aggregate(store, pipeline, [&target](const bson_t* row) {
      if (auto problem = mongoModel::FromBson(row, target)) support::log::error(kDecodeItemMessage, {{"error", *problem}});
    });
  }

  // List reads: one record per result row, appended also when its decoding failed (it then
  // holds what could be decoded).
  template <class Row>
  Status GetLeakageCollectionDocuments(const Pipeline& pipeline, std::vector<Row>& target) const {
    return getMongoDocuments(pipeline, target, Store::Leakage);
  }
  template <class Row>
  Status GetMetaDataDocuments(const Pipeline& pipeline, std::vector<Row>& target) const {
    return getMongoDocuments(pipeline, target, Store::MetaData);
  }
  template <class Row>
  Status getMongoDocuments(const Pipeline& pipeline, std::vector<Row>& target, Store store) const {
    return aggregate(store, pipeline, [&target](const bson_t* row) {
      Row record{};
      if (auto problem = mongoModel::FromBson(row, record)) {
        support::log::error(ListDecodeMessage<Row>::text, {{"error", *problem}});
      }
      target.push_back(std::move(record));
    });
  }

  // Runs the pipeline and hands every result row to `onRow`. A failure of the aggregation,
  // also one met after some rows were read, is returned: a partial read is no success.
  struct RowSink {
    virtual void row(const bson_t* document) = 0;

   protected:
    ~RowSink() = default;
  };
  Status aggregate(Store store, const Pipeline& pipeline, RowSink& sink) const;
  template <class OnRow>
  Status aggregate(Store store, const Pipeline& pipeline, OnRow onRow) const {
    struct Sink final : RowSink {
      explicit Sink(OnRow& f) : f(f) {}
      void row(const bson_t* document) override { f(document); }
      OnRow& f;
    } sink(onRow);
    return aggregate(store, pipeline, static_cast<RowSink&>(sink));
  }

  // Bulk inserts in list order; documents without `_id` get one. An empty list is refused.
  Status InsertManyLeakageDb(const std::vector<Bson>& documents) const;
  Status InsertManyMetaDataDb(const std::vector<Bson>& documents) const;
  Status InsertMany(const std::vector<Bson>& documents, Store store) const;

  // ----- Exports, the customer-data export and maintenance ---------------------------------
  // The archives go to fixed names in the temporary folder; every operation here that writes
  // or empties a folder holds the exchange lock (service/file/exchange_lock.h) while it runs.
  // An export answers the archive's download URL, "" when no archive was written; the flag is
  // the one its caller passes on (always true for the three exports, the success of the
  // customer-data export).

  // export_db.cpp: the whole store (live companies, the user profile, every description) or
  // one project as "export.zip"; every export that got as far as writing records its time as
  // the last export.
  ExportLink DatabaseExport() const;
  ExportLink ProjectExport(const std::string& projectId) const;
  ExportLink GenerateExportZip(const std::vector<mongoModel::GenericQueryResultDTO>& rows, bool backup) const;
  ExportLink GenerateExportZip(const std::vector<mongoModel::GenericQueryResultDTO>& rows,
                               const std::vector<mongoModel::MetaDataUser>& users,
                               const mongoModel::LeakageDescriptionDTO& descriptions) const;
  // The stored last-export record; both fields "" when there is none or it cannot be read.
  mongoModel::MetaDataLastExport LastExport() const;

  // nedb_export_db.cpp: the legacy file database and the image folder as "export.zip".
  ExportLink NeDbDatabaseExport() const;

  // company_export_db.cpp: chosen companies and descriptions as the leak detector's
  // "customer-data.zip".
  ExportLink CompanyExportByIds(const model::ExportCompany& exportData) const;

  // maintenance_db.cpp. ClearDatabase removes every row, the last-export record and every
  // image file; FactoryReset removes every row and every metaData document. `success` is
  // false when a delete or the image removal failed.
  model::ExecutionResultResource ClearDatabase() const;
  model::ExecutionResultResource FactoryReset() const;

 private:
  std::shared_ptr<_mongoc_client_pool_t> pool_;
  StoreSettings settings_;
};

// Creates the client pool from settings.mongoUri, then pings the server under one deadline.
// Failures are logged and never end start-up; a malformed URI gives a handle without client.
DB ConnectDB(const StoreSettings& settings);
// The same with the process settings; run once at start-up, after the options are applied.
DB ConnectDB();

// Flattens a document into dotted "$set" paths so that an update sets only the fields it
// carries. Arrays are written whole; an embedded document that holds no field is written as
// an empty document at its path (null there would make every later dotted write into it
// fail). A document without any field yields the path "" set to null, which the server refuses.
void parseMap(const std::string& prefix, const bson_t* nested, bson_t* flat);

}  // namespace db
