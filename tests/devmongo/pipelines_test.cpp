// The store's own pipelines on the fixtures whose results its readers rely on.
#include <gtest/gtest.h>

#include "mongo_helpers.h"
#include "refdata/pipelines.h"

namespace {

using devmongotest::canonicalAll;
using devmongotest::Collection;

// The generic pipeline behind a caller's $match, with extra stages to narrow the result.
std::string generic(const std::string& match, const std::string& after = "") {
  // The text from genericPipeline is spliced just before its last ']', so `after` is appended as
  // one or more final stages. An empty `after` returns the generic pipeline unchanged.
  std::string pipeline = refdata::genericPipeline(match);
  if (!after.empty()) pipeline.insert(pipeline.rfind(']'), "," + after);
  return pipeline;
}

// This is the same splice as in generic, but on a fixed pipeline text. `after` must not be empty,
// because an empty one would leave ",]" behind.
std::string withStages(const char* base, const std::string& after) {
  std::string pipeline = base;
  pipeline.insert(pipeline.rfind(']'), "," + after);
  return pipeline;
}

// Members are initialized in declaration order, so the database exists before the "leakage"
// collection is opened on it.
class PipelinesTest : public ::testing::Test {
 protected:
  testcommon::ScopedDatabase db{"pipelines"};
  Collection rows{db, "leakage"};
};

// These are fixture entities, each with an empty deletedAt. kProject's null leakages comes back as
// [] in the first test's expected result.
constexpr const char* kCompany = R"({"id": "c1", "name": "Acme", "deletedAt": ""})";
constexpr const char* kBuilding = R"({"id": "b1", "name": "Hall", "deletedAt": ""})";
constexpr const char* kPlace = R"({"id": "pl1", "name": "Pit", "deletedAt": ""})";
constexpr const char* kProject = R"({"id": "p1", "name": "Proj", "deletedAt": "", "leakages": null})";

// Builds object text from pairs of key and raw JSON value. Values are pasted verbatim, so they
// must already be valid JSON. The `out.size() > 1` check puts a comma only after the first pair.
// For example, {{"company", X}, {"location", Y}} gives {"company": X, "location": Y}.
std::string row(std::initializer_list<std::pair<const char*, const char*>> parts) {
  std::string out = "{";
  for (const auto& [key, value] : parts) out += std::string(out.size() > 1 ? ", \"" : "\"") + key + "\": " + value;
  return out + "}";
}

// All four rows belong to company c1, so one result document is expected. Each name gains a
// lowercased sortname. The building-only row yields a location whose places holds just
// {"sortname": ""}, while the row with a place nests that place.
TEST_F(PipelinesTest, CompanyWithBuildingPlaceAndProjectRows) {
  rows.insert({row({{"company", kCompany}}), row({{"company", kCompany}, {"location", kBuilding}}),
               row({{"company", kCompany}, {"location", kBuilding}, {"place", kPlace}}),
               row({{"company", kCompany}, {"project", kProject}})});
  EXPECT_EQ(rows.aggregate(generic(R"({"company.id": {"$in": ["c1"]}})")), canonicalAll({R"({
    "company": {"id": "c1", "name": "Acme", "deletedAt": "", "sortname": "acme"},
    "projects": [{"id": "p1", "name": "Proj", "deletedAt": "", "leakages": [], "sortname": "proj"}],
    "locations": [
      {"id": "b1", "name": "Hall", "deletedAt": "", "sortname": "hall", "places": [{"sortname": ""}]},
      {"id": "b1", "name": "Hall", "deletedAt": "", "sortname": "hall",
       "places": [{"id": "pl1", "name": "Pit", "deletedAt": "", "sortname": "pit"}]}],
    "places": [{"id": "pl1", "name": "Pit", "deletedAt": "", "sortname": "pit"}]})"}));
}

// Only the leakage with a non-empty id survives; the empty id and the missing id are both dropped.
// The kept leakage carries copies of its row's place and measure, a location with an empty
// sortname because its row had none, and commM equal to the measure's name. `l` nests twice, by
// project and then by leakage.
TEST_F(PipelinesTest, LeakagesCarryTheirRowsCopiesAndNeedAnId) {
  const char* measure = R"({"id": "m1", "name": "Seal", "deletedAt": ""})";
  rows.insert({row({{"company", kCompany}, {"project", kProject}, {"leakage", R"({"id": "l1", "leakTag": "7"})"},
                    {"place", kPlace}, {"measure", measure}}),
               row({{"company", kCompany}, {"project", kProject}, {"leakage", R"({"id": "", "leakTag": "8"})"}}),
               row({{"company", kCompany}, {"project", kProject}, {"leakage", R"({"leakTag": "9"})"}})});
  EXPECT_EQ(rows.aggregate(generic(R"({"project.id": {"$in": ["p1"]}})", R"({"$project": {"l": "$projects.leakages"}})")),
            canonicalAll({R"({"l": [[{"id": "l1", "leakTag": "7",
      "location": {"sortname": ""},
      "place": {"id": "pl1", "name": "Pit", "deletedAt": "", "sortname": "pit"},
      "measure": {"id": "m1", "name": "Seal", "deletedAt": ""}, "commM": "Seal"}]]})"}));
}

