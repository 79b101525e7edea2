/*
 * Turns one company from the leak detector's import into stored rows. companyCopy settles the
 * company: new, the live one of its name, or renamed into the target. projectCopy, or a stored
 * target project, gives the project, and DeviceImport makes one row per leakage from leakageCopy.
 * DeviceImport holds the known places, buildings and descriptions by lower-cased name, so an
 * entity made for one leakage is reused by later leakages of that name. Every file written on the
 * way is listed in savedPictures, so the caller can remove them.
 */
#include "conversation/device_import.h"

#include <cstdio>
#include <unordered_map>

#include "configs/env_config.h"
#include "conversation/images.h"
#include "conversation/numbers.h"
#include "support/log.h"
#include "support/numtext.h"
#include "support/text.h"
#include "utils/utls.h"

namespace conversation {
namespace {

namespace mm = mongoModel;

constexpr const char* kLogoNotSaved = "image could not be saved on import";
constexpr std::string_view kPictureNotSaved = "no image could be saved for ";
constexpr const char* kStatusCompleted = "actions.completed";
constexpr const char* kStatusInProgress = "actions.inProgress";
constexpr const char* kUnderPressureYes = "actions.yes";
constexpr const char* kUnderPressureNo = "actions.no";
constexpr std::string_view kCompletedPrefix = "0x1";
// The cost modes in which the project's energy cost is stored.
constexpr std::string_view kCostModesWithEnergyCost[] = {"0x03", "0x01"};

// Absent and empty names give the same key "", so every nameless part of one kind shares a single
// entry. Lower-casing makes "Hall A" and "hall a" one entity.
std::string keyOf(const std::optional<std::string>& name) { return support::text::lowerUtf8(name.value_or("")); }

template <class Enum>
std::string enumText(const std::optional<Enum>& value) {
  return value ? value->String() : std::string();
}

// Stored entities by lower-cased name; the last one read wins, and every new entity joins.
template <class Entity>
class ByName {
 public:
  // A later entity with an equal key replaces the earlier one. Among stored entities whose names
  // differ only in letter case, the last one added is the one found.
  void add(const Entity& entity) { entities_[keyOf(entity.Name)] = entity; }
  const Entity* find(const std::optional<std::string>& name) const {
    auto found = entities_.find(keyOf(name));
    return found == entities_.end() ? nullptr : &found->second;
  }

