/*
 * Builds the in-memory object graph that the company page query reads: one company whose buildings
 * each hold their places, and a project page whose projects share out the leakages. Every object
 * comes from the arena passed in and is linked to the others by pointer. Leakages are dealt to
 * projects and buildings by their number, so each project and each building gets an equal share.
 */
#pragma once
// An in-memory object graph the size of the reference data set for the front end's company
// page (company_page_query.h): one company, 50 buildings with 10 places each, 10,000 leakages
// in 4 projects. Shared by executor_bench and the side-by-side comparison with other executors.
#include <string>
#include <vector>

#include "company_page_query.h"
#include "graph/model/arena.h"
#include "graph/model/models_gen.h"

namespace company_page {

inline constexpr int kLeakages = 10'000;
inline constexpr int kProjects = 4;
inline constexpr int kBuildings = 50;
inline constexpr int kPlacesPerBuilding = 10;

inline model::CompanyPage* buildCompanyPage(model::Arena& arena) {
  auto* company = arena.make<model::Company>();
  company->ID = "company-1";
  company->Company = "Compressed Air Works";
  company->Address = arena.make<model::Address>(model::Address{"Main Street", "1", "12345", "Town"});
  company->Contact = arena.make<model::Contact>(
      model::Contact{"a@b.c", "0123", "Ann", "Smith", model::RoleCustomer});
  std::vector<model::Building*> buildings;
  for (int b = 0; b < kBuildings; ++b) {
    auto* building = arena.make<model::Building>();
    building->ID = "building-" + std::to_string(b);
    building->Name = "Hall " + std::to_string(b);
    std::vector<model::Place*> places;
    for (int p = 0; p < kPlacesPerBuilding; ++p) {
      auto* place = arena.make<model::Place>();
      place->ID = building->ID + "-place-" + std::to_string(p);
      place->Name = "Place " + std::to_string(p);
      place->Building = building;
      places.push_back(place);
    }
    building->Places = std::move(places);
    buildings.push_back(building);
  }
  // Assigned, not moved, because the leakage loop below still indexes buildings.
  company->Buildings = buildings;
  auto* page = arena.make<model::ProjectPage>();
  page->Meta = arena.make<model::ProjectMeta>();
  for (int p = 0; p < kProjects; ++p) {
    auto* project = arena.make<model::Project>();
    project->ID = "project-" + std::to_string(p);
    project->Name = "Audit " + std::to_string(p);
    project->EnergyUnit = model::UnitKwhM3;
    std::vector<model::Leakage*> leakages;
    // Leakage l lands in project l % kProjects; with 10,000 leakages and 4 projects, project 0
    // takes 0, 4, 8, … and each project gets 2,500.
    for (int l = p; l < kLeakages; l += kProjects) {
      auto* leakage = arena.make<model::Leakage>();
      leakage->ID = "leakage-" + std::to_string(l);
      leakage->LeakTag = l;
      leakage->Date = "2023-03-01T10:00:00Z";
      leakage->Comment = "hissing at the coupling \"A\"";
      leakage->Distance = 1.5;
      leakage->Pressure = 6.25;
      leakage->ResLeakage = 12.75;
      leakage->ResUnitL = model::UnitLtrMin;
      leakage->UnitP = model::UnitBar;
      leakage->Priority = model::PriorityHigh;
      leakage->Status = "actions.inProgress";
      leakage->LossCosts = 1234.5;
      // l % 50 spreads the leakages evenly, so each building is referenced by 200 of them across
      // all projects.
      leakage->Building = buildings[l % kBuildings];
      leakage->PlaceID = "place";
      leakages.push_back(leakage);
    }
    // The count must be read before the move below leaves the local vector empty; here it is
    // 2,500.
    project->NLeakages = static_cast<std::int64_t>(leakages.size());
    project->Leakages = std::move(leakages);
    page->Projects.push_back(project);
  }
  company->Projects = page;
  auto* result = arena.make<model::CompanyPage>();
  result->Meta = arena.make<model::CompanyMeta>();
  // The page holds a single company, the one built above.
  result->Data = std::vector<model::Company*>{company};
  return result;
}

}  // namespace company_page
