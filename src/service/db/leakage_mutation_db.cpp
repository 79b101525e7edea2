// Writes of leakages: the client's edit, soft delete, restore and delete.
#include <algorithm>

#include "conversation/images.h"
#include "service/db/entity_copies.h"
#include "service/db/entity_rows.h"
#include "service/file/file_service.h"
#include "support/files.h"
#include "support/json.h"
#include "support/numtext.h"

namespace db {
namespace {

constexpr const char* kNoLeakageId = "no leakage id given, skipping";
constexpr const char* kCannotGetLeakage = "cannot get leakage";
constexpr const char* kDescriptionsUnread = "Error to get leakage description values";
constexpr const char* kImageNotSaved = "image could not be saved: ";
constexpr const char* kImageNotDeleted = "image could not be deleted";

using mongoModel::LeakageDocument;
using Input = model::UpdateLeakage;
using Stored = mongoModel::Leakage;

// ---- The fields the edit copies into the stored leakage ------------------------------------

enum class When { Given, GivenNotEmpty };

std::string asIs(const std::string& text) { return text; }
std::string decimal(std::int64_t value) { return std::to_string(value); }
template <class Enum>
std::string enumText(const Enum& value) {
  return value.String();
}

// A field that is not written keeps its stored value.
template <auto in, auto out, auto form, When when = When::Given>
void copyField(const Input& input, Stored& leakage) {
  const auto& value = input.*in;
  if (!value) return;
  if constexpr (when == When::GivenNotEmpty) {
    if (value->empty()) return;
  }
  leakage.*out = form(*value);
}

constexpr auto fixed6 = support::numtext::fixed6;
constexpr When kNotEmpty = When::GivenNotEmpty;

constexpr void (*kCopiedFields[])(const Input&, Stored&) = {
    copyField<&Input::CommRup, &Stored::CommRup, asIs>,
    copyField<&Input::ResolvableUnderPressure, &Stored::ResolvableUnderPressure, asIs>,
    copyField<&Input::Comment, &Stored::Comment, asIs, kNotEmpty>,
    copyField<&Input::CostBase, &Stored::CostBase, asIs, kNotEmpty>,
    copyField<&Input::CostTime, &Stored::CostTime, decimal>,
    copyField<&Input::CostUnit, &Stored::CostUnit, asIs, kNotEmpty>,
    copyField<&Input::Date, &Stored::Date, asIs, kNotEmpty>,
    copyField<&Input::Distance, &Stored::Distance, fixed6>,
    copyField<&Input::LeakTag, &Stored::LeakTag, decimal>,
    copyField<&Input::Pressure, &Stored::Pressure, fixed6>,
    copyField<&Input::ResUnitL, &Stored::ResUnitL, enumText<model::Unit>>,
    copyField<&Input::ResLeakage, &Stored::ResLeakage, fixed6>,
    copyField<&Input::UnitD, &Stored::UnitD, asIs, kNotEmpty>,
    copyField<&Input::UnitP, &Stored::UnitP, enumText<model::Unit>>,
    copyField<&Input::UnitV, &Stored::UnitV, enumText<model::Unit>>,
    copyField<&Input::Priority, &Stored::Priority, enumText<model::Priority>>,
    copyField<&Input::Note, &Stored::Note, asIs, kNotEmpty>,
    copyField<&Input::ResolvedAt, &Stored::SolvedAt, asIs>,
    copyField<&Input::ResolvedBy, &Stored::SolvedBy, asIs>,
    copyField<&Input::Status, &Stored::Status, asIs>,
    copyField<&Input::LossCosts, &Stored::LossCosts, fixed6>,
};

// ---- Pictures ------------------------------------------------------------------------------

// Picture names are joined to the image folder, so only plain file names get through; checked
// before any file is touched.
support::Status checkPictureNames(const Input& input) {
  auto refuse = [](const std::string& name) {
    return support::makeError("invalid picture id " + support::json::quote(name));
  };
  if (input.Images)
    for (const auto& image : *input.Images)
      if (image.FileID && !support::files::isPlainFileName(*image.FileID)) return refuse(*image.FileID);
  if (input.DeletedImages)
    for (const auto& name : *input.DeletedImages)
      if (name && !support::files::isPlainFileName(*name)) return refuse(*name);
  return {};
}

// The client's picture list: a picture named by its file id stays as it is, a new one is
// saved under a new id. Empty when the client sent none.
support::Result<std::vector<mongoModel::Image>> picturesOf(const Input& input, SavedPictures& saved) {
  std::vector<mongoModel::Image> pictures;
  if (!input.Images) return pictures;
  for (const auto& image : *input.Images) {
    if (image.FileID) {
      pictures.push_back({*image.FileID, image.Checked, std::nullopt});
      continue;
    }
    model::UpdateLeakageImage named = image;
    named.FileID = utils::GenerateUUID();
    auto type = conversation::SaveUpdatedImage(named);
    if (!type) {
      support::log::error(kImageNotSaved + image.Content.value_or(""), {{"error", type.error()}});
      return type.error();
    }
    std::string name = *named.FileID + "." + *type;
    saved.add(name);
    pictures.push_back({name, image.Checked, std::nullopt});
  }
  return pictures;
}

// The stored list after the edit: the client's list when it sent pictures, else the stored
// one, in both cases without the pictures it deletes, so that no row names a removed file.
void applyPictures(const Input& input, std::vector<mongoModel::Image> pictures, Stored& leakage) {
  if (!pictures.empty()) leakage.Images = std::move(pictures);
  if (!input.DeletedImages || input.DeletedImages->empty() || !leakage.Images) return;
  std::erase_if(*leakage.Images, [&](const mongoModel::Image& image) {
    return image.Src && std::ranges::find(*input.DeletedImages, image.Src) != input.DeletedImages->end();
  });
}

// Removes the deleted pictures' files once the row no longer names them. A file that cannot
// be removed is only logged: the edit itself is stored.
void removeDeletedPictures(const Input& input) {
  if (!input.DeletedImages) return;
  for (const auto& name : *input.DeletedImages) {
    if (!name) continue;
    if (support::Status removed = file::DeleteImages({name}); !removed)
      support::log::error(kImageNotDeleted, {{"error", removed.error()}});
  }
}

// ---- Descriptions, place and building --------------------------------------------------------

// For each kind the client chooses anew (an id, not empty and not the current one), the stored
// description with that id becomes the row's copy and its name the leakage's.
support::Status chooseDescriptions(const DB& store, const Input& input, LeakageDocument& row, Stored& leakage) {
  std::vector<const DescriptionKind*> kinds;
  std::vector<std::string> ids;
  for (const DescriptionKind& kind : kDescriptionKinds) {
    const auto& choice = input.*(kind.choice);
    const auto& current = row.*(kind.part);
    if (!choice || choice->empty() || (current && current->ID == *choice)) continue;
    kinds.push_back(&kind);
    ids.push_back(*choice);
  }
  if (ids.empty()) return {};
  auto lists = store.LeakageDescriptionFields(ids);
  if (!lists) {
    support::log::error(kDescriptionsUnread, {{"error", lists.error()}});
    return {};  // the leakage keeps its descriptions
  }
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const auto& list = (*lists).*(kinds[i]->list);
    auto chosen = std::ranges::find(list, mongoModel::Text(ids[i]), &mongoModel::CommX::ID);
    if (chosen == list.end()) return notFound(kinds[i]->name, ids[i]);
    row.*(kinds[i]->part) = *chosen;
    leakage.*(kinds[i]->chosenName) = chosen->Name;
  }
  return {};
}

// The copy a row of the place or building holds (entity_copies.h), or "<what> \"<id>\" not found".
template <class Entity>
support::Result<Entity> found(support::Result<std::optional<Entity>> copy, std::string_view what,
                              const std::string& id) {
  if (!copy) return copy.error();
  if (!*copy) return notFound(what, id);
  return std::move(**copy);
}

// An empty id names no place (even where a row holds a place under the id ""): the edit is
// refused like one naming an unknown place, instead of keeping the current place.
support::Result<mongoModel::Place> placeOf(const DB& store, const std::string& placeId) {
  if (placeId.empty()) return notFound("place", placeId);
  return found(entity::placeCopy(store, placeId), "place", placeId);
}

support::Result<mongoModel::Location> buildingOf(const DB& store, const std::string& buildingId) {
  return found(entity::buildingCopy(store, buildingId), "building", buildingId);
}

}  // namespace

