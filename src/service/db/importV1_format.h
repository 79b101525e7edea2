#pragma once
// The export file "database.json" of format version 1, written by the oldest version of the
// application: one JSON object with a list per kind of record, read with the JSON decoding
// rules of support/json.h. Every member is optional; a text member takes a JSON string or
// null, a text-or-number member also a number (kept as written), and a value of any other
// JSON kind fails the whole file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversation/numbers.h"
#include "support/json.h"

namespace db {

using V1Text = std::optional<std::string>;
using V1Number = std::optional<conversation::StringOrNumber>;
using V1Flag = std::optional<bool>;

struct E1Address {
  V1Text Street, Number, Zip, City, ID;  // ID: "_id"
};

struct E1Building {
  V1Text Name, CompanyID, ID;  // "name", "_companyId", "_id"
};

struct E1Company {
  V1Text Company, AddressID, ContactID, ID, Logo;  // "company", "addressId", "contactId", "_id", "_logo"
};

struct E1Contact {
  V1Text Prename, Surname, Phone, Email, Role, ID;
};

struct E1Project {
  V1Text Name, ImportDate, Description, CompanyID, ID;
  V1Number CostBase;
  V1Text CostTime, CostUnit;
  V1Number Co2Amount;
  V1Text Co2Unit, UnitV;
  V1Number EnergyAmount;
  V1Text EnergyUnit;
  V1Number ElectricityCost;
  V1Text Cost;
};

struct E1Image {
  V1Text Src;  // a data URI or a file name
  V1Flag Checked, OriginalImage;  // "checked", "_originalImage"
};

// A serialised date object of the old front end; decoded so that its members are checked
// like the rest of the file, never used.
struct E1Calendar {
  V1Text SameDay, NextDay, NextWeek, LastDay, LastWeek, SameElse;
};
struct E1LongDateFormat {
  V1Text LTS, LT, L, LL, LLL, LLLL;
};
struct E1Locale {
  std::optional<E1Calendar> Calendar;
  std::optional<E1LongDateFormat> LongDateFormat;
  V1Text InvalidDate;
};
struct E1PF {
  V1Flag Empty;
  std::optional<std::vector<std::string>> UnusedTokens, UnusedInput;
  std::optional<double> Overflow, CharsLeftOver;
  V1Flag NullInput;
  V1Text InvalidEra, InvalidMonth;
  V1Flag InvalidFormat, UserInvalidated, Iso;
  std::optional<std::vector<std::int32_t>> ParsedDateParts;
  V1Text Era;
  V1Flag Rfc2822, WeekdayMismatch;
};
struct E1MoDT {
  V1Flag IsAMomentObject;
  V1Text I, F;
  V1Flag IsUTC;
  std::optional<E1PF> Pf;
  std::optional<E1Locale> Locale;
  V1Text D;
  V1Flag IsValid;
};

struct E1Leakage {
  V1Text Date, Time, LeakTag, Comment, Level, Sensitivity, Sens2x, Gain, Threshold, Pressure, UnitP, Distance, UnitD,
      Priority, GasType, CostBase, CostTime, CostUnit, UnitV;
  V1Number ResLeakage;
  V1Text ResUnitL, ResCost, ResFlag, Company, Location, Place, ImgName, ImgPath;
  V1Flag CostRelevantAttributesEdited;
  V1Text CommF, CommM, SolvedAt, CommR, CommRup, Sw, Sn;
  V1Number TmpID;
  std::optional<E1MoDT> MomentDateTime;
  V1Text CompanyID, BuildingID, Status;
  std::optional<std::vector<E1Image>> Images;
  V1Text ProjectID, ID;
  V1Number LossCosts;
  V1Text Actions;
};

struct E1User {
  V1Text Company, Surname, Prename, Phone, Email, Street, Zip, City, Image;
  V1Flag PrintFooter;
  V1Text ID;
};

struct E1Database {
  std::optional<std::vector<E1Address>> Addresses;
  std::optional<std::vector<E1Building>> Buildings;
  std::optional<std::vector<E1Company>> Companies;
  std::optional<std::vector<E1Contact>> Contacts;
  std::optional<std::vector<E1Leakage>> Leckages;  // the member is named so
  std::optional<std::vector<E1Project>> Projects;
  std::optional<E1Project> Project;
  std::optional<E1User> User;
};

#define OV_V1_RECORDS(X)                                                                                   \
  X(E1Address) X(E1Building) X(E1Company) X(E1Contact) X(E1Project) X(E1Image) X(E1Calendar) X(E1LongDateFormat) \
  X(E1Locale) X(E1PF) X(E1MoDT) X(E1Leakage) X(E1User) X(E1Database)

#define OV_DECLARE_V1_RECORD(Record) const support::json::RecordTable<Record>& jsonRecord(const Record*);
OV_V1_RECORDS(OV_DECLARE_V1_RECORD)
#undef OV_DECLARE_V1_RECORD

}  // namespace db
