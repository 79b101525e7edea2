#include "service/db/import_builders.h"

#include <tuple>
#include <unordered_map>

#include "conversation/conversation_helpers.h"
#include "conversation/numbers.h"
#include "service/db/import_tables.h"
#include "support/log.h"
#include "utils/utls.h"

namespace db::imports {
namespace {

namespace mm = mongoModel;

constexpr const char* kStart = "start database v2 import";
constexpr const char* kNoCompanyRecord = "a project import needs a company record";
constexpr const char* kTargetNotRead = "could not read the company of the project import";
constexpr const char* kDeletedSuffix = "_DELETED";
constexpr std::string_view kLogoOf = "company logo";
constexpr std::string_view kImageOf = "leakage image";

// ----- the tables ------------------------------------------------------------------------

struct Tables {
  std::vector<User> users;
  std::vector<CommX> measures, failures, replacements;
  std::vector<Project> projects;
  std::vector<Leakage> leakages;
  std::vector<Address> addresses;
  std::vector<Company> companies;
  std::vector<Contact> contacts;
  std::vector<Building> buildings;
  std::vector<UpdateInfo> updateInfos;
};

// A table of the file: its name, the words of its two log messages, where its records go.
template <class Record>
struct TableSpec {
  std::string_view file;
  std::string_view decodedNoun;  // "Decoded %d <noun> from database"
  std::string_view failedNoun;   // "Error Decoding <noun> from database: %v"
  std::vector<Record> Tables::*records;
};

const auto kTableSpecs = std::tuple{
    TableSpec<User>{kUserTable, "user", "user", &Tables::users},
    TableSpec<CommX>{kMeasureTable, "measures", "measures", &Tables::measures},
    TableSpec<Project>{kProjectTable, "projects", "projects", &Tables::projects},
    TableSpec<CommX>{kFailureTable, "failure", "failures", &Tables::failures},
    TableSpec<Leakage>{kLeakageTable, "leakages", "leakages", &Tables::leakages},
    TableSpec<Address>{kAddressTable, "addresses", "addresses", &Tables::addresses},
    TableSpec<Company>{kCompanyTable, "companies", "companies", &Tables::companies},
    TableSpec<Contact>{kContactTable, "contacts", "contacts", &Tables::contacts},
    TableSpec<Building>{kBuildingTable, "buildings", "buildings", &Tables::buildings},
    TableSpec<UpdateInfo>{kUpdateInfoTable, "updateInfos", "updateInfos", &Tables::updateInfos},
    TableSpec<CommX>{kReplacementTable, "replacements", "replacements", &Tables::replacements},
};

// Decodes the entry into its table when the entry carries that table's file name. A table that fails to decode is
// logged and keeps what an earlier entry of that name gave it.
template <class Record>
void decodeIfNamed(const ExportEntry& entry, const TableSpec<Record>& spec, Tables& tables) {
  if (entry.Filename != spec.file) return;
  std::vector<Record>& records = tables.*spec.records;
  if (Status decoded = DecodeTable(entry.Contents, records); !decoded) {
    support::log::error("Error Decoding " + std::string(spec.failedNoun) + " from database: " + decoded.message(),
                        {{"error", decoded.error()}});
    return;
  }
  support::log::debug("Decoded " + std::to_string(records.size()) + " " + std::string(spec.decodedNoun) + " from database");
}

// Each entry's contents are released once decoded.
Tables decodeTables(Export& database) {
  Tables tables;
  for (ExportEntry& entry : database.Entries) {
    std::apply([&](const auto&... spec) { (decodeIfNamed(entry, spec, tables), ...); }, kTableSpecs);
    std::string().swap(entry.Contents);
  }
  return tables;
}

// A repeated company name of a soft-deleted company gets the suffix "_DELETED", so that the
// name refers to the company met first or to a live one.
void renameRepeatedDeletedCompanies(std::vector<Company>& companies) {
  std::unordered_map<std::string, std::string> seen;  // name -> "_id"
  for (Company& company : companies) {
    if (seen.count(company.Name) && company.DeletedAt) company.Name += kDeletedSuffix;
    seen[company.Name] = company.ShortId;
  }
}

// ----- record maps -------------------------------------------------------------------------

// Records by key in the order their keys were first met; a later record of a key replaces
// the earlier one in its place. Tracks which records the leakages referred to.
template <class Record>
class RecordMap {
 public:
  // Takes the records over whole (a large table is never copied), each under `keyOf` of it.
  template <class KeyOf>
  void assign(std::vector<Record>&& records, KeyOf keyOf) {
    records_ = std::move(records);
    referenced_.assign(records_.size(), false);
    for (std::size_t at = 0; at < records_.size(); ++at) index(keyOf(records_[at]), at);
  }
  void put(std::string key, Record&& record) {
    records_.push_back(std::move(record));
    referenced_.push_back(false);
    index(std::move(key), records_.size() - 1);
  }
  const Record* find(const std::string& key) const {
    auto at = slots_.find(key);
    return at == slots_.end() ? nullptr : &records_[at->second];
  }
  void reference(const std::string& key) {
    if (auto at = slots_.find(key); at != slots_.end()) referenced_[at->second] = true;
  }
  template <class Visit>
  void forEach(Visit visit) const {
    for (const std::string* key : order_) visit(*key, records_[slots_.at(*key)]);
  }
  template <class Visit>
  void forEachUnreferenced(Visit visit) const {
    for (const std::string* key : order_) {
      const std::size_t at = slots_.at(*key);
      if (!referenced_[at]) visit(*key, records_[at]);
    }
  }

