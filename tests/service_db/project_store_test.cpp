// Projects in the store: create and update, the reads, soft delete, restore and delete.
#include <gtest/gtest.h>

#include "service/db/db.h"
#include "raw_rows.h"
#include "store_fixture.h"
#include "support/log_capture.h"

namespace {

using mongoModel::GenericQueryResultDTO;
using storetest::StoreTest;
using Rows = std::vector<std::string>;

// Each test starts from four rows, with company c1 copied into every one. Project p1 sits alone in
// one row and with leakage l1 in another. Project p2 sits with leakage l2. So p1 has exactly two
// stored copies and p2 has one, and the tests count on these numbers.
class ProjectStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    insertJson({
        R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}})",
        R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""},
            "project": {"id": "p1", "name": "Audit", "co2Amount": "7", "energyAmount": "9", "deletedAt": "", "leakages": null}})",
        R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""},
            "project": {"id": "p1", "name": "Audit", "co2Amount": "7", "energyAmount": "9", "deletedAt": "", "leakages": null},
            "leakage": {"id": "l1", "deletedAt": ""}})",
        R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""},
            "project": {"id": "p2", "name": "Other", "deletedAt": "", "leakages": null}, "leakage": {"id": "l2", "deletedAt": ""}})",
    });
  }

  // The project copies of every row holding the project, as stored.
  std::vector<mongoModel::Project> copiesOf(const std::string& projectId) {
    // One entry per row matched on project.id. value_or keeps that count even when a row decodes
    // without a project part.
    std::vector<mongoModel::Project> copies;
    for (auto& row : storetest::rawRows(db_, "project.id", projectId))
      copies.push_back(row.Project.value_or(mongoModel::Project{}));
    return copies;
  }

  // The company is always c1. A nullopt id makes CreateOrUpdateProject create a new project, while
  // a given id updates the rows of that project.
  static model::UpdateProject input(std::optional<std::string> id, std::string name) {
    model::UpdateProject project;
    project.CompanyName = "c1";
    project.ID = std::move(id);
    project.Name = std::move(name);
    return project;
  }
};

// A project without an id becomes "", so the list still has one entry per project and compares
// against an expected list.
std::vector<std::string> projectIds(const GenericQueryResultDTO& row) {
  std::vector<std::string> ids;
  for (const auto& p : row.Projects) ids.push_back(p.ID.value_or(""));
  return ids;
}

// Doubles are stored as text with six decimals (0.5 gives "0.500000"). CostTime 8760 stays "8760",
// and ElPr is kept as a number.
TEST_F(ProjectStoreTest, CreateStoresNumbersAsTextWithTheCompanysCopy) {
  model::UpdateProject project = input(std::nullopt, "New");
  project.CostBase = 0.5;
  project.CostTime = 8760;
  project.Co2Unit = model::UnitKgKwh;
  project.ElPr = 0.25;
  project.Description = "first";
  auto created = db_.CreateOrUpdateProject(project);
  ASSERT_TRUE(created) << created.message();
  // 36 is the length of a UUID in its hyphenated text form.
  ASSERT_EQ(created->ID.size(), 36u);

  auto read = db_.GetProject(created->ID);
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->Company);
  EXPECT_EQ(read->Company->Name, "Acme");
  ASSERT_EQ(read->Projects.size(), 1u);
  const mongoModel::Project& stored = read->Projects[0];
  EXPECT_EQ(stored.CostBase, "0.500000");
  EXPECT_EQ(stored.CostTime, "8760");
  EXPECT_EQ(stored.Co2Unit, "KG_KWH");
  EXPECT_EQ(stored.ElPr, 0.25);
  EXPECT_EQ(stored.Description, "first");
  EXPECT_EQ(stored.EnergyAmount, "");  // absent energy figures are stored as ""
  EXPECT_EQ(stored.EnergyCost, "");
  // Co2Amount given as nothing stays an empty optional, unlike the energy figures, which become
  // "".
  EXPECT_FALSE(stored.Co2Amount);
  EXPECT_EQ(stored.DeletedAt, "");
}

// p1 is soft-deleted first, so the update must also clear DeletedAt. The test checks both p1
// copies: Co2Amount "7" is kept while the omitted EnergyAmount "9" is replaced by "".
TEST_F(ProjectStoreTest, UpdateReachesEveryRowKeepsOmittedFieldsAndRevives) {
  ASSERT_TRUE(db_.SoftDeleteProject("p1").second);
  model::UpdateProject project = input("p1", "Audit 2");
  project.EnergyCost = 1.25;
  auto updated = db_.CreateOrUpdateProject(project);
  ASSERT_TRUE(updated) << updated.message();
  EXPECT_EQ(updated->ID, "p1");

  const auto copies = copiesOf("p1");
  ASSERT_EQ(copies.size(), 2u);
  for (const auto& copy : copies) {
    EXPECT_EQ(copy.Name, "Audit 2");
    EXPECT_EQ(copy.Co2Amount, "7");      // not given: kept
    EXPECT_EQ(copy.EnergyAmount, "");    // not given: ""
    EXPECT_EQ(copy.EnergyCost, "1.250000");
    EXPECT_EQ(copy.DeletedAt, "");       // editing a soft-deleted project revives it
  }
  // GetProject merges p1's two copies into one project whose leakage list holds l1 from the second
  // row.
  auto read = db_.GetProject("p1");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->Projects.size(), 1u);
  ASSERT_TRUE(read->Projects[0].Leakages);
  EXPECT_EQ(read->Projects[0].Leakages->size(), 1u);
}

