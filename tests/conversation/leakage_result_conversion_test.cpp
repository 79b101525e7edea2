// The leakage lists: which stored leakages a LeakageResult holds and how the list reads them.
#include <gtest/gtest.h>

#include "conversation/conversation_leakage_result.h"
#include "support/log_capture.h"

namespace {

using mongoModel::Leakage;
using testlog::LogCapture;

// The building defaults to live, with id b and name Hall; withBuilding false leaves the leakage
// without one.
Leakage leakage(std::optional<std::string> id, std::optional<std::string> deletedAt,
                std::optional<std::string> buildingDeletedAt = "", bool withBuilding = true) {
  Leakage stored;
  stored.ID = std::move(id);
  stored.DeletedAt = std::move(deletedAt);
  if (withBuilding) stored.Location = mongoModel::Location{"b", "Hall", std::move(buildingDeletedAt), std::nullopt};
  return stored;
}

// One company, c1, with one project, p1, holds the given leakages in order.
mongoModel::GenericQueryResultDTO companyRow(std::vector<Leakage> leakages) {
  mongoModel::GenericQueryResultDTO row;
  row.Company.emplace();
  row.Company->ID = "c1";
  row.Company->Name = "Acme";
  mongoModel::Project project;
  project.ID = "p1";
  project.Name = "Audit";
  project.Leakages = std::move(leakages);
  row.Projects.push_back(std::move(project));
  return row;
}

std::vector<std::string> ids(const model::LeakageResult& result) {
  std::vector<std::string> out;
  for (const auto* l : result.Leakages) out.push_back(l->ID);
  return out;
}

TEST(LeakageResultConversion, KeepsLiveOrDeletedLeakagesInStoredOrderWithTheirCount) {
  // A leakage counts as deleted only by its own non-empty deletion time. A live leakage in a
  // deleted building belongs to neither list, and leakages with an empty or absent id are dropped
  // from both.
  const auto row = companyRow({
      leakage("live", ""),
      leakage("no deletion time", std::nullopt),
      leakage("no building", "", "", false),
      leakage("deleted", "2024-01-01T10:00:00+01:00"),
      leakage("in a deleted building", "", "2024-01-01T10:00:00+01:00"),
      leakage("deleted in a deleted building", "2024-02-01T10:00:00+01:00", "2024-01-01T10:00:00+01:00"),
      leakage("", ""),
      leakage(std::nullopt, "2024-01-01T10:00:00+01:00"),
  });
  struct Case {
    bool deleted;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {false, {"live", "no deletion time", "no building"}},
      {true, {"deleted", "deleted in a deleted building"}},
  };
  for (const Case& c : cases) {
    model::Arena arena;
    auto result = conversation::ConvertMongoLeakageOfProjectDtoToGqlLeakageResult(arena, c.deleted, row);
    ASSERT_TRUE(result) << result.message();
    EXPECT_EQ(ids(**result), c.kept) << c.deleted;
    ASSERT_NE((*result)->PageInfo, nullptr);
    // There is no paging here: offset is 0, and both count and size equal the number of leakages
    // kept.
    EXPECT_EQ((*result)->PageInfo->Offset, 0);
    EXPECT_EQ((*result)->PageInfo->Count, static_cast<int64_t>(c.kept.size()));
    EXPECT_EQ((*result)->PageInfo->Size, static_cast<int64_t>(c.kept.size()));
  }
}

TEST(LeakageResultConversion, RowsItCannotReadFailWithAWarning) {
  struct Case {
    const char* what;
    mongoModel::GenericQueryResultDTO row;
    std::string error;
    std::string warning;
  };
  // Each of these rows is valid apart from the one part removed, so each case fails for that
  // reason alone.
  auto withoutProjectId = companyRow({leakage("l", "")});
  withoutProjectId.Projects[0].ID.reset();
  auto withoutCompany = companyRow({leakage("l", "")});
  withoutCompany.Company.reset();
  // Each case fails with an error and logs a warning. For a missing company, the warning differs
  // from the returned message, and the project id shows in both.
  const Case cases[] = {
      {"no project", mongoModel::GenericQueryResultDTO{}, "the project has no leakages", "the project has no leakages"},
      {"project without id", withoutProjectId, "the project is invalid since there is no valid id",
       "the project is invalid since there is no valid id ({"},
      {"no company", withoutCompany, "the leakage of project p1 can not be converted",
       "the company for the given project p1 is empty. Skip it"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    model::Arena arena;
    auto result = conversation::ConvertMongoLeakageOfProjectDtoToGqlLeakageResult(arena, false, c.row);
    EXPECT_FALSE(result) << c.what;
    EXPECT_EQ(result.message(), c.error) << c.what;
    EXPECT_TRUE(log.contains("level=warning")) << c.what;
    EXPECT_TRUE(log.contains(c.warning)) << c.what << "\n" << log.text();
  }
}

TEST(LeakageResultConversion, ListFieldsNameTheCompanyByIdAndThePlaceById) {
  Leakage stored = leakage("l", "");
  stored.Place = mongoModel::Place{"pl", "Door", ""};
  stored.CommRup = "yes";
  stored.CanEdit = false;
  stored.Priority = "HIGH";
  model::Arena arena;
  auto result = conversation::ConvertMongoLeakageOfProjectDtoToGqlLeakageResult(arena, false, companyRow({stored}));
  // The company and project ids come from the row, the place id and name from the leakage's place,
  // and Location from its building's name.
  ASSERT_TRUE(result);
  const model::Leakage& answered = *(*result)->Leakages.at(0);
  EXPECT_EQ(answered.CompanyID, "c1");
  EXPECT_EQ(answered.ProjectID, "p1");
  EXPECT_EQ(answered.PlaceID, "pl");
  EXPECT_EQ(answered.Place, "Door");
  EXPECT_EQ(answered.Location, "Hall");
  EXPECT_EQ(answered.CommRup, "yes");
  // CanEdit comes back true although false was stored.
  EXPECT_EQ(answered.CanEdit, true);
  // The stored text HIGH maps to the enum value.
  EXPECT_EQ(answered.Priority, model::PriorityHigh);
}

// The list reads every number of a leakage, and unlike the other reads hands an empty or
// "undefined" costTime to the whole-number reader, which logs it.
TEST(LeakageResultConversion, NumbersAreReadFromTheirText) {
  struct Case {
    mongoModel::Text costTime, distance, leakTag;
    int64_t wantCostTime;
    double wantDistance;
    int64_t wantLeakTag;
    bool logged;
  };
  // Numbers use a comma for decimals and a dot for thousands, so "1.000" reads as 1000 and
  // "1.234,5" as 1234.5. Unreadable values become 0. An absent value, or a leakTag of "undefined",
  // gives 0 without a log, while a costTime of "undefined" is logged.
  const Case cases[] = {
      {"8760", "1,5", "12", 8760, 1.5, 12, false},
      {"1.000", "1.234,5", "", 1000, 1234.5, 0, false},
      {"undefined", "undefined", std::nullopt, 0, 0, 0, true},
      {"", "", "x", 0, 0, 0, true},
      {std::nullopt, std::nullopt, "undefined", 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    Leakage stored = leakage("l", "");
    stored.CostTime = c.costTime;
    stored.Distance = c.distance;
    stored.LeakTag = c.leakTag;
    LogCapture log;
    model::Arena arena;
    auto result = conversation::ConvertMongoLeakageOfProjectDtoToGqlLeakageResult(arena, false, companyRow({stored}));
    ASSERT_TRUE(result);
    const model::Leakage& answered = *(*result)->Leakages.at(0);
    const std::string what = c.costTime.value_or("(none)") + " / " + c.distance.value_or("(none)");
    EXPECT_EQ(answered.CostTime, c.wantCostTime) << what;
    EXPECT_EQ(answered.Distance, c.wantDistance) << what;
    EXPECT_EQ(answered.LeakTag, c.wantLeakTag) << what;
    EXPECT_EQ(log.contains("failed to convert to int"), c.logged) << what << "\n" << log.text();
  }
}

}  // namespace
