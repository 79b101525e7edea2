// Moving and copying leakages between projects, buildings and companies.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/sanitizers.h"
#include "configs/env_config.h"
#include "own_store.h"
#include "raw_rows.h"
#include "refdata/large_site.h"
#include "service/db/db.h"
#include "store_fixture.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace {

using storetest::rawRows;
using Rows = std::vector<std::string>;
namespace fs = std::filesystem;

// Company c1 "Acme": building Hall (b1) with places Door (pl1) and Window (pl2); projects Audit
// (p1, leakages l1 at the door with two pictures and l2 at the window) and Second (p2).
// Company c2 "Beta": building Hall (b9) with place Door (pl9), project Audit (p9).
// Company c3 "Core": building Other (b8) with place Corner (pl8), no project.
const Rows kRows = {
    R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "location": {"id": "b1", "name": "Hall", "deletedAt": ""},
        "place": {"id": "pl1", "name": "Door", "deletedAt": ""}})",
    R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "location": {"id": "b1", "name": "Hall", "deletedAt": ""},
        "place": {"id": "pl2", "name": "Window", "deletedAt": ""}})",
    R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "project": {"id": "p2", "name": "Second", "deletedAt": ""}})",
    R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "project": {"id": "p1", "name": "Audit", "deletedAt": ""},
        "location": {"id": "b1", "name": "Hall", "deletedAt": ""}, "place": {"id": "pl1", "name": "Door", "deletedAt": ""},
        "measure": {"id": "m1", "name": "Seal", "deletedAt": ""},
        "leakage": {"id": "l1", "leakTag": "1", "deletedAt": "",
                    "images": [{"src": "one.png", "checked": true, "originalImage": true}, {"src": "two.jpeg", "checked": false}]}})",
    R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "project": {"id": "p1", "name": "Audit", "deletedAt": ""},
        "location": {"id": "b1", "name": "Hall", "deletedAt": ""}, "place": {"id": "pl2", "name": "Window", "deletedAt": ""},
        "leakage": {"id": "l2", "leakTag": "2", "deletedAt": ""}})",
    R"({"company": {"id": "c2", "name": "Beta", "deletedAt": ""}, "location": {"id": "b9", "name": "Hall", "deletedAt": ""},
        "place": {"id": "pl9", "name": "Door", "deletedAt": ""}})",
    R"({"company": {"id": "c2", "name": "Beta", "deletedAt": ""}, "project": {"id": "p9", "name": "Audit", "deletedAt": ""}})",
    R"({"company": {"id": "c3", "name": "Core", "deletedAt": ""}, "location": {"id": "b8", "name": "Other", "deletedAt": ""},
        "place": {"id": "pl8", "name": "Corner", "deletedAt": ""}})",
};

class MoveLeakageTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    savedImagePath_ = configs::EnvironmentVariables().ImagePath;
    configs::EnvironmentVariables().ImagePath = images_.path();
    testfs::writeBytes(images_ / "one.png", "first picture");
    testfs::writeBytes(images_ / "two.jpeg", "second picture");
    insertJson(kRows);
  }
  void TearDown() override { configs::EnvironmentVariables().ImagePath = savedImagePath_; }

  static model::MoveLeakage move(Rows ids, std::string company, std::optional<std::string> project = std::nullopt,
                                 std::optional<std::string> building = std::nullopt, bool copy = false) {
    return model::MoveLeakage{std::move(ids), std::move(building), std::move(project), std::move(company), copy};
  }

  // The one row whose leakage has the tag; a moved leakage has a new id.
  mongoModel::GenericQuerySingleResultDTO rowTagged(const std::string& tag) {
    auto rows = rawRows(db_, "leakage.leakTag", tag);
    EXPECT_EQ(rows.size(), 1u) << tag;
    return rows.empty() ? mongoModel::GenericQuerySingleResultDTO{} : rows.front();
  }

  // The one row holding the key's value that holds a leakage (or, with `leakage` false, none).
  mongoModel::GenericQuerySingleResultDTO onlyRow(const std::string& key, const std::string& value, bool leakage) {
    std::vector<mongoModel::GenericQuerySingleResultDTO> found;
    for (auto& row : rawRows(db_, key, value))
      if (row.Leakage.has_value() == leakage) found.push_back(std::move(row));
    EXPECT_EQ(found.size(), 1u) << key << " " << value;
    return found.empty() ? mongoModel::GenericQuerySingleResultDTO{} : found.front();
  }

  testfs::TempFolder images_;

 private:
  std::string savedImagePath_;
};

