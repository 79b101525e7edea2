/*
 * Builds the rows of an import from an export file of format version 2 by reading its tables
 * twice. The first reading, FirstPass, decodes every known table into Tables under one
 * KeptRecordBudget. For the leakage table it keeps only short ids, and LeakageScan turns them into
 * the record numbers whose rows will be built. DatabaseImportBuilder then indexes buildings,
 * companies, projects, contacts, addresses and descriptions in RecordMaps. The second reading,
 * LeakagePass, decodes only the chosen leakage records and builds one row for each. Last come rows
 * for every project, building, company and description that no leakage row marked as referenced,
 * so the builder's calls must keep this order.
 */
#include "service/db/import_builders.h"

#include <tuple>
#include <unordered_map>

#include "conversation/conversation_helpers.h"
#include "conversation/numbers.h"
#include "service/db/import_source.h"
#include "service/db/import_tables.h"
#include "support/log.h"
#include "utils/utls.h"

namespace db::imports {
namespace {

namespace mm = mongoModel;

constexpr const char* kStart = "start database v2 import";
constexpr const char* kLeakageNoun = "leakages";
constexpr const char* kNoCompanyRecord = "a project import needs a company record";
constexpr const char* kTargetNotRead = "could not read the company of the project import";
// Used when any table fails to decode: the import then stops before it builds a single row.
constexpr const char* kTableNotRead = "a table of the file could not be read whole: nothing is imported";
constexpr const char* kDeletedSuffix = "_DELETED";
constexpr std::string_view kLogoOf = "company logo";
constexpr std::string_view kImageOf = "leakage image";

// ----- the tables ------------------------------------------------------------------------

struct Tables {
  // Each member holds the decoded records of one table; a commit assigns the member whole, so a
  // later table of the same name replaces the earlier one.
  std::vector<User> users;
  std::vector<CommX> measures, failures, replacements;
  std::vector<Project> projects;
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
  // A pointer to the member of Tables that receives this table, so one template can serve every
  // spec.
  std::vector<Record> Tables::*records;
};

// open runs openIfNamed once for every entry through std::apply, so a table is read only when its
// name matches a spec or the leakage table; any other name gets no reader.
const auto kTableSpecs = std::tuple{
    TableSpec<User>{kUserTable, "user", "user", &Tables::users},
    TableSpec<CommX>{kMeasureTable, "measures", "measures", &Tables::measures},
    TableSpec<Project>{kProjectTable, "projects", "projects", &Tables::projects},
    TableSpec<CommX>{kFailureTable, "failure", "failures", &Tables::failures},
    TableSpec<Address>{kAddressTable, "addresses", "addresses", &Tables::addresses},
    TableSpec<Company>{kCompanyTable, "companies", "companies", &Tables::companies},
    TableSpec<Contact>{kContactTable, "contacts", "contacts", &Tables::contacts},
    TableSpec<Building>{kBuildingTable, "buildings", "buildings", &Tables::buildings},
    TableSpec<UpdateInfo>{kUpdateInfoTable, "updateInfos", "updateInfos", &Tables::updateInfos},
    TableSpec<CommX>{kReplacementTable, "replacements", "replacements", &Tables::replacements},
};

// The surviving leakages of one "leakage.db" table, checked record by record but not kept: the
// table is read again for its rows. A record survives as the table's log rules say, and then,
// among the records of one "_id" as decoded, the last one does.
class LeakageScan {
 public:
  // The keep function holds only the ShortId text of each record, so the budget charges a leakage
  // record as a string of that size plus the bookkeeping, not as a whole decoded Leakage.
  explicit LeakageScan(KeptRecordBudget& budget)
      : shortIds_([](Leakage&& record) { return std::move(record.ShortId); }, &budget) {}
  support::Status add(std::string_view text) { return shortIds_.add(text); }
  // The records (by number) whose rows are built, and how many the table holds.
  struct Survivors {
    // Indexed by record number; a number at or past the end counts as not built.
    std::vector<bool> built;
    std::size_t decoded = 0;
  };
  // takeEach visits the surviving slots in the order their "_id" was first met, so "last" here
  // means last in that order. Example: records 0 {_id a, X}, 1 {_id b, X}, 2 {_id a, X} leave slot
  // a with record 2 and slot b with record 1, so lastOfId[X] ends at 1 and only record 1 is built.
  Survivors finish() {
    Survivors out;
    std::unordered_map<std::string, std::size_t> lastOfId;  // short id -> record number
    // decoded counts surviving records, not distinct short ids, so two records sharing a short id
    // both count here.
    shortIds_.takeEach([&](std::size_t number, std::string&& shortId) {
      lastOfId[std::move(shortId)] = number;
      ++out.decoded;
    });
    std::size_t records = 0;
    // The vector only needs to reach the highest chosen number; later numbers read as false in
    // LeakagePass.
    for (const auto& [id, number] : lastOfId) records = std::max(records, number + 1);
    out.built.assign(records, false);
    for (const auto& [id, number] : lastOfId) out.built[number] = true;
    return out;
  }

