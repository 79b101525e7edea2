// The import of format version 1: the records of the oldest application version turned into
// rows, with its units, statuses, dates and embedded pictures translated.
#include <filesystem>
#include <set>
#include <unordered_map>

#include "configs/env_config.h"
#include "conversation/images.h"
#include "conversation/numbers.h"
#include "service/db/import_builders.h"
#include "support/log.h"
#include "support/paths.h"
#include "utils/utls.h"

namespace db {
namespace imports {
namespace {

namespace mm = mongoModel;

constexpr const char* kStart = "start database v1 import";
constexpr std::string_view kUnknownUnit = "Unknown unit: ";
constexpr std::string_view kBadDate = "a leakage's date and time cannot be read: ";
constexpr std::string_view kLogoOf = "company logo";
constexpr std::string_view kImageOf = "leakage image";
constexpr std::string_view kBase64Marker = ";base64,";
// Every project copy gets this energy unit, set in projectCopy regardless of the record's own
// energyUnit.
constexpr const char* kEnergyUnit = "KWH_CF";
// Written for a leakage's status and for whether it can be resolved under pressure. kUnits also
// maps DONE and IN_PROCESS onto the first two.
constexpr const char* kStatusDone = "actions.completed";
constexpr const char* kStatusInProcess = "actions.inProgress";
constexpr const char* kUnderPressureYes = "actions.yes";
constexpr const char* kUnderPressureNo = "actions.no";

struct UnitText {
  std::string_view from, to;
};
// Version-1 texts and their values today, compared exactly. Two rows hold the UTF-8 bytes of
// "€" and "Nm³" read as Latin-1 and encoded again, as some version-1 files carry them.
constexpr UnitText kUnits[] = {
    {"$", "USD"},         {"USD", "$"},          {"€", "EURO"},          {"\xC3\xA2\xC2\x82\xC2\xAC", "EURO"},
    {"R", "R"},           {"m", "M"},            {"psi", "PSI"},         {"bar", "BAR"},
    {"inch", "INCH"},     {"cfm", "CFM"},        {"SCF", "CF"},          {"Nm³", "NM3"},
    {"Nm\xC3\x82\xC2\xB3", "NM3"}, {"kg/kWh", "KG_KWH"}, {"kWh/cf", "KWH_CF"}, {"kWh/m^3", "KWH_M3"},
    {"ltr/min", "LTR_MIN"}, {"low", "LOW"},      {"mid", "MEDIUM"},      {"high", "HIGH"},
    {"DONE", kStatusDone}, {"IN_PROCESS", kStatusInProcess},
};

struct CostMode {
  std::string_view cost, cMod;
};
// Each version-1 cost text and the cMod it becomes. A cost text missing from this table is copied
// unchanged by projectCopy.
constexpr CostMode kCostModes[] = {{"energy_amount", "0x03"}, {"energy_cost", "0x01"}};

// Volume units whose CO2 figures are per cubic foot.
bool isCubicFeet(std::string_view unit) { return unit == "CF" || unit == "CFM" || unit == "SCF"; }
constexpr const char* kCo2FactorCubicFeet = "1.161835";  // 1.16183474 with six decimals
constexpr const char* kCo2FactorCubicMetre = "0.527000";
// The CO2 unit paired with each factor in projectCopy, chosen by the same cubic-feet test on the
// translated volume unit.
constexpr const char* kCo2UnitCubicFeet = "LBS_KWH";
constexpr const char* kCo2UnitCubicMetre = "KG_KWH";

// A text counts only when present and non-empty. textOf turns an absent text or number into "", so
// callers can test with empty().
bool hasText(const V1Text& text) { return text && !text->empty(); }
std::string textOf(const V1Text& text) { return text.value_or(""); }
std::string textOf(const V1Number& number) { return number ? number->text : std::string(); }

// Whether a record can take part in a row; any other is dropped as it is read.
bool canBecomeRow(const E1Company& record) { return hasText(record.Company); }
bool canBecomeRow(const E1Project& record) { return hasText(record.Name); }
bool canBecomeRow(const E1Leakage& record) { return hasText(record.ID); }
// A building is kept when it names a company, even if it has no id of its own.
bool canBecomeRow(const E1Building& record) { return hasText(record.CompanyID); }
bool canBecomeRow(const E1Contact& record) { return hasText(record.ID); }
bool canBecomeRow(const E1Address& record) { return hasText(record.ID); }

// The project values found among its leakages: a field whose leakages agree on one non-empty
// text gives that text.
struct ProjectValues {
  // There is one set per field, so repeated texts count once. Two leakages both with "bar" give
  // single() "bar", while "bar" and "psi" give none.
  std::set<std::string> unitV, costUnit, costTime, costBase;
  static std::optional<std::string> single(const std::set<std::string>& texts) {
    return texts.size() == 1 ? std::optional(*texts.begin()) : std::nullopt;
  }
  // Absent or empty texts are skipped, so a leakage without a value never stops the others from
  // agreeing.
  void add(const E1Leakage& leakage) {
    for (auto [set, text] : {std::pair{&unitV, &leakage.UnitV}, std::pair{&costUnit, &leakage.CostUnit},
                             std::pair{&costTime, &leakage.CostTime}, std::pair{&costBase, &leakage.CostBase}})
      if (hasText(*text)) set->insert(**text);
  }
};

// Records by id; a later record of an id replaces the earlier one.
template <class Record>
using ById = std::unordered_map<std::string, const Record*>;

// Turns a decoded version-1 database into one LeakageDocument row per usable leakage. index()
// collects the records and draws the company, project and building ids. build() selects leakages,
// draws their ids and gathers each project's values. leakageRow() then assembles each row from
// copies of its company and project, reading back the id maps filled earlier.
class V1ImportBuilder {
 public:
  explicit V1ImportBuilder(std::string pictureFolder) : pictureFolder_(std::move(pictureFolder)) {}

