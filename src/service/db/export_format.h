#pragma once
// The export file "database.json", format version 2: an envelope of tables, each table the
// text of a file of the legacy file database (one JSON object per line). The same records
// serve the writer (AppendJson) and the import (the JSON record decoder of support/json.h,
// whose rules let a member name match without regard to case and ignore unknown members).
//
// Members are written in declaration order. An optional member marked "omit" is left out when
// absent; one marked "null" is written as null. Members that the writer never fills and the
// import never reads (a project's "created", "image", "otherCostUni" and "costCalcBase", a
// company's "_isRestored", a leakage's "image") are not declared, so legacy values of any type
// in them are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/numbers.h"
#include "support/json.h"

namespace db {

using ExportText = std::optional<std::string>;
using ExportFlag = std::optional<bool>;
using ExportReal = std::optional<double>;

// Table file names, in the order the writer emits them ("updateinfo.db" only comes from
// legacy files).
inline constexpr const char* kBuildingTable = "building.db";
inline constexpr const char* kCompanyTable = "company.db";
inline constexpr const char* kAddressTable = "address.db";
inline constexpr const char* kContactTable = "contact.db";
inline constexpr const char* kProjectTable = "project.db";
inline constexpr const char* kLeakageTable = "leakage.db";
inline constexpr const char* kMeasureTable = "measure.db";
inline constexpr const char* kReplacementTable = "replacement.db";
inline constexpr const char* kFailureTable = "failure.db";
inline constexpr const char* kUserTable = "user.db";
inline constexpr const char* kUpdateInfoTable = "updateinfo.db";
inline constexpr const char* kExportAppVersion = "2";
// A version-2 file begins with exactly these bytes.
inline constexpr std::string_view kExportFilePrefix = R"({"entries":)";

// {"$$date": Unix seconds}: present on an entity that was soft-deleted. The import only asks
// whether it is there, so any value is accepted when reading.
struct DeletedAt {
  support::json::Value Date;  // "$$date"
};

struct Building {
  std::string Name;          // "name"
  std::string Company;       // "company": the owning company's name
  ExportText LocationId;     // "LocationId", null: never filled
  std::string ShortId;       // "_id"
  std::string ID;            // "id": the building's UUID, which leakages refer to
  std::optional<db::DeletedAt> DeletedAt;  // "_deleted_at", omit
};

struct Company {
  std::string Name;          // "name"
  ExportText ImageName;      // "imageName", omit: the logo's file name
  ExportText ContactId;      // "contactId", null
  ExportText AddressId;      // "addressId", null
  std::optional<db::DeletedAt> DeletedAt;  // "_deleted_at", omit
  std::string ShortId;       // "_id"
};

struct Address {
  ExportText Street, Number, Zip, City;  // null
  ExportText ShortId;                    // "_id", null
};

struct Contact {
  ExportText Prename, Surname, Phone, Email, Role;  // null
  ExportText ShortId;                               // "_id", null
};

struct Project {
  std::string Name;          // "name"
  ExportText Description;    // "description", null
  ExportText CostBase, CostTime, CostUnit;  // omit
  std::optional<conversation::StringOrNumber> Co2Amount;  // "Co2Amount", omit; a string or a number when read
  ExportText Co2Unit;        // "Co2Unit", omit
  ExportText UnitV, EnergyAmount, EnergyUnit, EnergyCost;  // omit
  ExportText Company;        // "company", null: the company's name
  std::optional<db::DeletedAt> DeletedAt;  // "_deleted_at", omit
  std::string ShortId;       // "_id"
  ExportFlag CanEdit;        // "canEdit", omit
  ExportReal ElPr, SpPw, USpPw;  // "elPr", "spPw", "uSpPw", omit
  ExportText SpPwId, CMod, SigE3;  // "spPwId", "cMod", "sigE3", omit
};

struct Image {
  std::string Src;                 // "src"
  bool Checked = false;            // "checked"
  bool OriginalImage = false;      // "originalImage"
  std::string LoadedFromFilename;  // "LoadedFromFilename"
};

struct Leakage {
  ExportText BuildingId;     // "buildingId", null: the building's UUID
  ExportText Place;          // "place", omit: the place's name
  ExportText LeakTag, Level, Pressure, UnitP, Distance, UnitD, CostBase, CostUnit, CostTime;  // omit
  std::optional<conversation::StringOrNumber> ResLeakage;  // "resLeakage", omit; a string or a number when read
  ExportText ResUnitL, LossCosts, Date, Time, Actions, Status, Priority, Comment;  // omit
  ExportText SolvedAt, SolvedBy;  // "solved_at", "solved_by", omit
  ExportText ProjectId;      // "projectId", null: the project's short id
  ExportText UnitV, CommR, CommM, CommF, CommRup, Note;  // omit
  std::optional<db::DeletedAt> DeletedAt;  // "_deleted_at", omit
  std::optional<std::vector<Image>> Images;  // "images", null when there are none
  std::string ShortId;       // "_id"
  ExportFlag CanEdit;        // "can_edit", omit
};

struct CommX {
  std::string Text;     // "text"
  std::string ShortId;  // "_id"
};

struct User {
  ExportText Street, Number, Zip, City, Email, Phone, Prename, Surname, Company, Language, Image;  // omit
};

// A leak detector's serial number and software version (legacy files only).
struct UpdateInfo {
  ExportText Sn;                          // "sn"
  std::optional<std::int64_t> Major, Minor;  // "major", "minor"
};

struct ExportEntry {
  std::string Filename;  // "filename"
  std::string Contents;  // "contents": the table in the line format
};

struct Export {
  std::vector<ExportEntry> Entries;  // "entries"
  std::string AppVersion;            // "appVersion"
};

// Every record of the file, for declaring and defining what each one has.
#define OV_EXPORT_RECORDS(X) \
  X(DeletedAt) X(Building) X(Company) X(Address) X(Contact) X(Project) X(Image) X(Leakage) X(CommX) X(User) \
  X(UpdateInfo) X(ExportEntry) X(Export)

// Each record's table for the record decoder, and its compact JSON text.
#define OV_DECLARE_EXPORT_RECORD(Record)                                 \
  const support::json::RecordTable<Record>& jsonRecord(const Record*); \
  void AppendJson(std::string& out, const Record& record);
OV_EXPORT_RECORDS(OV_DECLARE_EXPORT_RECORD)
#undef OV_DECLARE_EXPORT_RECORD

// The compact JSON array of the records.
template <class Record>
std::string EncodeJsonArray(const std::vector<Record>& records) {
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) out += ',';
    AppendJson(out, records[i]);
  }
  out += ']';
  return out;
}

// The line format of a table from the JSON array of its records: every leading "[" and
// trailing "]" removed, then every "},{" replaced by "}\n{" (also inside texts: the reader
// undoes exactly this).
std::string transformJsonContentsForNeDb(std::string_view arrayText);
// The reader's side: the JSON array text of a table's contents (or of a legacy file).
std::string transformNeDbContentsToJsonArray(std::string_view contents);

// A real as JSON text: the shortest form that reads back as the same value, in exponent form
// below 1e-6 and from 1e21 up (1e-7, 1e+21).
std::string FormatJsonReal(double value);

}  // namespace db
