#include "service/db/import_store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "configs/env_config.h"
#include "service/db/import_pictures.h"
#include "service/db/mongo_call.h"
#include "service/db/queries_db.h"
#include "support/files.h"
#include "support/json.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/text.h"
#include "utils/utls.h"

namespace db::imports {
namespace {

namespace mm = mongoModel;
namespace fs = std::filesystem;

constexpr const char* kNoRows = "must provide at least one document to insert";
constexpr std::string_view kPictureDropped = "picture name dropped, not a plain file name: ";
constexpr const char* kClientGone = "the client has gone: the import changes nothing";
constexpr const char* kUndone = "an unfinished import was undone";
constexpr const char* kFinished = "an unfinished import was finished";
constexpr const char* kNotSettled = "an unfinished import could not be settled; the next import or start tries again";
constexpr const char* kRowsLeft =
    "the import did not finish: rows of the data it replaces are left; the next import or start removes them";
constexpr const char* kTooManyRows = "an import holds at most 4294967295 rows";
constexpr const char* kFolderNotRemoved = "could not remove a folder of the temporary folder";
constexpr const char* kLeftoverRemoved = "removed what an interrupted import or export left";
constexpr const char* kUnfinishedNotRead = "could not read the unfinished imports";
constexpr const char* kSettlingBehindGate =
    "unfinished imports are settled in the background: reads and writes wait until they are";
constexpr const char* kStoreAway =
    "the store does not answer: reads and writes wait until unfinished imports are settled, as soon as it answers";
constexpr const char* kCallsUnderWay =
    "store calls of an import may still run on the server: it stays unfinished until they have ended";
constexpr const char* kHalted = "import halted for a test";
constexpr const char* kSwitchUnknown =
    "the import cannot tell whether its switch went through: it answers that it changed nothing, and is undone as "
    "soon as the store answers";
constexpr const char* kSwitchUnknownUnnoted =
    "the import cannot tell whether its switch went through, nor note that it is to be undone: it answers that its "
    "outcome is not known yet, and is finished or undone as the store holds it";
constexpr const char* kAnswerUnreadable =
    "could not tell whether an unfinished import answered that it changed nothing; the next import or start tries again";
constexpr const char* kNotedPicturesKept =
    "could not tell which of the pictures a settled import noted unused the rows name: they stay until the next start";

// The import record in "metaData" and its members.
constexpr const char* kRecordType = "import";
constexpr const char* kPhaseStoring = "storing";
constexpr const char* kPhaseStored = "stored";
constexpr const char* kPhaseUndoing = "undoing";
constexpr const char* kOwnFolderPrefix = "import-state-";
constexpr std::string_view kImportFolderPrefix = "import-";

// Steps of an import, as the write hook names them.
constexpr std::string_view kStepRecord = "record";
constexpr std::string_view kStepRows = "rows";
constexpr std::string_view kStepSwitch = "switch";
constexpr std::string_view kStepProfile = "profile";
constexpr std::string_view kStepReplaced = "replaced rows";
constexpr std::string_view kStepUndo = "undo";
constexpr std::string_view kStepPhase = "phase";
constexpr std::string_view kStepEnd = "end";

constexpr std::size_t kRowsPerInsert = 1'000;
// The picture names of one query for the rows that name them.
constexpr std::size_t kNamesPerQuery = 4'096;
// The rows of the first call of a removal or a read by pages, the fewest and the most of any.
constexpr std::size_t kFirstBatchRows = 1'000;
constexpr std::size_t kLeastBatchRows = 64;
constexpr std::size_t kMostBatchRows = 32'768;
// The memory the system keeps free while an import reads its file.
constexpr std::uint64_t kDefaultMemoryFloor = std::uint64_t(256) << 20;
// What one parsed JSON value takes, with its share of the lists and names around it.
constexpr std::uint64_t kBytesPerJsonValue = 256;
constexpr int kAttempts = 3;
constexpr std::chrono::seconds kRetryPause{1};
constexpr std::chrono::seconds kLeastStraggleLimit{10};
// The pause of the background settling between its tries.
constexpr std::chrono::seconds kSettleRetryPause{2};

// ----- test seam ---------------------------------------------------------------------------

std::mutex hookMutex;
ImportWriteHook writeHook;
ImportWrittenHook writtenHook;

// Calls the hook installed in `installed`; a copy, so that the hook may install another.
template <class Hook, class... Arguments>
void callHook(const Hook& installed, Arguments... arguments) {
  Hook hook;
  {
    std::lock_guard lock(hookMutex);
    hook = installed;
  }
  if (hook) hook(arguments...);
}

// Counts the store calls of imports that have not ended: until one has, its command may still
// run on the server, and undoing the import must wait for it.
const std::shared_ptr<CallTracker>& importCalls() {
  static const auto tracker = std::make_shared<CallTracker>();
  return tracker;
}

// ----- ids -----------------------------------------------------------------------------------

bson_oid_t oidOf(std::uint32_t seconds, std::uint32_t random, std::uint32_t counter) {
  bson_oid_t oid;
  for (int i = 0; i < 4; ++i) {
    oid.bytes[i] = static_cast<std::uint8_t>(seconds >> (24 - 8 * i));
    oid.bytes[4 + i] = static_cast<std::uint8_t>(random >> (24 - 8 * i));
    oid.bytes[8 + i] = static_cast<std::uint8_t>(counter >> (24 - 8 * i));
  }
  return oid;
}

std::uint32_t wordAt(const bson_oid_t& oid, int at) {
  return (std::uint32_t(oid.bytes[at]) << 24) | (std::uint32_t(oid.bytes[at + 1]) << 16) |
         (std::uint32_t(oid.bytes[at + 2]) << 8) | oid.bytes[at + 3];
}
std::uint32_t secondsOf(const bson_oid_t& oid) { return wordAt(oid, 0); }
std::uint32_t randomOf(const bson_oid_t& oid) { return wordAt(oid, 4); }

std::string hexOf(const bson_oid_t& oid) {
  char text[25];
  bson_oid_to_string(&oid, text);
  return text;
}

// ----- the import record --------------------------------------------------------------------

}  // namespace

struct ImportWriter::Record {
  std::string id;  // the hex text of `first`
  std::string phase = kPhaseStoring;
  bool replaces = false;
  bool removesOldPictures = false;
  bson_oid_t first{}, last{};    // the range of the new rows' ids
  std::optional<bson_oid_t> top;  // the top id of the rows replaced
  std::string folder;             // the import's own folder
  std::optional<mm::MetaDataUser> profile;
  std::string startedAt;

