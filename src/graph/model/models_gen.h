/*
 * Declares plain aggregates with no constructors or methods, so the arena's make builds them by
 * brace initialization, positional arguments filling members in declaration order. A std::optional
 * member may be left absent, while a plain one always holds a value, zero, false or empty by
 * default, and a record pointer defaults to null. Record types are spelled model::... in members,
 * because a member such as Address, Contact or Building takes its type's name and the bare name
 * would then mean the member. Records with only numbers or flags, such as PageInfo, are trivially
 * destructible, so the arena registers no destructor for them.
 */
#pragma once
// The records of the GraphQL API: one per object and input type of the schema, one member
// per field in schema order. Object records refer to each other by plain pointers into the
// arena of the response that builds them (buildings and places point at each other); input
// records are plain value trees, decoded from one request's arguments.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/model/enums.h"

namespace model {

// A shared_ptr to an incomplete type may be declared and destroyed here, since it destroys through
// the deleter taken when it was made.
class LeakagesOnDemand;  // model_custom.h
// Declaring every record first lets any record point at one defined later, as Company does at
// ProjectPage.
struct Auditor;
struct Contact;
struct Address;
struct Image;
struct PageInfo;
struct ExecutionResultResource;
struct Link;
struct Building;
struct Company;
struct CompanyMeta;
struct CompanyPage;
struct SingleCompanyMeta;
struct SingleCompanyResult;
struct ExcelReportResponse;
struct DatabaseExportResponse;
struct LastExportResponse;
struct HealthCheckResponse;
struct MoveLeakageResult;
struct Leakage;
struct LeakageResult;
struct LeakageDescriptionResults;
struct CommX;
struct InputResponse;
struct TestResponse;
struct Migration;
struct Place;
struct Project;
struct ProjectMeta;
struct ProjectPage;
struct DeviceVersion;
struct SoftwareVersionResponse;
struct Time;
struct User;

// Object types.

struct Auditor {
  // Plain text members cannot be absent; one that is never set is empty.
  std::string ID;
  std::string DisplayName;
  std::optional<std::string> FirstName;
  std::optional<std::string> LastName;
  std::string Company;
  std::optional<std::string> Phone;
  std::optional<std::string> Email;
  // A plain optional text, so any value passes here, unlike Contact's Role, which is the Role
  // enum.
  std::optional<std::string> Role;
  std::optional<std::string> Street;
  std::optional<std::string> Number;
  std::optional<std::string> Zip;
  std::optional<std::string> City;
  std::optional<std::string> Image;
  std::optional<std::string> DeletedAt;
  // Three states: absent, true or false.
  std::optional<bool> IsAssigned;
};

struct Contact {
  std::optional<std::string> Email;
  std::optional<std::string> Phone;
  std::optional<std::string> Prename;
  std::optional<std::string> Surname;
  // The enum keeps whatever text it was given, so a stored value outside its list reaches the
  // writer unchecked.
  std::optional<model::Role> Role;
};

struct Address {
  std::optional<std::string> Street;
  std::optional<std::string> Number;
  std::optional<std::string> Zip;
  std::optional<std::string> City;
};

struct Image {
  std::string ID;
  bool Selected = false;
  bool OriginalImage = false;
  std::string Name;
  std::string Contents;
};

struct PageInfo {
  // All three default to zero, so a PageInfo made with no arguments reads offset 0, count 0, size
  // 0.
  int64_t Offset = 0;
  int64_t Count = 0;
  int64_t Size = 0;
};

struct ExecutionResultResource {
  std::optional<bool> Success;
};

struct Link {
  // Five plain texts, each empty when unset rather than absent.
  std::string URL;
  std::string MimeType;
  std::string Filename;
  std::string Description;
  std::string Extension;
};

struct Building {
  std::string ID;
  std::string Name;
  // An absent list and a present empty one are distinct; each listed Place points back through
  // Place::Building, and both live in the same arena.
  std::optional<std::vector<model::Place*>> Places;
  // IsDeleted counts only a present, non-empty time.
  std::optional<std::string> DeletedAt;
  // Plain flags default to false, so a Building made without it is not deletable.
  bool Deletable = false;
  std::optional<int64_t> UsedLeakages;
};

struct Company {
  std::string ID;
  std::string Company;
  std::optional<std::string> Logo;
  std::optional<std::vector<model::Building*>> Buildings;
  // Null until set. Projects, Address and Contact are separate records of the same arena.
  model::ProjectPage* Projects = nullptr;
  model::Address* Address = nullptr;
  model::Contact* Contact = nullptr;
  // Plain counts kept apart from Projects and Buildings; each is set on its own.
  int64_t NProjects = 0;
  int64_t NBuildings = 0;
  // Read by IsDeleted(Company) as for Building.
  std::optional<std::string> DeletedAt;
  std::optional<bool> CanEdit;
};

struct CompanyMeta {
  std::optional<int64_t> TotalElements;
  bool RootAccess = false;
  // A plain list: empty, never absent.
  std::vector<std::string> AllowedCompanies;
  bool TypePermissionEdit = false;
};

struct CompanyPage {
  model::CompanyMeta* Meta = nullptr;
  // Absent and empty differ, as for Building's Places.
  std::optional<std::vector<model::Company*>> Data;
};

struct SingleCompanyMeta {
  bool EditBuildings = false;
  bool AddBuildings = false;
};

struct SingleCompanyResult {
  model::Company* Company = nullptr;
  model::SingleCompanyMeta* Meta = nullptr;
};

struct ExcelReportResponse {
  // Null when no link was made; Error is a separate flag.
  model::Link* Link = nullptr;
  bool Error = false;
};

struct DatabaseExportResponse {
  model::Link* Link = nullptr;
  bool Error = false;
};

struct LastExportResponse {
  std::optional<std::string> LastExportTimestamp;
  std::optional<int64_t> LastExportDays;
};

struct HealthCheckResponse {
  bool Health = false;
};

struct MoveLeakageResult {
  std::string CompanyID;
  std::string ProjectID;
};

struct Leakage {
  // LeakageExists treats a leakage with an empty id as no leakage.
  std::string ID;
  std::optional<std::string> CommF;
  std::optional<std::string> CommM;
  std::optional<std::string> CommR;
  std::optional<std::string> Comment;
  std::optional<std::string> CostBase;
  std::optional<bool> CostRelevantAttributesEdited;
  std::optional<int64_t> CostTime;
  std::optional<std::string> CostUnit;
  std::optional<std::string> Date;
  std::optional<double> Distance;
  std::optional<double> Gain;
  std::optional<std::string> GasType;
  // Images are separate records of the response's arena, pointed to from here.
  std::optional<std::vector<model::Image*>> Images;
  std::optional<int64_t> LeakTag;
  std::optional<double> Level;
  std::optional<std::string> Location;
  std::optional<std::string> Place;
  std::optional<std::string> PlaceID;
  std::optional<double> Pressure;
  std::optional<double> ResCost;
  std::optional<double> ResFlag;
  std::optional<double> ResLeakage;
  // The unit members hold the Unit enum, which may carry text outside its seventeen values.
  std::optional<model::Unit> ResUnitL;
  std::optional<int64_t> Sn;
  std::optional<double> Sw;
  std::optional<int64_t> Threshold;
  std::optional<std::string> UnitD;
  std::optional<model::Unit> UnitP;
  std::optional<model::Unit> UnitV;
  std::optional<model::Unit> UnitC;
  std::optional<std::string> Version;
  // Null when the leakage has no building record; otherwise a record of the same arena.
  model::Building* Building = nullptr;
  std::optional<std::string> ProjectID;
  std::optional<std::string> CompanyID;
  std::optional<model::Priority> Priority;
  std::optional<std::string> ResolvableUnderPressure;
  std::optional<std::string> Note;
  std::optional<bool> Resolved;
  std::optional<std::string> ResolvedAt;
  std::optional<std::string> ResolvedBy;
  // Read by IsDeleted(Leakage).
  std::optional<std::string> DeletedAt;
  std::optional<double> LossCosts;
  std::optional<std::string> Status;
  std::optional<bool> CanEdit;
  std::optional<std::string> CommRup;
};

struct LeakageResult {
  // A plain list, so an empty result has no leakages rather than an absent list.
  std::vector<model::Leakage*> Leakages;
  model::PageInfo* PageInfo = nullptr;
};

struct LeakageDescriptionResults {
  // Three plain lists of CommX records, each empty rather than absent.
  std::vector<model::CommX*> Measures;
  std::vector<model::CommX*> Failures;
  std::vector<model::CommX*> Replacements;
};

struct CommX {
  std::string ID;
  std::string Text;
  std::optional<std::string> DeletedAt;
};

struct InputResponse {
  std::optional<bool> Success;
};

struct TestResponse {
  std::optional<std::string> Success;
};

struct Migration {
  std::string ID;
  // Absent differs from any status; a present one may hold text outside the enum.
  std::optional<model::MigrationStatus> Status;
};

struct Place {
  std::string ID;
  std::string Name;
  // Points back at the building whose Places lists this place; null when none was set.
  model::Building* Building = nullptr;
  std::optional<std::string> DeletedAt;
  bool Deletable = false;
  std::optional<int64_t> UsedLeakages;
};

struct Project {
  // ProjectExists treats a project with an empty id as no project.
  std::string ID;
  std::optional<double> CostBase;
  std::optional<int64_t> CostTime;
  std::optional<std::string> CostUnit;
  std::optional<double> EnergyAmount;
  // EnergyUnit, UnitV and Co2Unit hold the Unit enum.
  std::optional<model::Unit> EnergyUnit;
  std::optional<model::Unit> UnitV;
  std::optional<std::string> Name;
  std::optional<std::string> Description;
  std::optional<std::string> ImportDate;
  // LeakagesOf returns this list only when LeakagesMade is empty; with a maker set, this list is
  // not read there.
  std::optional<std::vector<model::Leakage*>> Leakages;
  // In place of `Leakages`, where they are made only while they are written (model_custom.h).
  std::shared_ptr<const LeakagesOnDemand> LeakagesMade;
  // A plain count set apart from the list or its maker; it defaults to zero.
  int64_t NLeakages = 0;
  double TotalLeakage = 0;
  double TotalCost = 0;
  std::optional<std::string> DeletedAt;
  std::optional<double> Co2Amount;
  std::optional<model::Unit> Co2Unit;
  std::optional<double> EnergyCost;
  std::optional<bool> CanEdit;
  std::optional<double> ElPr;
  std::optional<double> SpPw;
  std::optional<double> USpPw;
  std::optional<std::string> SpPwID;
  std::optional<std::string> CMod;
  std::optional<std::string> SigE3;
  // Here a plain optional text, not a pointer to a Company record.
  std::optional<std::string> Company;
};

struct ProjectMeta {
  std::optional<bool> CanAdd;
};

struct ProjectPage {
  // A plain list of project records; Meta is null until set.
  std::vector<model::Project*> Projects;
  model::ProjectMeta* Meta = nullptr;
};

struct DeviceVersion {
  std::optional<double> SoftwareVersion;
  std::optional<int64_t> Serialnumber;
  std::optional<bool> IsUpdateable;
};

struct SoftwareVersionResponse {
  // Absent and empty differ; each entry is a record of the arena.
  std::optional<std::vector<model::DeviceVersion*>> DeviceVersions;
  std::optional<double> CurrentSoftwareVersion;
};

struct Time {
  // UnixTime defaults to zero and TimeStamp to empty; nothing here ties one to the other.
  int64_t UnixTime = 0;
  std::string TimeStamp;
};

struct User {
  std::optional<std::string> Email;
  std::optional<std::string> Phone;
  std::optional<std::string> Prename;
  std::optional<std::string> Surname;
  std::optional<std::string> Street;
  std::optional<std::string> Number;
  std::optional<std::string> Zip;
  std::optional<std::string> City;
  std::optional<std::string> Company;
  std::optional<std::string> Image;
  std::optional<std::string> Language;
};

// Input types, each after the inputs it holds.

struct AuditorInput {
  std::optional<std::string> ID;
  // Required members are plain values; an input without them decodes to an empty text.
  std::string DisplayName;
  std::string Company;
  std::optional<std::string> FirstName;
  std::optional<std::string> LastName;
  std::optional<std::string> Phone;
  std::optional<std::string> Email;
  std::optional<std::string> Role;
  std::optional<std::string> Street;
  std::optional<std::string> Number;
  std::optional<std::string> Zip;
  std::optional<std::string> City;
  std::optional<std::string> Image;
};

// Placed first because UpdateUser, ImportCompany and UpdateCompany hold it by value, and
// std::optional needs a complete type.
struct UpdateAddress {
  std::optional<std::string> Street;
  std::optional<std::string> Number;
  std::optional<std::string> Zip;
  std::optional<std::string> City;
};

struct UpdateUser {
  std::optional<std::string> ID;
  std::optional<std::string> Company;
  std::optional<std::string> Email;
  std::optional<std::string> Image;
  std::optional<std::string> Phone;
  std::optional<std::string> Prename;
  std::optional<std::string> Surname;
  // Held by value, so the address is copied with the record.
  std::optional<model::UpdateAddress> Adress;
};

struct UpdateContact {
  std::optional<std::string> Email;
  std::optional<std::string> Phone;
  std::optional<std::string> Prename;
  std::optional<std::string> Surname;
  // A decoded Role that is not one of its values is still stored, as UnmarshalGQL keeps the text
  // alongside the error.
  std::optional<model::Role> Role;
};

struct PageableParam {
  // Both default to zero.
  int64_t Page = 0;
  int64_t Size = 0;
};

struct UpdateBuilding {
  std::string Name;
  std::string Company;
  std::optional<std::string> ID;
};

struct ImportBuilding {
  std::string Name;
};

struct ImportLeakage {
  // The only required member; every other part of an imported leakage may be absent.
  std::string BuildingName;
  std::optional<std::string> CommF;
  std::optional<std::string> CommM;
  std::optional<std::string> CommR;
  std::optional<std::string> CommRup;
  std::optional<std::string> ResolvableUnderPressure;
  std::optional<std::string> Comment;
  std::optional<std::string> CostBase;
  std::optional<bool> CostRelevantAttributesEdited;
  std::optional<int64_t> CostTime;
  std::optional<std::string> CostUnit;
  std::optional<std::string> Date;
  std::optional<double> Distance;
  std::optional<double> Gain;
  std::optional<std::string> GasType;
  std::optional<std::string> ImgName;
  std::optional<std::string> ImgPath;
  std::optional<int64_t> LeakTag;
  std::optional<double> Level;
  std::optional<std::string> Location;
  std::optional<std::string> Place;
  std::optional<double> Pressure;
  std::optional<double> ResCost;
  std::optional<double> ResFlag;
  std::optional<double> ResLeakage;
  std::optional<model::Unit> ResUnitL;
  std::optional<int64_t> Sens2x;
  std::optional<int64_t> Sensivity;
  std::optional<int64_t> Sn;
  std::optional<double> Sw;
  std::optional<int64_t> Threshold;
  std::optional<std::string> UnitD;
  std::optional<model::Unit> UnitP;
  std::optional<model::Unit> UnitV;
  std::optional<model::Unit> UnitC;
  std::optional<std::string> Version;
  std::optional<double> LossCosts;
  std::optional<double> ElPr;
  std::optional<double> SpPw;
  std::optional<double> USpPw;
  std::optional<std::string> SpPwID;
  std::optional<std::string> CMod;
  std::optional<std::string> SigE3;
};

struct ImportProject {
  std::optional<double> CostBase;
  std::optional<int64_t> CostTime;
  std::optional<std::string> CostUnit;
  std::optional<double> EnergyAmount;
  std::optional<model::Unit> EnergyUnit;
  std::optional<model::Unit> UnitV;
  std::string Name;
  std::optional<std::string> Description;
  std::optional<std::string> ImportDate;
  // Held by value, so the project owns its imported leakages and copying it copies all of them.
  std::optional<std::vector<model::ImportLeakage>> Leakages;
  std::optional<double> Co2Amount;
  std::optional<model::Unit> Co2Unit;
  std::optional<double> EnergyCost;
  std::optional<double> ElPr;
  std::optional<double> SpPw;
  std::optional<double> USpPw;
  std::optional<std::string> SpPwID;
  std::optional<std::string> CMod;
  std::optional<std::string> SigE3;
};

// The deepest input: it holds address, contact, auditor, buildings and projects, and through the
// projects their leakages, all by value.
struct ImportCompany {
  std::string Company;
  std::optional<model::UpdateAddress> Address;
  std::optional<model::UpdateContact> Contact;
  std::optional<model::AuditorInput> Auditor;
  std::optional<std::vector<model::ImportBuilding>> Buildings;
  std::optional<std::vector<model::ImportProject>> Projects;
  std::optional<std::string> Image;
};

struct ImportImage {
  std::string Name;
  std::string Contents;
};

struct UpdateCompany {
  std::string Company;
  std::optional<std::string> ID;
  std::optional<model::UpdateAddress> Address;
  std::optional<model::UpdateContact> Contact;
  std::optional<std::string> Image;
  std::optional<std::string> DeletedImage;
};

struct ExportCompany {
  // Four plain lists; an export that names no ids has them empty.
  std::vector<std::string> CompanyIDs;
  std::vector<std::string> ReplacementIDs;
  std::vector<std::string> FailureIDs;
  std::vector<std::string> MeasureIDs;
  std::optional<bool> ExportLocations;
  std::optional<bool> ExportBuildings;
};

struct UpdateLeakageImage {
  std::optional<std::string> FileID;
  std::optional<std::string> Content;
  // Defaults to false when not given.
  bool Checked = false;
};

struct UpdateLeakage {
  std::optional<std::string> CommRup;
  std::optional<std::string> ResolvableUnderPressure;
  std::string BuildingName;
  std::string BuildingID;
  std::string ProjectID;
  std::optional<std::string> ID;
  std::optional<std::string> CommF;
  std::optional<std::string> CommM;
  std::optional<std::string> CommR;
  std::optional<std::string> Comment;
  std::optional<std::string> CostBase;
  std::optional<bool> CostRelevantAttributesEdited;
  std::optional<int64_t> CostTime;
  std::optional<std::string> CostUnit;
  std::optional<std::string> Date;
  std::optional<double> Distance;
  std::optional<double> Gain;
  std::optional<std::string> GasType;
  // Two levels of absence: the list may be absent, and each entry in it may be null.
  std::optional<std::vector<std::optional<std::string>>> DeletedImages;
  std::optional<std::vector<model::UpdateLeakageImage>> Images;
  std::optional<int64_t> LeakTag;
  std::optional<double> Level;
  std::optional<std::string> Location;
  std::optional<std::string> Place;
  std::optional<std::string> PlaceID;
  std::optional<double> Pressure;
  std::optional<double> ResCost;
  std::optional<double> ResFlag;
  std::optional<double> ResLeakage;
  std::optional<model::Unit> ResUnitL;
  std::optional<int64_t> Sens2x;
  std::optional<int64_t> Sensivity;
  std::optional<int64_t> Sn;
  std::optional<double> Sw;
  std::optional<int64_t> Threshold;
  std::optional<std::string> UnitD;
  std::optional<model::Unit> UnitP;
  std::optional<model::Unit> UnitV;
  std::optional<model::Unit> UnitC;
  std::optional<std::string> Version;
  std::optional<model::Priority> Priority;
  std::optional<std::string> Note;
  std::optional<bool> Resolved;
  std::optional<std::string> ResolvedAt;
  std::optional<std::string> ResolvedBy;
  std::optional<double> LossCosts;
  std::optional<std::string> Status;
};

struct MoveLeakage {
  // A plain list of ids; Copy defaults to false.
  std::vector<std::string> Ids;
  std::optional<std::string> BuildingName;
  std::optional<std::string> ProjectID;
  std::string CompanyName;
  bool Copy = false;
};

struct UpdateLeakageDescription {
  std::optional<std::string> ID;
  std::string Name;
  std::optional<std::string> DeletedAt;
};

struct ContactInput {
  std::optional<std::string> Email;
  std::optional<std::string> Phone;
  std::optional<std::string> Prename;
  std::optional<std::string> Surname;
  std::optional<std::string> Role;
};

struct AddressInput {
  std::optional<std::string> Street;
  std::optional<std::string> Number;
  std::optional<std::string> Zip;
  std::optional<std::string> City;
};

struct CompanyInput {
  std::optional<std::string> ID;
  std::optional<std::string> Name;
  std::optional<std::string> Logo;
  std::optional<model::ContactInput> Contact;
  std::optional<model::AddressInput> Address;
  std::optional<std::string> DeletedAt;
};

// Most numbers here are optional texts, not doubles as in UpdateProject; only ElPr, SpPw and USpPw
// are doubles.
struct ProjectInput {
  std::optional<std::string> ID;
  std::optional<std::string> CMod;
  std::optional<std::string> Name;
  std::optional<std::string> Description;
  std::optional<std::string> Co2Unit;
  std::optional<std::string> Co2Amount;
  std::optional<std::string> CostBase;
  std::optional<std::string> CostTime;
  std::optional<std::string> CostUnit;
  std::optional<std::string> UnitV;
  std::optional<std::string> EnergyAmount;
  std::optional<std::string> EnergyUnit;
  std::optional<std::string> EnergyCost;
  std::optional<double> ElPr;
  std::optional<double> SpPw;
  std::optional<std::string> SpPwID;
  std::optional<double> USpPw;
  std::optional<std::string> SigE3;
  std::optional<std::string> DeletedAt;
  std::optional<std::string> CostCalcBase;
  std::optional<std::string> OtherCostUnit;
};

struct ImagesInput {
  std::optional<std::string> Src;
  std::optional<bool> Checked;
  std::optional<bool> OriginalImage;
};

// Every member, numbers included, is optional text.
struct LeakageInput {
  std::optional<std::string> ID;
  std::optional<std::string> LeakTag;
  std::optional<std::string> Level;
  std::optional<std::string> Pressure;
  std::optional<std::string> UnitP;
  std::optional<std::string> Distance;
  std::optional<std::string> UnitD;
  std::optional<std::string> CostBase;
  std::optional<std::string> CostUnit;
  std::optional<std::string> Date;
  std::optional<std::string> Time;
  std::optional<std::string> CostTime;
  std::optional<std::string> ResLeakage;
  std::optional<std::string> ResUnitL;
  std::optional<std::string> LossCosts;
  std::optional<std::string> Actions;
  std::optional<std::string> Status;
  std::optional<std::string> Priority;
  std::optional<std::string> Comment;
  std::optional<std::string> SolvedAt;
  std::optional<std::string> SolvedBy;
  std::optional<std::string> UnitV;
  std::optional<std::string> CommR;
  std::optional<std::string> CommM;
  std::optional<std::string> CommF;
  std::optional<std::string> CommRup;
  // The list may be absent and each image in it may be null.
  std::optional<std::vector<std::optional<model::ImagesInput>>> Images;
  std::optional<std::string> Note;
  std::optional<std::string> DeletedAt;
};

struct PlaceInput {
  std::optional<std::string> ID;
  std::optional<std::string> Name;
  std::optional<std::string> DeletedAt;
};

struct LocationInput {
  std::optional<std::string> ID;
  std::optional<std::string> Name;
  std::optional<std::string> DeletedAt;
};

struct CommXInput {
  std::optional<std::string> ID;
  std::optional<std::string> Name;
  std::optional<std::string> DeletedAt;
};

// Each part may be absent; Measure, Replacement and Failure share the CommXInput shape.
struct LeakageDocumentInput {
  std::optional<model::CompanyInput> Company;
  std::optional<model::ProjectInput> Project;
  std::optional<model::LeakageInput> Leakage;
  std::optional<model::PlaceInput> Place;
  std::optional<model::LocationInput> Location;
  std::optional<model::CommXInput> Measure;
  std::optional<model::CommXInput> Replacement;
  std::optional<model::CommXInput> Failure;
};

struct UpdatePlace {
  // All three are required texts.
  std::string ID;
  std::string Name;
  std::string BuildingID;
};

struct CreatePlace {
  std::string Name;
  std::string CompanyID;
  std::string BuildingID;
};

struct UpdateProject {
  std::optional<std::string> CompanyName;
  std::optional<std::string> AuditorName;
  std::optional<std::string> ID;
  std::optional<double> CostBase;
  std::optional<int64_t> CostTime;
  std::optional<std::string> CostUnit;
  std::optional<double> EnergyAmount;
  std::optional<model::Unit> EnergyUnit;
  std::optional<model::Unit> UnitV;
  // The only required member of a project update.
  std::string Name;
  std::optional<std::string> Description;
  std::optional<std::string> ImportDate;
  std::optional<double> Co2Amount;
  std::optional<model::Unit> Co2Unit;
  std::optional<double> EnergyCost;
  std::optional<double> ElPr;
  std::optional<double> SpPw;
  std::optional<double> USpPw;
  std::optional<std::string> SpPwID;
  std::optional<std::string> CMod;
  std::optional<std::string> SigE3;
};

struct UserInput {
  // Every member is optional, so an empty input decodes to an all-absent record.
  std::optional<std::string> Email;
  std::optional<std::string> Phone;
  std::optional<std::string> Prename;
  std::optional<std::string> Surname;
  std::optional<std::string> Street;
  std::optional<std::string> Number;
  std::optional<std::string> Zip;
  std::optional<std::string> City;
  std::optional<std::string> Company;
  std::optional<std::string> Image;
  std::optional<std::string> Language;
};

}  // namespace model