support::Result<model::Leakage> DB::UpdateLeakage(const model::UpdateLeakage& input) const {
  if (!input.ID || input.ID->empty()) return support::makeError(kNoLeakageId);
  const std::string& id = *input.ID;
  if (support::Status names = checkPictureNames(input); !names) return names.error();

  auto stored = storedLeakage(*this, id);
  if (!stored) {
    support::log::error(kCannotGetLeakage, {{"error", stored.error()}});
    return stored.error();
  }
  LeakageDocument row = stored->row();
  Stored& leakage = *row.Leakage;
  if (support::Status chosen = chooseDescriptions(*this, input, row, leakage); !chosen) return chosen.error();
  if (input.PlaceID) {
    auto place = placeOf(*this, *input.PlaceID);
    if (!place) return place.error();
    row.Place = std::move(*place);
  }
  auto building = buildingOf(*this, input.BuildingID);
  if (!building) return building.error();
  row.Location = std::move(*building);

  SavedPictures saved;
  auto pictures = picturesOf(input, saved);
  if (!pictures) return pictures.error();
  applyPictures(input, std::move(*pictures), leakage);
  for (auto copy : kCopiedFields) copy(input, leakage);

  if (Status written = CreateOrUpdateLeakageDb(row, CreateFilterWithKeyAndValuesForCreateUpdate(kLeakageIdKey, {id}));
      !written)
    return written.error();
  saved.keep();
  removeDeletedPictures(input);
  model::Leakage result;
  result.ID = id;
  return result;
}

ExecutionResult DB::ToggleSoftDeleteLeakage(const std::vector<std::string>& ids, bool toDelete) const {
  return toggleSoftDelete(*this, &mongoModel::LeakageDocument::Leakage, kLeakageIdKey, ids, toDelete);
}

ExecutionResult DB::SoftDeleteLeakage(const std::string& id) const { return ToggleSoftDeleteLeakage({id}, true); }

ExecutionResult DB::RestoreLeakage(const std::string& id) const { return ToggleSoftDeleteLeakage({id}, false); }

ExecutionResult DB::DeleteLeakages(const std::vector<std::string>& ids) const {
  return ToggleSoftDeleteLeakage(ids, true);
}

ExecutionResult DB::DeleteLeakage(const std::string& id) const {
  return FinalDeleteWithExecutionResultResource(CreateFilterWithKeyAndValuesForCreateUpdate(kLeakageIdKey, {id}));
}

}  // namespace db