  Bson encode() const {
    Bson document;
    bson_t* d = document.get();
    BSON_APPEND_UTF8(d, "type", kRecordType);
    BSON_APPEND_UTF8(d, "id", id.c_str());
    BSON_APPEND_UTF8(d, "phase", phase.c_str());
    BSON_APPEND_BOOL(d, "replaces", replaces);
    BSON_APPEND_BOOL(d, "removesOldPictures", removesOldPictures);
    BSON_APPEND_OID(d, "first", &first);
    BSON_APPEND_OID(d, "last", &last);
    if (top) {
      BSON_APPEND_OID(d, "top", &*top);
    } else {
      BSON_APPEND_NULL(d, "top");
    }
    BSON_APPEND_UTF8(d, "folder", folder.c_str());
    if (profile) {
      const Bson user = mm::ToBson(*profile);
      BSON_APPEND_DOCUMENT(d, "user", user.get());
    } else {
      BSON_APPEND_NULL(d, "user");
    }
    BSON_APPEND_UTF8(d, "startedAt", startedAt.c_str());
    return document;
  }

  // The record of a stored document; none when it is not a complete one.
  static std::optional<Record> decode(const bson_t* document) {
    Record record;
    bool hasId = false, hasRange = false;
    bson_iter_t it;
    if (!bson_iter_init(&it, document)) return std::nullopt;
    while (bson_iter_next(&it)) {
      const std::string_view key = bson_iter_key(&it);
      if (BSON_ITER_HOLDS_UTF8(&it)) {
        const std::string text = bson_iter_utf8(&it, nullptr);
        if (key == "id") {
          record.id = text;
          hasId = true;
        } else if (key == "phase") {
          record.phase = text;
        } else if (key == "folder") {
          record.folder = text;
        } else if (key == "startedAt") {
          record.startedAt = text;
        }
      } else if (BSON_ITER_HOLDS_BOOL(&it)) {
        if (key == "replaces") record.replaces = bson_iter_bool(&it);
        if (key == "removesOldPictures") record.removesOldPictures = bson_iter_bool(&it);
      } else if (BSON_ITER_HOLDS_OID(&it)) {
        if (key == "first") {
          record.first = *bson_iter_oid(&it);
          hasRange = true;
        }
        if (key == "last") record.last = *bson_iter_oid(&it);
        if (key == "top") record.top = *bson_iter_oid(&it);
      } else if (BSON_ITER_HOLDS_DOCUMENT(&it) && key == "user") {
        uint32_t length = 0;
        const uint8_t* data = nullptr;
        bson_iter_document(&it, &length, &data);
        bson_t user;
        mm::MetaDataUser profile;
        if (bson_init_static(&user, data, length) && !mm::FromBson(&user, profile)) record.profile = std::move(profile);
      }
    }
    if (!hasId || !hasRange) return std::nullopt;
    return record;
  }

  Bson filter() const { return Bson(BCON_NEW("type", BCON_UTF8(kRecordType), "id", BCON_UTF8(id.c_str()))); }
  Bson range() const { return Bson(BCON_NEW("_id", "{", "$gte", BCON_OID(&first), "$lte", BCON_OID(&last), "}")); }
  // The rows replaced: those with an ObjectId up to the top one, and any other _id (no row of
  // this system has one, but nothing stored may survive a replacing import).
  Bson replaced() const {
    const bson_oid_t zero{};
    if (!top)
      return Bson(BCON_NEW("$nor", "[", "{", "_id", "{", "$gte", BCON_OID(&zero), "}", "}", "]"));
    return Bson(BCON_NEW("$or", "[", "{", "_id", "{", "$lte", BCON_OID(&*top), "}", "}", "{", "$nor", "[", "{", "_id", "{",
                         "$gte", BCON_OID(&zero), "}", "}", "]", "}", "]"));
  }
};

// The counted store writes of one import or settlement, each announced to the test seam.
class ImportWriter::Writes {
 public:
  explicit Writes(const DB& store) : store_(store.tracked(importCalls())) {}
  const DB& store() const { return store_; }
  support::Status operator()(std::string_view step, const std::function<support::Status(const DB&)>& operation) {
    const int number = ++count_;
    try {
      callHook(writeHook, number, step);
    } catch (const ImportCrash&) {
      crashed_ = true;
      throw;
    }
    support::Status status = operation(store_);
    callHook(writtenHook, number, step, static_cast<bool>(status));
    return status;
  }
  void complete() { callHook(writeHook, count_ + 1, kImportComplete); }
  // The test seam stopped the import as a crash would.
  bool crashed() const { return crashed_; }

