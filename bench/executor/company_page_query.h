#pragma once
// The front end's company page: every field of the companies, their buildings and places, their
// projects and the projects' leakages (pictures aside). Shared by the benchmarks that answer it.
namespace benchquery {

inline constexpr const char* kCompanyPage = R"(query CompanyPage {
  getCompanies(realmName: "default", deleted: false) {
    _meta { totalElements rootAccess allowedCompanies }
    data {
      id company logo nProjects nBuildings _deleted_at canEdit
      address { street number zip city }
      contact { email phone prename surname role }
      buildings { id name _deleted_at deletable usedLeakages places { id name deletable usedLeakages } }
      projects {
        meta { canAdd }
        projects {
          id name description costBase costTime costUnit energyAmount energyUnit unitV co2Amount co2Unit
          nLeakages totalLeakage totalCost elPr spPw uSpPw
          leakages {
            id leakTag date comment commF commM commR commRup costBase costTime costUnit
            distance gain gasType level location place placeId pressure resCost resLeakage resUnitL
            unitD unitP unitV unitC priority status resolvableUnderPressure lossCosts _deleted_at canEdit
            building { id name }
          }
        }
      }
    }
  }
})";

}  // namespace benchquery
