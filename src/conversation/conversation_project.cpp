/*
 * Converts stored projects and their leakages into API records for the Project, SingleCompany and
 * LeakageList reads. A project starts in convertProjectBase, and convertProjectFields or the
 * single-company function adds the energy fields. Leakages are then either counted only, converted
 * at once through convertLeakages and convertLeakage, or, when a read kept them as raw documents,
 * wrapped in MadeLeakages, which converts each one on demand. convertLeakage is templated on a
 * const or non-const stored record, so that taken copies fields from lent records and moves them
 * out of handed-over ones. MadeLeakages holds each document's size in the shared budget until that
 * document is first made.
 */
#include "conversation/conversation_project.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include <bson/bson.h>

#include "conversation/images.h"
#include "conversation/numbers.h"
#include "conversation/parallel.h"
#include "graph/model/model_custom.h"
#include "support/log.h"
#include "support/numtext.h"

namespace conversation {
namespace {

// Together with absent and "", this text marks a number field as holding no number, so it reads as
// 0 or null.
constexpr std::string_view kUndefined = "undefined";
constexpr std::string_view kPictureNotConverted = "conversion error";

using mongoModel::Text;

// A stored value for the API record: taken over from a stored record the read hands over (it
// is dropped right after), copied from one the read only lends.
template <class T>
T taken(T& value) {
  // Picked for a non-const lvalue; it leaves the stored field moved-from, so the caller must not
  // read that field afterwards.
  return std::move(value);
}
template <class T>
T taken(const T& value) {
  return value;
}

template <class StoredLeakage>
model::Leakage* convertLeakage(model::Arena& arena, StoredLeakage& stored, ReadVariant variant,
                               const std::string& projectId, const std::optional<std::string>& company,
                               Pictures pictures, const support::files::Folder* images);

// For example, StoredReal of "undefined" returns 0 without calling StringToFloat64.
bool holdsNoNumber(const Text& text) { return !text || text->empty() || *text == kUndefined; }
bool absentOrEmpty(const Text& text) { return !text || text->empty(); }

// Stored unit and priority texts pass unchecked; an absent one is "".
template <class Enum>
std::optional<Enum> storedEnum(const Text& text) {
  // The optional is always engaged: even an absent text gives a value, built from "".
  return Enum(text.value_or(""));
}

// energyCost of the project reads: no text or "" give null; otherwise the text read as a plain
// decimal number (no decimal comma), 0 without a log entry when it is not one.
std::optional<double> plainDecimal(const Text& text) {
  // "undefined" is not special-cased here and goes to readReal like any other non-empty text. Any
  // non-empty text gives an engaged value.
  if (absentOrEmpty(text)) return std::nullopt;
  support::numtext::RealRead read = support::numtext::readReal(*text);
  return read.ok() ? read.value : 0.0;
}

// The leakage lists hand "" and "undefined" to the reader too, which logs them.
std::int64_t costTimeOf(const Text& text, ReadVariant variant) {
  // In the leakage list any present text, "" and "undefined" included, goes to StringToInt.
  // Otherwise StoredWhole gives 0 for those without parsing.
  if (variant == ReadVariant::LeakageList && text) return StringToInt(*text);
  return StoredWhole(text);
}

std::optional<std::vector<model::Image*>> convertPictures(model::Arena& arena,
                                                          const mongoModel::List<mongoModel::Image>& stored,
                                                          Pictures wanted, const support::files::Folder* images) {
  // Skipped, absent and empty picture lists all give null rather than an empty list.
  if (wanted == Pictures::Skip || !stored || stored->empty()) return std::nullopt;
  std::vector<model::Image*> pictures;
  pictures.reserve(stored->size());
  for (const mongoModel::Image& picture : *stored) {
    // Without an open folder, the one-argument reader is used.
    auto converted = images ? ReadImageAndConvert(picture, *images) : ReadImageAndConvert(picture);
    if (!converted) {
      // A picture that fails is logged and dropped while the rest are still converted; if all
      // fail, the result is null as if none were stored.
      support::log::error(kPictureNotConverted, {{"error", converted.error()}});
      continue;
    }
    pictures.push_back(arena.make<model::Image>(std::move(*converted)));
  }
  if (pictures.empty()) return std::nullopt;
  return pictures;
}

std::optional<std::vector<model::Leakage*>> asOptionalList(std::vector<model::Leakage*> leakages) {
  // An empty list becomes null, while setLeakages still sets NLeakages to 0.
  if (leakages.empty()) return std::nullopt;
  return leakages;
}

// The fields both project reads fill alike.
model::Project* convertProjectBase(model::Arena& arena, const mongoModel::Project& stored) {
  // Number texts go through StoredReal and StoredWhole, so absent values become 0. CanEdit is
  // always true.
  auto* project = arena.make<model::Project>();
  project->ID = stored.ID.value_or("");
  project->CostBase = StoredReal(stored.CostBase);
  project->Co2Amount = StoredReal(stored.Co2Amount);
  project->CostTime = StoredWhole(stored.CostTime);
  project->CostUnit = stored.CostUnit;
  project->Name = stored.Name;
  project->Description = stored.Description;
  project->SpPwID = stored.SpPwID;
  project->CMod = stored.Cmod;
  project->SigE3 = stored.SigE3;
  project->ElPr = stored.ElPr;
  project->SpPw = stored.SpPw;
  project->USpPw = stored.USpPw;
  project->EnergyUnit = storedEnum<model::Unit>(stored.EnergyUnit);
  project->UnitV = storedEnum<model::Unit>(stored.UnitV);
  project->Co2Unit = storedEnum<model::Unit>(stored.Co2Unit);
  project->DeletedAt = stored.DeletedAt;
  project->CanEdit = true;
  return project;
}

// Every stored leakage of the project, converted in stored order (taking their texts over from
// a project the read hands over).
template <class StoredProject>
std::vector<model::Leakage*> convertLeakages(model::Arena& arena, StoredProject& project, ReadVariant variant,
                                             const std::string& projectId,
                                             const std::optional<std::string>& company, Pictures pictures) {
  if (!project.Leakages) return {};
  auto& stored = *project.Leakages;
  // Opened once per project and shared by every leakage it holds.
  const std::optional<support::files::Folder> images = OpenImageFolder(pictures);
  const auto convert = [&](std::size_t i) {
    return convertLeakage(arena, stored[i], variant, projectId, company, pictures, images ? &*images : nullptr);
  };
  // One result per stored record, placed by index, so results[i] belongs to stored[i]; the
  // single-company read relies on this pairing.
  return convertInOrder<model::Leakage*>(stored.size(), convert);
}

void setLeakages(model::Project& project, std::vector<model::Leakage*> leakages) {
  // Set from the list before it is moved away.
  project.NLeakages = static_cast<std::int64_t>(leakages.size());
  project.Leakages = asOptionalList(std::move(leakages));
}

// The stored leakages of the project that a read would keep, counted without converting them
// (a record of a read that only counts stands for as many as it represents).
template <class Kept>
std::int64_t countLeakages(const mongoModel::Project& project, Kept kept) {
  if (!project.Leakages) return 0;
  std::int64_t count = 0;
  for (const mongoModel::Leakage& leakage : *project.Leakages)
    if (kept(leakage)) count += leakage.Represents;
  return count;
}

}  // namespace

// Absent, "" and "undefined" give 0 without parsing; any other text is StringToFloat64's result.
double StoredReal(const Text& text) { return holdsNoNumber(text) ? 0 : StringToFloat64(*text); }

// Absent, "" and "undefined" give 0 without parsing; any other text is StringToInt's result.
std::int64_t StoredWhole(const Text& text) { return holdsNoNumber(text) ? 0 : StringToInt(*text); }

namespace {

template <class StoredLeakage>
model::Building* buildingOf(model::Arena& arena, StoredLeakage& leakage, ReadVariant variant) {
  auto* building = arena.make<model::Building>();
  if (!leakage.Location) return building;
  auto& copy = *leakage.Location;
  // The project read shows only a copy that names its building fully.
  if (variant == ReadVariant::Project && (!copy.ID || !copy.Name)) return building;
  // For a non-const leakage these move the copy's texts out.
  building->ID = taken(copy.ID).value_or("");
  building->Name = taken(copy.Name).value_or("");
  building->DeletedAt = taken(copy.DeletedAt);
  return building;
}

template <class StoredLeakage>
model::Leakage* convertLeakage(model::Arena& arena, StoredLeakage& stored, ReadVariant variant,
                               const std::string& projectId, const std::optional<std::string>& company,
                               Pictures pictures, const support::files::Folder* images) {
  // The leakage-list flag decides PlaceID, CommRup and a forced CanEdit below.
  const bool list = variant == ReadVariant::LeakageList;
  auto* leakage = arena.make<model::Leakage>();
  // For a non-const stored record each taken moves a field out, so no stored field is read after
  // it is taken; later lines read converted fields or other stored fields.
  leakage->ID = taken(stored.ID).value_or("");
  leakage->CommF = taken(stored.CommF);
  leakage->CommM = taken(stored.CommM);
  leakage->CommR = taken(stored.CommR);
  leakage->Comment = taken(stored.Comment);
  leakage->CostBase = taken(stored.CostBase);
  leakage->CostUnit = taken(stored.CostUnit);
  leakage->Date = taken(stored.Date);
  leakage->UnitD = taken(stored.UnitD);
  leakage->Note = taken(stored.Note);
  leakage->ResolvableUnderPressure = taken(stored.ResolvableUnderPressure);
  leakage->Status = taken(stored.Status);

  // Read before nothing moves it: costTimeOf only inspects stored.CostTime.
  leakage->CostTime = costTimeOf(stored.CostTime, variant);
  leakage->Distance = StoredReal(stored.Distance);
  leakage->Level = StoredReal(stored.Level);
  leakage->Pressure = StoredReal(stored.Pressure);
  leakage->ResLeakage = StoredReal(stored.ResLeakage);
  leakage->LossCosts = StoredReal(stored.LossCosts);
  leakage->LeakTag = StoredWhole(stored.LeakTag);

  leakage->Building = buildingOf(arena, stored, variant);
  // Mirrors the building name, which is "" when the building was left empty.
  leakage->Location = leakage->Building->Name;
  // The place name is set in every variant; the place id is set only in the leakage list.
  if (stored.Place && stored.Place->Name) leakage->Place = taken(stored.Place->Name);
  if (list && stored.Place && stored.Place->ID) leakage->PlaceID = taken(stored.Place->ID);
  leakage->Images = convertPictures(arena, stored.Images, pictures, images);

  leakage->ResUnitL = storedEnum<model::Unit>(stored.ResUnitL);
  leakage->UnitP = storedEnum<model::Unit>(stored.UnitP);
  leakage->UnitV = storedEnum<model::Unit>(stored.UnitV);
  leakage->Priority = storedEnum<model::Priority>(stored.Priority);

  leakage->ProjectID = projectId;
  // Set for the single-company and leakage-list reads, and left unset for the project read.
  if (variant != ReadVariant::Project) leakage->CompanyID = company;
  if (list) leakage->CommRup = taken(stored.CommRup);
  leakage->ResolvedAt = taken(stored.SolvedAt);
  leakage->ResolvedBy = taken(stored.SolvedBy);
  leakage->DeletedAt = taken(stored.DeletedAt);
  // The leakage list forces true; the other reads keep the stored flag.
  leakage->CanEdit = list ? std::optional<bool>(true) : stored.CanEdit;
  return leakage;
}

// The fields of the Project variant, but its leakages.
model::Project* convertProjectFields(model::Arena& arena, const mongoModel::Project& stored) {
  model::Project* project = convertProjectBase(arena, stored);
  // Absent, "" and "undefined" give null here, while the single-company read gives 0 for them.
  project->EnergyAmount =
      holdsNoNumber(stored.EnergyAmount) ? std::nullopt : std::optional<double>(StringToFloat64(*stored.EnergyAmount));
  project->EnergyCost = plainDecimal(stored.EnergyCost);
  return project;
}

template <class StoredProject>
model::Project* convertProject(model::Arena& arena, StoredProject& stored, ReadScope scope) {
  model::Project* project = convertProjectFields(arena, stored);

  // Without leakages in scope, every stored record is counted by its Represents value and nothing
  // is converted.
  if (!scope.leakages)
    project->NLeakages = countLeakages(stored, [](const mongoModel::Leakage&) { return true; });
  else
    setLeakages(*project, convertLeakages(arena, stored, ReadVariant::Project, project->ID, {}, scope.pictures));
  return project;
}

}  // namespace

model::Building* ConvertMongoLeakageLocationToGqlBuilding(model::Arena& arena, const mongoModel::Leakage& leakage,
                                                          ReadVariant variant) {
  // Both variants share buildingOf; the leakage is const here, so its texts are copied.
  return buildingOf(arena, leakage, variant);
}

model::Leakage* ConvertMongoLeakageDtoToGqlLeakage(model::Arena& arena, const mongoModel::Leakage& stored,
                                                   ReadVariant variant, const std::string& projectId,
                                                   const std::optional<std::string>& company,
                                                   Pictures pictures, const support::files::Folder* images) {
  // Binds the lent leakage as const, so every taken copies.
  return convertLeakage(arena, stored, variant, projectId, company, pictures, images);
}

model::Leakage* ConvertMongoLeakageDtoToGqlLeakage(model::Arena& arena, mongoModel::Leakage&& stored,
                                                   ReadVariant variant, const std::string& projectId,
                                                   const std::optional<std::string>& company,
                                                   Pictures pictures, const support::files::Folder* images) {
  // The named rvalue is a non-const lvalue here, so convertLeakage moves its fields out.
  return convertLeakage(arena, stored, variant, projectId, company, pictures, images);
}

// Lists the stored fields the project read never reads, adding images only when pictures are
// skipped.
void LeaveOutUnreadOfProjectRead(mongoModel::LeftOut& unread, ReadScope scope) {
  // The copies of the descriptions count only through the names the leakage keeps itself
  // (commF, commM, commR); the place shows only its name.
  unread.fields<mongoModel::Leakage>({"time", "actions", "commRup", "replacement", "failure", "measure",
                                      "costRelevantAttributesEdited", "gain", "gasType", "resCost", "resFlag",
                                      "sens2X", "sensivity", "sn", "sw", "threshold", "unitC", "version", "elPr",
                                      "spPw", "uSpPw", "spPwID", "cMod", "sigE3"});
  if (scope.pictures == Pictures::Skip) unread.fields<mongoModel::Leakage>({"images"});
  unread.fields<mongoModel::Place>({"id", "deletedAt"});
}

bool IsShownInSingleCompanyRead(const mongoModel::Leakage& leakage) {
  // Shown only when the leakage is live, holds a building copy that HoldsCopy accepts, and that
  // copy's deletedAt is absent or "".
  return absentOrEmpty(leakage.DeletedAt) && mongoModel::HoldsCopy(leakage.Location) &&
         absentOrEmpty(leakage.Location->DeletedAt);
}

model::Project* ConvertMongoProjectDtoToGqlProject(model::Arena& arena,
                                                   const std::optional<mongoModel::Project>& stored,
                                                   ReadScope scope) {
  // An absent project gives an empty default Project rather than null.
  if (!stored) return arena.make<model::Project>();
  return ConvertMongoProjectDtoToGqlProject(arena, *stored, scope);
}

model::Project* ConvertMongoProjectDtoToGqlProject(model::Arena& arena, const mongoModel::Project& stored,
                                                   ReadScope scope) {
  return convertProject(arena, stored, scope);
}

model::Project* ConvertMongoProjectDtoToGqlProject(model::Arena& arena, mongoModel::Project&& stored,
                                                   ReadScope scope) {
  return convertProject(arena, stored, scope);
}

namespace {

// The leakages of one project made on demand from the documents a read kept. Each document's
// share of the budget is held from the start and given back the first time it is made.
class MadeLeakages final : public model::LeakagesOnDemand {
 public:
  MadeLeakages(std::shared_ptr<const mongoModel::Documents> kept, std::string projectId, LeakageMaking making)
      : kept_(std::move(kept)), projectId_(std::move(projectId)), making_(std::move(making)), made_(kept_->size()) {
    // Every document's size is held up front and released one by one in make.
    for (std::size_t i = 0; i < kept_->size(); ++i) making_.budget->hold(kept_->bytes(i).size());
  }