 private:
  DB store_;
  int count_ = 0;
  bool crashed_ = false;
};

namespace {

using Record = ImportWriter::Record;
using Writes = ImportWriter::Writes;

support::Status insertRecord(const DB& store, const Record& record) {
  return store.call(store.settings().storeDeadline, [document = record.encode()](StoreCall& call) -> Status {
    const Bson options = call.deadlineOptions();
    bson_error_t error;
    if (!mongoc_collection_insert_one(call.collection(DB::Store::MetaData), document.get(), options.get(), nullptr, &error))
      return storeError(error);
    return {};
  });
}

// Changes the record's phase from `from` to `to`; false when its phase was not `from` (or it
// is gone).
support::Result<bool> changePhase(const DB& store, const Record& record, const char* from, const char* to) {
  Bson filter = record.filter();
  BSON_APPEND_UTF8(filter.get(), "phase", from);
  const Bson update(BCON_NEW("$set", "{", "phase", BCON_UTF8(to), "}"));
  std::int64_t matched = 0;
  Status changed = store.call(store.settings().storeDeadline, [filter, update, &matched](StoreCall& call) -> Status {
    const Bson options = call.deadlineOptions();
    bson_t reply;
    bson_error_t error;
    const bool ok = mongoc_collection_update_one(call.collection(DB::Store::MetaData), filter.get(), update.get(),
                                                 options.get(), &reply, &error);
    bson_iter_t it;
    const std::int64_t count = ok && bson_iter_init_find(&it, &reply, "matchedCount") ? bson_iter_as_int64(&it) : 0;
    bson_destroy(&reply);
    if (!ok) return storeError(error);
    call.withCaller([&] { matched = count; });
    return {};
  });
  if (!changed) return changed.error();
  return matched > 0;
}

// The stored import records matching the filter, decoded.
support::Result<std::vector<Record>> readRecords(const DB& store, const Bson& filter) {
  std::vector<Record> records;
  Pipeline pipeline;
  pipeline.emplace_back(BCON_NEW("$match", BCON_DOCUMENT(filter.get())));
  Status read = store.aggregate(DB::Store::MetaData, pipeline, [&](const bson_t* document) {
    if (auto record = Record::decode(document)) records.push_back(std::move(*record));
  });
  if (!read) return read.error();
  return records;
}

Bson everyRecord() { return Bson(BCON_NEW("type", BCON_UTF8(kRecordType))); }

// The records of the imports left unfinished; none, logged, when they cannot be read.
std::optional<std::vector<Record>> unfinishedRecords(const DB& store) {
  auto records = readRecords(store, everyRecord());
  if (!records) {
    support::log::error(kUnfinishedNotRead, {{"error", records.error()}});
    return std::nullopt;
  }
  return std::move(records).value();
}

// The imports left unfinished, none of them settled: a read of their few records, whatever the
// rows.
Unsettled unfinishedImports(const DB& store) {
  Unsettled unfinished;
  const auto records = unfinishedRecords(store);
  if (!records) return unfinished;
  unfinished.known = true;
  for (const Record& record : *records) unfinished.folders.insert(fs::path(record.folder).filename().string());
  return unfinished;
}

// The highest ObjectId among the stored rows' ids; none when no row has one.
support::Result<std::optional<bson_oid_t>> topRowId(const DB& store) {
  bson_oid_t zero{};
  Pipeline pipeline;
  pipeline.emplace_back(BCON_NEW("$match", "{", "_id", "{", "$gte", BCON_OID(&zero), "}", "}"));
  pipeline.emplace_back(BCON_NEW("$sort", "{", "_id", BCON_INT32(-1), "}"));
  pipeline.emplace_back(BCON_NEW("$limit", BCON_INT32(1)));
  pipeline.emplace_back(BCON_NEW("$project", "{", "_id", BCON_INT32(1), "}"));
  std::optional<bson_oid_t> top;
  Status read = store.aggregate(DB::Store::Leakage, pipeline, [&](const bson_t* row) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, row, "_id") && BSON_ITER_HOLDS_OID(&it)) top = *bson_iter_oid(&it);
  });
  if (!read) return read.error();
  return top;
}

// How many rows one call of a removal, or of a read by pages, takes: it starts at
// kFirstBatchRows, doubles while a call takes less than a sixteenth of the deadline and halves
// when one takes more than half of it, or fails, so that every call stays well inside the
// deadline, whatever the store, its disk and the rows, and a large store needs few calls. It
// keeps at least kLeastBatchRows, as so few cost any store next to nothing but the call.
class BatchPace {
 public:
  explicit BatchPace(std::chrono::milliseconds deadline) : deadline_(deadline) {}
  std::size_t rows() const { return rows_; }
  void took(std::chrono::steady_clock::duration time) {
    if (time * 2 > deadline_) {
      failed();
    } else if (time * 16 < deadline_) {
      rows_ = std::min(rows_ * 2, kMostBatchRows);
    }
  }
  void failed() { rows_ = std::max(kLeastBatchRows, rows_ / 2); }