 private:
  TableDecoder<Leakage, std::string> shortIds_;
};

// The first reading: every table decoded into `tables` (a later table of a name replaces an
// earlier one), except the leakages, which are only checked and counted. A table that fails to
// decode (a record cut off, of a wrong type, larger than a record may be, or one too many for
// what the import keeps) is logged and ends the reading: the file is not imported. Once the
// machine has no room left for what is read, nothing more is read either.
class FirstPass final : public TableVisitor {
 public:
  explicit FirstPass(Tables& tables) : tables_(tables) {}

  // Called once for every table of the file, including skipped ones, which is why tables counts
  // here.
  TableRecordReader* open(std::size_t, std::string_view name) override {
    ++tables;
    // Dropping the previous reader and commit also releases the decoder they shared; a table
    // without a reader then leaves commit_ null, and close ignores it.
    reader_.reset();
    commit_ = nullptr;
    isLeakageTable_ = false;
    // After a failed table or a lack of memory, every later table is skipped without being read.
    if (outOfMemory || !tablesRead) return nullptr;
    if (name == kLeakageTable) {
      auto scan = std::make_shared<LeakageScan>(budget_);
      // roomLeft is asked before every record is decoded. Once it says no, the record fails with
      // noRoom, and the reader stops calling back after its first error, so outOfMemory stays set.
      reader_.emplace([this, scan](std::string_view text) { return roomLeft() ? scan->add(text) : noRoom(); });
      // The scan is shared by the reader and the commit, so it lives until the next open replaces
      // both.
      commit_ = [this, scan] {
        leakages = scan->finish();
        return leakages.decoded;
      };
      failedNoun_ = decodedNoun_ = kLeakageNoun;
      isLeakageTable_ = true;
    }
    // Has no effect for the leakage name unless a spec shares it, in which case that spec's reader
    // would replace the scan.
    std::apply([&](const auto&... spec) { (openIfNamed(name, spec), ...); }, kTableSpecs);
    return reader_ ? &*reader_ : nullptr;
  }

  void close(std::size_t number, support::Status read) override {
    // A lack of memory is reported by build, not here, because the error it causes is not a table
    // error.
    if (!commit_ || outOfMemory) return;
    // Recording the failure in tablesRead makes every later open return nullptr, and build then
    // aborts with kTableNotRead.
    if (!read) {
      support::log::error("Error Decoding " + std::string(failedNoun_) + " from database: " + read.message(),
                          {{"error", read.error()}});
      tablesRead = read;
      return;
    }
    // The commit moves the decoded records into Tables only when the whole table read cleanly, so
    // a failed table never replaces an earlier one.
    support::log::debug("Decoded " + std::to_string(commit_()) + " " + std::string(decodedNoun_) + " from database");
    // A later leakage table replaces both this number and the survivors set by its commit, so the
    // two always describe the same table.
    if (isLeakageTable_) leakageTable = number;
  }

  // Counts every table offered, read or not; build treats zero as nothing to import.
  std::size_t tables = 0;
  bool outOfMemory = false;
  // Stays a success until a table fails.
  support::Status tablesRead;  // the failure of the table that could not be read
  // The "leakage.db" table whose rows are built, with its surviving records.
  std::optional<std::size_t> leakageTable;
  LeakageScan::Survivors leakages;