TEST_F(MoveLeakageTest, AnotherProjectOfTheSameCompanyKeepsBuildingAndPlace) {
  auto result = db_.MoveLeakage(move({"l1"}, "c1", "p2"));
  ASSERT_TRUE(result) << result.message();
  EXPECT_EQ(result->CompanyID, "c1");
  EXPECT_EQ(result->ProjectID, "p2");
  const auto moved = rowTagged("1");
  EXPECT_NE(moved.Leakage->ID, "l1");  // a moved leakage gets a new id
  EXPECT_EQ(moved.Leakage->ID->size(), 36u);
  EXPECT_TRUE(rawRows(db_, "leakage.id", "l1").empty());
  EXPECT_EQ(moved.Project->ID, "p2");
  EXPECT_FALSE(moved.Project->Leakages);
  EXPECT_EQ(moved.Location->ID, "b1");
  EXPECT_FALSE(moved.Location->Places);
  EXPECT_EQ(moved.Place->ID, "pl1");
  EXPECT_EQ(moved.Measure->ID, "m1");
  ASSERT_TRUE(moved.Leakage->Images);
  EXPECT_EQ(moved.Leakage->Images->front().Src, "one.png");  // a move keeps the files

  // An id given twice moves the leakage once.
  ASSERT_TRUE(db_.MoveLeakage(move({moved.Leakage->ID.value(), moved.Leakage->ID.value()}, "c1", "p1")));
  EXPECT_EQ(rowTagged("1").Project->ID, "p1");
}

TEST_F(MoveLeakageTest, WhatTheTargetLacksIsMadeOnceByName) {
  auto result = db_.MoveLeakage(move({"l1", "l2"}, "c3"));
  ASSERT_TRUE(result) << result.message();
  const auto first = rowTagged("1"), second = rowTagged("2");
  for (const auto& row : {first, second}) {
    EXPECT_EQ(row.Company->ID, "c3");
    EXPECT_EQ(row.Location->Name, "Hall");
    EXPECT_EQ(row.Project->Name, "Audit");
  }
  // One new building and one new project for both; the two places stay two.
  EXPECT_NE(first.Location->ID, "b1");
  EXPECT_EQ(first.Location->ID, second.Location->ID);
  EXPECT_NE(first.Project->ID, "p1");
  EXPECT_EQ(first.Project->ID, second.Project->ID);
  EXPECT_EQ(result->ProjectID, first.Project->ID);
  EXPECT_EQ(first.Place->Name, "Door");
  EXPECT_EQ(second.Place->Name, "Window");
  EXPECT_NE(first.Place->ID, "pl1");
  EXPECT_NE(first.Place->ID, second.Place->ID);

  auto company = db_.GetCompany("c3", false);
  ASSERT_TRUE(company);
  ASSERT_EQ(company->Projects.size(), 1u);
  EXPECT_EQ(company->Projects[0].Leakages->size(), 2u);
}