  support::Status build(const E1Database& database, RowSink& rows) {
    support::log::info(kStart);
    index(database);
    std::vector<const E1Leakage*> selected;
    if (database.Leckages) {
      for (const E1Leakage& leakage : *database.Leckages) {
        // Only the record the index kept for its id goes on. Since a later record of an id
        // replaces an earlier one, earlier duplicates fail the pointer check and each id yields
        // one row, from its last record.
        if (!hasText(leakage.ID) || !leakages_.count(*leakage.ID) || leakages_.at(*leakage.ID) != &leakage) continue;
        // A leakage whose company or project is not in the indexes is dropped before it draws an
        // id or adds to its project's values.
        if (!leakage.CompanyID || !leakage.ProjectID || !companies_.count(*leakage.CompanyID) ||
            !projects_.count(*leakage.ProjectID))
          continue;
        // Drawn here in file order; leakageRow reads the id back with at().
        mapUUIDs(*leakage.ID, leakageIds_);
        // All values are gathered in this first pass, so projectCopy in the second pass sees every
        // selected leakage of the project, not only those before it.
        values_[*leakage.ProjectID].add(leakage);
        selected.push_back(&leakage);
      }
    }
    for (const E1Leakage* leakage : selected) {
      auto row = leakageRow(*leakage);
      // A leakage whose date cannot be read ends the import with its error, and the rows added
      // before it stay in the sink.
      if (!row) return row.error();
      rows.add(std::move(*row));
      // The sink's status is checked after each add, so a failing sink stops the loop at once.
      if (!rows.status()) return rows.status();
    }
    return {};
  }

  // The version-1 text as today's value; "" and a warning for a text outside the table.
  static std::string convertUnit(std::string_view text) {
    // Matches exact bytes and the first entry wins. "$" gives "USD" and "USD" gives "$", while
    // "Bar" matches nothing and gives "".
    for (const auto& [from, to] : kUnits)
      if (text == from) return std::string(to);
    support::log::warn(std::string(kUnknownUnit) + std::string(text));
    return "";
  }

 private:
  // Indexes the records that can take part in a row under their key.
  template <class Record, class Key>
  static void indexList(const std::optional<std::vector<Record>>& list, ById<Record>& into, Key key) {
    // key runs on each record that passes canBecomeRow, in list order, so ids are drawn even for
    // records a later one of the same key replaces.
    if (!list) return;
    for (const Record& record : *list)
      if (canBecomeRow(record)) into[*key(record)] = &record;
  }