 private:
  std::chrono::milliseconds deadline_;
  std::size_t rows_ = kFirstBatchRows;
};

// Runs `call` (one batch of `rows` rows; false when it failed) until `more` says none is left,
// paced as above; a call that fails is tried again with fewer rows, after a pause, up to
// kAttempts times in a row. The last failure.
template <class Call>
support::Status inBatches(const DB& store, Call call) {
  BatchPace pace(store.settings().storeDeadline);
  for (int failures = 0;;) {
    const auto start = std::chrono::steady_clock::now();
    bool more = false;
    support::Status status = call(pace.rows(), more);
    if (status) {
      if (!more) return {};
      failures = 0;
      pace.took(std::chrono::steady_clock::now() - start);
      continue;
    }
    if (++failures == kAttempts) return status;
    pace.failed();
    std::this_thread::sleep_for(kRetryPause);
  }
}

// The names of the pictures the stored rows refer to: leakage images and company logos. Read
// by pages in the order of the rows' ObjectIds (the rows of a replacing import have no other
// ids once the rows it replaces are gone).
support::Result<std::set<std::string>> picturesInUse(const DB& store) {
  std::set<std::string> names;
  bson_oid_t after{};
  bool first = true;
  Status read = inBatches(store, [&](std::size_t rows, bool& more) -> Status {
    Pipeline pipeline;
    pipeline.emplace_back(BCON_NEW("$match", "{", "_id", "{", first ? "$gte" : "$gt", BCON_OID(&after), "}", "}"));
    pipeline.emplace_back(BCON_NEW("$sort", "{", "_id", BCON_INT32(1), "}"));
    pipeline.emplace_back(BCON_NEW("$limit", BCON_INT64(static_cast<std::int64_t>(rows))));
    pipeline.emplace_back(BCON_NEW("$project", "{", "company.logo", BCON_INT32(1), "leakage.images", BCON_INT32(1), "}"));
    std::set<std::string> page;
    std::size_t count = 0;
    bson_oid_t last = after;
    Status status = store.aggregate(DB::Store::Leakage, pipeline, [&](const bson_t* row) {
      ++count;
      bson_iter_t it;
      if (bson_iter_init_find(&it, row, "_id") && BSON_ITER_HOLDS_OID(&it)) last = *bson_iter_oid(&it);
      mm::LeakageDocument document;
      (void)mm::FromBson(row, document);
      if (document.Company && document.Company->Logo) page.insert(*document.Company->Logo);
      if (document.Leakage && document.Leakage->Images)
        for (const mm::Image& image : *document.Leakage->Images)
          if (image.Src) page.insert(*image.Src);
    });
    if (!status) return status;  // the page is read again
    names.merge(page);
    after = last;
    first = false;
    more = count == rows;
    return {};
  });
  if (!read) return read.error();
  return names;
}

// The ids of at most `rows` rows that match the filter, as the array of a "$in".
support::Result<Bson> idsOfRows(const DB& store, const Bson& filter, std::size_t rows, std::size_t& count) {
  Pipeline pipeline;
  pipeline.emplace_back(BCON_NEW("$match", BCON_DOCUMENT(filter.get())));
  pipeline.emplace_back(BCON_NEW("$limit", BCON_INT64(static_cast<std::int64_t>(rows))));
  pipeline.emplace_back(BCON_NEW("$project", "{", "_id", BCON_INT32(1), "}"));
  Bson ids;
  count = 0;
  Status read = store.aggregate(DB::Store::Leakage, pipeline, [&](const bson_t* row) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, row, "_id")) return;
    const std::string key = std::to_string(count++);
    bson_append_iter(ids.get(), key.c_str(), static_cast<int>(key.size()), &it);
  });
  if (!read) return read.error();
  return ids;
}

Bson userFilter() { return CreateFilterWithKeyAndValuesForCreateUpdate("type", {mm::MetaDataTypeUser}); }

// Runs the step up to kAttempts times, pausing between; the last outcome.
support::Status retried(const std::function<support::Status()>& step) {
  support::Status status;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    status = step();
    if (status) return status;
    if (attempt < kAttempts) std::this_thread::sleep_for(kRetryPause);
  }
  return status;
}

