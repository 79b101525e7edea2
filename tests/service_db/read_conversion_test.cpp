// The read conversions over rows as the store writes them and the generic pipeline gives them
// back: the pipeline adds a sort key to the company, building and place part of every row, so a
// row without one of them comes back with a part that holds only that key.
#include <gtest/gtest.h>

#include "conversation/conversation_company.h"
#include "conversation/conversation_leakage_result.h"
#include "entity_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// Companies, projects and buildings are made through the store's own create calls, while leakage
// rows are written directly as an import would write them.
class ReadConversionTest : public storetest::EntityStoreTest {
 protected:
  // Returns "" when the create fails, so the test goes on with the failure already recorded.
  std::string company(const std::string& name) {
    model::UpdateCompany input;
    input.Company = name;
    auto created = db_.CreateOrUpdateCompany(input);
    EXPECT_TRUE(created) << created.message();
    return created ? created->ID : "";
  }
  std::string project(const std::string& companyId, const std::string& name) {
    model::UpdateProject input;
    input.CompanyName = companyId;
    input.Name = name;
    auto created = db_.CreateOrUpdateProject(input);
    EXPECT_TRUE(created) << created.message();
    return created ? created->ID : "";
  }
  std::string building(const std::string& companyId, const std::string& name) {
    auto created = db_.CreateBuilding(model::UpdateBuilding{name, companyId, std::nullopt});
    EXPECT_TRUE(created) << created.message();
    return created ? created->ID : "";
  }

  // A leakage row as an import stores it: the project's copies, a building only when given.
  void importLeakage(const std::string& projectId, const std::string& leakageId,
                     const std::optional<std::string>& buildingId) {
    // The project and its company are taken as GetProject returns them, so the imported row copies
    // exactly what the store holds.
    auto own = db_.GetProject(projectId);
    ASSERT_TRUE(own && !own->Projects.empty());
    mongoModel::LeakageDocument row;
    // The company is copied only when CompanyExists says so. For a company-less project, the
    // pipeline returns a part holding just the sort key, and copying that would give the row a
    // company part.
    if (mongoModel::CompanyExists(own->Company)) row.Company = own->Company;
    row.Project = own->Projects.front();
    // The read's merged leakage list is dropped so that the stored project copy does not nest
    // leakages.
    row.Project->Leakages.reset();
    row.Leakage = mongoModel::Leakage{};
    row.Leakage->ID = leakageId;
    row.Leakage->DeletedAt = "";
    // The building copy names the building id and the place "Hall". Without a building id, the row
    // has no location part.
    if (buildingId) row.Location = mongoModel::Location{buildingId, "Hall", "", std::nullopt};
    ASSERT_TRUE(db_.InsertManyLeakageDb({mongoModel::ToBson(row)}));
  }

  // The ids are sorted so the comparison does not depend on the order of the read.
  static Strings leakageIds(const std::vector<model::Leakage*>& leakages) {
    Strings ids;
    for (const model::Leakage* leakage : leakages) ids.push_back(leakage->ID);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Holds the model objects the conversions build. The returned pointers are used only while the
  // fixture lives.
  model::Arena arena;
};

// Two leakages sit under one project, but only "in-hall" has a building. The converted company
// shows just that one, NLeakages counts 1, and the building appears once.
TEST_F(ReadConversionTest, TheSingleCompanyReadLeavesOutLeakagesWithoutABuilding) {
  const std::string acme = company("Acme");
  const std::string hall = building(acme, "Hall");
  const std::string audit = project(acme, "Audit");
  importLeakage(audit, "in-hall", hall);
  importLeakage(audit, "nowhere", std::nullopt);

  auto row = db_.GetCompany(acme, false);
  ASSERT_TRUE(row);
  const model::SingleCompanyResult* result = conversation::ConvertMongoGeSingleCompanyDtoToGqlSingleCompanyResult(
      arena, row->Company, row->Projects, row->Locations, row->Places);
  ASSERT_TRUE(result->Company);
  const auto& projects = result->Company->Projects->Projects;
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(leakageIds(projects[0]->Leakages.value_or(std::vector<model::Leakage*>{})), Strings{"in-hall"});
  EXPECT_EQ(projects[0]->NLeakages, 1);
  Strings buildings;
  for (const model::Building* shown : result->Company->Buildings.value_or(std::vector<model::Building*>{}))
    buildings.push_back(shown->ID + "/" + shown->Name);
  EXPECT_EQ(buildings, Strings{hall + "/Hall"});
}

// The list of a project with a company converts, and each leakage carries the company id. The
// orphan project's list fails both while it holds a leakage and after that leakage is deleted.
TEST_F(ReadConversionTest, TheLeakageListOfAProjectWithoutCompanyFails) {
  const std::string acme = company("Acme");
  const std::string audit = project(acme, "Audit");
  importLeakage(audit, "listed", std::nullopt);
  const std::string orphan = project("no-such-company", "Orphan");
  importLeakage(orphan, "company-less", std::nullopt);

  auto listed = db_.LeakagesOfProject(audit);
  ASSERT_TRUE(listed);
  auto result = conversation::ConvertMongoLeakageOfProjectDtoToGqlLeakageResult(arena, false, *listed);
  ASSERT_TRUE(result) << result.message();
  ASSERT_EQ((*result)->Leakages.size(), 1u);
  EXPECT_EQ((*result)->Leakages[0]->CompanyID, acme);

  for (bool withLeakage : {true, false}) {
    SCOPED_TRACE(withLeakage ? "with a leakage" : "without leakages");
    if (!withLeakage) {
      // Deleting "company-less" leaves the orphan's own project row, so the read still finds the
      // project without any leakages.
      ASSERT_TRUE(db_.DeleteLeakage("company-less").second);
    }
    auto rows = db_.LeakagesOfProject(orphan);
    ASSERT_TRUE(rows);
    auto failed = conversation::ConvertMongoLeakageOfProjectDtoToGqlLeakageResult(arena, false, *rows);
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.message(), "the leakage of project " + orphan + " can not be converted");
  }
}

}  // namespace
