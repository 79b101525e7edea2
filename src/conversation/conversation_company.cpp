/*
 * Converts stored company rows into the GraphQL company page and the single-company result. Each
 * page company gets its own arena inside a PageCompany. CompanyPageOf then moves every such arena
 * into the page's arena, so the records outlive the conversion. A page company lists its merged,
 * live, named buildings and its live named projects, whose leakages are either converted from the
 * stored project or taken from what a read kept per project position. The single-company read also
 * counts leakages per building: buildings that shown projects' leakages stand in come first, in
 * order of first use, then the remaining merged buildings with their counts.
 */
#include "conversation/conversation_company.h"

#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "conversation/conversation_helpers.h"
#include "conversation/conversation_project.h"
#include "conversation/parallel.h"
#include "graph/model/model_custom.h"

namespace conversation {
namespace {

// CanAdd is set to true on every page, whatever the projects.
model::ProjectPage* projectPage(model::Arena& arena, std::vector<model::Project*> projects) {
  auto* page = arena.make<model::ProjectPage>();
  page->Projects = std::move(projects);
  page->Meta = arena.make<model::ProjectMeta>();
  page->Meta->CanAdd = true;
  return page;
}

template <class T>
std::optional<std::vector<T*>> unlessEmpty(std::vector<T*> items) {
  // An empty list becomes an absent field, and companyBase then sets NBuildings to 0.
  if (items.empty()) return std::nullopt;
  return items;
}

model::Building* plainBuilding(model::Arena& arena, const mongoModel::Location& merged) {
  auto* building = arena.make<model::Building>();
  building->ID = merged.ID.value_or("");
  building->Name = merged.Name.value_or("");
  building->DeletedAt = merged.DeletedAt;
  return building;
}

// The fields both company reads fill alike.
model::Company* companyBase(model::Arena& arena, const mongoModel::Company& stored,
                            std::optional<std::vector<model::Building*>> buildings, model::ProjectPage* projects) {
  auto* company = arena.make<model::Company>();
  company->ID = stored.ID.value_or("");
  company->Company = stored.Name.value_or("");
  company->NBuildings = buildings ? static_cast<std::int64_t>(buildings->size()) : 0;
  company->Buildings = std::move(buildings);
  company->Projects = projects;
  company->DeletedAt = stored.DeletedAt;
  company->CanEdit = true;
  return company;
}

// The live projects of a row: those with an id whose deletedAt is present and "", one per id
// (the first copy wins); as pointers of the same constness as the list.
bool isLive(const mongoModel::Project& project) {
  // A project without deletedAt is not live; only a present, empty deletedAt counts as live.
  return project.ID && project.DeletedAt && project.DeletedAt->empty();
}

template <class Projects>
auto liveProjects(Projects& projects) {
  using Project = std::remove_reference_t<decltype(projects.front())>;
  std::vector<Project*> live;
  std::unordered_set<std::string> seen;
  for (Project& project : projects) {
    if (!isLive(project)) continue;
    // A repeated id is dropped, so the first copy in row order is the one converted.
    if (seen.insert(*project.ID).second) live.push_back(&project);
  }
  return live;
}

// The project converted from a row the read hands over takes the texts of its leakages over.
model::Project* convertedProject(model::Arena& arena, const mongoModel::Project& stored, ReadScope scope) {
  return ConvertMongoProjectDtoToGqlProject(arena, stored, scope);
}
// Chosen for a mutable row; the stored project is moved from, so it must not be read after this
// call.
model::Project* convertedProject(model::Arena& arena, mongoModel::Project& stored, ReadScope scope) {
  return ConvertMongoProjectDtoToGqlProject(arena, std::move(stored), scope);
}

// The leakages a read kept of a row's projects, and how they are made.
struct KeptOfRow {
  mongoModel::ProjectLeakages& leakages;
  const LeakageMaking& making;
};

// The project of the page: its leakages converted here, or made from what the read kept of the
// project at that place in the row.
template <class Row>
model::Project* pageProject(model::Arena& arena, Row& row, decltype(&row.Projects[0]) stored, ReadScope scope,
                            const KeptOfRow* kept) {
  if (!kept) return convertedProject(arena, *stored, scope);
  // The project's position in row.Projects, found by pointer difference, selects its kept
  // leakages, which are moved out.
  return ConvertMongoProjectDtoToGqlProject(arena, *stored, std::move(kept->leakages[stored - row.Projects.data()]),
                                            kept->making);
}

template <class Row>
model::Company* pageCompany(model::Arena& arena, Row& row, ReadScope scope, const KeptOfRow* kept = nullptr) {
  std::vector<model::Building*> buildings;
  for (const mongoModel::Location& merged : MergeLocations(row.Locations, false, false, true)) {
    // Merged buildings that are deleted or have an empty name are still left off the page.
    if (mongoModel::IsDeleted(merged) || merged.Name.value_or("").empty()) continue;
    buildings.push_back(plainBuilding(arena, merged));
  }
  std::vector<model::Project*> projects;
  for (auto* stored : liveProjects(row.Projects)) {
    // Read before conversion, because converting a mutable row can move out of the stored project.
    const bool named = stored->Name.has_value();
    model::Project* project = pageProject(arena, row, stored, scope, kept);
    // Unnamed live projects are still converted but not listed.
    if (named) projects.push_back(project);
  }
  // NProjects counts the listed projects only.
  const auto count = static_cast<std::int64_t>(projects.size());
  model::Company* company =
      companyBase(arena, *row.Company, unlessEmpty(std::move(buildings)), projectPage(arena, std::move(projects)));
  company->NProjects = count;
  return company;
}

model::Address* addressOf(model::Arena& arena, const std::optional<mongoModel::Address>& stored) {
  auto* address = arena.make<model::Address>();
  // An absent stored address leaves a default-made address rather than null.
  if (stored) *address = model::Address{stored->Street, stored->Number, stored->Zip, stored->City};
  return address;
}

model::Contact* contactOf(model::Arena& arena, const std::optional<mongoModel::Contact>& stored) {
  auto* contact = arena.make<model::Contact>();
  if (stored) *contact = model::Contact{stored->Email, stored->Phone, stored->Prename, stored->Surname, std::nullopt};
  // A missing stored contact or role gives the role made from "".
  contact->Role = model::Role(stored && stored->Role ? *stored->Role : "");
  return contact;
}

// The single company's building list: the buildings its shown projects' leakages stand in
// (first use first), then the company's other live buildings with their usage counts.
class SingleCompanyBuildings {
 public:
  SingleCompanyBuildings(model::Arena& arena, const std::vector<mongoModel::Location>& copies)
      : arena_(arena), merged_(MergeLocations(copies, false, false, true)) {
    // Every merged building starts at 0, so usage is only counted for known building ids.
    for (const auto& building : merged_) usage_.emplace(building.ID.value_or(""), 0);
  }

