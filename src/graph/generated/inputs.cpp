/*
 * Maps each input object type to its model struct. Each table row pairs a field name, as clients
 * send it, with a pointer to the struct member that receives its value. Each inputTable
 * specialization builds its table once, on first call, as a function-local static, and returns a
 * reference that stays valid for the rest of the program. InputDecoders is built from a schema: it
 * keeps the entries of registeredTables() whose kind is InputObject and looks one up by type name.
 * decode then runs that entry's decoder on a raw value, writing into a caller-supplied std::any
 * and passing the path along for error locations.
 */
#include "graph/generated/inputs.h"

namespace generated {

// One table per input type (its decoder unmarshalInput<Type>), one row per input field, in schema
// order.

template <>
const InputTable<model::AuditorInput>& inputTable<model::AuditorInput>() {
  // This table has 13 rows; only "id" is wrapped in id(...). Apart from "id", every field name is
  // snake_case, and a request must spell these names exactly, because GraphQL names are
  // case-sensitive.
  static const InputTable<model::AuditorInput> table{
      "AuditorInput",
      {
          in<&model::AuditorInput::ID>(id("id")),
          in<&model::AuditorInput::DisplayName>("display_name"),
          in<&model::AuditorInput::Company>("company"),
          in<&model::AuditorInput::FirstName>("first_name"),
          in<&model::AuditorInput::LastName>("last_name"),
          in<&model::AuditorInput::Phone>("phone"),
          in<&model::AuditorInput::Email>("email"),
          in<&model::AuditorInput::Role>("role"),
          in<&model::AuditorInput::Street>("street"),
          in<&model::AuditorInput::Number>("number"),
          in<&model::AuditorInput::Zip>("zip"),
          in<&model::AuditorInput::City>("city"),
          in<&model::AuditorInput::Image>("image"),
      }};
  // The table is a static local, so the same object is returned on every call and callers may keep
  // the reference.
  return table;
}

// Each specialization builds only its own type's table; the static is created on the first call
// for that type.
template <>
const InputTable<model::UpdateUser>& inputTable<model::UpdateUser>() {
  // UpdateUser wraps both "id" and "image" in id(...); the other six rows are plain. The field
  // name "adress" is kept exactly as the member Adress spells it.
  static const InputTable<model::UpdateUser> table{"UpdateUser",
                                                   {
                                                       in<&model::UpdateUser::ID>(id("id")),
                                                       in<&model::UpdateUser::Company>("company"),
                                                       in<&model::UpdateUser::Email>("email"),
                                                       in<&model::UpdateUser::Image>(id("image")),
                                                       in<&model::UpdateUser::Phone>("phone"),
                                                       in<&model::UpdateUser::Prename>("prename"),
                                                       in<&model::UpdateUser::Surname>("surname"),
                                                       in<&model::UpdateUser::Adress>("adress"),
                                                   }};
  return table;
}

template <>
const InputTable<model::UpdateContact>& inputTable<model::UpdateContact>() {
  // UpdateContact has the same five field names, in the same order, as ContactInput further down.
  // Its rows point into a different struct, though.
  static const InputTable<model::UpdateContact> table{"UpdateContact",
                                                      {
                                                          in<&model::UpdateContact::Email>("email"),
                                                          in<&model::UpdateContact::Phone>("phone"),
                                                          in<&model::UpdateContact::Prename>("prename"),
                                                          in<&model::UpdateContact::Surname>("surname"),
                                                          in<&model::UpdateContact::Role>("role"),
                                                      }};
  return table;
}

template <>
const InputTable<model::UpdateAddress>& inputTable<model::UpdateAddress>() {
  // UpdateAddress has the same four field names as AddressInput: street, number, zip, city.
  static const InputTable<model::UpdateAddress> table{"UpdateAddress",
                                                      {
                                                          in<&model::UpdateAddress::Street>("street"),
                                                          in<&model::UpdateAddress::Number>("number"),
                                                          in<&model::UpdateAddress::Zip>("zip"),
                                                          in<&model::UpdateAddress::City>("city"),
                                                      }};
  return table;
}

template <>
const InputTable<model::PageableParam>& inputTable<model::PageableParam>() {
  // PageableParam has two plain rows, "page" and "size"; any checking of their values is left to
  // the table's decoder.
  static const InputTable<model::PageableParam> table{"PageableParam",
                                                      {
                                                          in<&model::PageableParam::Page>("page"),
                                                          in<&model::PageableParam::Size>("size"),
                                                      }};
  return table;
}

template <>
const InputTable<model::UpdateBuilding>& inputTable<model::UpdateBuilding>() {
  // Here "id" is a plain row with no id(...) wrapper, unlike in UpdateUser, UpdatePlace or
  // UpdateProject. It is listed last, after "name" and "company".
  static const InputTable<model::UpdateBuilding> table{"UpdateBuilding",
                                                       {
                                                           in<&model::UpdateBuilding::Name>("name"),
                                                           in<&model::UpdateBuilding::Company>("company"),
                                                           in<&model::UpdateBuilding::ID>("id"),
                                                       }};
  return table;
}

template <>
const InputTable<model::ImportBuilding>& inputTable<model::ImportBuilding>() {
  // ImportBuilding has a single row, "name".
  static const InputTable<model::ImportBuilding> table{"ImportBuilding",
                                                       {
                                                           in<&model::ImportBuilding::Name>("name"),
                                                       }};
  return table;
}

template <>
const InputTable<model::ImportCompany>& inputTable<model::ImportCompany>() {
  // ImportCompany has seven rows, all plain, with names matching their members in lower case.
  static const InputTable<model::ImportCompany> table{"ImportCompany",
                                                      {
                                                          in<&model::ImportCompany::Company>("company"),
                                                          in<&model::ImportCompany::Address>("address"),
                                                          in<&model::ImportCompany::Contact>("contact"),
                                                          in<&model::ImportCompany::Auditor>("auditor"),
                                                          in<&model::ImportCompany::Buildings>("buildings"),
                                                          in<&model::ImportCompany::Projects>("projects"),
                                                          in<&model::ImportCompany::Image>("image"),
                                                      }};
  return table;
}

template <>
const InputTable<model::ImportImage>& inputTable<model::ImportImage>() {
  // ImportImage has two plain rows, "name" and "contents".
  static const InputTable<model::ImportImage> table{"ImportImage",
                                                    {
                                                        in<&model::ImportImage::Name>("name"),
                                                        in<&model::ImportImage::Contents>("contents"),
                                                    }};
  return table;
}

template <>
const InputTable<model::UpdateCompany>& inputTable<model::UpdateCompany>() {
  // The member DeletedImage is read from the camelCase name "deletedImage", while the other five
  // rows use one-word lower-case names.
  static const InputTable<model::UpdateCompany> table{
      "UpdateCompany",
      {
          in<&model::UpdateCompany::Company>("company"),
          in<&model::UpdateCompany::ID>("id"),
          in<&model::UpdateCompany::Address>("address"),
          in<&model::UpdateCompany::Contact>("contact"),
          in<&model::UpdateCompany::Image>("image"),
          in<&model::UpdateCompany::DeletedImage>("deletedImage"),
      }};
  return table;
}

template <>
const InputTable<model::ExportCompany>& inputTable<model::ExportCompany>() {
  // Each of the four ID-list rows is wrapped in id(...); the two export flags are plain. The field
  // names keep the capital "IDs", as in "companyIDs".
  static const InputTable<model::ExportCompany> table{
      "ExportCompany",
      {
          in<&model::ExportCompany::CompanyIDs>(id("companyIDs")),
          in<&model::ExportCompany::ReplacementIDs>(id("replacementIDs")),
          in<&model::ExportCompany::FailureIDs>(id("failureIDs")),
          in<&model::ExportCompany::MeasureIDs>(id("measureIDs")),
          in<&model::ExportCompany::ExportLocations>("exportLocations"),
          in<&model::ExportCompany::ExportBuildings>("exportBuildings"),
      }};
  return table;
}

template <>
const InputTable<model::UpdateLeakageImage>& inputTable<model::UpdateLeakageImage>() {
  // The member FileID is read from "fileId", with a lower-case d; a request spelling it "fileID"
  // would not match this row.
  static const InputTable<model::UpdateLeakageImage> table{
      "UpdateLeakageImage",
      {
          in<&model::UpdateLeakageImage::FileID>("fileId"),
          in<&model::UpdateLeakageImage::Content>("content"),
          in<&model::UpdateLeakageImage::Checked>("checked"),
      }};
  return table;
}

template <>
const InputTable<model::ImportLeakage>& inputTable<model::ImportLeakage>() {
  // ImportLeakage has 43 rows. Only "date" is wrapped in date(...). The building is named by
  // "building_name" here, but by "buildingName" in UpdateLeakage. The last six names, such as
  // "ElPr" and "SigE3", start with a capital letter, unlike the lower-case "elPr" and "sigE3" in
  // ProjectInput.
  static const InputTable<model::ImportLeakage> table{
      "ImportLeakage",
      {
          in<&model::ImportLeakage::BuildingName>("building_name"),
          in<&model::ImportLeakage::CommF>("commF"),
          in<&model::ImportLeakage::CommM>("commM"),
          in<&model::ImportLeakage::CommR>("commR"),
          in<&model::ImportLeakage::CommRup>("commRup"),
          in<&model::ImportLeakage::ResolvableUnderPressure>("resolvableUnderPressure"),
          in<&model::ImportLeakage::Comment>("comment"),
          in<&model::ImportLeakage::CostBase>("costBase"),
          in<&model::ImportLeakage::CostRelevantAttributesEdited>("costRelevantAttributesEdited"),
          in<&model::ImportLeakage::CostTime>("costTime"),
          in<&model::ImportLeakage::CostUnit>("costUnit"),
          in<&model::ImportLeakage::Date>(date("date")),
          in<&model::ImportLeakage::Distance>("distance"),
          in<&model::ImportLeakage::Gain>("gain"),
          in<&model::ImportLeakage::GasType>("gasType"),
          in<&model::ImportLeakage::ImgName>("imgName"),
          in<&model::ImportLeakage::ImgPath>("imgPath"),
          in<&model::ImportLeakage::LeakTag>("leakTag"),
          in<&model::ImportLeakage::Level>("level"),
          in<&model::ImportLeakage::Location>("location"),
          in<&model::ImportLeakage::Place>("place"),
          in<&model::ImportLeakage::Pressure>("pressure"),
          in<&model::ImportLeakage::ResCost>("resCost"),
          in<&model::ImportLeakage::ResFlag>("resFlag"),
          in<&model::ImportLeakage::ResLeakage>("resLeakage"),
          in<&model::ImportLeakage::ResUnitL>("resUnitL"),
          in<&model::ImportLeakage::Sens2x>("sens2x"),
          in<&model::ImportLeakage::Sensivity>("sensivity"),
          in<&model::ImportLeakage::Sn>("sn"),
          in<&model::ImportLeakage::Sw>("sw"),
          in<&model::ImportLeakage::Threshold>("threshold"),
          in<&model::ImportLeakage::UnitD>("unitD"),
          in<&model::ImportLeakage::UnitP>("unitP"),
          in<&model::ImportLeakage::UnitV>("unitV"),
          in<&model::ImportLeakage::UnitC>("unitC"),
          in<&model::ImportLeakage::Version>("version"),
          in<&model::ImportLeakage::LossCosts>("lossCosts"),
          in<&model::ImportLeakage::ElPr>("ElPr"),
          in<&model::ImportLeakage::SpPw>("SpPw"),
          in<&model::ImportLeakage::USpPw>("USpPw"),
          in<&model::ImportLeakage::SpPwID>("SpPwId"),
          in<&model::ImportLeakage::CMod>("CMod"),
          in<&model::ImportLeakage::SigE3>("SigE3"),
      }};
  return table;
}

template <>
const InputTable<model::UpdateLeakage>& inputTable<model::UpdateLeakage>() {
  // UpdateLeakage has 47 rows. Four of them are wrapped in id(...): "buildingId", "project_id",
  // "id" and "placeId". Only "date" goes through date(...). Alongside the measurement fields it
  // carries images, "deletedImages" and resolution fields that ImportLeakage does not have.
  static const InputTable<model::UpdateLeakage> table{
      "UpdateLeakage",
      {
          in<&model::UpdateLeakage::CommRup>("commRup"),
          in<&model::UpdateLeakage::ResolvableUnderPressure>("resolvableUnderPressure"),
          in<&model::UpdateLeakage::BuildingName>("buildingName"),
          in<&model::UpdateLeakage::BuildingID>(id("buildingId")),
          in<&model::UpdateLeakage::ProjectID>(id("project_id")),
          in<&model::UpdateLeakage::ID>(id("id")),
          in<&model::UpdateLeakage::CommF>("commF"),
          in<&model::UpdateLeakage::CommM>("commM"),
          in<&model::UpdateLeakage::CommR>("commR"),
          in<&model::UpdateLeakage::Comment>("comment"),
          in<&model::UpdateLeakage::CostBase>("costBase"),
          in<&model::UpdateLeakage::CostRelevantAttributesEdited>("costRelevantAttributesEdited"),
          in<&model::UpdateLeakage::CostTime>("costTime"),
          in<&model::UpdateLeakage::CostUnit>("costUnit"),
          in<&model::UpdateLeakage::Date>(date("date")),
          in<&model::UpdateLeakage::Distance>("distance"),
          in<&model::UpdateLeakage::Gain>("gain"),
          in<&model::UpdateLeakage::GasType>("gasType"),
          in<&model::UpdateLeakage::DeletedImages>("deletedImages"),
          in<&model::UpdateLeakage::Images>("images"),
          in<&model::UpdateLeakage::LeakTag>("leakTag"),
          in<&model::UpdateLeakage::Level>("level"),
          in<&model::UpdateLeakage::Location>("location"),
          in<&model::UpdateLeakage::Place>("place"),
          in<&model::UpdateLeakage::PlaceID>(id("placeId")),
          in<&model::UpdateLeakage::Pressure>("pressure"),
          in<&model::UpdateLeakage::ResCost>("resCost"),
          in<&model::UpdateLeakage::ResFlag>("resFlag"),
          in<&model::UpdateLeakage::ResLeakage>("resLeakage"),
          in<&model::UpdateLeakage::ResUnitL>("resUnitL"),
          in<&model::UpdateLeakage::Sens2x>("sens2x"),
          in<&model::UpdateLeakage::Sensivity>("sensivity"),
          in<&model::UpdateLeakage::Sn>("sn"),
          in<&model::UpdateLeakage::Sw>("sw"),
          in<&model::UpdateLeakage::Threshold>("threshold"),
          in<&model::UpdateLeakage::UnitD>("unitD"),
          in<&model::UpdateLeakage::UnitP>("unitP"),
          in<&model::UpdateLeakage::UnitV>("unitV"),
          in<&model::UpdateLeakage::UnitC>("unitC"),
          in<&model::UpdateLeakage::Version>("version"),
          in<&model::UpdateLeakage::Priority>("priority"),
          in<&model::UpdateLeakage::Note>("note"),
          in<&model::UpdateLeakage::Resolved>("resolved"),
          in<&model::UpdateLeakage::ResolvedAt>("resolvedAt"),
          in<&model::UpdateLeakage::ResolvedBy>("resolvedBy"),
          in<&model::UpdateLeakage::LossCosts>("lossCosts"),
          in<&model::UpdateLeakage::Status>("status"),
      }};
  return table;
}

template <>
const InputTable<model::MoveLeakage>& inputTable<model::MoveLeakage>() {
  // MoveLeakage wraps "ids" and "project_id" in id(...). The name "project_id" is snake_case while
  // "buildingName" and "companyName" are camelCase, and each must be sent exactly as written.
  static const InputTable<model::MoveLeakage> table{"MoveLeakage",
                                                    {
                                                        in<&model::MoveLeakage::Ids>(id("ids")),
                                                        in<&model::MoveLeakage::BuildingName>("buildingName"),
                                                        in<&model::MoveLeakage::ProjectID>(id("project_id")),
                                                        in<&model::MoveLeakage::CompanyName>("companyName"),
                                                        in<&model::MoveLeakage::Copy>("copy"),
                                                    }};
  return table;
}

template <>
const InputTable<model::UpdateLeakageDescription>& inputTable<model::UpdateLeakageDescription>() {
  // The member DeletedAt is read from "_deleted_at", with a leading underscore. PlaceInput,
  // LocationInput, CommXInput and the other inputs use "deletedAt" for a member of the same name.
  static const InputTable<model::UpdateLeakageDescription> table{
      "UpdateLeakageDescription",
      {
          in<&model::UpdateLeakageDescription::ID>("id"),
          in<&model::UpdateLeakageDescription::Name>("name"),
          in<&model::UpdateLeakageDescription::DeletedAt>("_deleted_at"),
      }};
  return table;
}

template <>
const InputTable<model::LeakageDocumentInput>& inputTable<model::LeakageDocumentInput>() {
  // LeakageDocumentInput has eight plain rows, one per part of the document: company, project,
  // leakage, place, location, measure, replacement and failure.
  static const InputTable<model::LeakageDocumentInput> table{
      "LeakageDocumentInput",
      {
          in<&model::LeakageDocumentInput::Company>("company"),
          in<&model::LeakageDocumentInput::Project>("project"),
          in<&model::LeakageDocumentInput::Leakage>("leakage"),
          in<&model::LeakageDocumentInput::Place>("place"),
          in<&model::LeakageDocumentInput::Location>("location"),
          in<&model::LeakageDocumentInput::Measure>("measure"),
          in<&model::LeakageDocumentInput::Replacement>("replacement"),
          in<&model::LeakageDocumentInput::Failure>("failure"),
      }};
  return table;
}

template <>
const InputTable<model::PlaceInput>& inputTable<model::PlaceInput>() {
  // PlaceInput, LocationInput and CommXInput share the same three plain field names (id, name,
  // deletedAt), each filling its own struct.
  static const InputTable<model::PlaceInput> table{"PlaceInput",
                                                   {
                                                       in<&model::PlaceInput::ID>("id"),
                                                       in<&model::PlaceInput::Name>("name"),
                                                       in<&model::PlaceInput::DeletedAt>("deletedAt"),
                                                   }};
  return table;
}

template <>
const InputTable<model::LocationInput>& inputTable<model::LocationInput>() {
  // LocationInput has the same rows as PlaceInput, pointing into LocationInput's members.
  static const InputTable<model::LocationInput> table{"LocationInput",
                                                      {
                                                          in<&model::LocationInput::ID>("id"),
                                                          in<&model::LocationInput::Name>("name"),
                                                          in<&model::LocationInput::DeletedAt>("deletedAt"),
                                                      }};
  return table;
}

template <>
const InputTable<model::CommXInput>& inputTable<model::CommXInput>() {
  // CommXInput also has the same three rows, with "id" plain rather than wrapped in id(...).
  static const InputTable<model::CommXInput> table{"CommXInput",
                                                   {
                                                       in<&model::CommXInput::ID>("id"),
                                                       in<&model::CommXInput::Name>("name"),
                                                       in<&model::CommXInput::DeletedAt>("deletedAt"),
                                                   }};
  return table;
}

template <>
const InputTable<model::AddressInput>& inputTable<model::AddressInput>() {
  // AddressInput has the same four field names as UpdateAddress but fills a different struct.
  static const InputTable<model::AddressInput> table{"AddressInput",
                                                     {
                                                         in<&model::AddressInput::Street>("street"),
                                                         in<&model::AddressInput::Number>("number"),
                                                         in<&model::AddressInput::Zip>("zip"),
                                                         in<&model::AddressInput::City>("city"),
                                                     }};
  return table;
}

template <>
const InputTable<model::ContactInput>& inputTable<model::ContactInput>() {
  // ContactInput has the same five field names as UpdateContact.
  static const InputTable<model::ContactInput> table{"ContactInput",
                                                     {
                                                         in<&model::ContactInput::Email>("email"),
                                                         in<&model::ContactInput::Phone>("phone"),
                                                         in<&model::ContactInput::Prename>("prename"),
                                                         in<&model::ContactInput::Surname>("surname"),
                                                         in<&model::ContactInput::Role>("role"),
                                                     }};
  return table;
}

template <>
const InputTable<model::CompanyInput>& inputTable<model::CompanyInput>() {
  // Of CompanyInput's six rows, "id" is plain, and "contact" and "address" are filled as members
  // of CompanyInput itself.
  static const InputTable<model::CompanyInput> table{"CompanyInput",
                                                     {
                                                         in<&model::CompanyInput::ID>("id"),
                                                         in<&model::CompanyInput::Name>("name"),
                                                         in<&model::CompanyInput::Logo>("logo"),
                                                         in<&model::CompanyInput::Contact>("contact"),
                                                         in<&model::CompanyInput::Address>("address"),
                                                         in<&model::CompanyInput::DeletedAt>("deletedAt"),
                                                     }};
  return table;
}

template <>
const InputTable<model::ProjectInput>& inputTable<model::ProjectInput>() {
  // ProjectInput has 21 rows, all plain. The member SpPwID is read from "spPwId" and USpPw from
  // "uSpPw", with their first letter lower-cased.
  static const InputTable<model::ProjectInput> table{
      "ProjectInput",
      {
          in<&model::ProjectInput::ID>("id"),
          in<&model::ProjectInput::CMod>("cMod"),
          in<&model::ProjectInput::Name>("name"),
          in<&model::ProjectInput::Description>("description"),
          in<&model::ProjectInput::Co2Unit>("co2Unit"),
          in<&model::ProjectInput::Co2Amount>("co2Amount"),
          in<&model::ProjectInput::CostBase>("costBase"),
          in<&model::ProjectInput::CostTime>("costTime"),
          in<&model::ProjectInput::CostUnit>("costUnit"),
          in<&model::ProjectInput::UnitV>("unitV"),
          in<&model::ProjectInput::EnergyAmount>("energyAmount"),
          in<&model::ProjectInput::EnergyUnit>("energyUnit"),
          in<&model::ProjectInput::EnergyCost>("energyCost"),
          in<&model::ProjectInput::ElPr>("elPr"),
          in<&model::ProjectInput::SpPw>("spPw"),
          in<&model::ProjectInput::SpPwID>("spPwId"),
          in<&model::ProjectInput::USpPw>("uSpPw"),
          in<&model::ProjectInput::SigE3>("sigE3"),
          in<&model::ProjectInput::DeletedAt>("deletedAt"),
          in<&model::ProjectInput::CostCalcBase>("costCalcBase"),
          in<&model::ProjectInput::OtherCostUnit>("otherCostUnit"),
      }};
  return table;
}

template <>
const InputTable<model::LeakageInput>& inputTable<model::LeakageInput>() {
  // LeakageInput has 29 plain rows. Unlike ImportLeakage and UpdateLeakage, its "date" is not
  // wrapped in date(...), and a separate "time" row fills the Time member.
  static const InputTable<model::LeakageInput> table{"LeakageInput",
                                                     {
                                                         in<&model::LeakageInput::ID>("id"),
                                                         in<&model::LeakageInput::LeakTag>("leakTag"),
                                                         in<&model::LeakageInput::Level>("level"),
                                                         in<&model::LeakageInput::Pressure>("pressure"),
                                                         in<&model::LeakageInput::UnitP>("unitP"),
                                                         in<&model::LeakageInput::Distance>("distance"),
                                                         in<&model::LeakageInput::UnitD>("unitD"),
                                                         in<&model::LeakageInput::CostBase>("costBase"),
                                                         in<&model::LeakageInput::CostUnit>("costUnit"),
                                                         in<&model::LeakageInput::Date>("date"),
                                                         in<&model::LeakageInput::Time>("time"),
                                                         in<&model::LeakageInput::CostTime>("costTime"),
                                                         in<&model::LeakageInput::ResLeakage>("resLeakage"),
                                                         in<&model::LeakageInput::ResUnitL>("resUnitL"),
                                                         in<&model::LeakageInput::LossCosts>("lossCosts"),
                                                         in<&model::LeakageInput::Actions>("actions"),
                                                         in<&model::LeakageInput::Status>("status"),
                                                         in<&model::LeakageInput::Priority>("priority"),
                                                         in<&model::LeakageInput::Comment>("comment"),
                                                         in<&model::LeakageInput::SolvedAt>("solvedAt"),
                                                         in<&model::LeakageInput::SolvedBy>("solvedBy"),
                                                         in<&model::LeakageInput::UnitV>("unitV"),
                                                         in<&model::LeakageInput::CommR>("commR"),
                                                         in<&model::LeakageInput::CommM>("commM"),
                                                         in<&model::LeakageInput::CommF>("commF"),
                                                         in<&model::LeakageInput::CommRup>("commRup"),
                                                         in<&model::LeakageInput::Images>("images"),
                                                         in<&model::LeakageInput::Note>("note"),
                                                         in<&model::LeakageInput::DeletedAt>("deletedAt"),
                                                     }};
  return table;
}

template <>
const InputTable<model::ImagesInput>& inputTable<model::ImagesInput>() {
  // ImagesInput has three plain rows: "src", "checked" and "originalImage".
  static const InputTable<model::ImagesInput> table{
      "ImagesInput",
      {
          in<&model::ImagesInput::Src>("src"),
          in<&model::ImagesInput::Checked>("checked"),
          in<&model::ImagesInput::OriginalImage>("originalImage"),
      }};
  return table;
}

template <>
const InputTable<model::UpdatePlace>& inputTable<model::UpdatePlace>() {
  // UpdatePlace wraps both "id" and "buildingId" in id(...), while "name" is plain.
  static const InputTable<model::UpdatePlace> table{"UpdatePlace",
                                                    {
                                                        in<&model::UpdatePlace::ID>(id("id")),
                                                        in<&model::UpdatePlace::Name>("name"),
                                                        in<&model::UpdatePlace::BuildingID>(id("buildingId")),
                                                    }};
  return table;
}

template <>
const InputTable<model::CreatePlace>& inputTable<model::CreatePlace>() {
  // CreatePlace has no "id" row; "companyId" and "buildingId" are both wrapped in id(...).
  static const InputTable<model::CreatePlace> table{"CreatePlace",
                                                    {
                                                        in<&model::CreatePlace::Name>("name"),
                                                        in<&model::CreatePlace::CompanyID>(id("companyId")),
                                                        in<&model::CreatePlace::BuildingID>(id("buildingId")),
                                                    }};
  return table;
}

template <>
const InputTable<model::UpdateProject>& inputTable<model::UpdateProject>() {
  // UpdateProject has 21 rows. "AuditorName" starts with a capital letter while "companyName" does
  // not, and a request must use these exact spellings. Only "id" is wrapped in id(...).
  static const InputTable<model::UpdateProject> table{
      "UpdateProject",
      {
          in<&model::UpdateProject::CompanyName>("companyName"),
          in<&model::UpdateProject::AuditorName>("AuditorName"),
          in<&model::UpdateProject::ID>(id("id")),
          in<&model::UpdateProject::CostBase>("costBase"),
          in<&model::UpdateProject::CostTime>("costTime"),
          in<&model::UpdateProject::CostUnit>("costUnit"),
          in<&model::UpdateProject::EnergyAmount>("energyAmount"),
          in<&model::UpdateProject::EnergyUnit>("energyUnit"),
          in<&model::UpdateProject::UnitV>("unitV"),
          in<&model::UpdateProject::Name>("name"),
          in<&model::UpdateProject::Description>("description"),
          in<&model::UpdateProject::ImportDate>("importDate"),
          in<&model::UpdateProject::Co2Amount>("co2Amount"),
          in<&model::UpdateProject::Co2Unit>("co2Unit"),
          in<&model::UpdateProject::EnergyCost>("energyCost"),
          in<&model::UpdateProject::ElPr>("elPr"),
          in<&model::UpdateProject::SpPw>("spPw"),
          in<&model::UpdateProject::USpPw>("uSpPw"),
          in<&model::UpdateProject::SpPwID>("spPwId"),
          in<&model::UpdateProject::CMod>("cMod"),
          in<&model::UpdateProject::SigE3>("sigE3"),
      }};
  return table;
}

template <>
const InputTable<model::ImportProject>& inputTable<model::ImportProject>() {
  // ImportProject has 19 plain rows and no "id". It carries "leakages" where UpdateProject has
  // "companyName", "AuditorName" and "id".
  static const InputTable<model::ImportProject> table{
      "ImportProject",
      {
          in<&model::ImportProject::CostBase>("costBase"),
          in<&model::ImportProject::CostTime>("costTime"),
          in<&model::ImportProject::CostUnit>("costUnit"),
          in<&model::ImportProject::EnergyAmount>("energyAmount"),
          in<&model::ImportProject::EnergyUnit>("energyUnit"),
          in<&model::ImportProject::UnitV>("unitV"),
          in<&model::ImportProject::Name>("name"),
          in<&model::ImportProject::Description>("description"),
          in<&model::ImportProject::ImportDate>("importDate"),
          in<&model::ImportProject::Leakages>("leakages"),
          in<&model::ImportProject::Co2Amount>("co2Amount"),
          in<&model::ImportProject::Co2Unit>("co2Unit"),
          in<&model::ImportProject::EnergyCost>("energyCost"),
          in<&model::ImportProject::ElPr>("elPr"),
          in<&model::ImportProject::SpPw>("spPw"),
          in<&model::ImportProject::USpPw>("uSpPw"),
          in<&model::ImportProject::SpPwID>("spPwId"),
          in<&model::ImportProject::CMod>("cMod"),
          in<&model::ImportProject::SigE3>("sigE3"),
      }};
  return table;
}

template <>
const InputTable<model::UserInput>& inputTable<model::UserInput>() {
  // UserInput has 11 plain rows. The address fields sit directly in the struct, next to "company",
  // "image" and "language".
  static const InputTable<model::UserInput> table{"UserInput",
                                                  {
                                                      in<&model::UserInput::Email>("email"),
                                                      in<&model::UserInput::Phone>("phone"),
                                                      in<&model::UserInput::Prename>("prename"),
                                                      in<&model::UserInput::Surname>("surname"),
                                                      in<&model::UserInput::Street>("street"),
                                                      in<&model::UserInput::Number>("number"),
                                                      in<&model::UserInput::Zip>("zip"),
                                                      in<&model::UserInput::City>("city"),
                                                      in<&model::UserInput::Company>("company"),
                                                      in<&model::UserInput::Image>("image"),
                                                      in<&model::UserInput::Language>("language"),
                                                  }};
  return table;
}

// Only entries of kind InputObject are kept, in the order registeredTables() lists them, and the
// rest are skipped. The object holds pointers to those entries and a reference to the schema, so
// both must outlive it.
InputDecoders::InputDecoders(const graphql::Schema& schema) : schema_(schema) {
  for (const auto& table : registeredTables())
    if (table.kind == graphql::TypeKind::InputObject) decoders_.push_back(&table);
}

const RegisteredTable* InputDecoders::find(std::string_view type) const {
  // This is a linear scan in registration order. If two tables share a name, the first one wins.
  for (const RegisteredTable* table : decoders_)
    if (table->name() == type) return table;
  // nullptr means no kept table has that name. A table of another kind with that name is not found
  // either.
  return nullptr;
}

// An unknown type name is returned as a graphql::Error, not thrown, and the record is left
// untouched.
DecodeResult InputDecoders::decode(std::string_view type, const graphql::Value& raw, graphql::Path path,
                                   std::any& record) const {
  const RegisteredTable* table = find(type);
  if (!table) return graphql::Error("no input type named " + std::string(type));
  // The path is moved into the table's decoder so that its errors can name the location inside the
  // raw value.
  return table->decode(schema_, raw, std::move(path), record);
}

}  // namespace generated
