#include "service/db/export_writer.h"

#include "conversation/conversation_helpers.h"
#include "service/db/export_format.h"
#include "utils/utls.h"

namespace db {
namespace {

namespace mm = mongoModel;

const std::string& textOf(const mm::Text& text) {
  static const std::string none;
  return text ? *text : none;
}

// A soft-deleted entity's time as Unix seconds; none for a live one ("" or a single character).
std::optional<DeletedAt> deletedAt(const mm::Text& stored) {
  if (!stored || stored->size() <= 1) return std::nullopt;
  return DeletedAt{support::json::Value::number(utils::GetTimestampFromTimeString(*stored))};
}

std::optional<conversation::StringOrNumber> asText(const mm::Text& text) {
  if (!text) return std::nullopt;
  return conversation::StringOrNumber{*text};
}

// The tables of one file, filled row by row and encoded at the end.
struct Tables {
  std::vector<Building> buildings;
  std::vector<Company> companies;
  std::vector<Address> addresses;
  std::vector<Contact> contacts;
  std::vector<Project> projects;
  std::vector<Leakage> leakages;
  std::vector<CommX> measures, replacements, failures;
  std::vector<User> users;
};

class Writer {
 public:
  explicit Writer(const ShortIdSource& draw) : draw_(draw) {}

  void addRow(const mm::GenericQueryResultDTO& row) {
    const std::vector<mm::Location> buildings = conversation::MergeLocations(row.Locations, true, true, false);
    const std::optional<std::string> companyName = row.Company ? std::optional(textOf(row.Company->Name)) : std::nullopt;
    if (row.Company) addCompany(*row.Company);
    for (const mm::Location& building : buildings) {
      tables_.buildings.push_back(Building{textOf(building.Name), companyName.value_or(""), std::nullopt,
                                           mapNeDbIds(textOf(building.ID), buildingIds_, draw_), textOf(building.ID),
                                           deletedAt(building.DeletedAt)});
    }
    for (const mm::Project& project : row.Projects) addProject(project, companyName);
  }

  void addUser(const mm::MetaDataUser& u) {
    tables_.users.push_back(User{u.Street, u.Number, u.Zip, u.City, u.Email, u.Phone, u.Prename, u.Surname, u.Company,
                                 u.Language, u.Image});
  }

  void addDescriptions(const mm::LeakageDescriptionDTO& descriptions) {
    addCommX(tables_.measures, descriptions.Measures);
    addCommX(tables_.replacements, descriptions.Replacements);
    addCommX(tables_.failures, descriptions.Failures);
  }

  std::string encode() const {
    Export file;
    file.AppVersion = kExportAppVersion;
    const auto table = [&](const char* name, const auto& records) {
      file.Entries.push_back(ExportEntry{name, transformJsonContentsForNeDb(EncodeJsonArray(records))});
    };
    table(kBuildingTable, tables_.buildings);
    table(kCompanyTable, tables_.companies);
    table(kAddressTable, tables_.addresses);
    table(kContactTable, tables_.contacts);
    table(kProjectTable, tables_.projects);
    table(kLeakageTable, tables_.leakages);
    table(kMeasureTable, tables_.measures);
    table(kReplacementTable, tables_.replacements);
    table(kFailureTable, tables_.failures);
    table(kUserTable, tables_.users);
    std::string out;
    AppendJson(out, file);
    return out;
  }

 private:
  void addCompany(const mm::Company& company) {
    const mm::Contact contact = company.Contact.value_or(mm::Contact{});
    const mm::Address address = company.Address.value_or(mm::Address{});
    const std::string contactId = draw_();
    tables_.contacts.push_back(
        Contact{contact.Prename, contact.Surname, contact.Phone, contact.Email, contact.Role, contactId});
    const std::string addressId = draw_();
    tables_.addresses.push_back(Address{address.Street, address.Number, address.Zip, address.City, addressId});
    tables_.companies.push_back(Company{textOf(company.Name), company.Logo, contactId, addressId,
                                        deletedAt(company.DeletedAt), mapNeDbIds(textOf(company.ID), companyIds_, draw_)});
  }