 private:
  template <class Record>
  void openIfNamed(std::string_view name, const TableSpec<Record>& spec) {
    if (name != spec.file) return;
    auto decoder = std::make_shared<TableDecoder<Record>>(&budget_);
    reader_.emplace([this, decoder](std::string_view text) { return roomLeft() ? decoder->add(text) : noRoom(); });
    commit_ = [this, decoder, records = spec.records] {
      tables_.*records = decoder->take();
      return (tables_.*records).size();
    };
    failedNoun_ = spec.failedNoun;
    decodedNoun_ = spec.decodedNoun;
  }

  // Whether the machine still has room for the tables being read; asked now and then.
  bool roomLeft() {
    // Reassigned on every call rather than only set.
    outOfMemory = !memory_.roomLeft();
    return !outOfMemory;
  }
  static support::Status noRoom() { return support::makeError(kNoMemoryLeft); }

  Tables& tables_;
  std::optional<TableRecordReader> reader_;
  std::function<std::size_t()> commit_;
  std::string_view failedNoun_, decodedNoun_;
  bool isLeakageTable_ = false;
  MemoryWatch memory_;
  KeptRecordBudget budget_;
};

// The second reading: the records of the one "leakage.db" table whose rows are built, each
// handed to `build` when it is one of them.
class LeakagePass final : public TableVisitor {
 public:
  // built_ refers to the vector in FirstPass::leakages, which must outlive this pass.
  LeakagePass(std::size_t table, const std::vector<bool>& built, std::function<support::Status(const Leakage&)> build)
      : table_(table), built_(built), build_(std::move(build)), reader_([this](std::string_view text) { return record(text); }) {}

  // The table is picked by the number it had in the first reading, not by its name.
  TableRecordReader* open(std::size_t number, std::string_view) override { return number == table_ ? &reader_ : nullptr; }
  void close(std::size_t number, support::Status read) override {
    if (number == table_) status = read;
  }
  // Starts as an error so that a second reading that never closes the chosen table fails the
  // import.
  support::Status status = support::makeError("the table of leakages was not read again");

 private:
  support::Status record(std::string_view text) {
    // Counts every record, deletion markers and unbuilt ones included, so the numbers match those
    // TableLog gave in the first reading.
    const std::size_t number = records_++;
    // Records not chosen are not even parsed.
    if (number >= built_.size() || !built_[number]) return {};
    auto value = ParseTableRecord(text);
    if (!value) return value.error();
    Leakage leakage{};
    if (support::Status read = support::json::decode(*value, leakage); !read) return read;
    // An error from build_ (the sink's status) ends the reading of the table.
    return build_(leakage);
  }

  std::size_t table_;
  const std::vector<bool>& built_;
  std::function<support::Status(const Leakage&)> build_;
  TableRecordReader reader_;
  std::size_t records_ = 0;
};

// A repeated company name of a soft-deleted company gets the suffix "_DELETED", so that the
// name refers to the company met first or to a live one.
void renameRepeatedDeletedCompanies(std::vector<Company>& companies) {
  // The "_id" stored here is not read back; only the presence of the name counts.
  std::unordered_map<std::string, std::string> seen;  // name -> "_id"
  for (Company& company : companies) {
    // The first company of a name keeps it even when it is deleted, and a live repeat keeps it
    // too. For example, A (live) then A (deleted) gives A and A_DELETED, while A (deleted) then A
    // (live) leaves both as A. The later live A then replaces the first in companies_, which is
    // keyed by name.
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
    // Every record starts unreferenced; a record replaced by a later one of its key stays in
    // records_ but can no longer be reached.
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
    // A repeated key only moves its slot to the new record, so order_ keeps the place where the
    // key was first met.
    auto [slot, fresh] = slots_.emplace(std::move(key), at);
    if (fresh) {
      // unordered_map never moves its nodes on rehash, so pointers to its keys stay valid for the
      // life of the map.
      order_.push_back(&slot->first);
    } else {
      slot->second = at;
    }
  }
  // Pointers that find returns into this vector hold only until the next put or assign.
  std::vector<Record> records_;
  std::vector<bool> referenced_;
  std::unordered_map<std::string, std::size_t> slots_;  // key -> the record it stands for now
  std::vector<const std::string*> order_;               // keys in the order first met
};

// One kind of description: ids and records by key (trimmed text in lower case).
struct DescriptionKind {
  IdMap ids;
  RecordMap<std::string> texts;  // the trimmed text