 private:
  void index(std::string key, std::size_t at) {
    auto [slot, fresh] = slots_.emplace(std::move(key), at);
    if (fresh) {
      order_.push_back(&slot->first);
    } else {
      slot->second = at;
    }
  }
  std::vector<Record> records_;
  std::vector<bool> referenced_;
  std::unordered_map<std::string, std::size_t> slots_;  // key -> the record it stands for now
  std::vector<const std::string*> order_;               // keys in the order first met
};

// One kind of description: ids and records by key (trimmed text in lower case).
struct DescriptionKind {
  IdMap ids;
  RecordMap<std::string> texts;  // the trimmed text

  void add(const CommX& record) {
    std::string text = utils::TrimString(record.Text);
    const std::string key = DescriptionKey(text);
    mapUUIDs(key, ids);
    texts.put(key, std::move(text));
  }
  // The copy of a leakage's description text; an empty document when the leakage has none.
  mm::CommX copyFor(const std::optional<std::string>& text) {
    if (!text) return {};
    std::string trimmed = utils::TrimString(*text);
    const std::string key = DescriptionKey(trimmed);
    texts.reference(key);
    return mm::CommX{mapUUIDs(key, ids), std::move(trimmed), ""};
  }
};

// ----- the import ------------------------------------------------------------------------

class DatabaseImportBuilder {
 public:
  DatabaseImportBuilder(const DB& store, bool isProjectImport)
      : store_(store), isProjectImport_(isProjectImport), importTime_(utils::GenerateCurrentTime()) {}

  support::Result<ImportPlan> build(Export& database) {
    support::log::info(kStart);
    Tables tables = decodeTables(database);
    renameRepeatedDeletedCompanies(tables.companies);

    ImportPlan plan;
    if (!tables.users.empty()) plan.user = profile(tables.users.front());
    if (isProjectImport_) {
      if (tables.companies.empty()) {
        support::log::error(kNoCompanyRecord);
        return support::makeError(kNoCompanyRecord);
      }
      auto target = store_.GetCompany(tables.companies.front().Name, true);
      if (!target) {
        support::log::error(kTargetNotRead, {{"error", target.error()}});
        return target.error();
      }
      target_ = std::move(*target);
    }

    addDeviceRows(tables.updateInfos);
    addBuildings(tables.buildings);
    addCompanies(tables.companies);
    for (const Leakage& leakage : tables.leakages) mapUUIDs(leakage.ShortId, leakageIds_);
    leakages_.assign(std::move(tables.leakages), [](const Leakage& leakage) { return leakage.ShortId; });
    for (const Project& project : tables.projects) mapUUIDs(project.ShortId, projectIds_);
    projects_.assign(std::move(tables.projects), [](const Project& project) { return project.ShortId; });
    contacts_.assign(std::move(tables.contacts), [](const Contact& contact) { return contact.ShortId.value_or(""); });
    addresses_.assign(std::move(tables.addresses), [](const Address& address) { return address.ShortId.value_or(""); });
    for (const CommX& record : tables.failures) failures_.add(record);
    for (const CommX& record : tables.measures) measures_.add(record);
    for (const CommX& record : tables.replacements) replacements_.add(record);

    leakages_.forEach([&](const std::string&, const Leakage& leakage) { addLeakageRow(leakage); });
    addUnreferencedRows();

    plan.rows = std::move(deviceRows_);
    for (auto* part : {&leakageRows_, &buildingRows_, &companyRows_, &descriptionRows_})
      for (Bson& row : *part) plan.rows.push_back(std::move(row));
    plan.pictures = std::move(pictures_);
    return plan;
  }

 private:
  std::string deletedAt(bool deleted) const { return deleted ? importTime_ : ""; }

