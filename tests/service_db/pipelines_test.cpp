#include <gtest/gtest.h>

#include <algorithm>

#include "service/db/queries_db.h"
#include "store_fixture.h"

namespace {

using namespace mongoModel;
using storetest::StoreTest;

std::vector<std::string> stageNames(const db::Pipeline& pipeline) {
  std::vector<std::string> names;
  for (const auto& stage : pipeline) {
    bson_iter_t it;
    EXPECT_EQ(bson_count_keys(stage.get()), 1u);
    if (bson_iter_init(&it, stage.get()) && bson_iter_next(&it)) names.emplace_back(bson_iter_key(&it));
  }
  return names;
}

TEST(Pipelines, StagesComeInOrder) {
  EXPECT_EQ(stageNames(db::GenericQuery()),
            (std::vector<std::string>{"$addFields", "$addFields", "$group", "$addFields", "$group", "$project",
                                      "$project", "$project", "$sort", "$unset"}));
  EXPECT_EQ(stageNames(db::QueryCommX()),
            (std::vector<std::string>{"$addFields", "$group", "$group", "$project", "$project", "$unset"}));
  EXPECT_EQ(stageNames(db::GetSerialNumberAndSoftwareVersionFromLeakages()),
            (std::vector<std::string>{"$match", "$group"}));
  EXPECT_TRUE(db::QueryCommXFilterByIDs(std::nullopt).empty());
  EXPECT_EQ(db::CreateFilterWithKeyAndValues("place.id", {"a", "b"}).json(),
            R"({ "$match" : { "place.id" : { "$in" : [ "a", "b" ] } } })");
}

class GenericQueryTest : public StoreTest {
 protected:
  std::vector<GenericQueryResultDTO> companies(const std::vector<std::string>& ids) {
    db::Pipeline pipeline{db::CreateFilterWithKeyAndValues("company.id", ids)};
    for (auto& stage : db::GenericQuery()) pipeline.push_back(std::move(stage));
    std::vector<GenericQueryResultDTO> result;
    EXPECT_TRUE(db_.GetLeakageCollectionDocuments(pipeline, result));
    return result;
  }
};

TEST_F(GenericQueryTest, OneRowPerCompanyWithProjectsBuildingsAndPlaces) {
  insertJson({R"({"company": {"id": "c", "name": "Acme"}})",
              R"({"company": {"id": "c", "name": "Acme"}, "location": {"id": "b", "name": "Hall"}})",
              R"({"company": {"id": "c", "name": "Acme"}, "location": {"id": "b", "name": "Hall"},
                  "place": {"id": "x", "name": "Corner"}})",
              R"({"company": {"id": "c", "name": "Acme"}, "project": {"id": "p", "name": "Audit", "leakages": null}})"});
  auto result = companies({"c"});
  ASSERT_EQ(result.size(), 1u);
  const auto& company = result[0];
  EXPECT_EQ(company.Company->Name, "Acme");
  ASSERT_EQ(company.Projects.size(), 1u);
  EXPECT_EQ(company.Projects[0].ID, "p");
  ASSERT_TRUE(company.Projects[0].Leakages);
  EXPECT_TRUE(company.Projects[0].Leakages->empty());
  ASSERT_EQ(company.Locations.size(), 2u);
  // Every copy holds its row's place; the building row's is only the helper sort field, which
  // has no id and so is dropped when the copies are merged.
  std::vector<std::string> placeIds;
  for (const auto& copy : company.Locations) {
    EXPECT_EQ(copy.ID, "b");
    ASSERT_TRUE(copy.Places);
    ASSERT_EQ(copy.Places->size(), 1u);
    placeIds.push_back(copy.Places->front().ID.value_or("none"));
  }
  std::sort(placeIds.begin(), placeIds.end());
  EXPECT_EQ(placeIds, (std::vector<std::string>{"none", "x"}));
  ASSERT_EQ(company.Places.size(), 1u);
  EXPECT_EQ(company.Places[0].Name, "Corner");
}

TEST_F(GenericQueryTest, LeakagesCarryTheirRowsPartsAndNeedAnId) {
  insertJson({R"({"company": {"id": "c", "name": "Acme"}, "project": {"id": "p", "name": "Audit"},
                  "leakage": {"id": "l1", "leakTag": "7"}, "location": {"id": "b", "name": "Hall"},
                  "place": {"id": "x", "name": "Corner"}, "failure": {"id": "f", "name": "Valve"},
                  "measure": {"id": "m", "name": "Seal"}})",
              R"({"company": {"id": "c", "name": "Acme"}, "project": {"id": "p", "name": "Audit"},
                  "leakage": {"id": ""}})",
              R"({"company": {"id": "c", "name": "Acme"}, "project": {"id": "p", "name": "Audit"},
                  "leakage": {"leakTag": "no id"}})"});
  auto result = companies({"c"});
  ASSERT_EQ(result.size(), 1u);
  ASSERT_EQ(result[0].Projects.size(), 1u);
  const auto& leakages = *result[0].Projects[0].Leakages;
  ASSERT_EQ(leakages.size(), 1u);
  const Leakage& leakage = leakages[0];
  EXPECT_EQ(leakage.ID, "l1");
  EXPECT_EQ(leakage.Location->ID, "b");
  EXPECT_EQ(leakage.Place->ID, "x");
  EXPECT_EQ(leakage.Failure->ID, "f");
  EXPECT_EQ(leakage.CommF, "Valve");
  EXPECT_EQ(leakage.CommM, "Seal");
  EXPECT_FALSE(leakage.CommR.has_value());
}