  void addProject(const mm::Project& p, const std::optional<std::string>& companyName) {
    Project project;
    project.Name = textOf(p.Name);
    project.Description = p.Description;
    project.CostBase = p.CostBase;
    project.CostTime = p.CostTime;
    project.CostUnit = p.CostUnit;
    project.Co2Amount = asText(p.Co2Amount);
    project.Co2Unit = p.Co2Unit;
    project.UnitV = p.UnitV;
    project.EnergyAmount = p.EnergyAmount;
    project.EnergyUnit = p.EnergyUnit;
    project.EnergyCost = p.EnergyCost;
    project.Company = companyName;
    project.DeletedAt = deletedAt(p.DeletedAt);
    project.ShortId = mapNeDbIds(textOf(p.ID), projectIds_, draw_);
    project.CanEdit = true;
    project.ElPr = p.ElPr;
    project.SpPw = p.SpPw;
    project.USpPw = p.USpPw;
    project.SpPwId = p.SpPwID;
    project.CMod = p.Cmod;
    project.SigE3 = p.SigE3;
    tables_.projects.push_back(std::move(project));
    if (!p.Leakages) return;
    for (const mm::Leakage& leakage : *p.Leakages) {
      if (leakage.ID && !leakage.ID->empty()) addLeakage(leakage, tables_.projects.back().ShortId);
    }
  }

  void addLeakage(const mm::Leakage& l, const std::string& projectShortId) {
    Leakage leakage;
    leakage.BuildingId = l.Location ? l.Location->ID : std::nullopt;
    leakage.Place = l.Place ? l.Place->Name : std::nullopt;
    leakage.LeakTag = l.LeakTag;
    leakage.Level = l.Level;
    leakage.Pressure = l.Pressure;
    leakage.UnitP = l.UnitP;
    leakage.Distance = l.Distance;
    leakage.UnitD = l.UnitD;
    leakage.CostBase = l.CostBase;
    leakage.CostUnit = l.CostUnit;
    leakage.CostTime = l.CostTime;
    leakage.ResLeakage = asText(l.ResLeakage);
    leakage.ResUnitL = l.ResUnitL;
    leakage.LossCosts = l.LossCosts;
    leakage.Date = l.Date;
    leakage.Time = l.Time;
    leakage.Actions = l.Actions;
    leakage.Status = l.Status;
    leakage.Priority = l.Priority;
    leakage.Comment = l.Comment;
    leakage.SolvedAt = l.SolvedAt;
    leakage.SolvedBy = l.SolvedBy;
    leakage.ProjectId = projectShortId;
    leakage.UnitV = l.UnitV;
    leakage.CommR = l.CommR;
    leakage.CommM = l.CommM;
    leakage.CommF = l.CommF;
    leakage.CommRup = l.CommRup;
    leakage.Note = l.Note;
    leakage.DeletedAt = deletedAt(l.DeletedAt);
    if (l.Images && !l.Images->empty()) {
      leakage.Images.emplace();
      for (const mm::Image& image : *l.Images)
        leakage.Images->push_back(
            Image{textOf(image.Src), image.Checked.value_or(false), image.OriginalImage.value_or(false), ""});
    }
    leakage.ShortId = mapNeDbIds(*l.ID, leakageIds_, draw_);
    leakage.CanEdit = true;
    tables_.leakages.push_back(std::move(leakage));
  }

  void addCommX(std::vector<CommX>& table, const std::vector<mm::CommX>& descriptions) {
    for (const mm::CommX& description : descriptions) table.push_back(CommX{textOf(description.Name), draw_()});
  }

  const ShortIdSource& draw_;
  NeDbIds buildingIds_, companyIds_, projectIds_, leakageIds_;
  Tables tables_;
};

}  // namespace

const std::string& mapNeDbIds(const std::string& id, NeDbIds& ids, const ShortIdSource& draw) {
  auto found = ids.find(id);
  if (found == ids.end()) found = ids.emplace(id, draw()).first;
  return found->second;
}

std::string generateExportFile(const std::vector<mongoModel::GenericQueryResultDTO>& rows,
                               const std::vector<mongoModel::MetaDataUser>& users,
                               const mongoModel::LeakageDescriptionDTO& descriptions, const ShortIdSource& draw) {
  Writer writer(draw);
  for (const auto& row : rows) writer.addRow(row);
  writer.addDescriptions(descriptions);
  for (const auto& user : users) writer.addUser(user);
  return writer.encode();
}

std::string generateExportFile(const std::vector<mongoModel::GenericQueryResultDTO>& rows,
                               const std::vector<mongoModel::MetaDataUser>& users,
                               const mongoModel::LeakageDescriptionDTO& descriptions) {
  return generateExportFile(rows, users, descriptions, ShortIdSource(utils::GenerateNeDbId));
}

}  // namespace db