// The buildings come out as "A", "b", "C", which is the order of their lowercased names; plain
// byte order would give "A", "C", "b". The second company has no location rows, so its buildings
// list is empty.
TEST_F(PipelinesTest, CompaniesAndBuildingsSortByLowerCasedName) {
  rows.insert({row({{"company", R"({"id": "c2", "name": "beta"})"}}), row({{"company", R"({"id": "c1", "name": "Alpha"})"}}),
               row({{"company", R"({"id": "c1", "name": "Alpha"})"}, {"location", R"({"id": "b2", "name": "b"})"}}),
               row({{"company", R"({"id": "c1", "name": "Alpha"})"}, {"location", R"({"id": "b1", "name": "A"})"}}),
               row({{"company", R"({"id": "c1", "name": "Alpha"})"}, {"location", R"({"id": "b3", "name": "C"})"}})});
  EXPECT_EQ(rows.aggregate(generic("{}", R"({"$project": {"name": "$company.name", "buildings": "$locations.name"}})")),
            canonicalAll({R"({"name": "Alpha", "buildings": ["A", "b", "C"]})", R"({"name": "beta", "buildings": []})"}));
}

// Here the expected order is "A", "B", "a", "b", which is byte order (upper case first). The
// measure without a name and the failure with an empty name are left out. The company row adds
// nothing to any list.
TEST_F(PipelinesTest, DescriptionsSortCaseSensitivelyAndNeedAName) {
  std::vector<std::string> docs;
  for (const char* name : {"b", "A", "a", "B"})
    docs.push_back(std::string(R"({"measure": {"id": "m-)") + name + R"(", "name": ")" + name + "\"}}");
  docs.push_back(R"({"measure": {"id": "m-none"}})");
  docs.push_back(R"({"failure": {"id": "f1", "name": ""}})");
  docs.push_back(row({{"company", kCompany}}));
  rows.insert(docs);
  EXPECT_EQ(rows.aggregate(withStages(refdata::kDescriptionPipeline,
                                      R"({"$project": {"m": "$measures.name", "f": "$failures", "r": "$replacements"}})")),
            canonicalAll({R"({"m": ["A", "B", "a", "b"], "f": [], "r": []})"}));
  // Once the collection is empty, the pipeline yields no document at all rather than one with
  // empty lists.
  rows.deleteMany("{}");
  EXPECT_TRUE(rows.aggregate(refdata::kDescriptionPipeline).empty());
}

// Rows are grouped by sn. A null sn and a missing sn both form no group, and the company row has
// no leakage. The two sn 7 rows give a single result whose softwareVersion is 1.5, from the row
// inserted first, not 9.9.
TEST_F(PipelinesTest, SerialNumbersSkipNull) {
  rows.insert({R"({"leakage": {"sn": 7, "sw": 1.5}})", R"({"leakage": {"sn": null, "sw": 2.0}})", R"({"leakage": {"sw": 3.0}})",
               R"({"leakage": {"sn": 7, "sw": 9.9}})", R"({"company": {"id": "c"}})"});
  EXPECT_EQ(rows.aggregate(refdata::kSerialNumberPipeline),
            canonicalAll({R"({"_id": {"serialNumber": 7}, "serialNumber": 7, "softwareVersion": 1.5})"}));
}

// The $expr keeps only c1. c2 has a non-empty deletedAt, c3 an empty name, and the last row a null
// company.
TEST_F(PipelinesTest, LiveCompanyFilterWithExpr) {
  rows.insert({row({{"company", R"({"id": "c1", "name": "Live", "deletedAt": ""})"}}),
               row({{"company", R"({"id": "c2", "name": "Gone", "deletedAt": "2026-01-01T00:00:00Z"})"}}),
               row({{"company", R"({"id": "c3", "name": "", "deletedAt": ""})"}}), R"({"company": null})"});
  const char* live =
      R"({"$expr": {"$and": [{"$ne": ["$company", null]}, {"$ne": ["$company.name", ""]}, {"$eq": ["$company.deletedAt", ""]}]}})";
  EXPECT_EQ(rows.aggregate(generic(live, R"({"$project": {"id": "$company.id"}})")), canonicalAll({R"({"id": "c1"})"}));
}

}  // namespace