TEST_F(MoveLeakageTest, ACopyLeavesTheSourceAndCopiesThePictures) {
  const Rows before = stored();
  auto result = db_.MoveLeakage(move({"l1"}, "c2", "p9", "b9", true));
  ASSERT_TRUE(result) << result.message();
  EXPECT_EQ(result->CompanyID, "c2");
  EXPECT_EQ(result->ProjectID, "p9");
  Rows after = stored();
  ASSERT_EQ(after.size(), before.size() + 1);
  after.pop_back();
  EXPECT_EQ(after, before);  // the source row stays as it was

  const auto copies = rawRows(db_, "company.id", "c2");
  const auto& copy = copies.back();
  ASSERT_TRUE(copy.Leakage);
  EXPECT_EQ(copy.Project->ID, "p9");
  EXPECT_EQ(copy.Location->ID, "b9");
  EXPECT_EQ(copy.Place->ID, "pl9");  // found by name
  const auto& images = *copy.Leakage->Images;
  ASSERT_EQ(images.size(), 2u);
  EXPECT_TRUE(images[0].Src->ends_with(".png"));
  EXPECT_TRUE(images[1].Src->ends_with(".jpeg"));
  EXPECT_EQ(images[0].Checked, true);
  EXPECT_EQ(images[0].OriginalImage, true);
  EXPECT_EQ(testfs::readBytes(images_ / *images[0].Src), "first picture");
  EXPECT_EQ(testfs::readBytes(images_ / *images[1].Src), "second picture");
  EXPECT_EQ(testfs::readBytes(images_ / "one.png"), "first picture");
}

TEST_F(MoveLeakageTest, APictureThatCannotBeCopiedIsLeftOutOfTheCopy) {
  fs::remove(images_ / "one.png");
  testlog::LogCapture log;
  ASSERT_TRUE(db_.MoveLeakage(move({"l1"}, "", std::nullopt, std::nullopt, true)));
  EXPECT_TRUE(log.contains("file could not be copied")) << log.text();
  auto copies = rawRows(db_, "leakage.leakTag", "1");
  ASSERT_EQ(copies.size(), 2u);
  ASSERT_EQ(copies[1].Leakage->Images->size(), 1u);
  EXPECT_TRUE(copies[1].Leakage->Images->front().Src->ends_with(".jpeg"));
  EXPECT_EQ(copies[1].Company->ID, "c1");  // no company given: the first leakage's
  EXPECT_EQ(copies[1].Project->ID, "p1");
}

TEST_F(MoveLeakageTest, RequestsItCannotServeChangeNothing) {
  struct Case {
    const char* what;
    model::MoveLeakage params;
    std::string error;
  };
  const Case cases[] = {
      {"no leakage", move({}, "c2"), "no leakage given to move"},
      {"an unknown leakage after a known one", move({"l1", "nope"}, "c2"), "leakage \"nope\" not found"},
      {"an unknown company", move({"l1"}, "nope"), "company \"nope\" not found"},
      {"a project of another company", move({"l1"}, "c2", "p1"), R"(the target company "Beta" has no project "p1")"},
      {"a building of another company", move({"l1"}, "c2", std::nullopt, "b1"),
       R"(the target company "Beta" has no live building "b1")"},
  };
  const Rows before = stored();
  for (const Case& c : cases) {
    auto result = db_.MoveLeakage(c.params);
    EXPECT_FALSE(result) << c.what;
    EXPECT_EQ(result.message(), c.error) << c.what;
  }
  EXPECT_EQ(stored(), before);

  const db::DB unreachable;
  EXPECT_FALSE(unreachable.MoveLeakage(move({"l1"}, "c2")));
}

// What a target company "Nine" (c9) holds besides its own row: the building Hall (b9), the
// place Door (pl9; in Hall when the company has it, else in no building) and the project Audit
// (p9), each named like the source's entity of leakage l1.
struct Holds {
  bool project, building, place;
};

Rows targetRows(Holds holds) {
  const std::string company = R"("company": {"id": "c9", "name": "Nine", "deletedAt": ""})";
  const std::string hall = R"(, "location": {"id": "b9", "name": "Hall", "deletedAt": ""})";
  const std::string door = R"(, "place": {"id": "pl9", "name": "Door", "deletedAt": ""})";
  Rows rows{"{" + company + "}"};
  if (holds.building) rows.push_back("{" + company + hall + "}");
  if (holds.place) rows.push_back("{" + company + (holds.building ? hall : "") + door + "}");
  if (holds.project) rows.push_back("{" + company + R"(, "project": {"id": "p9", "name": "Audit", "deletedAt": ""}})");
  return rows;
}