// Of these picture names, those that stored rows name now, as a leakage picture or a company
// logo: asked a batch of names at a time, each distinct name or list of a row's pictures once.
support::Result<std::set<std::string>> picturesNamed(const DB& store, const std::vector<std::string>& names) {
  const std::set<std::string_view> asked(names.begin(), names.end());
  std::set<std::string> named;
  const auto take = [&](const bson_iter_t& value) {
    if (!BSON_ITER_HOLDS_UTF8(&value)) return;
    const std::string_view name = bson_iter_utf8(&value, nullptr);
    if (asked.count(name)) named.emplace(name);
  };
  for (std::size_t from = 0; from < names.size(); from += kNamesPerQuery) {
    Bson batch;
    for (std::size_t n = from; n < std::min(names.size(), from + kNamesPerQuery); ++n) {
      const std::string key = std::to_string(n - from);
      bson_append_utf8(batch.get(), key.c_str(), static_cast<int>(key.size()), names[n].c_str(),
                       static_cast<int>(names[n].size()));
    }
    for (const char* path : {"company.logo", "leakage.images.src"}) {
      const std::string value = std::string("$") + path;
      Pipeline pipeline;
      pipeline.emplace_back(BCON_NEW("$match", "{", path, "{", "$in", BCON_ARRAY(batch.get()), "}", "}"));
      pipeline.emplace_back(BCON_NEW("$group", "{", "_id", BCON_UTF8(value.c_str()), "}"));
      Status read = retried([&] {
        return store.aggregate(DB::Store::Leakage, pipeline, [&](const bson_t* row) {
          bson_iter_t it, element;
          if (!bson_iter_init_find(&it, row, "_id")) return;
          if (!BSON_ITER_HOLDS_ARRAY(&it)) return take(it);
          if (bson_iter_recurse(&it, &element))
            while (bson_iter_next(&element)) take(element);
        });
      });
      if (!read) return read.error();
    }
  }
  return named;
}

// Removes the rows that match the filter, a batch at a time (see BatchPace): each batch reads
// the ids of the next rows and removes those, so that no call grows with the rows, and a call
// that fails or runs late on the server is repeated without harm.
support::Status removeRows(Writes& writes, std::string_view step, const Bson& filter) {
  return inBatches(writes.store(), [&](std::size_t rows, bool& more) -> Status {
    std::size_t count = 0;
    auto ids = idsOfRows(writes.store(), filter, rows, count);
    if (!ids) return ids.error();
    if (count == 0) return {};
    more = true;
    Bson batch(BCON_NEW("_id", "{", "$in", BCON_ARRAY(ids->get()), "}", "$and", "[", BCON_DOCUMENT(filter.get()), "]"));
    return writes(step, [&](const DB& s) { return s.DeleteManyLeakageDb(batch); });
  });
}

void removeFolder(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code failed;
  fs::remove_all(folder, failed);
  if (failed) support::log::error(kFolderNotRemoved, {{"error", failed.message()}, {"folder", folder}});
}

// The limit on waiting for the calls of imports that their callers gave up on: longer than any
// call runs unless the server stops answering altogether.
std::chrono::milliseconds straggleLimit(const DB& store) {
  return std::max<std::chrono::milliseconds>(store.settings().storeDeadline * 2, kLeastStraggleLimit);
}

// What settling an import came to: its switch had not gone through and it was undone, it was
// finished, its switch went through but finishing waits for a later try, or it waits whole.
enum class Settled { Undone, Finished, Switched, Unsettled };

// Removes what is left of a settled import on disk: the pictures noted in its own folder that
// no row uses any more, save those that a row names by now (another import or a write may have
// brought a picture of that name back since), then the folder itself, with the pictures it
// replaced (perhaps thousands). False, with the folder kept for the next start, when the store
// cannot tell which pictures the rows name. Runs while nothing else can change the image
// folder (the gate and the exchange lock held), or at start-up before requests come.
bool clearOwnFolderNow(const DB& store, const std::string& folder) {
  std::vector<std::string> noted = NotedPictures(folder);
  if (!noted.empty()) {
    auto named = picturesNamed(store, noted);
    if (!named) {
      support::log::error(kNotedPicturesKept, {{"error", named.error()}, {"folder", folder}});
      return false;
    }
    std::erase_if(noted, [&](const std::string& name) { return named->count(name) > 0; });
    if (!noted.empty()) file::RemoveFromImageFolder(noted);
  }
  removeFolder(folder);
  return true;
}

// What is left of a settled import on disk goes at once, or, with `later`, by the caller once
// reads may go on (clearOwnFolders), still holding what keeps others from the image folder.
void clearOwnFolder(const DB& store, const std::string& folder, std::vector<std::string>* later) {
  if (later) {
    later->push_back(folder);
    return;
  }
  (void)clearOwnFolderNow(store, folder);
}

// The end of a settling that holds the gate and the exchange lock: once every unfinished import
// is settled, reads go on, and then what the settled imports left on disk goes, before the
// caller lets writes and imports in, so that none of them brings back a picture of a name noted
// unused before that picture is gone.
void letReadsGoOnThenClear(ImportGate& gate, bool settled, const DB& store, const std::vector<std::string>& folders) {
  if (settled) gate.markSettled();
  if (folders.empty()) return;
  callHook(writeHook, 0, kReadsGoOn);
  for (const std::string& folder : folders) (void)clearOwnFolderNow(store, folder);
}

// Undoing: the new rows and pictures go, then the record and the import's own folder.
bool undoImport(Writes& writes, const Record& record, std::vector<std::string>* later) {
  if (!removeRows(writes, kStepUndo, record.range())) return false;
  UndoPictures(record.folder);
  if (!retried([&] { return writes(kStepEnd, [&](const DB& s) { return s.DeleteManyMetaDataDb(record.filter()); }); }))
    return false;
  clearOwnFolder(writes.store(), record.folder, later);
  return true;
}