  std::int64_t mergedCount() const { return static_cast<std::int64_t>(merged_.size()); }

  void countLeakage(const mongoModel::Leakage& leakage) {
    if (leakage.Location && leakage.Location->ID) {
      // A leakage whose building id is not among the merged ones adds nothing to the counts.
      if (auto counter = usage_.find(*leakage.Location->ID); counter != usage_.end()) counter->second += leakage.Represents;
    }
    model::Building* building = ConvertMongoLeakageLocationToGqlBuilding(arena_, leakage, ReadVariant::SingleCompany);
    if (model::IsDeleted(*building) || building->Name.empty()) return;
    // Listed once per id, at first use; these entries get no usage count or deletability here.
    if (listed_.insert(building->ID).second) buildings_.push_back(building);
  }

  // Callable only on an rvalue, since it moves the list out; call it once, at the end.
  std::vector<model::Building*> finish() && {
    for (const mongoModel::Location& merged : merged_) {
      // Buildings already listed from leakages are skipped; for example, with merged A and B and a
      // leakage in B, the order is B then A.
      if (!listed_.insert(merged.ID.value_or("")).second) continue;
      model::Building* building = plainBuilding(arena_, merged);
      building->UsedLeakages = usage_[merged.ID.value_or("")];
      // The counts never go negative when every added Represents is non-negative, so this is the
      // same as none used.
      building->Deletable = *building->UsedLeakages < 1;
      buildings_.push_back(building);
    }
    return std::move(buildings_);
  }