  static mm::MetaDataUser profile(const User& u) {
    mm::MetaDataUser user;
    user.Street = u.Street;
    user.Number = u.Number;
    user.Zip = u.Zip;
    user.City = u.City;
    user.Email = u.Email;
    user.Phone = u.Phone;
    user.Prename = u.Prename;
    user.Surname = u.Surname;
    user.Company = u.Company;
    user.Language = u.Language;
    user.Image = u.Image;
    return user;
  }

  void addDeviceRows(const std::vector<UpdateInfo>& infos) {
    for (const UpdateInfo& info : infos) {
      if (!info.Sn || !info.Major || !info.Minor) continue;
      mm::LeakageDocument row;
      mm::Leakage& device = row.Leakage.emplace();
      device.Sn = conversation::StringToInt(*info.Sn);
      const auto version = support::numtext::readReal(std::to_string(*info.Major) + "." + std::to_string(*info.Minor));
      device.Sw = version.ok() ? version.value : 0;
      AddRow(std::move(row), deviceRows_, pictures_);
    }
  }

  void addBuildings(std::vector<Building>& records) {
    const std::vector<mm::Location> targetBuildings =
        isProjectImport_ ? conversation::MergeLocations(target_.Locations, true, true, false) : std::vector<mm::Location>{};
    for (const Building& record : records) {
      std::string& id = mapUUIDs(record.ID, buildingIds_);
      for (const mm::Location& existing : targetBuildings)
        if (existing.Name && *existing.Name == record.Name && existing.ID) id = *existing.ID;
    }
    buildings_.assign(std::move(records), [](const Building& record) { return record.ID; });
  }

  void addCompanies(std::vector<Company>& records) {
    const bool hasTarget = isProjectImport_ && target_.Company && target_.Company->ID;
    for (const Company& record : records) {
      std::string& id = mapUUIDs(record.Name, companyIds_);
      if (hasTarget && target_.Company->Name && *target_.Company->Name == record.Name) id = *target_.Company->ID;
    }
    companies_.assign(std::move(records), [](const Company& record) { return record.Name; });
  }

  mm::Company companyCopy(const Company& record, bool deleted) {
    mm::Company company;
    company.ID = mapUUIDs(record.Name, companyIds_);
    company.Name = record.Name;
    company.Logo = PictureName(record.ImageName, kLogoOf);
    if (record.ContactId) {
      const Contact* contact = contacts_.find(*record.ContactId);
      company.Contact = contact ? mm::Contact{contact->Email, contact->Phone, contact->Prename, contact->Surname, std::nullopt}
                                : mm::Contact{};
    }
    if (record.AddressId) {
      const Address* address = addresses_.find(*record.AddressId);
      company.Address =
          address ? mm::Address{address->Street, address->Number, address->Zip, address->City} : mm::Address{};
    }
    company.DeletedAt = deletedAt(deleted);
    return company;
  }

  mm::Project projectCopy(const Project& record, const std::string& shortId) {
    mm::Project project;
    project.ID = mapUUIDs(shortId, projectIds_);
    project.Name = record.Name;
    project.Description = record.Description;
    project.Co2Unit = record.Co2Unit;
    project.Co2Amount = record.Co2Amount ? record.Co2Amount->text : std::string();
    project.CostBase = record.CostBase;
    project.CostTime = record.CostTime;
    project.CostUnit = record.CostUnit;
    project.UnitV = record.UnitV;
    project.EnergyAmount = record.EnergyAmount;
    project.EnergyUnit = record.EnergyUnit;
    project.EnergyCost = record.EnergyCost;
    project.ElPr = record.ElPr;
    project.SpPw = record.SpPw;
    project.USpPw = record.USpPw;
    project.SpPwID = record.SpPwId;
    project.SigE3 = record.SigE3;
    project.Cmod = record.CMod;
    project.DeletedAt = deletedAt(record.DeletedAt.has_value());
    return project;
  }

  static std::optional<std::vector<mm::Image>> images(const std::optional<std::vector<Image>>& records) {
    if (!records) return std::nullopt;
    std::vector<mm::Image> images;
    for (const Image& record : *records) {
      if (auto src = PictureName(record.Src, kImageOf)) images.push_back(mm::Image{src, record.Checked, record.OriginalImage});
    }
    return images;
  }

