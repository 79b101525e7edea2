#pragma once
// The records the service stores in MongoDB or reads back from its aggregations.
//
// An entity has no document of its own: every row of the collection "leakage" carries embedded
// copies of the entities it refers to, and an entity is found by the `id` of its copy. Every
// field is optional so that a writer sets exactly the fields it carries (the store flattens a
// record into dotted "$set" paths) and a reader can tell an absent field from an empty one.
// Field order, BSON names and the omission rules live in the field tables of bson_codec.cpp.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mongoModel {

using Text = std::optional<std::string>;
using Real = std::optional<double>;
using Whole = std::optional<std::int64_t>;  // stored as int32 when it fits, else int64
using Flag = std::optional<bool>;
template <class T>
using List = std::optional<std::vector<T>>;

struct ObjectId {
  std::array<std::uint8_t, 12> bytes{};
  std::string hex() const;
  friend bool operator==(const ObjectId&, const ObjectId&) = default;
};

struct Contact {
  Text Email, Phone, Prename, Surname, Role;
};

struct Address {
  Text Street, Number, Zip, City;
};

struct Company {
  Text ID, Name, Logo;  // Logo: file name of the logo in the image folder
  std::optional<mongoModel::Contact> Contact;
  std::optional<mongoModel::Address> Address;
  Text DeletedAt;
};

struct Place {
  Text ID, Name, DeletedAt;
};

// A building. Writers store it without places; the read pipeline fills `Places` with the
// place of the row the copy came from.
struct Location {
  Text ID, Name, DeletedAt;
  List<Place> Places;
};

// A measure, failure or replacement description.
struct CommX {
  Text ID, Name, DeletedAt;
};

struct Image {
  Text Src;  // file name in the image folder: image id, point, extension
  Flag Checked, OriginalImage;
};

struct Leakage {
  Text ID;
  std::optional<mongoModel::Place> Place;
  std::optional<mongoModel::Location> Location;
  Text LeakTag, Level, Pressure, UnitP, Distance, UnitD, CostBase, CostUnit, Date, Time, CostTime,
      ResLeakage, ResUnitL, LossCosts, Actions, Status, Priority, Comment, SolvedAt, SolvedBy, UnitV,
      CommR, CommM, CommF, CommRup;
  List<Image> Images;
  Flag CanEdit;
  Text Note, DeletedAt;
  std::optional<CommX> Replacement, Failure, Measure;
  Flag CostRelevantAttributesEdited;
  Text ResolvableUnderPressure;
  Real Gain;
  Text GasType;
  Real ResCost, ResFlag;
  Whole Sens2x, Sensivity, Sn;
  Real Sw;
  Whole Threshold;
  Text UnitC, Version;
  Real ElPr, SpPw, USpPw;
  Text SpPwID, Cmod, SigE3;
  // How many distinct stored leakages this record stands for: 1 as read, more where a read that
  // only counts folds leakages that no count tells apart into one record (service/db/company_rows.h).
  // Never stored.
  std::int64_t Represents = 1;
};

struct Project {
  Text ID, Name, Description, Co2Unit, Co2Amount, CostBase, CostTime, CostUnit, UnitV, EnergyAmount,
      EnergyUnit, EnergyCost;
  Real ElPr, SpPw;
  Text SpPwID;
  Real USpPw;
  Text SigE3, Cmod;
  Text DeletedAt;           // always written: null when absent
  List<Leakage> Leakages;   // always written: null when absent
};

// One document of the collection "leakage". `ID` stays absent on new rows so that the
// server assigns one.
struct LeakageDocument {
  std::optional<ObjectId> ID;
  std::optional<mongoModel::Company> Company;
  std::optional<mongoModel::Project> Project;
  std::optional<mongoModel::Leakage> Leakage;
  std::optional<mongoModel::Place> Place;
  std::optional<mongoModel::Location> Location;
  std::optional<CommX> Replacement, Measure, Failure;
};

// Documents of the collection "metaData", one per `type`.
inline constexpr const char* MetaDataTypeUser = "user";
inline constexpr const char* MetaDataTypeLastExport = "lastExport";
inline constexpr const char* MetaDataTypeMigration = "migration";

// Every profile field is written, an absent one as null.
struct MetaDataUser {
  std::string Type = MetaDataTypeUser;
  Text Street, Number, Zip, City, Email, Phone, Prename, Surname, Company, Language, Image;
};

struct MetaDataLastExport {
  std::string Type = MetaDataTypeLastExport;
  std::string LastExport;  // RFC 3339 time of the last export
};

// Stored under the filter type = "migration"; a new document takes its type from the filter.
// Both fields are left out when "".
struct MetaDataMigration {
  std::string ID, Status;
};

// Result rows of the aggregation pipelines (read targets only). Lists a pipeline always
// produces are plain vectors: an absent list reads as an empty one.
struct GenericQueryResultDTO {
  std::optional<mongoModel::Company> Company;
  std::vector<mongoModel::Project> Projects;
  std::vector<mongoModel::Location> Locations;  // one copy per stored row, repeated
  std::vector<mongoModel::Place> Places;
};

struct GenericQuerySingleResultDTO {
  std::optional<mongoModel::Company> Company;
  std::optional<mongoModel::Project> Project;
  std::optional<mongoModel::Leakage> Leakage;
  std::optional<mongoModel::Location> Location;
  std::optional<mongoModel::Place> Place;
  std::optional<CommX> Replacement, Failure, Measure;
};

struct LeakageDescriptionDTO {
  std::vector<CommX> Failures, Measures, Replacements;
};

struct SerialnumberAndVersion {
  Whole SerialNumber;
  Real SoftwareVersion;
};

// Deleted means soft-deleted: `deletedAt` holds a time; "" and absent both mean live.
bool IsDeleted(const Place& place);
bool IsDeleted(const Location& location);

bool LocationExists(const std::optional<Location>& location);
bool CompanyExists(const std::optional<Company>& company);
bool ProjectExists(const std::optional<Project>& project);
bool LeakageExists(const std::optional<Leakage>& leakage);
bool LocationsExists(const GenericQueryResultDTO& result);
bool ProjectsExists(const GenericQueryResultDTO& result);
bool LeakagesExistsInProject(const Project& project);

// Whether a copy read back through the generic pipeline stands for an entity. The pipeline
// gives every row a company, building and place part (it adds sort keys to them), so a copy
// holding neither id, name nor deletion time stands for none.
template <class Entity>
bool HoldsCopy(const std::optional<Entity>& copy) {
  return copy && (copy->ID || copy->Name || copy->DeletedAt);
}

}  // namespace mongoModel