  // Companies are indexed by their ID but draw their new id by company name, so two records with
  // the same name share one id. Projects and buildings draw by their ID, or "" when absent.
  void index(const E1Database& database) {
    indexList(database.Companies, companies_, [&](const E1Company& c) -> V1Text {
      mapUUIDs(*c.Company, companyIds_);
      return c.ID.value_or("");
    });
    indexList(database.Projects, projects_, [&](const E1Project& p) -> V1Text {
      mapUUIDs(p.ID.value_or(""), projectIds_);
      return p.ID.value_or("");
    });
    // Leakages draw no id here; build() draws ids only for the leakages it selects.
    indexList(database.Leckages, leakages_, [](const E1Leakage& l) -> V1Text { return l.ID; });
    indexList(database.Buildings, buildings_, [&](const E1Building& b) -> V1Text {
      mapUUIDs(b.ID.value_or(""), buildingIds_);
      return b.ID.value_or("");
    });
    indexList(database.Contacts, contacts_, [](const E1Contact& c) -> V1Text { return c.ID; });
    indexList(database.Addresses, addresses_, [](const E1Address& a) -> V1Text { return a.ID; });
  }

  // An absent or empty id finds nothing, as does an id whose record canBecomeRow dropped.
  template <class Record>
  static const Record* find(const ById<Record>& records, const V1Text& id) {
    if (!hasText(id)) return nullptr;
    auto found = records.find(*id);
    return found == records.end() ? nullptr : found->second;
  }

  // An absent text gives an empty CommX. A present one is trimmed first, so texts equal after
  // trimming get the same key within the map passed in. Failure, replacement and measure each have
  // a map of their own.
  mm::CommX description(const V1Text& text, IdMap& ids) {
    if (!text) return {};
    std::string trimmed = utils::TrimString(*text);
    return mm::CommX{mapUUIDs(DescriptionKey(trimmed), ids), std::move(trimmed), ""};
  }

  // The id comes from the same name-keyed map as index(). A missing contact or address gives
  // default-constructed members, and the contact's fifth member is left empty.
  mm::Company companyCopy(const E1Company& record) {
    mm::Company company;
    company.ID = mapUUIDs(*record.Company, companyIds_);
    company.Name = record.Company;
    company.Logo = PictureName(record.Logo, kLogoOf);
    const E1Contact* contact = find(contacts_, record.ContactID);
    company.Contact = contact ? mm::Contact{contact->Email, contact->Phone, contact->Prename, contact->Surname, std::nullopt}
                              : mm::Contact{};
    const E1Address* address = find(addresses_, record.AddressID);
    company.Address = address ? mm::Address{address->Street, address->Number, address->Zip, address->City} : mm::Address{};
    company.DeletedAt = "";
    return company;
  }