TEST_F(ProjectStoreTest, CompanyMustBeGivenAndAnUnknownOneLeavesTheRowWithout) {
  // A snapshot of every stored row, compared afterwards to show that the failed create wrote
  // nothing.
  const Rows before = stored();
  model::UpdateProject withoutCompany = input(std::nullopt, "Orphan");
  withoutCompany.CompanyName.reset();
  testlog::LogCapture log;
  EXPECT_FALSE(db_.CreateOrUpdateProject(withoutCompany));
  EXPECT_TRUE(log.contains("company could not be fetched")) << log.text();
  EXPECT_EQ(stored(), before);

  model::UpdateProject unknownCompany = input(std::nullopt, "Elsewhere");
  unknownCompany.CompanyName = "no-such-company";
  auto created = db_.CreateOrUpdateProject(unknownCompany);
  ASSERT_TRUE(created);
  auto read = db_.GetProject(created->ID);
  ASSERT_TRUE(read);
  // On failure, the last stored row is printed, since the new project's row comes last in natural
  // order.
  EXPECT_FALSE(mongoModel::CompanyExists(read->Company)) << stored().back();
  EXPECT_EQ(stored().back().find("company"), std::string::npos);
  EXPECT_EQ(projectIds(*read), Rows{created->ID});
}

TEST_F(ProjectStoreTest, SoftDeleteMarksTheProjectsRowsAndRestoreClearsThem) {
  // The call returns the result body and the status as a pair, and both are checked.
  auto [deleted, status] = db_.SoftDeleteProject("p1");
  ASSERT_TRUE(status);
  EXPECT_EQ(deleted.Success, true);
  const auto copies = copiesOf("p1");
  ASSERT_EQ(copies.size(), 2u);
  // The test checks only that a deletion time of at least 20 characters was written. The second
  // copy must hold the very same value.
  ASSERT_TRUE(copies[0].DeletedAt && copies[0].DeletedAt->size() >= 20) << copies[0].DeletedAt.value_or("");
  EXPECT_EQ(copies[1].DeletedAt, copies[0].DeletedAt);
  auto project = db_.GetProject("p1");
  ASSERT_TRUE(project && !project->Projects.empty() && project->Projects[0].Leakages);
  EXPECT_EQ(project->Projects[0].Leakages->at(0).DeletedAt, "");  // leakages keep their own

  // Only p1 is soft-deleted, so exactly one row comes back and it lists p1 alone.
  auto trash = db_.DeletedProjects();
  ASSERT_TRUE(trash);
  ASSERT_EQ(trash->size(), 1u);
  EXPECT_EQ(projectIds(trash->front()), Rows{"p1"});

  ASSERT_TRUE(db_.RestoreProject("p1").second);
  for (const auto& copy : copiesOf("p1")) EXPECT_EQ(copy.DeletedAt, "");
  trash = db_.DeletedProjects();
  ASSERT_TRUE(trash);
  // After restore, rows may still be returned, but none may carry a project.
  for (const auto& row : *trash) EXPECT_TRUE(row.Projects.empty());
}

// Both an unknown id and an empty id list count as success, in both directions, and leave every
// row unchanged.
TEST_F(ProjectStoreTest, SoftDeleteAndRestoreOfAnUnknownIdWriteNothing) {
  const Rows before = stored();
  for (bool toDelete : {true, false}) {
    auto [result, status] = db_.ToggleSoftDeleteProject({"no-such-project"}, toDelete);
    EXPECT_TRUE(status);
    EXPECT_EQ(result.Success, true);
  }
  EXPECT_TRUE(db_.ToggleSoftDeleteProject({}, true).second);
  EXPECT_EQ(stored(), before);
}

// Deleting p1 removes both of its rows, including the one holding leakage l1, while p2's row
// stays.
TEST_F(ProjectStoreTest, DeleteRemovesTheProjectWithItsLeakages) {
  auto [result, status] = db_.DeleteProject("p1");
  ASSERT_TRUE(status);
  EXPECT_EQ(result.Success, true);
  EXPECT_TRUE(copiesOf("p1").empty());
  EXPECT_EQ(copiesOf("p2").size(), 1u);
  // A read of a deleted id still succeeds, but it comes back with no company and no projects.
  auto gone = db_.GetProject("p1");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->Company);
  EXPECT_TRUE(gone->Projects.empty());
}

}  // namespace
