#include "service/db/import_store.h"

#include <unordered_map>

#include "service/db/mongo_call.h"
#include "service/db/queries_db.h"
#include "support/files.h"
#include "support/json.h"
#include "support/log.h"
#include "support/text.h"
#include "utils/utls.h"

namespace db::imports {
namespace {

namespace mm = mongoModel;

constexpr const char* kNoRows = "must provide at least one document to insert";
constexpr std::string_view kPictureDropped = "picture name dropped, not a plain file name: ";
constexpr const char* kOldRowsNotRead = "could not read the stored rows to replace";
constexpr const char* kNewRowsNotRemoved = "could not remove the rows of a failed import";
constexpr const char* kProfileNotRestored = "could not restore the user profile of a failed import";
// Ids per delete command: well below the server's document size limit.
constexpr std::size_t kIdsPerDelete = 10'000;
constexpr std::size_t kRowsPerInsert = 1'000;

// Delete filters {"_id": {"$in": [...]}} over a list of ids, a bounded number in each.
class IdFilters {
 public:
  void add(const bson_iter_t& id) {
    if (count_ % kIdsPerDelete == 0) open();
    bson_append_iter(&list_, std::to_string(count_ % kIdsPerDelete).c_str(), -1, &id);
    ++count_;
  }
  // The filters; the object is empty afterwards.
  std::vector<Bson> take() {
    close();
    count_ = 0;
    return std::move(filters_);
  }
  ~IdFilters() { close(); }

 private:
  void open() {
    close();
    filters_.emplace_back();
    bson_append_document_begin(filters_.back().get(), "_id", -1, &in_);
    bson_append_array_begin(&in_, "$in", -1, &list_);
    open_ = true;
  }
  void close() {
    if (!open_) return;
    bson_append_array_end(&in_, &list_);
    bson_append_document_end(filters_.back().get(), &in_);
    open_ = false;
  }
  std::vector<Bson> filters_;
  bson_t in_, list_;
  bool open_ = false;
  std::size_t count_ = 0;
};

Status deleteAll(const DB& store, const std::vector<Bson>& filters) {
  for (const Bson& filter : filters)
    if (Status deleted = store.DeleteManyLeakageDb(filter); !deleted) return deleted;
  return {};
}

// The delete filters of every row stored now.
support::Result<std::vector<Bson>> storedRowIds(const DB& store) {
  IdFilters ids;
  Pipeline onlyIds;
  onlyIds.emplace_back(BCON_NEW("$project", "{", "_id", BCON_INT32(1), "}"));
  Status read = store.aggregate(DB::Store::Leakage, onlyIds, [&](const bson_t* row) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, row, "_id")) ids.add(it);
  });
  if (!read) return read.error();
  return ids.take();
}

Bson userFilter() { return CreateFilterWithKeyAndValuesForCreateUpdate("type", {mm::MetaDataTypeUser}); }

// The stored user profile, or none.
support::Result<std::optional<mm::MetaDataUser>> storedProfile(const DB& store) {
  std::vector<mm::MetaDataUser> profiles;
  const Pipeline pipeline{CreateFilterWithKeyAndValues("type", {mm::MetaDataTypeUser})};
  if (Status read = store.GetMetaDataDocuments(pipeline, profiles); !read) return read.error();
  if (profiles.empty()) return std::optional<mm::MetaDataUser>();
  return std::optional<mm::MetaDataUser>(profiles.back());
}

void restoreProfile(const DB& store, const std::optional<mm::MetaDataUser>& earlier) {
  Status restored = earlier ? store.CreateOrUpdateMetaDataDb(*earlier, userFilter()) : store.DeleteManyMetaDataDb(userFilter());
  utils::HandleError(restored, kProfileNotRestored);
}

void removeNewRows(const DB& store, const std::vector<Bson>& filters) {
  utils::HandleError(deleteAll(store, filters), kNewRowsNotRemoved);
}

}  // namespace

Status StoreImport(const DB& store, ImportPlan& plan, bool replaceStored) {
  if (plan.rows.empty()) return support::makeError(kNoRows);
  std::vector<Bson> oldRows;
  if (replaceStored) {
    auto ids = storedRowIds(store);
    if (!ids) {
      support::log::error(kOldRowsNotRead, {{"error", ids.error()}});
      return ids.error();
    }
    oldRows = std::move(*ids);
  }

  IdFilters newIds;
  for (const Bson& row : plan.rows) {
    bson_iter_t id;
    if (bson_iter_init_find(&id, row.get(), "_id")) newIds.add(id);
  }
  const std::vector<Bson> newRows = newIds.take();
  // In batches, each released once it is stored, so that the store's copy of the batch being
  // sent stays small.
  for (std::size_t first = 0; first < plan.rows.size(); first += kRowsPerInsert) {
    const std::size_t end = std::min(plan.rows.size(), first + kRowsPerInsert);
    std::vector<Bson> batch(std::make_move_iterator(plan.rows.begin() + first), std::make_move_iterator(plan.rows.begin() + end));
    if (Status inserted = store.InsertManyLeakageDb(std::move(batch)); !inserted) {
      // An ordered insert may have stored the rows before the one that failed.
      removeNewRows(store, newRows);
      return inserted;
    }
  }
  plan.rows.clear();

  std::optional<mm::MetaDataUser> earlierProfile;
  if (plan.user) {
    auto earlier = storedProfile(store);
    Status written = earlier ? store.CreateOrUpdateMetaDataDb(*plan.user, userFilter()) : Status(earlier.error());
    if (!written) {
      removeNewRows(store, newRows);
      return written;
    }
    earlierProfile = std::move(*earlier);
  }

  if (Status replaced = deleteAll(store, oldRows); !replaced) {
    removeNewRows(store, newRows);
    if (plan.user) restoreProfile(store, earlierProfile);
    return replaced;
  }
  return {};
}

std::optional<std::string> PictureName(const std::optional<std::string>& name, std::string_view what) {
  if (!name || name->empty()) return std::nullopt;
  if (support::files::isPlainFileName(*name)) return name;
  support::log::error(std::string(kPictureDropped) + support::json::quote(*name), {{"of", what}});
  return std::nullopt;
}

void AddRow(mm::LeakageDocument&& row, std::vector<Bson>& rows, std::set<std::string>& pictures) {
  bson_oid_t oid;
  bson_oid_init(&oid, nullptr);
  row.ID.emplace();
  std::copy(oid.bytes, oid.bytes + sizeof oid.bytes, row.ID->bytes.begin());
  if (row.Company && row.Company->Logo && !row.Company->Logo->empty()) pictures.insert(*row.Company->Logo);
  if (row.Leakage && row.Leakage->Images) {
    for (const mm::Image& image : *row.Leakage->Images)
      if (image.Src && !image.Src->empty()) pictures.insert(*image.Src);
  }
  // Encoding leaves the document in a buffer grown by doubling; its copy takes only its size.
  rows.emplace_back(bson_copy(mm::ToBson(row).get()));
}

std::string DescriptionKey(std::string_view text) { return support::text::lowerUtf8(utils::TrimString(text)); }

std::string& mapUUIDs(const std::string& key, IdMap& ids) {
  auto found = ids.find(key);
  if (found == ids.end()) found = ids.emplace(key, utils::GenerateUUID()).first;
  return found->second;
}

}  // namespace db::imports
