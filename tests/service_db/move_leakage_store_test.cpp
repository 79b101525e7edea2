// Moving and copying leakages between projects, buildings and companies.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "configs/env_config.h"
#include "raw_rows.h"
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
      {"a project of another company", move({"l1"}, "c2", "p1"), "project \"p1\" not found"},
      {"a building of another company", move({"l1"}, "c2", std::nullopt, "b1"), "building \"b1\" not found"},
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

}  // namespace
