// Reads of leakages.
#include <mongoc/mongoc.h>

#include "service/db/entity_rows.h"
#include "service/db/mongo_call.h"

namespace db {
namespace {
constexpr std::chrono::milliseconds kCountDeadline{10'000};
}  // namespace

support::Result<mongoModel::GenericQueryResultDTO> DB::GetLeakage(const std::string& leakageId) const {
  return readOne<mongoModel::GenericQueryResultDTO>(*this, rowsOf(kLeakageIdKey, {leakageId}));
}

support::Result<mongoModel::GenericQueryResultDTO> DB::LeakagesOfProject(const std::string& projectId) const {
  return readOne<mongoModel::GenericQueryResultDTO>(*this, rowsOf(kProjectIdKey, {projectId}));
}

support::Result<std::vector<mongoModel::GenericQueryResultDTO>> DB::DeletedLeakages() const {
  return readList<mongoModel::GenericQueryResultDTO>(*this, rowsNotLiveAt("leakage.deletedAt"));
}

support::Result<StoredLeakage> storedLeakage(const DB& store, const std::string& id) {
  auto read = store.GetLeakage(id);
  if (!read) return read.error();
  if (read->Projects.empty() || !read->Projects.front().Leakages || read->Projects.front().Leakages->empty())
    return notFound("leakage", id);
  StoredLeakage found;
  found.company = read->Company;
  found.project = std::move(read->Projects.front());
  found.leakage = std::move(found.project.Leakages->front());
  found.project.Leakages.reset();  // the pipeline fills it on every read
  return found;
}

mongoModel::LeakageDocument StoredLeakage::row() const {
  mongoModel::LeakageDocument row;
  row.Company = company;
  row.Project = project;
  row.Leakage = leakage;
  row.Place = leakage.Place;
  row.Location = leakage.Location;
  row.Replacement = leakage.Replacement;
  row.Measure = leakage.Measure;
  row.Failure = leakage.Failure;
  // The leakage's own copies of these are added by the pipeline on every read.
  row.Leakage->Replacement.reset();
  row.Leakage->Failure.reset();
  row.Leakage->Measure.reset();
  row.Leakage->Place.reset();
  row.Leakage->Location.reset();
  if (row.Location) row.Location->Places.reset();
  return row;
}

support::Result<std::int64_t> DB::CountLeakages() const {
  auto rows = CollectionHelperForLeakage();
  if (!rows) return rows.error();
  const Bson everyRow;
  const Bson options = deadlineOptions(kCountDeadline);
  bson_error_t error;
  const int64_t count =
      mongoc_collection_count_documents(rows->get(), everyRow.get(), options.get(), nullptr, nullptr, &error);
  if (count < 0) return storeError(error);
  return count;
}

}  // namespace db