// The project, building and place ids of every row of the company.
std::set<std::string> entityIdsOf(const db::DB& store, const std::string& companyId) {
  std::set<std::string> ids;
  for (const auto& row : rawRows(store, "company.id", companyId)) {
    if (row.Project) ids.insert(row.Project->ID.value_or(""));
    if (row.Location) ids.insert(row.Location->ID.value_or(""));
    if (row.Place) ids.insert(row.Place->ID.value_or(""));
  }
  return ids;
}

// A moved or copied row never shares a project, building or place id with another company: the
// target's entity of the same name (or the one the client chose) where it has one, otherwise a
// new entity of the source's name. Otherwise deleting (or editing) the source company's entity
// would reach the target company's leakage.
TEST_F(MoveLeakageTest, MovedAndCopiedRowsTakeTheTargetsEntitiesOrNewOnes) {
  struct Case {
    const char* what;
    Holds holds;
    std::optional<std::string> project, building;  // chosen by the client
    std::string refused;                            // the error; "" when the move is done
  };
  const Case cases[] = {
      {"a target holding all three", {true, true, true}, std::nullopt, std::nullopt, ""},
      {"a fresh target", {false, false, false}, std::nullopt, std::nullopt, ""},
      {"a target with a building only", {false, true, false}, std::nullopt, std::nullopt, ""},
      {"a target with a place in no building", {false, false, true}, std::nullopt, std::nullopt, ""},
      {"a target with a project only", {true, false, false}, std::nullopt, std::nullopt, ""},
      {"the target's project and building chosen", {true, true, true}, "p9", "b9", ""},
      {"a project chosen of a target without projects", {false, true, true}, "p1", std::nullopt,
       R"(the target company "Nine" has no project "p1")"},
      {"a building chosen of a target without buildings", {true, false, true}, std::nullopt, "b1",
       R"(the target company "Nine" has no live building "b1")"},
  };
  for (const Case& c : cases) {
    for (bool copy : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (copy ? ", copy" : ", move"));
      ASSERT_TRUE(db_.DeleteManyLeakageDb(mongoModel::Bson()));
      insertJson(kRows);
      insertJson(targetRows(c.holds));
      const Rows before = stored();
      auto result = db_.MoveLeakage(move({"l1"}, "c9", c.project, c.building, copy));
      if (!c.refused.empty()) {
        EXPECT_EQ(result.message(), c.refused);
        EXPECT_EQ(stored(), before);
        continue;
      }
      ASSERT_TRUE(result) << result.message();
      const auto moved = onlyRow("company.id", "c9", true);
      ASSERT_TRUE(moved.Project && moved.Location && moved.Place);
      EXPECT_EQ(moved.Company->ID, "c9");
      const auto expectPart = [](const mongoModel::Text& id, const mongoModel::Text& name, bool held,
                                 const char* targetId, const char* sourceName) {
        EXPECT_EQ(name, sourceName);
        if (held) {
          EXPECT_EQ(id, targetId) << sourceName;
        } else {
          EXPECT_EQ(id.value_or("").size(), 36u) << sourceName << " gets a new id: " << id.value_or("");
        }
      };
      expectPart(moved.Project->ID, moved.Project->Name, c.holds.project, "p9", "Audit");
      expectPart(moved.Location->ID, moved.Location->Name, c.holds.building, "b9", "Hall");
      expectPart(moved.Place->ID, moved.Place->Name, c.holds.place, "pl9", "Door");
      const std::set<std::string> source = entityIdsOf(db_, "c1");
      for (const std::string& id : entityIdsOf(db_, "c9")) EXPECT_FALSE(source.contains(id)) << id;

      // What lost the target's leakage: deleting the source company's entities by id.
      EXPECT_TRUE(db_.DeleteBuilding("b1").second);
      EXPECT_TRUE(db_.DeletePlace("pl1").second);
      EXPECT_TRUE(db_.DeleteProject("p1").second);
      EXPECT_EQ(onlyRow("company.id", "c9", true).Leakage->LeakTag, "1");
    }
  }
}