 private:
  std::unordered_map<std::string, Entity> entities_;
};

// The part found by name, or a new one of that name entered for the leakages that follow.
template <class Entity>
Entity findOrMake(ByName<Entity>& known, const std::optional<std::string>& name) {
  // A found entity is copied with only its id, name and deleted mark, so the row keeps the stored
  // spelling of the name, not the device's.
  if (const Entity* found = known.find(name)) return Entity{found->ID, found->Name, found->DeletedAt};
  // Made with the device's spelling and an empty deleted mark, then added so the next leakage
  // naming it, in any case, gets the same id.
  Entity made{utils::GenerateUUID(), name, ""};
  known.add(made);
  return made;
}

mm::Location findOrMakeBuilding(ByName<mm::Location>& known, const std::string& name) {
  // Works like findOrMake, but the building copy has a fourth member, which is left empty whether
  // the building is found or made.
  if (const mm::Location* found = known.find(name)) return mm::Location{found->ID, found->Name, found->DeletedAt, std::nullopt};
  mm::Location made{utils::GenerateUUID(), name, "", std::nullopt};
  known.add(made);
  return made;
}

mm::Project projectCopy(const model::ImportProject& input) {
  mm::Project project;
  project.ID = utils::GenerateUUID();
  project.Name = input.Name;
  project.Description = input.Description;
  project.CostUnit = input.CostUnit;
  project.SpPwID = input.SpPwID;
  project.SigE3 = input.SigE3;
  project.Cmod = input.CMod;
  project.Co2Unit = enumText(input.Co2Unit);
  project.UnitV = enumText(input.UnitV);
  project.EnergyUnit = enumText(input.EnergyUnit);
  // Absent device numbers are stored as the text of 0, not left absent. CostTime is a whole number
  // and goes through std::to_string instead.
  project.Co2Amount = ToString(input.Co2Amount.value_or(0.0));
  project.CostBase = ToString(input.CostBase.value_or(0.0));
  project.EnergyAmount = ToString(input.EnergyAmount.value_or(0.0));
  project.CostTime = std::to_string(input.CostTime.value_or(0));
  // The energy cost is kept only when both it and the cost mode are present and the mode text is
  // exactly "0x03" or "0x01". With any other mode, such as "0x3", EnergyCost keeps the default
  // project's value.
  if (input.EnergyCost && input.CMod) {
    for (std::string_view mode : kCostModesWithEnergyCost)
      if (*input.CMod == mode) project.EnergyCost = support::numtext::fixed6(*input.EnergyCost);
  }
  project.ElPr = input.ElPr;
  project.SpPw = input.SpPw;
  project.USpPw = input.USpPw;
  project.DeletedAt = "";
  return project;
}

mm::Leakage leakageCopy(const model::ImportLeakage& input) {
  mm::Leakage leakage;
  leakage.ID = utils::GenerateUUID();
  leakage.LeakTag = std::to_string(input.LeakTag.value_or(0));
  leakage.CostTime = std::to_string(input.CostTime.value_or(0));
  leakage.Level = ToString(input.Level.value_or(0.0));
  leakage.Pressure = ToString(input.Pressure.value_or(0.0));
  leakage.Distance = ToString(input.Distance.value_or(0.0));
  leakage.ResLeakage = ToString(input.ResLeakage.value_or(0.0));
  leakage.LossCosts = ToString(input.LossCosts.value_or(0.0));
  leakage.CostBase = input.CostBase.value_or("");
  leakage.UnitP = enumText(input.UnitP);
  leakage.ResUnitL = enumText(input.ResUnitL);
  leakage.UnitV = enumText(input.UnitV);
  leakage.UnitC = enumText(input.UnitC);
  leakage.UnitD = input.UnitD;
  leakage.CostUnit = input.CostUnit;
  leakage.Date = input.Date;
  leakage.Comment = input.Comment;
  leakage.CommR = input.CommR;
  leakage.CommM = input.CommM;
  leakage.CommF = input.CommF;
  leakage.CommRup = input.CommRup;
  leakage.GasType = input.GasType;
  leakage.Version = input.Version;
  leakage.CostRelevantAttributesEdited = input.CostRelevantAttributesEdited;
  leakage.Gain = input.Gain;
  leakage.ResCost = input.ResCost;
  leakage.ResFlag = input.ResFlag;
  leakage.Sens2x = input.Sens2x;
  leakage.Sensivity = input.Sensivity;
  leakage.Sn = input.Sn;
  leakage.Sw = input.Sw;
  leakage.Threshold = input.Threshold;
  leakage.ElPr = input.ElPr;
  leakage.SpPw = input.SpPw;
  leakage.USpPw = input.USpPw;
  leakage.SpPwID = input.SpPwID;
  leakage.Cmod = input.CMod;
  leakage.SigE3 = input.SigE3;
  // The device's state word: a final "1" means the leakage can be fixed under pressure, a
  // word beginning with 0x1 that it was fixed.
  const std::string& state = input.CommRup ? *input.CommRup : std::string();
  // For CommRup "0x11" both tests hold, giving yes and completed. "0x20" gives no and in progress,
  // and an absent or empty word also gives no and in progress.
  leakage.ResolvableUnderPressure = input.CommRup && !state.empty() && state.back() == '1' ? kUnderPressureYes : kUnderPressureNo;
  leakage.Status = input.CommRup && state.size() >= 3 && state.starts_with(kCompletedPrefix) ? kStatusCompleted : kStatusInProgress;
  leakage.DeletedAt = "";
  return leakage;
}

// Makes the rows of one import and keeps the entities it has found or made, so that equal names
// within the import share one id. It refers to the picture list, which must outlive it.
class DeviceImport {
 public:
  DeviceImport(const std::vector<model::ImportImage>& images, const mm::LeakageDescriptionDTO& descriptions,
               const mm::GenericQueryResultDTO& buildingsOf, const mm::GenericQueryResultDTO& liveCompany)
      : images_(images) {
    // Places are seeded from the live company of the imported name and buildings from the record
    // passed as buildingsOf. Each description kind is seeded from the stored descriptions.
    for (const mm::Place& place : liveCompany.Places) places_.add(place);
    for (const mm::Location& building : buildingsOf.Locations) buildings_.add(building);
    for (const mm::CommX& replacement : descriptions.Replacements) replacements_.add(replacement);
    for (const mm::CommX& failure : descriptions.Failures) failures_.add(failure);
    for (const mm::CommX& measure : descriptions.Measures) measures_.add(measure);
  }

  mm::LeakageDocument row(const model::ImportLeakage& input, const mm::Company& company, const mm::Project& project,
                          std::vector<std::string>& savedPictures) {
    mm::LeakageDocument row;
    row.Company = company;
    row.Project = project;
    row.Place = findOrMake(places_, input.Place);
    row.Location = findOrMakeBuilding(buildings_, input.BuildingName);
    row.Replacement = findOrMake(replacements_, input.CommR);
    row.Failure = findOrMake(failures_, input.CommF);
    row.Measure = findOrMake(measures_, input.CommM);
    mm::Leakage& leakage = row.Leakage.emplace(leakageCopy(input));
    // A leakage recorded without a picture gets none (any picture of the list would match an
    // empty name).
    if (input.ImgName && !input.ImgName->empty()) {
      // The picture gets a fresh id as its stored file name. Each saved name is recorded before
      // the list is moved into the leakage, since the moved-from list cannot be read afterwards.
      auto saved = ReadImageAndSave(input.ImgPath.value_or(""), *input.ImgName, utils::GenerateUUID(), images_);
      if (saved) {
        for (const mm::Image& image : *saved) savedPictures.push_back(image.Src.value_or(""));
        leakage.Images = std::move(*saved);
      } else {
        // A picture that cannot be saved is logged, and the row is still returned with its leakage
        // holding no pictures.
        support::log::error(std::string(kPictureNotSaved) + input.ImgPath.value_or(""), {{"error", saved.error()}});
      }
    }
    return row;
  }

