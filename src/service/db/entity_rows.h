#pragma once
// What the project, leakage and description operations share besides entity_reads.h: the keys
// that find their copies, the trash reads, the description kinds, a leakage as read back, and
// the picture files an operation wrote.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mongoModel/leakage_document.h"
#include "service/db/db.h"
#include "service/db/entity_reads.h"

namespace db {

inline constexpr const char* kProjectIdKey = "project.id";
inline constexpr const char* kLeakageIdKey = "leakage.id";

// The three kinds of leakage description: the kind's name (also the name of the row part
// that holds one), that part, the leakage field naming the chosen one, the list of that kind
// in the description lists, and the client's field choosing one by id.
struct DescriptionKind {
  std::string_view name;
  std::optional<mongoModel::CommX> mongoModel::LeakageDocument::*part;
  mongoModel::Text mongoModel::Leakage::*chosenName;
  std::vector<mongoModel::CommX> mongoModel::LeakageDescriptionDTO::*list;
  std::optional<std::string> model::UpdateLeakage::*choice;
};
// Measure, failure and replacement, in this order.
extern const std::array<DescriptionKind, 3> kDescriptionKinds;
// The kind of that exact (lower-case) name, or nullptr.
const DescriptionKind* descriptionKind(std::string_view name);

// A "$match" on the key holding anything but "" (also no value at all): the rows whose copy
// under that key is soft-deleted, and the rows without it.
Bson notLiveAt(const std::string& deletedAtKey);

// Sets `deletedAt` of the copy `part` (the current time when `toDelete`, else "") on every row
// whose copy under `idKey` holds one of the ids, all with one time stamp. Ids that no row
// holds change nothing: a soft delete or restore never makes a row of its own.
template <class Part>
ExecutionResult toggleSoftDelete(const DB& store, std::optional<Part> mongoModel::LeakageDocument::*part,
                                 const std::string& idKey, const std::vector<std::string>& ids, bool toDelete) {
  return entity::executionResult(store.UpdateExistingLeakageDb(entity::softDeleteMark(part, toDelete),
                                                               CreateFilterWithKeyAndValuesForCreateUpdate(idKey, ids)));
}

// One leakage as the generic pipeline gives it back: the company and project copies of its row
// (the project without the leakage list the pipeline collects) and the leakage, which carries
// the copies of its row's building, place and descriptions.
struct StoredLeakage {
  std::optional<mongoModel::Company> company;
  mongoModel::Project project;
  mongoModel::Leakage leakage;

  // The row as writers store it: building, place and descriptions as parts of the row (not
  // of the leakage), the building without places.
  mongoModel::LeakageDocument row() const;
};
// The leakage's row; an error when no row holds the leakage within a named project.
support::Result<StoredLeakage> storedLeakage(const DB& store, const std::string& id);

// The picture files an operation wrote into the image folder; removed again when the object
// goes unless the operation stored the rows naming them.
class SavedPictures {
 public:
  SavedPictures() = default;
  SavedPictures(const SavedPictures&) = delete;
  SavedPictures& operator=(const SavedPictures&) = delete;
  ~SavedPictures();
  void add(std::string name) { names_.push_back(std::move(name)); }
  void keep() { kept_ = true; }

 private:
  std::vector<std::string> names_;
  bool kept_ = false;
};

// "<what> \"<id>\" not found": a read found nothing where the operation needs something.
support::Error notFound(std::string_view what, const std::string& id);

}  // namespace db