// Inside its own company a row's building, place and project are already the company's: a move
// or copy there keeps their ids where the company has nothing to match them by name with (no
// live building; a building or place without a name), or the entity would be split in two. A
// leakage of another company moved in the same call still gets entities of this company.
TEST_F(MoveLeakageTest, AMoveInsideTheCompanyKeepsItsEntities) {
  struct Case {
    const char* what;
    const char* building;  // the parts of the row of leakage s1 of company "Solo" (c5)
    const char* place;
  };
  const Case cases[] = {
      {"the only building of the company soft-deleted", R"({"id": "b5", "name": "Hall", "deletedAt": "2024-01-01T00:00:00Z"})",
       R"({"id": "pl5", "name": "Door", "deletedAt": ""})"},
      {"an unnamed building", R"({"id": "b5", "deletedAt": ""})", R"({"id": "pl5", "name": "Door", "deletedAt": ""})"},
      {"an unnamed place", R"({"id": "b5", "name": "Hall", "deletedAt": ""})", R"({"id": "pl5", "deletedAt": ""})"},
  };
  struct Request {
    const char* what;
    Rows ids;
    std::string company;
    bool copy;
  };
  const Request requests[] = {
      {"move", {"s1"}, "c5", false},
      {"move with no company given", {"s1"}, "", false},
      {"copy", {"s1"}, "c5", true},
      {"move beside a leakage of another company", {"s1", "l1"}, "", false},
  };
  for (const Case& c : cases) {
    for (const Request& request : requests) {
      SCOPED_TRACE(std::string(c.what) + ", " + request.what);
      ASSERT_TRUE(db_.DeleteManyLeakageDb(mongoModel::Bson()));
      insertJson(kRows);
      insertJson({std::string(R"({"company": {"id": "c5", "name": "Solo", "deletedAt": ""}, "location": )") + c.building +
                  R"(, "place": )" + c.place +
                  R"(, "project": {"id": "p5", "name": "Audit", "deletedAt": ""}, "leakage": {"id": "s1", "leakTag": "5", "deletedAt": ""}})"});
      auto result = db_.MoveLeakage(move(request.ids, request.company, std::nullopt, std::nullopt, request.copy));
      ASSERT_TRUE(result) << result.message();
      EXPECT_EQ(result->CompanyID, "c5");
      EXPECT_EQ(result->ProjectID, "p5");
      const auto rows = rawRows(db_, "leakage.leakTag", "5");
      ASSERT_EQ(rows.size(), request.copy ? 2u : 1u);
      EXPECT_NE(rows.back().Leakage->ID, "s1");
      for (const auto& row : rows) {
        EXPECT_EQ(row.Company->ID, "c5");
        EXPECT_EQ(row.Location->ID, "b5");
        EXPECT_EQ(row.Place->ID, "pl5");
        EXPECT_EQ(row.Project->ID, "p5");
      }
      const std::set<std::string> source = entityIdsOf(db_, "c1");
      for (const std::string& id : entityIdsOf(db_, "c5")) EXPECT_FALSE(source.contains(id)) << id;
    }
  }
}

