// Reads of leakages.
#include <mongoc/mongoc.h>

#include "service/db/entity_rows.h"
#include "service/db/mongo_call.h"

namespace db {
namespace {

// Ten seconds, given to call by the CountLeakages overload that takes no filter.
constexpr std::chrono::milliseconds kCountDeadline{10'000};

// The copy, when it stands for an entity (a read gives every row a company, building and place part).
template <class Entity>
std::optional<Entity> realCopy(const std::optional<Entity>& copy) {
  // HoldsCopy decides whether the part carries a real entity; an empty part becomes nullopt, so
  // the row gets no part at all rather than an empty one.
  if (mongoModel::HoldsCopy(copy)) return copy;
  return std::nullopt;
}

}  // namespace

support::Result<mongoModel::GenericQueryResultDTO> DB::GetLeakage(const std::string& leakageId) const {
  // The rows of one leakage id come back as one grouped result; storedLeakage takes its first
  // project and that project's first leakage.
  return entity::readOne(*this, {entity::matchOne(kLeakageIdKey, leakageId)});
}

support::Result<mongoModel::GenericQueryResultDTO> DB::LeakagesOfProject(const std::string& projectId) const {
  return entity::readOne(*this, {entity::matchOne(kProjectIdKey, projectId)});
}

support::Result<std::vector<mongoModel::GenericQueryResultDTO>> DB::DeletedLeakages() const {
  // Unlike the single reads, readAll returns every grouped result whose leakage.deletedAt fails
  // notLiveAt.
  return entity::readAll(*this, {notLiveAt("leakage.deletedAt")});
}

support::Result<StoredLeakage> storedLeakage(const DB& store, const std::string& id) {
  auto read = store.GetLeakage(id);
  if (!read) return read.error();
  // Three empty cases (no project, a null leakage list, an empty list) all become
  // notFound("leakage", id) instead of a read error.
  if (read->Projects.empty() || !read->Projects.front().Leakages || read->Projects.front().Leakages->empty())
    return notFound("leakage", id);
  StoredLeakage found;
  found.company = realCopy(read->Company);
  // The project is moved into found first, and its first leakage is then taken out of
  // found.project's list.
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
  // Each description, place and building copy is lifted from the leakage up to the row, and
  // realCopy drops the empty ones.
  row.Place = realCopy(leakage.Place);
  row.Location = realCopy(leakage.Location);
  row.Replacement = realCopy(leakage.Replacement);
  row.Measure = realCopy(leakage.Measure);
  row.Failure = realCopy(leakage.Failure);
  // The leakage's own copies of these are added by the pipeline on every read.
  row.Leakage->Replacement.reset();
  row.Leakage->Failure.reset();
  row.Leakage->Measure.reset();
  row.Leakage->Place.reset();
  row.Leakage->Location.reset();
  // The building copy is also written without its places list.
  if (row.Location) row.Location->Places.reset();
  return row;
}

// An empty Bson filter counts every row of the leakage collection.
support::Result<std::int64_t> DB::CountLeakages() const { return CountLeakages(Bson(), kCountDeadline); }

support::Result<std::int64_t> DB::CountLeakages(const Bson& filter, std::chrono::milliseconds deadline) const {
  std::int64_t count = 0;
  // The filter is captured by value, so the lambda holds its own Bson.
  Status counted = call(deadline, [&count, filter](StoreCall& call) -> Status {
    const Bson options = call.deadlineOptions();
    bson_error_t error;
    const std::int64_t rows = mongoc_collection_count_documents(call.collection(Store::Leakage), filter.get(),
                                                                options.get(), nullptr, nullptr, &error);
    // mongoc_collection_count_documents returns -1 on failure and fills error.
    if (rows < 0) return storeError(error);
    // count is assigned only through call.withCaller; it stays 0 when the call fails.
    call.withCaller([&] { count = rows; });
    return {};
  });
  if (!counted) return counted.error();
  return count;
}

}  // namespace db