 private:
  const std::vector<model::ImportImage>& images_;
  ByName<mm::Place> places_;
  ByName<mm::Location> buildings_;
  ByName<mm::CommX> replacements_, failures_, measures_;
};

// The imported company's copy: new, or the stored live company of that name, renamed into
// the target company when one is given.
support::Result<mm::Company> companyCopy(const std::string& targetCompanyName, const mm::GenericQueryResultDTO& targetCompany,
                                         const model::ImportCompany& input, const mm::GenericQueryResultDTO& liveCompany,
                                         std::vector<std::string>& savedPictures) {
  mm::Company company;
  company.ID = utils::GenerateUUID();
  company.Name = input.Company;
  company.Logo = "";
  if (input.Image) {
    model::UpdateLeakageImage logo;
    logo.FileID = utils::GenerateUUID();
    logo.Content = input.Image;
    auto type = SaveUpdatedImage(logo);
    if (!type) {
      support::log::error(kLogoNotSaved, {{"error", type.error()}});
      // A logo that cannot be saved fails the whole import before any leakage row is made.
      return type.error();
    }
    company.Logo = *logo.FileID + "." + *type;
    savedPictures.push_back(*company.Logo);
  }
  const model::UpdateContact contact = input.Contact.value_or(model::UpdateContact{});
  company.Contact = mm::Contact{contact.Email, contact.Phone, contact.Prename, contact.Surname, enumText(contact.Role)};
  const model::UpdateAddress address = input.Address.value_or(model::UpdateAddress{});
  company.Address = mm::Address{address.Street, address.Number, address.Zip, address.City};
  company.DeletedAt = "";
  if (liveCompany.Company) {
    // The stored company keeps its own logo; the one just saved would be referenced by nothing.
    if (input.Image) {
      if (auto path = configs::imageFilePath(*company.Logo); path) std::remove(path->c_str());
      // The logo was the last name pushed, so pop_back removes exactly it. The name leaves the
      // list even when the path does not resolve and no file is removed.
      savedPictures.pop_back();
    }
    // The stored company replaces the copy as a whole, so the device's name, contact and address
    // are all dropped.
    company = *liveCompany.Company;
  }
  if (!targetCompanyName.empty()) {
    company.Name = targetCompanyName;
    // A company renamed into the target takes the target's id, or no id when the target record
    // holds no company.
    company.ID = targetCompany.Company ? targetCompany.Company->ID : std::nullopt;
  }
  return company;
}

}  // namespace

support::Result<DeviceImportRows> ConvertGqlImportCompaniesToMongoLeakageDocument(
    const std::string& targetCompanyName, const std::string& targetProjectID,
    const std::vector<model::ImportImage>& images, const mm::LeakageDescriptionDTO& descriptions,
    const mm::GenericQueryResultDTO& targetCompany, const model::ImportCompany& company,
    const mm::GenericQueryResultDTO& liveCompany) {
  DeviceImportRows result;
  auto companyRow = companyCopy(targetCompanyName, targetCompany, company, liveCompany, result.savedPictures);
  if (!companyRow) return companyRow.error();

  if (!company.Projects || company.Projects->empty()) {
    result.rows.emplace_back().Company = std::move(*companyRow);
    return result;
  }
  // Only the first project is imported, and later ones are ignored.
  const model::ImportProject& input = company.Projects->front();
  mm::Project project = projectCopy(input);
  // A stored target project with the matching id replaces the fresh copy, id included. If several
  // share the id the last one wins, and with no match the fresh copy stays.
  if (!targetProjectID.empty()) {
    for (const mm::Project& stored : targetCompany.Projects) {
      if (stored.ID != targetProjectID) continue;
      project = stored;
      project.Leakages.reset();  // the read's list of the project's leakages is not stored
    }
  }
  // Buildings come from the target company when one is named, else from the live company of the
  // imported name. Places always come from the live company.
  DeviceImport device(images, descriptions, targetCompanyName.empty() ? liveCompany : targetCompany, liveCompany);
  // An absent leakage list gives no rows at all, so the result then carries neither the company
  // nor the project.
  if (input.Leakages)
    for (const model::ImportLeakage& leakage : *input.Leakages)
      result.rows.push_back(device.row(leakage, *companyRow, project, result.savedPictures));
  return result;
}

}  // namespace conversation