  // A later text with the same key replaces the earlier one in its place, and ids receives an
  // entry for every key added, which the unreferenced rows rely on through ids.at.
  void add(const CommX& record) {
    std::string text = utils::TrimString(record.Text);
    const std::string key = DescriptionKey(text);
    mapUUIDs(key, ids);
    texts.put(key, std::move(text));
  }
  // The copy of a leakage's description text; an empty document when the leakage has none.
  mm::CommX copyFor(const std::optional<std::string>& text) {
    // A leakage without this description marks nothing as referenced.
    if (!text) return {};
    std::string trimmed = utils::TrimString(*text);
    const std::string key = DescriptionKey(trimmed);
    // Marking by key means any leakage text that matches a table entry after trimming and
    // DescriptionKey keeps that entry out of the unreferenced rows.
    texts.reference(key);
    return mm::CommX{mapUUIDs(key, ids), std::move(trimmed), ""};
  }
};

// ----- the import ------------------------------------------------------------------------

class DatabaseImportBuilder {
 public:
  // Every item marked deleted gets importTime_ as its deletion time, taken once for the whole
  // import.
  DatabaseImportBuilder(const DB& store, bool isProjectImport)
      : store_(store), isProjectImport_(isProjectImport), importTime_(utils::GenerateCurrentTime()) {}

  BuildResult build(const TableSource& source, RowSink& rows) {
    support::log::info(kStart);
    BuildResult result;
    Tables tables;
    FirstPass first(tables);
    // result.source carries the error of the reading itself; result.rows is set only once the
    // import gets past these checks.
    result.source = source.read(first);
    result.tables = first.tables;
    // A source that failed, or a file with no tables, returns with result.rows left as a
    // default-constructed status.
    if (!result.source || result.tables == 0) return result;
    // Checked before tablesRead, because a lack of memory never reaches tablesRead.
    if (first.outOfMemory) {
      result.rows = support::makeError(kNoMemoryLeft);
      support::log::error(kNoMemoryLeft);
      return result;
    }
    if (!first.tablesRead) {
      support::log::error(kTableNotRead, {{"error", first.tablesRead.error()}});
      result.rows = first.tablesRead;
      return result;
    }
    // Must run before addCompanies, which keys companies and their ids by name.
    renameRepeatedDeletedCompanies(tables.companies);

    // Only the first user record becomes the profile.
    if (!tables.users.empty()) rows.setProfile(profile(tables.users.front()));
    if (isProjectImport_) {
      if (tables.companies.empty()) {
        support::log::error(kNoCompanyRecord);
        result.rows = support::makeError(kNoCompanyRecord);
        return result;
      }
      // The front company is the first of its name, so the renaming never touches it. target_ must
      // be loaded before addBuildings and addCompanies read it.
      auto target = store_.GetCompany(tables.companies.front().Name, true);
      if (!target) {
        support::log::error(kTargetNotRead, {{"error", target.error()}});
        result.rows = target.error();
        return result;
      }
      target_ = std::move(*target);
    }

    // Device rows come first and need none of the maps built below.
    addDeviceRows(tables.updateInfos, rows);
    addBuildings(tables.buildings);
    addCompanies(tables.companies);
    projects_.assign(std::move(tables.projects), [](const Project& project) { return project.ShortId; });
    // Records without a ShortId all share the key "", so only the last of them can be found.
    contacts_.assign(std::move(tables.contacts), [](const Contact& contact) { return contact.ShortId.value_or(""); });
    addresses_.assign(std::move(tables.addresses), [](const Address& address) { return address.ShortId.value_or(""); });
    for (const CommX& record : tables.failures) failures_.add(record);
    for (const CommX& record : tables.measures) measures_.add(record);
    for (const CommX& record : tables.replacements) replacements_.add(record);

    // The maps must all be filled before this point, because addLeakageRow looks records up in
    // them during the second reading.
    if (first.leakageTable) {
      LeakagePass second(*first.leakageTable, first.leakages.built, [&](const Leakage& leakage) {
        addLeakageRow(leakage, rows);
        return rows.status();
      });
      if (support::Status read = source.read(second); !read) {
        result.rows = read;
        return result;
      }
      if (!second.status) {
        result.rows = second.status;
        return result;
      }
    }
    // Runs last, since only the leakage rows mark what counts as referenced.
    addUnreferencedRows(rows);
    result.rows = rows.status();
    return result;
  }