// Finishing: the profile, the removal of the rows replaced, the note of the pictures no row
// uses, then the record, and the import's own folder and those pictures.
bool finishImport(Writes& writes, const Record& record, std::vector<std::string>* later) {
  if (record.profile &&
      !retried([&] { return writes(kStepProfile, [&](const DB& s) { return s.CreateOrUpdateMetaDataDb(*record.profile, userFilter()); }); }))
    return false;
  if (record.replaces && !removeRows(writes, kStepReplaced, record.replaced())) {
    support::log::error(kRowsLeft, {{"import", record.id}});
    return false;
  }
  if (record.removesOldPictures) {
    auto used = picturesInUse(writes.store());
    if (!used) return false;
    NoteUnusedPictures(record.folder, *used);
  }
  if (!retried([&] { return writes(kStepEnd, [&](const DB& s) { return s.DeleteManyMetaDataDb(record.filter()); }); }))
    return false;
  clearOwnFolder(writes.store(), record.folder, later);
  return true;
}

// Settles one import by its recorded phase: one still storing is undone (unless its switch, run
// late, wins the change of phase), and so is one whose switch went through after the import
// answered that it changed nothing.
Settled settle(Writes& writes, Record record, std::vector<std::string>* later = nullptr) {
  // A write whose caller gave up may still be carried out: the phase is decided, and the range
  // deleted, once those of this process have ended. One that has not ended by then may still
  // store rows after the undo, so the record stays for a later try to catch them.
  if (!importCalls()->waitIdle(straggleLimit(writes.store()))) {
    support::log::error(kCallsUnderWay, {{"import", record.id}});
    return Settled::Unsettled;
  }
  for (int round = 0; round < 3; ++round) {
    const std::string from = record.phase;
    bool answeredUnchanged = false;
    if (from == kPhaseStored) {
      auto noted = AnsweredUnchanged(record.folder);
      if (!noted) {
        support::log::error(kAnswerUnreadable, {{"error", noted.error()}, {"import", record.id}});
        return Settled::Unsettled;
      }
      answeredUnchanged = *noted;
    }
    if (from == kPhaseStoring || answeredUnchanged) {
      auto changed = retried([&] {
        return writes(kStepPhase, [&](const DB& s) -> support::Status {
          auto result = changePhase(s, record, from.c_str(), kPhaseUndoing);
          if (!result) return result.error();
          if (*result) record.phase = kPhaseUndoing;
          return {};
        });
      });
      if (!changed) return Settled::Unsettled;
      if (record.phase == from) {  // its phase changed meanwhile: read it again
        auto stored = readRecords(writes.store(), record.filter());
        if (!stored) return Settled::Unsettled;
        if (stored->empty()) return Settled::Undone;  // settled already
        record = std::move(stored->front());
        continue;
      }
    }
    if (record.phase == kPhaseStored) return finishImport(writes, record, later) ? Settled::Finished : Settled::Switched;
    return undoImport(writes, record, later) ? Settled::Undone : Settled::Unsettled;
  }
  return Settled::Unsettled;
}

bool isOwnFolder(std::string_view name) { return name.starts_with(kOwnFolderPrefix); }

}  // namespace

// ----- the writer --------------------------------------------------------------------------

ImportWriter::ImportWriter(const DB& store, ImportOptions options)
    : writes_(std::make_unique<Writes>(store)), options_(std::move(options)) {}

ImportWriter::~ImportWriter() {
  if (!settled_ && !writes_->crashed()) undo();
}

void ImportWriter::add(mm::LeakageDocument&& row) {
  if (!status_) return;
  if (!range_) status_ = drawRange();
  if (!status_) return;
  if (rows_ == std::numeric_limits<std::uint32_t>::max()) {
    status_ = support::makeError(kTooManyRows);
    return;
  }
  const bson_oid_t id = oidOf(secondsOf(range_->first), randomOf(range_->first), static_cast<std::uint32_t>(rows_));
  row.ID.emplace();
  std::copy(id.bytes, id.bytes + sizeof id.bytes, row.ID->bytes.begin());
  // Encoding leaves the document in a buffer grown by doubling; its copy takes only its size.
  batch_.emplace_back(bson_copy(mm::ToBson(row).get()));
  ++rows_;
  if (batch_.size() >= kRowsPerInsert) status_ = flush();
}

support::Status ImportWriter::drawRange() {
  auto record = std::make_unique<Record>();
  record->replaces = options_.replaces;
  record->removesOldPictures = options_.removesOldPictures;
  std::uint32_t seconds = static_cast<std::uint32_t>(std::time(nullptr));
  if (options_.replaces) {
    auto top = topRowId(writes_->store());
    if (!top) return top.error();
    record->top = *top;
    // Above every stored id, so that "up to the top id" never reaches a new row.
    if (*top) seconds = std::max(seconds, secondsOf(**top) + 1);
  }
  const std::uint32_t random = std::random_device{}();
  record->first = oidOf(seconds, random, 0);
  record->last = oidOf(seconds, random, std::numeric_limits<std::uint32_t>::max());
  record->id = hexOf(record->first);
  record->folder = support::paths::join({configs::EnvironmentVariables().TempPath, kOwnFolderPrefix + record->id});
  range_ = std::move(record);
  return {};
}