TEST_F(GenericQueryTest, CompaniesAndBuildingsSortByLowerCasedName) {
  insertJson({R"({"company": {"id": "c2", "name": "beta"}, "location": {"id": "b1", "name": "b"}})",
              R"({"company": {"id": "c2", "name": "beta"}, "location": {"id": "b2", "name": "A"}})",
              R"({"company": {"id": "c1", "name": "Alpha"}})"});
  auto result = companies({"c1", "c2"});
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].Company->Name, "Alpha");
  EXPECT_EQ(result[1].Company->Name, "beta");
  ASSERT_EQ(result[1].Locations.size(), 2u);
  EXPECT_EQ(result[1].Locations[0].Name, "A");
  EXPECT_EQ(result[1].Locations[1].Name, "b");
}

std::vector<std::string> names(const std::vector<CommX>& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.Name.value_or("?"));
  return out;
}

TEST_F(StoreTest, DescriptionListsAreNamedDistinctAndSortedAsStored) {
  LeakageDescriptionDTO empty;
  ASSERT_TRUE(db_.GetLeakageCollectionDocument(db::QueryCommX(), empty));
  EXPECT_TRUE(empty.Measures.empty());

  insertJson({R"({"measure": {"id": "m1", "name": "b"}})", R"({"measure": {"id": "m2", "name": "A"}})",
              R"({"measure": {"id": "m3", "name": "a"}})", R"({"measure": {"id": "m4", "name": "B", "deletedAt": "t"}})",
              R"({"measure": {"id": "m1", "name": "b"}})", R"({"failure": {"id": "f1"}})",
              R"({"replacement": {"id": "r1", "name": "Hose"}})"});
  LeakageDescriptionDTO all;
  ASSERT_TRUE(db_.GetLeakageCollectionDocument(db::QueryCommX(), all));
  EXPECT_EQ(names(all.Measures), (std::vector<std::string>{"A", "B", "a", "b"}));
  EXPECT_TRUE(all.Failures.empty());
  EXPECT_EQ(names(all.Replacements), std::vector<std::string>{"Hose"});

  db::Pipeline filtered = db::QueryCommX();
  filtered.push_back(db::QueryCommXFilterByIDs(std::vector<std::string>{"m3", "r1", "nope"}));
  LeakageDescriptionDTO chosen;
  ASSERT_TRUE(db_.GetLeakageCollectionDocument(filtered, chosen));
  EXPECT_EQ(names(chosen.Measures), std::vector<std::string>{"a"});
  EXPECT_EQ(names(chosen.Replacements), std::vector<std::string>{"Hose"});
}

TEST_F(StoreTest, SerialNumbersAreDistinctAndSkipNull) {
  insertJson({R"({"leakage": {"sn": 5, "sw": 1.5}})", R"({"leakage": {"sn": 5, "sw": 2.5}})",
              R"({"leakage": {"sn": null, "sw": 9}})", R"({"leakage": {"id": "l"}})",
              R"({"leakage": {"sn": {"$numberLong": "6000000000"}, "sw": 3}})"});
  std::vector<SerialnumberAndVersion> rows;
  ASSERT_TRUE(db_.GetLeakageCollectionDocuments(db::GetSerialNumberAndSoftwareVersionFromLeakages(), rows));
  ASSERT_EQ(rows.size(), 2u);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.SerialNumber < b.SerialNumber; });
  EXPECT_EQ(rows[0].SerialNumber, 5);
  EXPECT_EQ(rows[1].SerialNumber, 6000000000LL);
  EXPECT_EQ(rows[1].SoftwareVersion, 3.0);
}

TEST_F(StoreTest, EmptyTrashFilterMatchesRowsWithASoftDeletedCopy) {
  insertJson({R"({"company": {"id": "live", "deletedAt": ""}, "project": {"deletedAt": null}, "place": {}})",
              R"({"company": {"id": "unmarked"}, "measure": {"deletedAt": "2024-01-01T00:00:00Z"}})",
              R"({"company": {"id": "c", "deletedAt": "2024-01-01T00:00:00Z"}})",
              R"({"project": {"id": "p", "deletedAt": "2024-01-01T00:00:00Z"}})",
              R"({"leakage": {"id": "l", "deletedAt": "2024-01-01T00:00:00Z"}})",
              R"({"place": {"id": "x", "deletedAt": "2024-01-01T00:00:00Z"}})",
              R"({"location": {"id": "b", "deletedAt": "2024-01-01T00:00:00Z"}})"});
  ASSERT_TRUE(db_.DeleteManyLeakageDb(db::MatchDeletedLeakageDocuments()));
  EXPECT_EQ(stored(), (std::vector<std::string>{
                          R"({ "company" : { "id" : "live", "deletedAt" : "" }, "project" : { "deletedAt" : null }, "place" : {  } })",
                          R"({ "company" : { "id" : "unmarked" }, "measure" : { "deletedAt" : "2024-01-01T00:00:00Z" } })"}));
}

}  // namespace