 private:
  // Deleted items get importTime_; live ones get an empty text.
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

  void addDeviceRows(const std::vector<UpdateInfo>& infos, RowSink& rows) {
    for (const UpdateInfo& info : infos) {
      // An update record missing any of the three numbers gives no row.
      if (!info.Sn || !info.Major || !info.Minor) continue;
      mm::LeakageDocument row;
      mm::Leakage& device = row.Leakage.emplace();
      device.Sn = conversation::StringToInt(*info.Sn);
      // The two numbers are joined with a dot into one text and read back as a real; a text that
      // cannot be read gives version 0.
      const auto version = support::numtext::readReal(std::to_string(*info.Major) + "." + std::to_string(*info.Minor));
      device.Sw = version.ok() ? version.value : 0;
      rows.add(std::move(row));
    }
  }

  void addBuildings(std::vector<Building>& records) {
    // Only a project import merges the target company's existing locations; otherwise the list
    // stays empty and no id is overridden.
    const std::vector<mm::Location> targetBuildings =
        isProjectImport_ ? conversation::MergeLocations(target_.Locations, true, true, false) : std::vector<mm::Location>{};
    for (const Building& record : records) {
      std::string& id = mapUUIDs(record.ID, buildingIds_);
      // mapUUIDs returns a reference to the id kept for the building, so a target location of the
      // same name replaces it with its existing id; when several match, the last one wins.
      for (const mm::Location& existing : targetBuildings)
        if (existing.Name && *existing.Name == record.Name && existing.ID) id = *existing.ID;
    }
    buildings_.assign(std::move(records), [](const Building& record) { return record.ID; });
  }

  void addCompanies(std::vector<Company>& records) {
    const bool hasTarget = isProjectImport_ && target_.Company && target_.Company->ID;
    for (const Company& record : records) {
      std::string& id = mapUUIDs(record.Name, companyIds_);
      // Only the company whose name equals the target company's name takes over the target's id.
      if (hasTarget && target_.Company->Name && *target_.Company->Name == record.Name) id = *target_.Company->ID;
    }
    companies_.assign(std::move(records), [](const Company& record) { return record.Name; });
  }