  void addLeakageRow(const Leakage& record) {
    static const Project noProject{};
    static const Company noCompany{};
    static const std::string none;
    const Project* project = record.ProjectId ? projects_.find(*record.ProjectId) : nullptr;
    if (!project) project = &noProject;
    const Company* company = project->Company ? companies_.find(*project->Company) : nullptr;
    if (!company) company = &noCompany;
    if (company->Name.empty() || !record.BuildingId) return;

    const Building* building = buildings_.find(*record.BuildingId);
    buildings_.reference(*record.BuildingId);
    companies_.reference(company->Name);

    mm::LeakageDocument row;
    row.Failure = failures_.copyFor(record.CommF);
    row.Replacement = replacements_.copyFor(record.CommR);
    row.Measure = measures_.copyFor(record.CommM);
    row.Company = companyCopy(*company, company->DeletedAt.has_value());
    if (record.Place) {
      row.Place = mm::Place{mapUUIDs(*record.Place, placeIds_), *record.Place, ""};
    } else {
      row.Place.emplace();
    }
    mm::Location& location = row.Location.emplace();
    if (building) location.ID = buildingIds_.at(*record.BuildingId);
    location.Name = building ? building->Name : none;
    location.DeletedAt = deletedAt(building && building->DeletedAt);

    mm::Leakage& leakage = row.Leakage.emplace();
    leakage.ID = mapUUIDs(record.ShortId, leakageIds_);
    leakage.LeakTag = record.LeakTag;
    leakage.Level = record.Level;
    leakage.Pressure = record.Pressure;
    leakage.UnitP = record.UnitP;
    leakage.Distance = record.Distance;
    leakage.UnitD = record.UnitD;
    leakage.CostBase = record.CostBase;
    leakage.CostUnit = record.CostUnit;
    leakage.Date = record.Date;
    leakage.Time = record.Time;
    leakage.CostTime = record.CostTime;
    if (record.ResLeakage) leakage.ResLeakage = record.ResLeakage->text;
    leakage.ResUnitL = record.ResUnitL;
    leakage.LossCosts = record.LossCosts;
    leakage.Actions = record.Actions;
    leakage.Status = record.Status;
    leakage.Priority = record.Priority;
    leakage.Comment = record.Comment;
    leakage.SolvedAt = record.SolvedAt;
    leakage.SolvedBy = record.SolvedBy;
    leakage.UnitV = record.UnitV;
    leakage.CommR = row.Replacement->Name.value_or("");
    leakage.CommM = row.Measure->Name.value_or("");
    leakage.CommF = row.Failure->Name.value_or("");
    leakage.CommRup = record.CommRup;
    leakage.Images = images(record.Images);
    leakage.CanEdit = record.CanEdit;
    leakage.Note = record.Note;
    leakage.DeletedAt = deletedAt(record.DeletedAt.has_value());

    row.Project = projectCopy(*project, *record.ProjectId);
    AddRow(std::move(row), leakageRows_, pictures_);
  }

  void addUnreferencedRows() {
    // A building keeps the id of the file, and its company when the file has a record of it.
    buildings_.forEachUnreferenced([&](const std::string&, const Building& record) {
      mm::LeakageDocument row;
      row.Location = mm::Location{record.ID, record.Name, deletedAt(record.DeletedAt.has_value()), std::nullopt};
      if (const Company* company = companies_.find(record.Company)) {
        row.Company = companyCopy(*company, company->DeletedAt.has_value());
      }
      AddRow(std::move(row), buildingRows_, pictures_);
    });
    companies_.forEachUnreferenced([&](const std::string&, const Company& record) {
      mm::LeakageDocument row;
      row.Company = companyCopy(record, record.DeletedAt.has_value());
      AddRow(std::move(row), companyRows_, pictures_);
    });
    const auto descriptionRows = [&](DescriptionKind& kind, std::optional<mm::CommX> mm::LeakageDocument::*part) {
      kind.texts.forEachUnreferenced([&](const std::string& key, const std::string& text) {
        mm::LeakageDocument row;
        row.*part = mm::CommX{kind.ids.at(key), text, ""};
        AddRow(std::move(row), descriptionRows_, pictures_);
      });
    };
    descriptionRows(failures_, &mm::LeakageDocument::Failure);
    descriptionRows(measures_, &mm::LeakageDocument::Measure);
    descriptionRows(replacements_, &mm::LeakageDocument::Replacement);
  }

  const DB& store_;
  const bool isProjectImport_;
  const std::string importTime_;
  mm::GenericQueryResultDTO target_;

  IdMap buildingIds_, companyIds_, projectIds_, leakageIds_, placeIds_;
  RecordMap<Building> buildings_;
  RecordMap<Company> companies_;
  RecordMap<Project> projects_;
  RecordMap<Leakage> leakages_;
  RecordMap<Contact> contacts_;
  RecordMap<Address> addresses_;
  DescriptionKind failures_, measures_, replacements_;

  // The rows of each kind, encoded, in the order they are stored.
  std::vector<Bson> deviceRows_, leakageRows_, buildingRows_, companyRows_, descriptionRows_;
  std::set<std::string> pictures_;
};

}  // namespace

support::Result<ImportPlan> BuildDatabaseImport(const DB& store, Export database, bool isProjectImport) {
  return DatabaseImportBuilder(store, isProjectImport).build(database);
}

}  // namespace db::imports