support::Status ImportWriter::begin() {
  if (options_.givenUp && options_.givenUp()) {
    support::log::info(kClientGone);
    return support::makeError(kClientGone);
  }
  Record& record = *range_;
  record.profile = profile_;
  record.startedAt = utils::GenerateCurrentTime();
  std::error_code made;
  fs::create_directories(record.folder, made);
  if (made) return support::files::systemError("mkdir", record.folder, made.value());
  // The notes in the folder (the journal, that the import answered that it changed nothing)
  // are durable only once the folder's own entry is.
  if (support::Status synced = SyncFolder(fs::path(record.folder).parent_path().string()); !synced) {
    removeFolder(record.folder);
    return synced;
  }
  if (support::Status journaled = JournalCreatedPictures(record.folder, options_.createdPictures); !journaled) {
    removeFolder(record.folder);
    return journaled;
  }
  begun_ = true;
  // From here on the import is undone if it fails, whether or not the record got stored.
  return (*writes_)(kStepRecord, [&](const DB& s) { return insertRecord(s, record); });
}

support::Status ImportWriter::flush() {
  if (batch_.empty()) return {};
  if (!begun_) {
    if (support::Status begun = begin(); !begun) {
      batch_.clear();
      return begun;
    }
  }
  std::vector<Bson> batch = std::move(batch_);
  batch_.clear();
  return (*writes_)(kStepRows, [&](const DB& s) {
    return s.InsertMany(std::move(batch), DB::Store::Leakage, s.settings().storeDeadline);
  });
}

void ImportWriter::undo() {
  settled_ = true;
  if (!begun_) {
    RemovePictures(options_.createdPictures);
    return;
  }
  Record record = *range_;
  record.phase = kPhaseStoring;
  if (settle(*writes_, record) == Settled::Unsettled) {
    leftUnsettled();
    return;
  }
  removeFolder(record.folder);  // also when the record never reached the store
}

void ImportWriter::leftUnsettled() {
  support::log::error(kNotSettled, {{"import", range_->id}});
  writes_->store().LeaveImportsUnsettled();
}

Outcome ImportWriter::finish() {
  if (status_) status_ = flush();
  if (status_ && rows_ == 0) status_ = support::makeError(kNoRows);
  if (status_ && options_.bringInPictures)
    status_ = BringInPictures(range_->folder, options_.picturesFrom, options_.bringInPictures);
  if (!status_) {
    undo();
    return Outcome::Unchanged;
  }
  settled_ = true;
  Record record = *range_;
  auto switched = (*writes_)(kStepSwitch, [&](const DB& s) -> support::Status {
    auto changed = changePhase(s, record, kPhaseStoring, kPhaseStored);
    if (!changed) return changed.error();
    if (*changed) record.phase = kPhaseStored;
    return {};
  });
  // Once the switch has gone through, the import is complete: reads wait for the rest, which is
  // settled in the background when it cannot be done now, and a client that tried again would
  // store the rows twice.
  Settled settled = Settled::Switched;
  if (switched && record.phase == kPhaseStored) {
    if (finishImport(*writes_, record, nullptr)) settled = Settled::Finished;
  } else {
    // The switch failed, or its outcome is unknown: the phase the store holds decides.
    if (!switched) status_ = switched;
    settled = settle(*writes_, record);
  }
  switch (settled) {
    case Settled::Finished: writes_->complete(); return Outcome::Complete;
    case Settled::Switched: leftUnsettled(); return Outcome::Complete;
    case Settled::Undone: return Outcome::Unchanged;
    case Settled::Unsettled: break;
  }
  // Whether the switch went through is not known. Once the import has noted on disk that it
  // answers that it changed nothing, the settling undoes it whatever its phase; until then
  // that answer could come true, so without the note it answers that its outcome is not known.
  const Status noted = retried([&] { return NoteAnsweredUnchanged(record.folder); });
  if (noted) {
    support::log::error(kSwitchUnknown, {{"import", record.id}});
  } else {
    support::log::error(kSwitchUnknownUnnoted, {{"error", noted.error()}, {"import", record.id}});
  }
  leftUnsettled();
  return noted ? Outcome::Unchanged : Outcome::NotKnownYet;
}

// ----- what earlier imports left ----------------------------------------------------------------

Unsettled SettleUnfinishedImports(const DB& store, std::vector<std::string>* later) {
  Unsettled unsettled;
  Writes writes(store);
  auto records = unfinishedRecords(writes.store());
  if (!records) return unsettled;
  unsettled.known = true;
  for (Record& record : *records) {
    const std::string id = record.id, folder = record.folder;
    switch (settle(writes, std::move(record), later)) {
      case Settled::Undone: support::log::info(kUndone, {{"import", id}}); break;
      case Settled::Finished: support::log::info(kFinished, {{"import", id}}); break;
      case Settled::Switched:
      case Settled::Unsettled:
        support::log::error(kNotSettled, {{"import", id}});
        unsettled.folders.insert(fs::path(folder).filename().string());
        break;
    }
  }
  return unsettled;
}

void RemoveExchangeLeftovers(const DB& store, const std::string& tempFolder, const Unsettled& unsettled) {
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(tempFolder, failed)) {
    const std::string name = entry.path().filename().string();
    const std::string path = entry.path().string();
    const bool importFolder = name.starts_with(kImportFolderPrefix) && entry.is_directory(failed);
    const bool partialFile =
        name.find(support::files::kUnfinishedMarker) != std::string::npos && !entry.is_directory(failed);
    if (!importFolder && !partialFile) continue;
    if (importFolder && isOwnFolder(name) && (!unsettled.known || unsettled.folders.count(name))) continue;
    if (importFolder && isOwnFolder(name)) {
      if (!clearOwnFolderNow(store, path)) continue;
    } else {
      removeFolder(path);
    }
    support::log::info(kLeftoverRemoved, {{"path", path}});
  }
}

