/*
 * Maps the JSON member names of a version-1 file onto the fields of its E1 record types, one table
 * per type. Each jsonRecord overload is chosen by the pointer type of its argument and never reads
 * it, so a caller passes a null pointer of the type it wants, as V1Members does for E1Database.
 * Each table is a function-local static, built on the first call and returned by reference on
 * every later call. V1Members uses the E1Database table to find the field of each top-level member
 * and that field's decoder for its values.
 */
#include "service/db/importV1_format.h"

namespace db {
namespace {

using support::json::field;
using support::json::RecordTable;

}  // namespace

// An address's _id is what a company names in addressId, and the import's find() looks addresses
// up by it.
const RecordTable<E1Address>& jsonRecord(const E1Address*) {
  using R = E1Address;
  static const RecordTable<R> table{"E1Address",
                                    {field("street", &R::Street), field("number", &R::Number), field("zip", &R::Zip),
                                     field("city", &R::City), field("_id", &R::ID)}};
  return table;
}

// A building is kept only when it carries _companyId. Its _id is what leakages name in
// _buildingId, and index() draws the building's new id under that same key.
const RecordTable<E1Building>& jsonRecord(const E1Building*) {
  using R = E1Building;
  static const RecordTable<R> table{
      "E1Building", {field("name", &R::Name), field("_companyId", &R::CompanyID), field("_id", &R::ID)}};
  return table;
}

// "company" holds the name, which must be non-empty for the record to be kept and which keys the
// company's new id. "_id" is what projects and leakages name in _companyId, and "_logo" goes
// through PictureName.
const RecordTable<E1Company>& jsonRecord(const E1Company*) {
  using R = E1Company;
  static const RecordTable<R> table{"E1Company",
                                    {field("company", &R::Company), field("addressId", &R::AddressID),
                                     field("contactId", &R::ContactID), field("_id", &R::ID), field("_logo", &R::Logo)}};
  return table;
}

// A contact is found through a company's contactId by its _id. Email, phone, prename and surname
// fill the row's contact.
const RecordTable<E1Contact>& jsonRecord(const E1Contact*) {
  using R = E1Contact;
  static const RecordTable<R> table{"E1Contact",
                                    {field("prename", &R::Prename), field("surname", &R::Surname),
                                     field("phone", &R::Phone), field("email", &R::Email), field("role", &R::Role),
                                     field("_id", &R::ID)}};
  return table;
}

// Where unitV, costBase, costTime or costUnit is empty here, projectCopy takes the one text the
// project's leakages agree on. "cost" is looked up in kCostModes, and any other cost text is
// copied unchanged.
const RecordTable<E1Project>& jsonRecord(const E1Project*) {
  using R = E1Project;
  static const RecordTable<R> table{
      "E1Project",
      {field("name", &R::Name), field("importDate", &R::ImportDate), field("description", &R::Description),
       field("_companyId", &R::CompanyID), field("_id", &R::ID), field("costBase", &R::CostBase),
       field("costTime", &R::CostTime), field("costUnit", &R::CostUnit), field("co2Amount", &R::Co2Amount),
       field("co2Unit", &R::Co2Unit), field("unitV", &R::UnitV), field("energyAmount", &R::EnergyAmount),
       field("energyUnit", &R::EnergyUnit), field("electricityCost", &R::ElectricityCost), field("cost", &R::Cost)}};
  return table;
}

// "src" holds either a plain file name or embedded data containing ";base64,". images() tells the
// two apart, and "checked" and "_originalImage" are copied into the row's image as they are.
const RecordTable<E1Image>& jsonRecord(const E1Image*) {
  using R = E1Image;
  static const RecordTable<R> table{
      "E1Image", {field("src", &R::Src), field("checked", &R::Checked), field("_originalImage", &R::OriginalImage)}};
  return table;
}

const RecordTable<E1Calendar>& jsonRecord(const E1Calendar*) {
  using R = E1Calendar;
  static const RecordTable<R> table{"E1Calendar",
                                    {field("sameDay", &R::SameDay), field("nextDay", &R::NextDay),
                                     field("nextWeek", &R::NextWeek), field("lastDay", &R::LastDay),
                                     field("lastWeek", &R::LastWeek), field("sameElse", &R::SameElse)}};
  return table;
}

// Member names here are matched as written, both upper case and the short forms, onto the fields
// of the same names.
const RecordTable<E1LongDateFormat>& jsonRecord(const E1LongDateFormat*) {
  using R = E1LongDateFormat;
  static const RecordTable<R> table{"E1LongDateFormat",
                                    {field("LTS", &R::LTS), field("LT", &R::LT), field("L", &R::L), field("LL", &R::LL),
                                     field("LLL", &R::LLL), field("LLLL", &R::LLLL)}};
  return table;
}

const RecordTable<E1Locale>& jsonRecord(const E1Locale*) {
  using R = E1Locale;
  static const RecordTable<R> table{"E1Locale",
                                    {field("_calendar", &R::Calendar), field("_longDateFormat", &R::LongDateFormat),
                                     field("_invalidDate", &R::InvalidDate)}};
  return table;
}

const RecordTable<E1PF>& jsonRecord(const E1PF*) {
  using R = E1PF;
  static const RecordTable<R> table{
      "E1PF",
      {field("empty", &R::Empty), field("unusedTokens", &R::UnusedTokens), field("unusedInput", &R::UnusedInput),
       field("overflow", &R::Overflow), field("charsLeftOver", &R::CharsLeftOver), field("nullInput", &R::NullInput),
       field("invalidEra", &R::InvalidEra), field("invalidMonth", &R::InvalidMonth),
       field("invalidFormat", &R::InvalidFormat), field("userInvalidated", &R::UserInvalidated), field("iso", &R::Iso),
       field("parsedDateParts", &R::ParsedDateParts), field("era", &R::Era), field("rfc2822", &R::Rfc2822),
       field("weekdayMismatch", &R::WeekdayMismatch)}};
  return table;
}

// Members with a leading underscore in the file map to fields without it, as in every other table
// here.
const RecordTable<E1MoDT>& jsonRecord(const E1MoDT*) {
  using R = E1MoDT;
  static const RecordTable<R> table{
      "E1MoDT",
      {field("_isAMomentObject", &R::IsAMomentObject), field("_i", &R::I), field("_f", &R::F), field("_isUTC", &R::IsUTC),
       field("_pf", &R::Pf), field("_locale", &R::Locale), field("_d", &R::D), field("_isValid", &R::IsValid)}};
  return table;
}

// The order of the members in this table does not matter for the file. The "date" member must be
// day.month.year separated by dots, or the import stops. "status" is compared with DONE and
// IN_PROCESS, and "_id", "_companyId" and "_projectId" decide whether a leakage becomes a row at
// all.
const RecordTable<E1Leakage>& jsonRecord(const E1Leakage*) {
  using R = E1Leakage;
  static const RecordTable<R> table{
      "E1Leakage",
      {field("date", &R::Date),
       field("time", &R::Time),
       field("leakTag", &R::LeakTag),
       field("comment", &R::Comment),
       field("level", &R::Level),
       field("sensitivity", &R::Sensitivity),
       field("sens2x", &R::Sens2x),
       field("gain", &R::Gain),
       field("threshold", &R::Threshold),
       field("pressure", &R::Pressure),
       field("unitP", &R::UnitP),
       field("distance", &R::Distance),
       field("unitD", &R::UnitD),
       field("priority", &R::Priority),
       field("gasType", &R::GasType),
       field("costBase", &R::CostBase),
       field("costTime", &R::CostTime),
       field("costUnit", &R::CostUnit),
       field("unitV", &R::UnitV),
       field("resLeakage", &R::ResLeakage),
       field("resUnitL", &R::ResUnitL),
       field("resCost", &R::ResCost),
       field("resFlag", &R::ResFlag),
       field("company", &R::Company),
       field("location", &R::Location),
       field("place", &R::Place),
       field("imgName", &R::ImgName),
       field("imgPath", &R::ImgPath),
       field("costRelevantAttributesEdited", &R::CostRelevantAttributesEdited),
       field("commF", &R::CommF),
       field("commM", &R::CommM),
       field("solved_at", &R::SolvedAt),
       field("commR", &R::CommR),
       field("commRup", &R::CommRup),
       field("sw", &R::Sw),
       field("sn", &R::Sn),
       field("_tmpId", &R::TmpID),
       field("_momentDateTime", &R::MomentDateTime),
       field("_companyId", &R::CompanyID),
       field("_buildingId", &R::BuildingID),
       field("status", &R::Status),
       field("_images", &R::Images),
       field("_projectId", &R::ProjectID),
       field("_id", &R::ID),
       field("lossCosts", &R::LossCosts),
       field("actions", &R::Actions)}};
  return table;
}

// The fields of the member named "user" in the database table, decoded whole rather than item by
// item.
const RecordTable<E1User>& jsonRecord(const E1User*) {
  using R = E1User;
  static const RecordTable<R> table{
      "E1User",
      {field("company", &R::Company), field("surname", &R::Surname), field("prename", &R::Prename),
       field("phone", &R::Phone), field("email", &R::Email), field("street", &R::Street), field("zip", &R::Zip),
       field("city", &R::City), field("image", &R::Image), field("printFooter", &R::PrintFooter), field("_id", &R::ID)}};
  return table;
}

// Only members named here are decoded, and a file's leakage list must be spelled "leckages" to be
// read. "project" and "user" are read whole, while the other six are lists whose items V1Members
// decodes one at a time.
const RecordTable<E1Database>& jsonRecord(const E1Database*) {
  using R = E1Database;
  static const RecordTable<R> table{
      "E1Database",
      {field("addresses", &R::Addresses), field("buildings", &R::Buildings), field("companies", &R::Companies),
       field("contacts", &R::Contacts), field("leckages", &R::Leckages), field("projects", &R::Projects),
       field("project", &R::Project), field("user", &R::User)}};
  return table;
}

}  // namespace db
