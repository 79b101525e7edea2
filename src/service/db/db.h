#pragma once
// The store handle and the primitives every store, export, import and migration operation is
// built from: the flattening upsert, delete-many, bulk insert and the aggregation readers.
//
// `DB` holds a pool of MongoDB clients (one libmongoc client must not be shared between
// threads; the pool may be). A handle without a pool, as ConnectDB gives for a malformed
// connection URI, still works as a value: every call on it fails with an error.
//
// Every call runs under a deadline of its own, counted from the moment it is made: the server is
// told (maxTimeMS), and the caller gets an error once the deadline has passed, whatever the
// server does meanwhile. The driver itself cannot be interrupted, so the driver work of a call
// runs on one of the handle's store threads while the caller waits; a call its caller gave up on
// finishes there on its own.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/model/models_gen.h"
#include "mongoModel/bson_codec.h"
#include "support/log.h"
#include "support/result.h"
#include "support/shared_deadline.h"
#include "support/thread_pool.h"

struct _mongoc_client_pool_t;
struct _mongoc_client_t;
struct _mongoc_collection_t;

namespace db {

struct Export;      // service/db/export_format.h
struct E1Database;  // service/db/importV1_format.h
namespace imports {
class TableSource;  // service/db/import_source.h
class ImportGate;   // service/db/import_gate.h
// What an import answers: it changed nothing, it is complete, or whether it changed the data is
// not known yet (the store stopped answering during its switch and it could not note on disk
// that it is to be undone), which the settling decides by what the store holds.
enum class Outcome { Unchanged, Complete, NotKnownYet };
inline constexpr const char* kOutcomeNotKnown =
    "whether the import changed the data is not known yet: it is finished or undone as soon as the store answers, "
    "and the log says which";
}

using mongoModel::Bson;
using support::Status;
using Pipeline = std::vector<Bson>;  // ordered stages, each a one-key document
using WholePaths = std::vector<std::string>;  // dotted paths a flattened write sets whole

inline constexpr std::chrono::milliseconds kStoreDeadline{60'000};
inline constexpr std::chrono::milliseconds kBulkInsertDeadline{1'000'000};
inline constexpr std::size_t kExportRowsPerRead = 20'000;
// What a call whose deadline passed fails with.
inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";

inline constexpr const char* kDecodeItemMessage = "Error decoding aggregation item for GetMetaData";
inline constexpr const char* kCreateOrUpdateFailedMessage = "could not create or update document";

// Where the store lives; ConnectDB() fills it from the process settings.
struct StoreSettings {
  std::string mongoUri;
  std::string dataBaseName;
  std::string collectionNameLeakage;
  std::string collectionNameMetaData;
  std::string collectionNameMigration;
  // The deadlines of the calls: the bulk insert's, and every other call's.
  std::chrono::milliseconds storeDeadline = kStoreDeadline;
  std::chrono::milliseconds bulkInsertDeadline = kBulkInsertDeadline;
  // How long an operation waits for an import under way, or for unfinished imports to be
  // settled, before it is refused (see import_gate.h).
  std::chrono::milliseconds importWait = kStoreDeadline;
  // The most rows one read of the database export takes: a company's rows, or those of
  // companies next to each other, up to this many together.
  std::size_t exportRowsPerRead = kExportRowsPerRead;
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

// Result rows copied out of a cursor (whose rows last only until it moves on), kept together
// in one buffer so that they can be decoded elsewhere.
class RowBatch {
 public:
  void add(const bson_t* row);
  std::size_t size() const { return ends_.size(); }
  std::size_t bytes() const { return data_.size(); }
  // Calls use(index, row) for every row in order; a row that cannot be read is passed as null.
  template <class Use>
  void each(Use use) const {
    std::size_t begin = 0;
    for (std::size_t i = 0; i < ends_.size(); ++i) {
      bson_t row;
      use(i, bson_init_static(&row, data_.data() + begin, ends_[i] - begin) ? &row : nullptr);
      begin = ends_[i];
    }
  }

 private:
  std::vector<std::uint8_t> data_;
  std::vector<std::size_t> ends_;  // where each row ends in data_
};

// What decoding a batch of rows gives; each kind of read has its own.
struct DecodedRows {
  virtual ~DecodedRows() = default;
};

// A batch decoded for a list read: one record per row, also where decoding failed (it then
// holds what could be decoded), with the problem of each row. A converting read holds the
// conversion of each row instead.
template <class Row>
struct DecodedList final : DecodedRows {
  std::vector<Row> rows;
  std::vector<std::optional<std::string>> problems;

  static std::unique_ptr<DecodedRows> decode(const RowBatch& batch) {
    auto list = std::make_unique<DecodedList>();
    list->rows.resize(batch.size());
    list->problems.resize(batch.size());
    batch.each([&](std::size_t i, const bson_t* row) {
      list->problems[i] = row ? mongoModel::FromBson(row, list->rows[i]) : std::string("corrupt document");
    });
    return list;
  }
};

// The answer of an export: the download URL ("" when no archive was written) and the flag.
struct ExportLink {
  std::string url;
  bool flag = false;
};

class StoreCall;

// Counts the calls of the handles that share it which have not ended on their store thread,
// also those whose callers gave up on their deadline: until such a call ends, its command may
// still run on the server.
class CallTracker {
 public:
  void begin();
  void end();
  // Waits until no call is under way, at most `limit`; true when none is.
  bool waitIdle(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t underway_ = 0;
};

// What a read of companies takes of their leakages: every leakage as a record, or, for answers
// that only count them, one record for the leakages that the counts do not tell apart, with only
// what tells them apart and the number it stands for (mongoModel::Leakage::Represents; see
// company_rows.h: TallyCompanies). The rows of a counted read pass through and are let go.
enum class LeakageRecords : char {
  kEach,
  kCounted,     // one record per project: how many leakages it holds
  kByBuilding,  // per project, one per building copy and soft-delete state of the leakage
  kByPlace,     // per project, one per id of building and place
  kNone,        // no leakage and no project: the company and building copies with their places
};

// What a read for an answer that shows leakages keeps of them (DB::GetCompaniesConverted): the
// leakages of the projects `wanted` (as their copy reads), each as the company row holds it
// (a BSON document), its rows let go. The fields `unread` names are left out of the company rows.
struct KeptLeakages {
  mongoModel::LeftOut unread;
  std::function<bool(const mongoModel::Project&)> wanted;
};
// The leakages kept of each project of a company row, in its order, each project's in the store's
// (a leakage held alike by several rows once): none for a project not wanted, or whose leakages
// cannot all be decoded (the whole read drops such a list whole).
using ProjectLeakages = mongoModel::ProjectLeakages;

// The outcome of a soft delete, restore or delete: {"success": no store error} and the error.
using ExecutionResult = std::pair<model::ExecutionResultResource, Status>;

class DB {
 public:
  enum class Store { Leakage, MetaData, Migration };

  DB() = default;  // no client: every call fails with an error
  // `healthPool` serves the health ping alone, with short time-outs; without it the ping
  // goes through `pool`. `clients`: how many clients the pool gives out at once, so many calls
  // run at a time.
  DB(std::shared_ptr<_mongoc_client_pool_t> pool, StoreSettings settings,
     std::shared_ptr<_mongoc_client_pool_t> healthPool = nullptr, std::size_t clients = 100);

  bool hasClient() const { return pool_ != nullptr; }
  // The same handle whose calls `tracker` counts.
  DB tracked(std::shared_ptr<CallTracker> tracker) const {
    DB copy = *this;
    copy.tracker_ = std::move(tracker);
    return copy;
  }
  const StoreSettings& settings() const { return settings_; }

  // Runs `operation` with a client of the pool on a store thread and waits for it at most
  // `deadline` from now; after that the call fails with kDeadlineExceeded. The operation may
  // outlive the call, so it must own what it uses, and reach what belongs to the caller only
  // through StoreCall::withCaller. An exception of the operation reaches the caller.
  using Operation = std::function<Status(StoreCall& call)>;
  Status call(std::chrono::milliseconds deadline, Operation operation) const;

  // True when the server answers a ping, false within a few seconds when it is gone or does
  // not answer (the front end polls this and needs a prompt answer).
  bool HealthCheck() const;
  // The same without a log entry when it does not answer.
  bool Answers() const;

  support::Result<Collection> CollectionHelperForLeakage() const;
  support::Result<Collection> CollectionHelperForMetaData() const;
  support::Result<Collection> CollectionHelperForMigration() const;
  support::Result<Collection> collection(Store store) const;

  // Flattening upserts: sets exactly the fields the record carries on every matching
  // document, and inserts one document when none matches. The embedded records at `whole`
  // paths (such as "project") are set whole instead: a field the record lacks there is gone
  // from the stored record afterwards, where a flattened write would keep the stored value.
  template <class Record>
  Status CreateOrUpdateLeakageDb(const Record& record, const Bson& filter, const WholePaths& whole = {}) const {
    return createOrUpdate(Store::Leakage, mongoModel::ToBson(record), filter, whole);
  }
  template <class Record>
  Status CreateOrUpdateMetaDataDb(const Record& record, const Bson& filter) const {
    return createOrUpdate(Store::MetaData, mongoModel::ToBson(record), filter);
  }
  Status createOrUpdate(Store store, const Bson& encodedRecord, const Bson& filter, const WholePaths& whole = {}) const;
  // The same flattened update without upsert: only rows that match change, and a filter that
  // matches nothing writes nothing (no phantom row for an id no row holds).
  template <class Record>
  Status UpdateExistingLeakageDb(const Record& record, const Bson& filter, const WholePaths& whole = {}) const {
    return updateExisting(Store::Leakage, mongoModel::ToBson(record), filter, whole);
  }
  Status updateExisting(Store store, const Bson& encodedRecord, const Bson& filter, const WholePaths& whole = {}) const;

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
  // The rows are decoded side by side on the shared pool while the cursor brings the next ones;
  // they reach `target`, and their decoding problems the log, in row order.
  template <class Row>
  Status getMongoDocuments(const Pipeline& pipeline, std::vector<Row>& target, Store store) const {
    ListSink<Row, Row> sink(target);
    return aggregate(store, pipeline, &DecodedList<Row>::decode, sink);
  }

  // A list read whose rows are each turned into an Out as soon as they are decoded, in the same
  // task of the shared pool, so that the conversion of the first rows overlaps the transfer of
  // the later ones. `convert` gets every row, also one whose decoding failed (it then holds
  // what could be decoded). It runs on several threads at once and may run after the call
  // ended (when its caller gave up), so it must own what it uses. The results reach `target`,
  // and the decoding problems the log, in row order; an exception of `convert` reaches the
  // caller as a failed decoding would. The fields `convert` never reads are left out of the rows
  // (still checked, so that their problems are logged alike).
  template <class Row, class Out>
  Status getConvertedDocuments(const Pipeline& pipeline, std::function<Out(Row&&)> convert, std::vector<Out>& target,
                               Store store, mongoModel::LeftOut unread = {}) const {
    ListSink<Row, Out> sink(target);
    auto decodeAndConvert = [convert = std::move(convert),
                             unread = std::move(unread)](const RowBatch& batch) -> std::unique_ptr<DecodedRows> {
      auto list = std::make_unique<DecodedList<Out>>();
      list->rows.reserve(batch.size());
      list->problems.resize(batch.size());
      batch.each([&](std::size_t i, const bson_t* document) {
        Row row;
        list->problems[i] = document ? mongoModel::FromBson(document, row, unread) : std::string("corrupt document");
        list->rows.push_back(convert(std::move(row)));
      });
      return list;
    };
    return aggregate(store, pipeline, decodeAndConvert, sink);
  }

  // Runs the pipeline and hands every result row to `onRow`. A failure of the aggregation,
  // also one met after some rows were read (the deadline among them), is returned: a partial
  // read is no success, although the rows handed over stay where `onRow` put them.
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

  // Runs the pipeline, copies the result rows into batches and decodes each batch with `decode`,
  // on the shared pool while the cursor is still reading; the last batch, which for a small
  // read is the only one, is decoded on the store thread. `sink` gets every decoded batch in
  // row order. Failures as for the row walk above; an exception of `decode` reaches the caller.
  // Each batch on its way holds a copy, so it owns what it uses; the batch lives until its
  // decoded rows have reached `sink`, so that they may view its rows.
  using DecodeRows = std::function<std::unique_ptr<DecodedRows>(const RowBatch& batch)>;
  struct DecodedSink {
    virtual void rows(DecodedRows& decoded) = 0;

   protected:
    ~DecodedSink() = default;
  };
  Status aggregate(Store store, const Pipeline& pipeline, DecodeRows decode, DecodedSink& sink) const;

 private:
  // Appends decoded lists of Out to `target` in row order, logging the decoding problem of
  // each row (of type Row) on the way.
  template <class Row, class Out>
  struct ListSink final : DecodedSink {
    explicit ListSink(std::vector<Out>& target) : target(target) {}
    void rows(DecodedRows& decoded) override {
      auto& list = static_cast<DecodedList<Out>&>(decoded);
      for (std::size_t i = 0; i < list.rows.size(); ++i) {
        if (list.problems[i]) support::log::error(ListDecodeMessage<Row>::text, {{"error", *list.problems[i]}});
        target.push_back(std::move(list.rows[i]));
      }
    }
    std::vector<Out>& target;
  };

 public:

  // Bulk inserts in list order; documents without `_id` get one. An empty list is refused.
  Status InsertManyLeakageDb(const std::vector<Bson>& documents) const;
  Status InsertManyMetaDataDb(const std::vector<Bson>& documents) const;
  Status InsertMany(const std::vector<Bson>& documents, Store store) const;
  // The same without a copy of the documents, which the call takes over; under `deadline`
  // instead of the bulk insert's when one is given.
  Status InsertManyLeakageDb(std::vector<Bson>&& documents) const;
  Status InsertMany(std::vector<Bson>&& documents, Store store,
                    std::optional<std::chrono::milliseconds> deadline = std::nullopt) const;

  // ----- Exports, the customer-data export and maintenance ---------------------------------
  // The archives go to fixed names in the temporary folder; every operation here that writes
  // or empties a folder holds the exchange lock (service/file/exchange_lock.h) while it runs.
  // An export answers the archive's download URL, "" when no archive was written; the flag is
  // the one its caller passes on (always true for the three exports, the success of the
  // customer-data export).

  // export_db.cpp: the whole store (live companies, the user profile, every description) or
  // one project as "export.zip"; every export that got as far as writing records its time as
  // the last export. The legacy file database and the image folder as "export.zip", which is
  // no export of the store. Each holds the import gate for an export (import_gate.h:
  // holdForExport) from before its first read until the archive is packed, so that it holds the
  // rows and the pictures of one moment; one that cannot begin within the gate's wait (or until
  // `gateWait`, the request's wait at the gate) writes nothing and answers "".
  ExportLink DatabaseExport(support::SharedDeadline* gateWait = nullptr) const;
  ExportLink ProjectExport(const std::string& projectId, support::SharedDeadline* gateWait = nullptr) const;
  ExportLink GenerateExportZip(const std::vector<mongoModel::GenericQueryResultDTO>& rows, bool backup) const;
  ExportLink GenerateExportZip(const std::vector<mongoModel::GenericQueryResultDTO>& rows,
                               const std::vector<mongoModel::MetaDataUser>& users,
                               const mongoModel::LeakageDescriptionDTO& descriptions) const;
  ExportLink NeDbDatabaseExport(support::SharedDeadline* gateWait = nullptr) const;
 private:
  // The user profile and every description, which a database export writes beside the rows;
  // false, after logging why, when the descriptions cannot be read.
  bool readBackupExtras(std::vector<mongoModel::MetaDataUser>& users, mongoModel::LeakageDescriptionDTO& descriptions) const;
  // The archive of the export file (once it was written) and the pictures, its link ("" after
  // logging why not), and the time of the export recorded.
  ExportLink exportLinkAfter(support::Status exportFileWritten, const std::vector<std::string>& pictures) const;

 public:
  // The stored last-export record; both fields "" when there is none or it cannot be read.
  mongoModel::MetaDataLastExport LastExport() const;

  // company_export_db.cpp: chosen companies and descriptions as the leak detector's
  // "customer-data.zip", read at one moment as the exports read theirs.
  ExportLink CompanyExportByIds(const model::ExportCompany& exportData, support::SharedDeadline* gateWait = nullptr) const;

  // maintenance_db.cpp. ClearDatabase removes every row, the last-export record and every
  // image file; FactoryReset removes every row and every metaData document. `success` is
  // false when a delete or the image removal failed.
  model::ExecutionResultResource ClearDatabase() const;
  model::ExecutionResultResource FactoryReset() const;

  // ----- Imports, migrations and the company import ----------------------------------------
  // An import stores its rows under ids of its own and switches to them at the end, so that the
  // store holds the complete old rows or the complete new ones at every step (see
  // import_store.h); a failure before the switch leaves the rows, the user profile and the image
  // folder as they were, and what a crash leaves is finished or undone by the next import or
  // start. The imports and the migration run hold the exchange lock
  // (service/file/exchange_lock.h).

  // import_db.cpp: unpacks the archive at the path into a folder of its own (removed
  // afterwards), reads "database/database.json", format version 2 or 1 by its first bytes,
  // brings the archive's "images" into the image folder and stores the rows. A version-2
  // database import (not `isProjectImport`) replaces every stored row and then removes the
  // pictures no row refers to any more; a project import and a version-1 file add rows.
  // `isDatabaseImport` lets the archive's pictures in. `givenUp` tells that the client has gone:
  // asked while the import waits for the exchange lock and before its first write, it stops
  // the import before it changes anything. Complete, unchanged, or not known yet.
  imports::Outcome ZipDatabaseImport(const std::string& archivePath, bool isProjectImport, bool isDatabaseImport,
                         const std::function<bool()>& givenUp = {}) const;
  // The tables of format version 2: replace every stored row, or, as a project import, join
  // the live company named like the file's first company. True when the import is complete.
  bool DatabaseImport(const imports::TableSource& tables, bool isProjectImport) const;

  // migration_db.cpp. The state of a migration: the stored state when there is one (whatever
  // id was asked for); otherwise "1670259403" tells whether legacy data awaits import and
  // "1671621128" imports the legacy file database, once; any other id gives an empty state.
  // `gateWait`: the request's wait at the import gate, which the migration's shares.
  mongoModel::MetaDataMigration GetMigration(const std::string& id, support::SharedDeadline* gateWait = nullptr) const;
  // Every stored migration state of the metaData collection.
  support::Result<std::vector<mongoModel::MetaDataMigration>> GetMigrations() const;
  // Imports the legacy files of the settings' list from the legacy folder, replacing every
  // stored row, and stores the state; "ERROR" when a file cannot be read, the import fails or
  // the state cannot be stored. After one import has succeeded in this process, a later call
  // only stores the state. It waits for an import, writes or exports under way at most the
  // import wait (or until `gateWait`), and then answers "ERROR" having changed nothing.
  mongoModel::MetaDataMigration LogicMigration1671621128(support::SharedDeadline* gateWait = nullptr) const;
  // migration_mutation_db.cpp: records a state in the collection "migration".
  support::Result<model::InputResponse> CreateOrUpdateMigration(const std::string& id,
                                                                model::MigrationStatus status) const;

  // The gate between the imports and the operations on the rows (import_gate.h), shared by the
  // copies of this handle.
  imports::ImportGate& importGate() const;
  // import_store.cpp: unfinished imports are left. The gate holds off reads and writes, and,
  // unless that runs already, the settling goes on in the background: as soon as the store
  // answers, and again after each failure, until none is left or no other handle shares the gate.
  void LeaveImportsUnsettled() const;

  // company_import_db.cpp: one company recorded by the leak detector, with its first project
  // and that project's leakages, into new rows; entities that exist are found by name and
  // reused. Refused, storing nothing, when the company has no contact or address, or a
  // non-empty `targetCompanyName` names no live company, and refused with the gate's error
  // when an import, writes or exports under way hold it off longer than the import wait (or
  // until `gateWait`, the request's wait at the import gate).
  Status ImportCompanies(const std::string& targetCompanyName, const std::string& targetProjectID,
                         const std::vector<model::ImportImage>& images, const model::ImportCompany& company,
                         support::SharedDeadline* gateWait = nullptr) const;

  // ---- Companies: company_db.cpp (reads), company_mutation_db.cpp (writes) ----
  // A company is the embedded `company` of every row that belongs to it, found by company.id.
  // Reads give one GenericQueryResultDTO per company, sorted by lower-cased name.

  // Live companies, or soft-deleted ones with `deleted`. A given `companyIds` list (also an
  // empty one) keeps only the companies it names, by name when `matchByCompanyName` is true,
  // by id otherwise.
  support::Result<std::vector<mongoModel::GenericQueryResultDTO>> GetCompanies(
      bool deleted, const std::optional<std::vector<std::string>>& companyIds = std::nullopt,
      std::optional<bool> matchByCompanyName = std::nullopt, LeakageRecords leakages = LeakageRecords::kEach) const;
  // The live or soft-deleted companies with the leakages `leakages` keeps (the rows are let go;
  // the company rows hold no leakage), each company converted with its projects' leakages: one
  // result per company, in order. An exception of `convert` reaches the caller.
  template <class Out>
  support::Result<std::vector<Out>> GetCompaniesConverted(
      bool deleted, std::shared_ptr<const KeptLeakages> leakages,
      std::function<Out(mongoModel::GenericQueryResultDTO&&, ProjectLeakages&&)> convert) const {
    std::vector<Out> converted;
    Status read = GetEachCompany(deleted, std::move(leakages),
                                 [&](mongoModel::GenericQueryResultDTO&& row, ProjectLeakages&& projects) {
                                   converted.push_back(convert(std::move(row), std::move(projects)));
                                 });
    if (!read) return read.error();
    return converted;
  }
  // The same companies handed over one by one (see StreamCompanies in company_rows.h).
  Status GetEachCompany(bool deleted, std::shared_ptr<const KeptLeakages> leakages,
                        const std::function<void(mongoModel::GenericQueryResultDTO&&, ProjectLeakages&&)>& take) const;
  // The "$match" stages of GetCompanies.
  static Pipeline companiesMatches(bool deleted, const std::optional<std::vector<std::string>>& companyIds,
                                   std::optional<bool> matchByCompanyName);
  // The live company with that id (or name, with `matchByCompanyName`); an empty record when
  // none matches (callers test its company for absence); of several matches the last wins.
  support::Result<mongoModel::GenericQueryResultDTO> GetCompany(
      const std::string& companyId, bool matchByCompanyName, LeakageRecords leakages = LeakageRecords::kEach) const;
  // Creates a company (no id given: a new id, live) or updates every row of the company with
  // the given id. A logo sent as image content is saved first; the file named by
  // `deletedImage` is removed only once the rows are written. Gives the company's id only.
  support::Result<model::Company> CreateOrUpdateCompany(const model::UpdateCompany& input) const;
  // Marks every row of the company soft-deleted (`toDelete`) or live again; an id no row holds
  // changes nothing. `success` tells whether the store reported no error.
  std::pair<model::ExecutionResultResource, Status> ToggleSoftDeleteCompany(const std::string& id,
                                                                            bool toDelete) const;
  std::pair<model::ExecutionResultResource, Status> SoftDeleteCompany(const std::string& id) const;
  std::pair<model::ExecutionResultResource, Status> RestoreCompanyByID(const std::string& id) const;
  // Deletes every row of the company for good, with its projects, leakages, buildings and places.
  std::pair<model::ExecutionResultResource, Status> DeleteCompany(const std::string& id) const;

  // ---- Buildings: building_db.cpp (reads), building_mutation_db.cpp (writes) ----
  // A building is the embedded `location` of every row that belongs to it (its own row, the
  // rows of its places and of its leakages), found by location.id.

  // The company of the building, with one building copy per matching row (not merged), each
  // holding that row's place; an empty record when no row holds it.
  support::Result<mongoModel::GenericQueryResultDTO> GetBuilding(const std::string& id) const;
  // One result per company, its `locations` merged: live buildings with their live places, or
  // with `showDeleted` deleted buildings with their deleted places. Each given argument
  // narrows the rows read (a given empty list matches nothing; null ids are skipped). By default
  // the leakages are counted by the ids of their building and place: all the building lists need
  // is how many use each building and place.
  support::Result<std::vector<mongoModel::GenericQueryResultDTO>> GetBuildings(
      bool showDeleted, const std::optional<std::string>& companyId = std::nullopt,
      const std::optional<std::vector<std::optional<std::string>>>& filterIDs = std::nullopt,
      const std::optional<std::vector<std::optional<std::string>>>& placesFilterIDs = std::nullopt,
      LeakageRecords leakages = LeakageRecords::kByPlace) const;
  support::Result<std::vector<mongoModel::GenericQueryResultDTO>> DeletedBuildings() const;
  // A new building (always a new id) in the live company `input.Company`; without such a
  // company the row holds no company.
  support::Result<model::Building> CreateBuilding(const model::UpdateBuilding& input) const;
  // Renames the building on every row that holds it; an id no row holds changes nothing.
  support::Result<model::Building> UpdateBuilding(const model::UpdateBuilding& input) const;
  std::pair<model::ExecutionResultResource, Status> ToggleSoftDeleteBuilding(const std::string& id,
                                                                             bool toDelete) const;
  std::pair<model::ExecutionResultResource, Status> SoftDeleteBuilding(const std::string& id) const;
  std::pair<model::ExecutionResultResource, Status> RestoreBuilding(const std::string& id) const;
  // Deletes every row of the building for good, with its places and leakages.
  std::pair<model::ExecutionResultResource, Status> DeleteBuilding(const std::string& id) const;
  // Moves every row of the building `sourceId` (its places and leakages) to the building
  // `targetId`; fails, writing nothing, when no row holds the target.
  std::pair<model::ExecutionResultResource, Status> MergeBuildings(const std::string& sourceId,
                                                                   const std::string& targetId) const;

  // ---- Places: place_db.cpp (reads), place_mutation_db.cpp (writes) ----
  // A place is the embedded `place` of every row that belongs to it (its own row and the rows
  // of its leakages), found by place.id; those rows also hold its building and company.

  // The company of the place, its `places` holding the place and its `locations` the place's
  // building; an empty record when no row holds it.
  support::Result<mongoModel::GenericQueryResultDTO> GetPlace(const std::string& id) const;
  // One result per company of the rows whose place is live (or, with `showDeleted`, whose
  // place copy is not live: deleted, or no place at all); the caller picks the places. By
  // default only the company copies and the building copies with their places are read: no
  // project, no leakage.
  support::Result<std::vector<mongoModel::GenericQueryResultDTO>> GetPlaces(
      bool showDeleted, const std::optional<std::string>& companyId = std::nullopt,
      LeakageRecords leakages = LeakageRecords::kNone) const;
  support::Result<std::vector<mongoModel::GenericQueryResultDTO>> DeletedPlaces() const;
  // A new place in the live company `companyId`, inside its live building `buildingId` when
  // there is one; without them the row holds no company or no building.
  support::Result<model::Place> CreatePlace(const model::CreatePlace& input) const;
  // Renames the place and moves it, with its leakages, to the building `buildingId`; fails,
  // writing nothing, when no row holds that building.
  support::Result<model::Place> UpdatePlace(const model::UpdatePlace& input) const;
  std::pair<model::ExecutionResultResource, Status> ToggleSoftDeletePlace(const std::string& id,
                                                                          bool toDelete) const;
  std::pair<model::ExecutionResultResource, Status> SoftDeletePlace(const std::string& id) const;
  std::pair<model::ExecutionResultResource, Status> RestorePlace(const std::string& id) const;
  // Deletes the place's rows for good, its leakages with them.
  std::pair<model::ExecutionResultResource, Status> DeletePlace(const std::string& id) const;
  // Moves every row of the place `sourcePlaceId` (its leakages) to the target place in the
  // target building; fails, writing nothing, when no row holds either target.
  std::pair<model::ExecutionResultResource, Status> MergePlaces(const std::string& sourcePlaceId,
                                                                const std::string& targetPlaceId,
                                                                const std::string& targetLocationId) const;

  // ---- Projects (project_db.cpp, project_mutation_db.cpp) ----------------------------------
  // A project lives as the embedded `project` of its own row and of its leakages' rows.

  // The project's company with this one project (and its leakages) and the buildings and
  // places of the project's rows; an empty record when no row holds the project.
  support::Result<mongoModel::GenericQueryResultDTO> GetProject(const std::string& id,
                                                                LeakageRecords leakages = LeakageRecords::kEach) const;
  // One record per company whose rows hold a project that is not live; rows without any
  // project match too and bring their company without a project.
  support::Result<std::vector<mongoModel::GenericQueryResultDTO>> DeletedProjects(
      LeakageRecords leakages = LeakageRecords::kEach) const;
  // Creates a project (no id given) or sets the given fields on every row of the project,
  // together with the current copy of its live company; gives the project with only its id.
  // Every write makes the project live.
  support::Result<model::Project> CreateOrUpdateProject(const model::UpdateProject& project) const;
  // Marks every row of these projects with one deletion time (or clears it); their leakages
  // keep their own. Ids that no row holds change nothing.
  ExecutionResult ToggleSoftDeleteProject(const std::vector<std::string>& ids, bool toDelete) const;
  ExecutionResult SoftDeleteProject(const std::string& id) const;
  ExecutionResult RestoreProject(const std::string& id) const;
  // Deletes the project's rows for good, its leakages with them.
  ExecutionResult DeleteProject(const std::string& id) const;

  // ---- Leakages (leakage_db.cpp, leakage_mutation_db.cpp, move_leakage_db.cpp) -------------
  // A leakage lives as the embedded `leakage` of its own row, beside the copies of its
  // company, project, building, place and descriptions.

  // The leakage's company with its project holding the leakage; an empty record when no row
  // holds it.
  support::Result<mongoModel::GenericQueryResultDTO> GetLeakage(const std::string& leakageId) const;
  // The project's company with that project and its leakages.
  support::Result<mongoModel::GenericQueryResultDTO> LeakagesOfProject(const std::string& projectId) const;
  // One record per company whose rows hold a leakage that is not live (rows without a leakage
  // match too and bring only their buildings and places).
  support::Result<std::vector<mongoModel::GenericQueryResultDTO>> DeletedLeakages() const;
  // Every row of the collection, leakage or not.
  support::Result<std::int64_t> CountLeakages() const;
  // The rows that match the filter.
  support::Result<std::int64_t> CountLeakages(const Bson& filter, std::chrono::milliseconds deadline) const;
  // The client's edit of one stored leakage; gives the leakage with only its id.
  support::Result<model::Leakage> UpdateLeakage(const model::UpdateLeakage& leakage) const;
  // Marks the rows of these leakages with one deletion time (or clears it). Ids that no row
  // holds change nothing.
  ExecutionResult ToggleSoftDeleteLeakage(const std::vector<std::string>& ids, bool toDelete) const;
  ExecutionResult SoftDeleteLeakage(const std::string& id) const;
  ExecutionResult RestoreLeakage(const std::string& id) const;
  // A soft delete of every id.
  ExecutionResult DeleteLeakages(const std::vector<std::string>& ids) const;
  // Deletes the leakage's row for good; its picture files stay.
  ExecutionResult DeleteLeakage(const std::string& id) const;
  // Moves (or copies) the leakages into a company, a project and a building; what the target
  // company lacks is made by name from the source's copies.
  support::Result<model::MoveLeakageResult> MoveLeakage(const model::MoveLeakage& params) const;

  // ---- Leakage descriptions (leakage_description_db.cpp, leakage_description_mutation_db.cpp)
  // A measure, failure or replacement lives as the embedded part of that name in a row of its
  // own and in the rows of the leakages that use it. Kinds are "measure", "failure" and
  // "replacement"; any other kind is refused before the store is touched.

  // With an id: renames the description on every row holding it. Without: gives every row
  // holding a description of that kind and name a new id, or makes a row of its own.
  support::Result<model::CommX> CreateOrUpdateCommX(const std::string& name, const std::optional<std::string>& id,
                                                    const std::string& commXType) const;
  // The kind in any letter case.
  ExecutionResult UpdateLeakageDescription(const std::string& id, const std::string& text,
                                           const std::string& typeArg) const;
  // Deletes every row holding the description: its own row and the leakages that use it.
  ExecutionResult DeleteLeakageDescription(const std::string& id, const std::string& typeArg) const;
  // The distinct named descriptions of every row, each list sorted by name; with ids, only
  // the descriptions whose id is listed.
  support::Result<mongoModel::LeakageDescriptionDTO> LeakageDescriptionFields(
      const std::optional<std::vector<std::string>>& commXIds) const;

  // ---- User profile (user_db.cpp) ----------------------------------------------------------
  // The metaData document of type "user"; every field absent when none is stored.
  support::Result<mongoModel::MetaDataUser> GetUser() const;

 private:
  // What the legacy-file migration remembers for as long as the handle lives.
  struct LegacyMigration;
  static std::shared_ptr<LegacyMigration> makeLegacyMigration();
  std::shared_ptr<LegacyMigration> legacyMigration_ = makeLegacyMigration();

  std::shared_ptr<_mongoc_client_pool_t> pool_;
  std::shared_ptr<_mongoc_client_pool_t> healthPool_;
  StoreSettings settings_;
  // The threads the driver work runs on: as many as the pool has clients, made when needed.
  std::shared_ptr<support::ThreadPool> storeThreads_;
  std::shared_ptr<CallTracker> tracker_;  // none: the calls are not counted
  static std::shared_ptr<imports::ImportGate> makeImportGate(std::chrono::milliseconds waitLimit);
  std::shared_ptr<imports::ImportGate> importGate_ = makeImportGate(kStoreDeadline);
};

// What an operation run by DB::call has at hand on the store thread.
class StoreCall {
 public:
  StoreCall(_mongoc_client_t* client, const StoreSettings& settings, std::chrono::steady_clock::time_point deadline,
            std::function<bool(const std::function<void()>&)> withCaller);
  ~StoreCall();
  StoreCall(const StoreCall&) = delete;
  StoreCall& operator=(const StoreCall&) = delete;

  _mongoc_client_t* client() const { return client_; }
  // The collection of the store in the configured database; valid for the whole operation.
  _mongoc_collection_t* collection(DB::Store store);
  // Command options carrying what is left of the deadline, for the server's maxTimeMS.
  Bson deadlineOptions() const;
  // Runs `use` while the caller still waits, and tells whether it did: once the caller has given
  // up, nothing of its own may be touched.
  bool withCaller(const std::function<void()>& use) { return withCaller_(use); }

 private:
  _mongoc_client_t* client_;
  const StoreSettings& settings_;
  std::chrono::steady_clock::time_point deadline_;
  std::function<bool(const std::function<void()>&)> withCaller_;
  std::vector<_mongoc_collection_t*> collections_;
};

// Whether ConnectDB waits for the server's first answer. The service's start does not: a server
// that does not answer would keep it from listening for as long as server selection takes
// (30 s), and what it does first with the store, settling what imports left, pings anyway.
enum class FirstPing { Wait, Skip };

// Creates the client pool from settings.mongoUri, then pings the server under one deadline.
// Failures are logged and never end start-up; a malformed URI gives a handle without client.
DB ConnectDB(const StoreSettings& settings, FirstPing ping = FirstPing::Wait);
// The same with the process settings; run once at start-up, after the options are applied.
DB ConnectDB(FirstPing ping = FirstPing::Wait);

// Flattens a document into dotted "$set" paths so that an update sets only the fields it
// carries. Arrays are written whole; an embedded document that holds no field is written as
// an empty document at its path (null there would make every later dotted write into it
// fail). A document without any field yields the path "" set to null, which the server refuses.
// An embedded document at one of the `whole` paths is set whole, as it is.
void parseMap(const std::string& prefix, const bson_t* nested, bson_t* flat, const WholePaths& whole = {});

}  // namespace db