 private:
  model::Arena& arena_;
  std::vector<mongoModel::Location> merged_;
  std::unordered_map<std::string, std::int64_t> usage_;
  std::unordered_set<std::string> listed_;
  std::vector<model::Building*> buildings_;
};

}  // namespace

std::vector<const mongoModel::Project*> LiveProjects(const std::vector<mongoModel::Project>& projects) {
  return liveProjects(projects);
}

bool IsShownOnPage(const mongoModel::Project& project) { return isLive(project) && project.Name.has_value(); }

namespace {

template <class Row>
PageCompany convertPageCompany(Row& row, ReadScope scope, const KeptOfRow* kept = nullptr) {
  // A row without a stored company yields an empty PageCompany, whose null company CompanyPageOf
  // skips.
  if (!mongoModel::HoldsCopy(row.Company)) return {};
  PageCompany converted{std::make_unique<model::Arena>()};
  converted.company = pageCompany(*converted.records, row, scope, kept);
  return converted;
}

}  // namespace

PageCompany ConvertPageCompany(const mongoModel::GenericQueryResultDTO& row, ReadScope scope) {
  return convertPageCompany(row, scope);
}

PageCompany ConvertPageCompany(mongoModel::GenericQueryResultDTO&& row, ReadScope scope) {
  // The named rvalue passes as a mutable row, so conversion moves its projects' leakage texts out.
  return convertPageCompany(row, scope);
}

PageCompany ConvertPageCompany(const mongoModel::GenericQueryResultDTO& row, mongoModel::ProjectLeakages&& leakages,
                               const LeakageMaking& making) {
  const KeptOfRow kept{leakages, making};
  // The scope stays default, because the kept leakages are already made by `making`.
  return convertPageCompany(row, {}, &kept);
}

mongoModel::LeftOut PageCompanyUnread(ReadScope scope) {
  mongoModel::LeftOut unread;
  unread.fields<mongoModel::GenericQueryResultDTO>({"places"})
      .fields<mongoModel::Company>({"logo", "contact", "address"})
      .fields<mongoModel::Location>({"places"});
  // The project read adds what it leaves out for this scope.
  LeaveOutUnreadOfProjectRead(unread, scope);
  return unread;
}

model::CompanyPage* CompanyPageOf(model::Arena& arena, std::vector<PageCompany> rows) {
  auto* page = arena.make<model::CompanyPage>();
  page->Meta = arena.make<model::CompanyMeta>();
  // The total counts every row, including rows dropped below for lacking a company.
  page->Meta->TotalElements = static_cast<std::int64_t>(rows.size());
  page->Meta->RootAccess = true;
  page->Meta->TypePermissionEdit = true;
  std::vector<model::Company*> companies;
  companies.reserve(rows.size());
  for (PageCompany& row : rows) {
    if (!row.company) continue;
    companies.push_back(row.company);
    // Storing the unique_ptr in the page's arena keeps the row's records alive as long as the
    // page.
    arena.make<std::unique_ptr<model::Arena>>(std::move(row.records));
  }
  page->Data = std::move(companies);
  return page;
}

model::CompanyPage* ConvertMongoGetCompaniesDtoToGqlCompanyPage(
    model::Arena& arena, const std::vector<mongoModel::GenericQueryResultDTO>& rows, ReadScope scope) {
  return CompanyPageOf(arena, convertInOrder<PageCompany>(rows.size(), [&](std::size_t i) {
                         return ConvertPageCompany(rows[i], scope);
                       }));
}

model::SingleCompanyResult* ConvertMongoGeSingleCompanyDtoToGqlSingleCompanyResult(
    model::Arena& arena, const std::optional<mongoModel::Company>& stored,
    const std::vector<mongoModel::Project>& projects, const std::vector<mongoModel::Location>& buildings,
    const std::vector<mongoModel::Place>& /*places*/, ReadScope scope) {
  auto* result = arena.make<model::SingleCompanyResult>();
  result->Meta = arena.make<model::SingleCompanyMeta>(model::SingleCompanyMeta{true, true});
  // Without a stored company the result carries only its meta.
  if (!mongoModel::HoldsCopy(stored)) return result;

  const std::string companyName = stored->Name.value_or("");
  SingleCompanyBuildings usedBuildings(arena, buildings);
  std::vector<model::Project*> shown;
  for (const mongoModel::Project* project : LiveProjects(projects)) {
    if (project->Leakages)
      for (const mongoModel::Leakage& leakage : *project->Leakages) usedBuildings.countLeakage(leakage);
    model::Project* converted = ConvertMongoProjectDtoToGqlSingleCompanyProject(arena, *project, companyName, scope);
    if (project->Name) shown.push_back(converted);
  }

  // Taken before finish(), which moves the merged buildings' list out.
  const std::int64_t mergedCount = usedBuildings.mergedCount();
  model::Company* company = companyBase(arena, *stored, unlessEmpty(std::move(usedBuildings).finish()),
                                        projectPage(arena, std::move(shown)));
  company->Logo = stored->Logo;
  company->Address = addressOf(arena, stored->Address);
  company->Contact = contactOf(arena, stored->Contact);
  // Counts every given project, deleted and unnamed ones too, unlike the page read.
  company->NProjects = static_cast<std::int64_t>(projects.size());
  // Replaces the listed count from companyBase with the number of merged buildings.
  company->NBuildings = mergedCount;
  result->Company = company;
  return result;
}

}  // namespace conversation