void SettleExchangesAtStart(const DB& store, const std::string& tempFolder) {
  if (const char* halt = std::getenv(kHaltVariable)) {
    const int before = std::atoi(halt);
    SetImportWriteHook([before](int number, std::string_view step) {
      if (number != before) return;
      support::log::warn(kHalted, {{"write", number}, {"step", step}});
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    });
  }
  Unsettled unfinished;
  if (store.HealthCheck()) {
    unfinished = unfinishedImports(store);
  } else {
    support::log::warn(kStoreAway);
  }
  // The leftovers go before the settling in the background may begin to change the image folder.
  RemoveExchangeLeftovers(store, tempFolder, unfinished);
  if (unfinished.none()) return;
  // Settling takes as long as the rows an import stored or replaces: the service listens
  // meanwhile, and the requests wait for it. When the store cannot tell whether an import was
  // interrupted, they wait as well.
  if (unfinished.known) support::log::info(kSettlingBehindGate, {{"imports", unfinished.folders.size()}});
  store.LeaveImportsUnsettled();
}

support::Status SettleEarlierImports(const DB& store) {
  // The import holds the gate and the exchange lock: what the settled imports left on disk goes
  // once reads may go on, before the import changes the image folder.
  std::vector<std::string> later;
  const bool settled = SettleUnfinishedImports(store, &later).none();
  letReadsGoOnThenClear(store.importGate(), settled, store, later);
  if (settled) return {};
  store.LeaveImportsUnsettled();
  support::log::error(kEarlierUnfinished);
  return support::makeError(kEarlierUnfinished);
}

namespace {

// Settles the unfinished imports while the gate is unsettled and another handle shares it,
// pausing after each try that leaves one unsettled or finds the store away. The handle it uses
// has no gate, and it holds the gate only while it settles, so that it keeps none alive: once
// the handles are gone (the service stops), it writes nothing more.
void settleInBackground(const std::weak_ptr<ImportGate>& sharedGate, const DB& store) {
  for (;; std::this_thread::sleep_for(kSettleRetryPause)) {
    if (const auto gate = sharedGate.lock(); !gate || gate->settlingMayEnd()) return;
    if (!store.Answers()) continue;
    const std::shared_ptr<ImportGate> gate = sharedGate.lock();
    if (!gate) return;
    const auto settling = gate->hold();
    std::vector<std::string> later;
    const bool settled = SettleUnfinishedImports(store, &later).none();
    letReadsGoOnThenClear(*gate, settled, store, later);
  }
}

std::atomic<std::uint64_t> memoryFloor{kDefaultMemoryFloor};

// The memory the system has free, when it tells.
std::optional<std::uint64_t> availableMemory() {
  std::ifstream info("/proc/meminfo");
  std::string field;
  std::uint64_t kib = 0;
  while (info >> field >> kib) {
    if (field == "MemAvailable:") return kib * 1024;
    info.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

}  // namespace

bool EnoughMemoryLeft() {
  const auto available = availableMemory();
  return !available || *available >= memoryFloor;  // not known: the allocator has the last word
}

std::size_t AffordableJsonValues() {
  const auto available = availableMemory();
  if (!available) return 0;  // no limit known
  const std::uint64_t floor = memoryFloor;
  return std::max<std::size_t>(1, (*available > floor ? *available - floor : 0) / kBytesPerJsonValue);
}

void SetMemoryFloor(std::optional<std::uint64_t> bytes) { memoryFloor = bytes.value_or(kDefaultMemoryFloor); }

void SetImportWriteHook(ImportWriteHook hook) {
  std::lock_guard lock(hookMutex);
  writeHook = std::move(hook);
}

void SetImportWrittenHook(ImportWrittenHook hook) {
  std::lock_guard lock(hookMutex);
  writtenHook = std::move(hook);
}

// ----- rows and names ------------------------------------------------------------------------

void RowList::add(mm::LeakageDocument&& row) { rows.emplace_back(bson_copy(mm::ToBson(row).get())); }

std::optional<std::string> PictureName(const std::optional<std::string>& name, std::string_view what) {
  if (!name || name->empty()) return std::nullopt;
  if (support::files::isPlainFileName(*name)) return name;
  support::log::error(std::string(kPictureDropped) + support::json::quote(*name), {{"of", what}});
  return std::nullopt;
}

std::string DescriptionKey(std::string_view text) { return support::text::lowerUtf8(utils::TrimString(text)); }

std::string& mapUUIDs(const std::string& key, IdMap& ids) {
  auto found = ids.find(key);
  if (found == ids.end()) found = ids.emplace(key, utils::GenerateUUID()).first;
  return found->second;
}

}  // namespace db::imports

namespace db {

void DB::LeaveImportsUnsettled() const {
  if (!importGate().markUnsettled()) return;
  DB settling = *this;
  settling.importGate_ = nullptr;
  std::thread([gate = std::weak_ptr(importGate_), settling = std::move(settling)] {
    imports::settleInBackground(gate, settling);
  }).detach();
}

}  // namespace db