  mm::Project projectCopy(const E1Project& record) {
    // These are the values build() gathered under this project's id from its selected leakages.
    const ProjectValues& found = values_[record.ID.value_or("")];
    mm::Project project;
    project.ID = mapUUIDs(record.ID.value_or(""), projectIds_);
    project.Name = record.Name;
    project.Description = record.Description;

    // The project's own unitV wins, else the one text its leakages agree on. "cfm" becomes "CFM",
    // a cubic-feet unit, and picks 1.161835 and LBS_KWH. Any other translation, including "" from
    // an unknown unit, picks the cubic-metre pair.
    const std::optional<std::string> unitV = hasText(record.UnitV) ? record.UnitV : ProjectValues::single(found.unitV);
    if (unitV) {
      const std::string translated = convertUnit(*unitV);
      project.UnitV = translated;
      project.Co2Amount = isCubicFeet(translated) ? kCo2FactorCubicFeet : kCo2FactorCubicMetre;
      project.Co2Unit = isCubicFeet(translated) ? kCo2UnitCubicFeet : kCo2UnitCubicMetre;
    }
    // A CO2 amount or unit in the record overrides the default chosen from the volume unit.
    if (!textOf(record.Co2Amount).empty()) project.Co2Amount = textOf(record.Co2Amount);
    if (hasText(record.Co2Unit)) project.Co2Unit = convertUnit(*record.Co2Unit);
    // Cost base, time and unit fall back to the leakages' agreed text the same way, and stay empty
    // when the leakages disagree.
    project.CostBase = !textOf(record.CostBase).empty() ? std::optional(textOf(record.CostBase)) : ProjectValues::single(found.costBase);
    project.CostTime = hasText(record.CostTime) ? record.CostTime : ProjectValues::single(found.costTime);
    project.CostUnit = hasText(record.CostUnit) ? record.CostUnit : ProjectValues::single(found.costUnit);
    if (!textOf(record.EnergyAmount).empty()) project.EnergyAmount = textOf(record.EnergyAmount);
    project.EnergyUnit = kEnergyUnit;
    if (!textOf(record.ElectricityCost).empty()) project.EnergyCost = textOf(record.ElectricityCost);
    // "energy_cost" gives "0x01", while a cost such as "other" stays "other".
    if (record.Cost) {
      project.Cmod = *record.Cost;
      for (const auto& [cost, cMod] : kCostModes)
        if (*record.Cost == cost) project.Cmod = std::string(cMod);
    }
    project.DeletedAt = "";
    return project;
  }

  // The pictures of a leakage: embedded ones written to the picture folder under new names (to
  // come into the image folder with the archive's), file names kept when they are plain; a
  // picture that cannot be kept is left out.
  std::vector<mm::Image> images(const std::vector<E1Image>& records) {
    std::vector<mm::Image> images;
    for (const E1Image& record : records) {
      std::optional<std::string> name;
      // A src containing ";base64," is saved as embedded data. Any other src, including an absent
      // one, goes through PictureName.
      if (record.Src && record.Src->find(kBase64Marker) != std::string::npos) {
        std::error_code made;
        // The result of making the folder is not checked; only the save's result decides whether
        // the picture is kept.
        std::filesystem::create_directories(pictureFolder_, made);
        auto saved = conversation::SaveImageToDisk(support::paths::join({pictureFolder_, utils::GenerateUUID()}), *record.Src);
        if (saved) {
          // The last path segment becomes the name. With no '/' in the path, npos + 1 wraps to 0
          // and the whole path is kept.
          name = saved->substr(saved->find_last_of('/') + 1);
        } else {
          support::log::error("an embedded picture could not be saved", {{"error", saved.error()}});
        }
      } else {
        name = PictureName(record.Src, kImageOf);
      }
      // A picture without a name is left out, so the list can be shorter than the records.
      if (name) images.push_back(mm::Image{name, record.Checked, record.OriginalImage});
    }
    return images;
  }

  // year-month-day "T" time ".000Z", the parts as written; none when both are absent.
  static support::Result<std::optional<std::string>> dateOf(const E1Leakage& leakage) {
    // The date is split on dots as day.month.year. "24.12.2019" with "10:30:00" gives
    // "2019-12-24T10:30:00.000Z", and parts past the third are ignored.
    if (!leakage.Date && !leakage.Time) return std::optional<std::string>();
    std::vector<std::string> parts;
    if (leakage.Date) {
      std::size_t start = 0;
      for (std::size_t dot; (dot = leakage.Date->find('.', start)) != std::string::npos; start = dot + 1)
        parts.push_back(leakage.Date->substr(start, dot - start));
      parts.push_back(leakage.Date->substr(start));
    }
    // A date without a time, a time without a date, or fewer than three dot-separated parts is an
    // error that build() passes up.
    if (!leakage.Date || !leakage.Time || parts.size() < 3) {
      const std::string what = std::string(kBadDate) + "\"" + textOf(leakage.Date) + "\" \"" + textOf(leakage.Time) + "\"";
      support::log::error(what, {{"_id", textOf(leakage.ID)}});
      return support::makeError(what);
    }
    return std::optional(parts[2] + "-" + parts[1] + "-" + parts[0] + "T" + *leakage.Time + ".000Z");
  }