  mm::Company companyCopy(const Company& record, bool deleted) {
    mm::Company company;
    company.ID = mapUUIDs(record.Name, companyIds_);
    company.Name = record.Name;
    company.Logo = PictureName(record.ImageName, kLogoOf);
    // A contact id that is given but not found gives an empty contact; no id at all leaves the
    // field unset. The address below works the same way.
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

  // Gives nothing when the record has no image list; images for which PictureName gives nothing
  // are left out.
  static std::optional<std::vector<mm::Image>> images(const std::optional<std::vector<Image>>& records) {
    if (!records) return std::nullopt;
    std::vector<mm::Image> images;
    for (const Image& record : *records) {
      if (auto src = PictureName(record.Src, kImageOf)) images.push_back(mm::Image{src, record.Checked, record.OriginalImage});
    }
    return images;
  }

  void addLeakageRow(const Leakage& record, RowSink& rows) {
    // Empty placeholder records let the lookups below go on with one pointer when a project or
    // company is missing.
    static const Project noProject{};
    static const Company noCompany{};
    static const std::string none;
    const Project* project = record.ProjectId ? projects_.find(*record.ProjectId) : nullptr;
    if (!project) project = &noProject;
    const Company* company = project->Company ? companies_.find(*project->Company) : nullptr;
    if (!company) company = &noCompany;
    // A missing project or company ends in noCompany with an empty name, so past this point
    // record.ProjectId always holds a value. Nothing has been marked referenced yet, so a skipped
    // leakage leaves its project, company and building to the unreferenced rows.
    if (company->Name.empty() || !record.BuildingId) return;

    const Building* building = buildings_.find(*record.BuildingId);
    // Marking an unknown building id has no effect.
    buildings_.reference(*record.BuildingId);
    companies_.reference(company->Name);

    mm::LeakageDocument row;
    row.Failure = failures_.copyFor(record.CommF);
    row.Replacement = replacements_.copyFor(record.CommR);
    row.Measure = measures_.copyFor(record.CommM);
    // The copies made above have already marked the leakage's descriptions as referenced.
    row.Company = companyCopy(*company, company->DeletedAt.has_value());
    if (record.Place) {
      row.Place = mm::Place{mapUUIDs(*record.Place, placeIds_), *record.Place, ""};
    } else {
      row.Place.emplace();
    }
    mm::Location& location = row.Location.emplace();
    // Without a building record the location keeps no id and an empty name.
    if (building) location.ID = buildingIds_.at(*record.BuildingId);
    location.Name = building ? building->Name : none;
    location.DeletedAt = deletedAt(building && building->DeletedAt);

    mm::Leakage& leakage = row.Leakage.emplace();
    leakage.ID = utils::GenerateUUID();  // each "_id" has one record left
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
    // Taken from the description copies built above; a leakage without a description gets an empty
    // text.
    leakage.CommR = row.Replacement->Name.value_or("");
    leakage.CommM = row.Measure->Name.value_or("");
    leakage.CommF = row.Failure->Name.value_or("");
    leakage.CommRup = record.CommRup;
    leakage.Images = images(record.Images);
    leakage.CanEdit = record.CanEdit;
    leakage.Note = record.Note;
    leakage.DeletedAt = deletedAt(record.DeletedAt.has_value());

    // Safe to dereference ProjectId because of the check above.
    row.Project = projectCopy(*project, *record.ProjectId);
    projects_.reference(*record.ProjectId);
    rows.add(std::move(row));
  }

  void addUnreferencedRows(RowSink& rows) {
    // A project without a leakage row is stored as a project is created: with its company.
    projects_.forEachUnreferenced([&](const std::string& shortId, const Project& record) {
      // Runs before the companies' pass, so a company used by such a project is marked here and
      // gets no row of its own.
      const Company* company = record.Company ? companies_.find(*record.Company) : nullptr;
      if (!company || company->Name.empty()) return;
      companies_.reference(company->Name);
      mm::LeakageDocument row;
      row.Company = companyCopy(*company, company->DeletedAt.has_value());
      row.Project = projectCopy(record, shortId);
      rows.add(std::move(row));
    });
    // A building keeps the id of the file, and its company when the file has a record of it.
    buildings_.forEachUnreferenced([&](const std::string&, const Building& record) {
      mm::LeakageDocument row;
      row.Location = mm::Location{record.ID, record.Name, deletedAt(record.DeletedAt.has_value()), std::nullopt};
      // Finding the company marks nothing, so this company may also get a row of its own below.
      if (const Company* company = companies_.find(record.Company)) {
        row.Company = companyCopy(*company, company->DeletedAt.has_value());
      }
      rows.add(std::move(row));
    });
    // Rows for companies that no leakage or project row has used.
    companies_.forEachUnreferenced([&](const std::string&, const Company& record) {
      mm::LeakageDocument row;
      row.Company = companyCopy(record, record.DeletedAt.has_value());
      rows.add(std::move(row));
    });
    // part selects the member of the row that receives the description, so one lambda serves all
    // three kinds.
    const auto descriptionRows = [&](DescriptionKind& kind, std::optional<mm::CommX> mm::LeakageDocument::*part) {
      kind.texts.forEachUnreferenced([&](const std::string& key, const std::string& text) {
        mm::LeakageDocument row;
        row.*part = mm::CommX{kind.ids.at(key), text, ""};
        rows.add(std::move(row));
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

  IdMap buildingIds_, companyIds_, projectIds_, placeIds_;
  RecordMap<Building> buildings_;
  RecordMap<Company> companies_;
  RecordMap<Project> projects_;
  RecordMap<Contact> contacts_;
  RecordMap<Address> addresses_;
  DescriptionKind failures_, measures_, replacements_;
};

}  // namespace

// Each call uses a fresh builder, since the builder's maps and ids belong to one import.
BuildResult BuildDatabaseImport(const DB& store, const TableSource& tables, bool isProjectImport, RowSink& rows) {
  return DatabaseImportBuilder(store, isProjectImport).build(tables, rows);
}

}  // namespace db::imports