// A moved row's company and project are the target's copies whole: a setting the target never
// made is absent, not the source's.
TEST_F(MoveLeakageTest, AMovedRowTakesTheTargetsCompanyAndProjectWhole) {
  model::UpdateCompany acme;
  acme.ID = "c1";
  acme.Company = "Acme";
  acme.Contact = model::UpdateContact{"a@acme.test", "123", std::nullopt, std::nullopt, std::nullopt};
  acme.Address = model::UpdateAddress{"Main", "1", "12345", "Town"};
  ASSERT_TRUE(db_.CreateOrUpdateCompany(acme));
  model::UpdateProject audit;
  audit.ID = "p1";
  audit.CompanyName = "c1";
  audit.Name = "Audit";
  audit.Description = "full settings";
  audit.CostBase = 0.19;
  audit.CostTime = 8760;
  audit.CostUnit = "EUR";
  audit.UnitV = model::UnitCfm;
  audit.Co2Amount = 0.4;
  audit.Co2Unit = model::UnitKgKwh;
  audit.EnergyAmount = 1200;
  audit.ElPr = 0.25;
  audit.SpPw = 6.5;
  audit.USpPw = 7.5;
  ASSERT_TRUE(db_.CreateOrUpdateProject(audit));

  // A project of the same company, and one of another company, created with a name only.
  model::UpdateCompany nine;
  nine.Company = "Nine";
  const auto nineId = db_.CreateOrUpdateCompany(nine);
  ASSERT_TRUE(nineId);
  for (const std::string& company : {std::string("c1"), nineId->ID}) {
    SCOPED_TRACE(company);
    model::UpdateProject bare;
    bare.CompanyName = company;
    bare.Name = "Bare";
    const auto project = db_.CreateOrUpdateProject(bare);
    ASSERT_TRUE(project);
    ASSERT_TRUE(db_.MoveLeakage(move({rowTagged("1").Leakage->ID.value()}, company, project->ID)));

    const auto moved = rowTagged("1");
    const auto targetOwn = onlyRow("project.id", project->ID, false);
    EXPECT_EQ(mongoModel::ToBson(*moved.Project).json(), mongoModel::ToBson(*targetOwn.Project).json());
    EXPECT_EQ(mongoModel::ToBson(*moved.Company).json(), mongoModel::ToBson(*targetOwn.Company).json());
    EXPECT_FALSE(moved.Project->Description);
    EXPECT_FALSE(moved.Project->ElPr);
  }
  // The source project keeps its settings.
  EXPECT_EQ(rawRows(db_, "project.id", "p1").front().Project->Description, "full settings");
}

// A move in a company of many leakages reads the leakage it moves and what the company holds
// besides its leakages (projects, buildings, places): a hundred-odd rows, one batch of the store
// beyond its first answer at the most, where the company's rows fill one batch of 1 MiB per
// thousand-odd leakages.
TEST(MoveLeakageReadTest, AMoveReadsWhatItMovesNotTheWholeCompany) {
  const std::size_t leakages = testcommon::kAddressSanitizer ? 10'000 : 100'000;
  const storetest::OwnStore store;
  {
    const refdata::LargeSite site(leakages);
    store.insert(site.rows());
  }
  const std::string company = refdata::kLargeCompanyId, target = refdata::LargeSite::projectId(1);
  const std::string moved = refdata::LargeSite::leakageId(company, 1);
  const auto inTarget = [&] {
    auto read = store.db().LeakagesOfProject(target);
    EXPECT_TRUE(read) << read.message();
    return read && !read->Projects.empty() && read->Projects.front().Leakages ? read->Projects.front().Leakages->size() : 0;
  };
  const std::size_t before = inTarget();

  const int64_t reads = store.commands("aggregate"), more = store.commands("getMore");
  auto result = store.db().MoveLeakage(model::MoveLeakage{{moved}, std::nullopt, target, company, false});
  ASSERT_TRUE(result) << result.message();
  EXPECT_LE(store.commands("getMore") - more, 1);
  EXPECT_LE(store.commands("aggregate") - reads, 2);

  EXPECT_EQ(result->CompanyID, company);
  EXPECT_EQ(result->ProjectID, target);
  EXPECT_EQ(inTarget(), before + 1);
  EXPECT_FALSE(store.db().GetLeakage(moved).value().Company);  // moved under a new id
}

}  // namespace