  // An absent unit gives "" without a warning; a present one outside the table gives "" with one.
  static std::string translated(const V1Text& unit) { return unit ? convertUnit(*unit) : std::string(); }

  support::Result<mm::LeakageDocument> leakageRow(const E1Leakage& record) {
    auto date = dateOf(record);
    if (!date) return date.error();
    // at() cannot throw here, because build() selected only leakages whose company and project ids
    // are in both indexes.
    const E1Project& project = *projects_.at(*record.ProjectID);
    const E1Company& company = *companies_.at(*record.CompanyID);

    mm::LeakageDocument row;
    row.Failure = description(record.CommF, failureIds_);
    row.Replacement = description(record.CommR, replacementIds_);
    row.Measure = description(record.CommM, measureIds_);
    row.Company = companyCopy(company);
    // Place and Location are always present in the row, and empty when the leakage names none.
    row.Place.emplace();
    // The place's id is keyed by its text.
    if (record.Place) row.Place = mm::Place{mapUUIDs(*record.Place, placeIds_), *record.Place, ""};
    row.Location.emplace();
    // A building id that finds no building still gives a location, with an empty name and no id.
    if (record.BuildingID) {
      const E1Building* building = find(buildings_, record.BuildingID);
      mm::Location& location = *row.Location;
      // The building drew this id in index() under the same key, so at() finds it.
      if (building) location.ID = buildingIds_.at(*record.BuildingID);
      location.Name = building ? textOf(building->Name) : std::string();
      location.DeletedAt = "";
    }

    mm::Leakage& leakage = row.Leakage.emplace();
    leakage.ID = leakageIds_.at(*record.ID);
    leakage.LeakTag = record.LeakTag;
    leakage.Level = record.Level;
    leakage.Pressure = record.Pressure;
    leakage.Distance = record.Distance;
    leakage.CostBase = record.CostBase;
    leakage.Time = record.Time;
    leakage.CostTime = record.CostTime;
    leakage.Comment = record.Comment;
    leakage.CommRup = record.CommRup;
    leakage.SolvedAt = record.SolvedAt;
    leakage.Actions = record.Actions;
    leakage.Note = record.Actions;
    leakage.UnitP = translated(record.UnitP);
    leakage.UnitD = translated(record.UnitD);
    leakage.CostUnit = translated(record.CostUnit);
    leakage.UnitV = translated(record.UnitV);
    leakage.Priority = translated(record.Priority);
    leakage.ResUnitL = translated(record.ResUnitL);
    leakage.Date = *date;
    if (record.ResLeakage) leakage.ResLeakage = record.ResLeakage->text;
    // lossCosts is preferred; resCost is taken only when lossCosts is absent.
    if (record.LossCosts) {
      leakage.LossCosts = record.LossCosts->text;
    } else if (record.ResCost) {
      leakage.LossCosts = record.ResCost;
    }
    // Any other status, or none, leaves Status unset.
    if (record.Status == "DONE") leakage.Status = kStatusDone;
    if (record.Status == "IN_PROCESS") leakage.Status = kStatusInProcess;
    // This is yes only when commRup ends in '1': "01" gives yes, while "10", "" or an absent
    // commRup give no.
    leakage.ResolvableUnderPressure =
        record.CommRup && !record.CommRup->empty() && record.CommRup->back() == '1' ? kUnderPressureYes : kUnderPressureNo;
    leakage.CommR = row.Replacement->Name.value_or("");
    leakage.CommM = row.Measure->Name.value_or("");
    leakage.CommF = row.Failure->Name.value_or("");
    if (record.Images) leakage.Images = images(*record.Images);
    if (record.Sw) {
      // An sw that cannot be read as a number becomes 0.
      const auto sw = support::numtext::readReal(*record.Sw);
      leakage.Sw = sw.ok() ? sw.value : 0;
    }
    if (record.Sn) leakage.Sn = conversation::StringToInt(*record.Sn);
    leakage.DeletedAt = "";

    row.Project = projectCopy(project);
    return row;
  }