  std::size_t size() const override { return kept_->size(); }

  model::Leakage* make(std::size_t i, model::Arena& records) const override {
    // exchange returns the previous flag, so only the first make of an index releases its share,
    // even from several threads. Every call converts anew, and nothing is cached.
    if (!made_[i].exchange(true)) making_.budget->release(kept_->bytes(i).size());
    const std::string_view bytes = kept_->bytes(i);
    bson_t document;
    mongoModel::Leakage stored;
    // If bson_init_static fails, an empty default leakage is converted; FromBson's result is
    // ignored.
    if (bson_init_static(&document, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
      (void)mongoModel::FromBson(&document, stored, *making_.unread);  // checked when it was kept
    // The folder was opened once by MakingLeakages and is shared by every MadeLeakages made from
    // the same making.
    const std::optional<support::files::Folder>& images = *making_.images;
    return ConvertMongoLeakageDtoToGqlLeakage(records, std::move(stored), ReadVariant::Project, projectId_,
                                              std::nullopt, making_.pictures, images ? &*images : nullptr);
  }

 private:
  const std::shared_ptr<const mongoModel::Documents> kept_;
  const std::string projectId_;
  const LeakageMaking making_;
  // Mutable atomics because make is const and flips one flag per index.
  mutable std::vector<std::atomic<bool>> made_;
};

}  // namespace

LeakageMaking MakingLeakages(mongoModel::LeftOut unread, Pictures pictures, const model::Arena& budget) {
  // Unread fields and the image folder go behind shared pointers, so copies of the making share
  // them. The budget is stored as a pointer, so that arena must outlive every MadeLeakages made
  // with it.
  return {std::make_shared<const mongoModel::LeftOut>(std::move(unread)), pictures,
          std::make_shared<const std::optional<support::files::Folder>>(OpenImageFolder(pictures)), &budget};
}

model::Project* ConvertMongoProjectDtoToGqlProject(model::Arena& arena, const mongoModel::Project& stored,
                                                   std::shared_ptr<const mongoModel::Documents> leakages,
                                                   const LeakageMaking& making) {
  model::Project* project = convertProjectFields(arena, stored);
  // Without documents, no on-demand list is attached and NLeakages keeps its default.
  if (!leakages || leakages->size() == 0) return project;
  // Counts the kept documents, not their Represents values.
  project->NLeakages = static_cast<std::int64_t>(leakages->size());
  project->LeakagesMade = std::make_shared<const MadeLeakages>(std::move(leakages), project->ID, making);
  return project;
}

model::Project* ConvertMongoProjectDtoToGqlSingleCompanyProject(model::Arena& arena,
                                                                const mongoModel::Project& stored,
                                                                const std::string& companyName,
                                                                ReadScope scope) {
  model::Project* project = convertProjectBase(arena, stored);
  // Absent, "" and "undefined" give 0 here, unlike the project read, where they give null.
  project->EnergyAmount = StoredReal(stored.EnergyAmount);
  project->EnergyCost = StoredReal(stored.EnergyCost);
  project->Company = companyName;

  if (!scope.leakages) {
    // Only the shown leakages are counted, each by its Represents value.
    project->NLeakages = countLeakages(stored, IsShownInSingleCompanyRead);
    return project;
  }
  // Every leakage is converted (its pictures, when read, with their failures logged); the shown
  // ones are kept.
  std::vector<model::Leakage*> converted =
      convertLeakages(arena, stored, ReadVariant::SingleCompany, project->ID, companyName, scope.pictures);
  std::vector<model::Leakage*> shown;
  // converted[i] pairs with stored record i; without a stored list, converted is empty and the
  // list is never dereferenced.
  for (std::size_t i = 0; i < converted.size(); ++i)
    if (IsShownInSingleCompanyRead((*stored.Leakages)[i])) shown.push_back(converted[i]);
  setLeakages(*project, std::move(shown));
  return project;
}

}  // namespace conversation