  std::string pictureFolder_;
  ById<E1Company> companies_;
  ById<E1Project> projects_;
  ById<E1Leakage> leakages_;
  ById<E1Building> buildings_;
  ById<E1Contact> contacts_;
  ById<E1Address> addresses_;
  IdMap companyIds_, projectIds_, leakageIds_, buildingIds_, placeIds_, failureIds_, replacementIds_, measureIds_;
  std::unordered_map<std::string, ProjectValues> values_;
};

}  // namespace

namespace {

// The members of a version-1 file, each record decoded as it comes into its list, and kept
// only when it can take part in a row and the records kept stay within their budget.
class V1Members final : public MemberVisitor {
 public:
  // affordable_ caps how many JSON values one member value may parse into, and is fixed for the
  // whole read.
  explicit V1Members(E1Database& database)
      : database_(database), table_(jsonRecord(static_cast<const E1Database*>(nullptr))), affordable_(AffordableJsonValues()) {}

  // Called as each top-level member starts. An unknown name leaves field_ null, so that member's
  // values are only counted, never decoded.
  support::Status member(std::string_view name, bool list) override {
    field_ = support::json::matchField(table_, name);
    list_ = list;
    // A list present and empty, in place of one of an earlier member of that name.
    if (field_ && list) return decodeInto(support::json::Value::array(), database_);
    return {};
  }

  support::Status value(std::string_view text) override {
    // Every value's bytes count toward the budget, even those of unknown members.
    budget_.read(text.size());
    if (!field_) return {};
    auto parsed = support::json::parse(text, {.maxValues = affordable_});
    // Running over the value cap is reported as running out of memory, and any other parse error
    // is passed on as it is.
    if (!parsed)
      return parsed.error().message.starts_with(support::json::kTooManyValues) ? support::makeError(kNoMemoryLeft)
                                                                                : parsed.error();
    if (!memory_.roomLeft()) return support::makeError(kNoMemoryLeft);
    // A member not read as a list is decoded whole into the database.
    if (!list_) return decodeInto(*parsed, database_);
    // A list item is decoded alone as a one-element list into a scratch database, so it can be
    // checked and moved before the next item is read.
    E1Database one;
    if (support::Status read = decodeInto(support::json::Value::array({std::move(*parsed)}), one); !read) return read;
    // The record goes into the one list of its member; the others stay empty.
    for (support::Status kept : {append(&E1Database::Addresses, one, text), append(&E1Database::Buildings, one, text),
                                 append(&E1Database::Companies, one, text), append(&E1Database::Contacts, one, text),
                                 append(&E1Database::Leckages, one, text), append(&E1Database::Projects, one, text)})
      if (!kept) return kept;
    return {};
  }

 private:
  // The field's name is entered into the context before decoding.
  support::Status decodeInto(const support::json::Value& value, E1Database& into) const {
    support::json::DecodeContext context;
    context.enter(field_->name);
    return field_->decode(value, into, context);
  }
  template <class Record>
  support::Status append(std::optional<std::vector<Record>> E1Database::*list, E1Database& one, std::string_view text) {
    if (!(one.*list)) return {};
    auto& into = database_.*list;
    if (!into) into.emplace();
    for (Record& record : *(one.*list)) {
      if (!canBecomeRow(record)) continue;
      if (support::Status room = budget_.keep(keptRecordBytes(record, text)); !room) return room;
      into->push_back(std::move(record));
    }
    return {};
  }

  E1Database& database_;
  const support::json::RecordTable<E1Database>& table_;
  const std::size_t affordable_;
  const support::json::Field<E1Database>* field_ = nullptr;
  bool list_ = false;
  MemoryWatch memory_;
  KeptRecordBudget budget_;
};

}  // namespace

support::Status ReadV1File(const std::string& path, E1Database& database) {
  V1Members members(database);
  return ReadObjectMembers(path, members);
}

// A fresh builder per call, so its indexes, id maps and gathered values start empty for each
// import.
support::Status BuildV1Import(const E1Database& database, const std::string& pictureFolder, RowSink& rows) {
  return V1ImportBuilder(pictureFolder).build(database, rows);
}

std::string convertUnit(std::string_view text) { return V1ImportBuilder::convertUnit(text); }

}  // namespace imports
}  // namespace db
