/*
 * Checks the aggregation pipelines the store code builds, and the reads built on them. Each built
 * stage is rendered to JSON and compared with hand-written JSON that is parsed and rendered the
 * same way, so key order and stage order both count. RowsOfStoredTest runs the leakage pipelines
 * on the server and compares each result with what rowOfStored makes locally from the same stored
 * document. The remaining tests insert small sets of rows and check what ReadCompanies, the
 * description lists, the serial-number query and the empty-trash filter return.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "edge_rows.h"
#include "refdata/large_site.h"
#include "service/db/company_rows.h"
#include "service/db/queries_db.h"
#include "service/db/sent_rows.h"
#include "store_fixture.h"

namespace {

using namespace mongoModel;
using storetest::StoreTest;

// The stages as the server receives them: keys in the order they are sent.
std::vector<std::string> sent(const db::Pipeline& pipeline) {
  std::vector<std::string> stages;
  // Rendering every stage through json() keeps its keys in the order they were appended, so a
  // reordered key makes the comparison fail.
  for (const auto& stage : pipeline) stages.push_back(stage.json());
  return stages;
}

// The listed form of each stage, rendered the same way (parsing keeps the key order).
std::vector<std::string> listed(const std::vector<std::string>& stages) {
  std::vector<std::string> out;
  for (const auto& stage : stages) {
    std::string error;
    // Re-rendering the expected text gives it the built stages' spacing; a non-empty error means
    // the expected JSON itself is malformed, and that is reported against the stage text.
    out.push_back(Bson::fromJson(stage, &error).json());
    EXPECT_EQ(error, "") << stage;
  }
  return out;
}

// Keeps the elements of `input` that are not null and have a name that is present and not "".
std::string nameFilter(const std::string& input, const std::string& as) {
  // With as = "item" the condition refers to "$$item" and "$$item.name"; {"name": "A"} is kept,
  // while null, {"name": ""} and an element with no name are dropped because $ifNull turns a
  // missing name into false.
  const std::string element = "$$" + as;
  return R"({"$filter": {"input": ")" + input + R"(", "as": ")" + as + R"(", "cond": {"$and": [{"$ne": [")" +
         element + R"(", null]}, {"$ne": [")" + element + R"(.name", ""]}, {"$ifNull": [")" + element +
         R"(.name", false]}]}}})";
}

// A row holding a leakage with an id; a building copy that is named.
const std::string kIsLeakage =
    R"({"$and": [{"$ne": ["$leakage", null]}, {"$ne": ["$leakage.id", ""]}, {"$ifNull": ["$leakage.id", false]}]})";
// For "$location" this builds the three-part test used by the rows query: the building is not
// null, its name is not "", and the name exists. Any one failing means the building is not named.
std::string isNamed(const std::string& building) {
  return R"({"$and": [{"$ne": [")" + building + R"(", null]}, {"$ne": [")" + building + R"(.name", ""]}, )"
         R"({"$ifNull": [")" + building + R"(.name", false]}]})";
}

// `value` (JSON) where `test` holds, else nothing.
std::string when(const std::string& test, const std::string& value) {
  // "$$REMOVE" leaves the field out of the output instead of setting it to null, so a row with no
  // named building carries no "building" key at all.
  return R"({"$cond": {"if": )" + test + R"(, "then": )" + value + R"(, "else": "$$REMOVE"}})";
}

// Ascending sort on one key. The expected description lists below show it compares stored strings
// as they are, with uppercase names before lowercase ones.
std::string sortedBy(const std::string& input, const std::string& key) {
  return R"({"$sortArray": {"input": ")" + input + R"(", "sortBy": {")" + key + R"(": 1}}})";
}

// The id list is fixed to {"m1", "r2"}, matching the only case that uses this helper.
std::string idIn(const std::string& input) {
  return R"({"$filter": {"input": ")" + input +
         R"(", "as": "item", "cond": {"$and": [{"$in": ["$$item.id", ["m1", "r2"]]}]}}})";
}

// A field counts as set only when it is present, not null and not ""; both "" and null count as
// live rows.
std::string deletedTest(const std::string& field) {
  return R"({"$and": [{"$ne": [")" + field + R"(", ""]}, {"$ifNull": [")" + field + R"(", false]}]})";
}

TEST(Pipelines, StagesAndKeysAreSentInTheirOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> built;
    std::vector<std::string> expected;
  };
  // Each case pairs the stages a builder produced with the stages it should produce, in order. A
  // single-stage builder is wrapped in braces so it takes the same path.
  const Case cases[] = {
      {"rows of companies",
       sent(db::RowsOfCompaniesQuery()),
       {R"({"$project": {"_id": 0, "company": "$company.id", "project": "$project.id", "companyCopy": "$company", )"
        R"("sortname": {"$toLower": "$company.name"}, "projectCopy": "$project", "leakage": )" +
        when(kIsLeakage, R"("$leakage")") + R"(, "building": )" + when(isNamed("$location"), R"({"$toLower": "$location.name"})") +
        R"(, "location": "$location", "place": "$place", "failure": "$failure", "replacement": "$replacement", )"
        R"("measure": "$measure"}})"}},
      {"parts of companies",
       sent(db::PartsOfCompaniesQuery()),
       {R"({"$group": {"_id": {"companyId": "$company.id", "projectId": "$project.id", "location": "$location", )"
        R"("place": "$place"}, "company": {"$first": "$company"}, "project": {"$first": "$project"}}})",
        R"({"$project": {"_id": 0, "company": "$_id.companyId", "project": "$_id.projectId", "companyCopy": "$company", )"
        R"("sortname": {"$toLower": "$company.name"}, "projectCopy": "$project", "building": )" +
            when(isNamed("$_id.location"), R"({"$toLower": "$_id.location.name"})") +
            R"(, "location": "$_id.location", "place": "$_id.place"}})"}},
      {"descriptions",
       sent(db::QueryCommX()),
       {R"({"$addFields": {"group": "group"}})",
        R"({"$group": {"_id": {"failure": "$failure.name", "replacement": "$replacement.name", )"
        R"("measure": "$measure.name"}, "failure": {"$first": "$failure"}, )"
        R"("replacement": {"$first": "$replacement"}, "measure": {"$first": "$measure"}}})",
        R"({"$group": {"_id": "$group", "failures": {"$addToSet": "$failure"}, )"
        R"("measures": {"$addToSet": "$measure"}, "replacements": {"$addToSet": "$replacement"}}})",
        R"({"$project": {"failures": )" + nameFilter("$failures", "item") + R"(, "measures": )" +
            nameFilter("$measures", "item") + R"(, "replacements": )" + nameFilter("$replacements", "item") + "}}",
        R"({"$project": {"failures": )" + sortedBy("$failures", "name") + R"(, "measures": )" +
            sortedBy("$measures", "name") + R"(, "replacements": )" + sortedBy("$replacements", "name") + "}}",
        R"({"$unset": "_id"})"}},
      {"descriptions by id",
       sent({db::QueryCommXFilterByIDs(std::vector<std::string>{"m1", "r2"})}),
       {R"({"$project": {"failures": )" + idIn("$failures") + R"(, "measures": )" + idIn("$measures") +
        R"(, "replacements": )" + idIn("$replacements") + "}}"}},
      {"no description ids", sent({db::QueryCommXFilterByIDs(std::nullopt)}), {"{}"}},
      {"serial numbers",
       sent(db::GetSerialNumberAndSoftwareVersionFromLeakages()),
       {R"({"$match": {"leakage.sn": {"$exists": true, "$ne": null}}})",
        R"({"$group": {"_id": {"serialNumber": "$leakage.sn"}, "serialNumber": {"$first": "$leakage.sn"}, )"
        R"("softwareVersion": {"$first": "$leakage.sw"}}})"}},
      {"empty trash",
       sent({db::MatchDeletedLeakageDocuments()}),
       {R"({"$expr": {"$or": [)" + deletedTest("$company.deletedAt") + ", " + deletedTest("$project.deletedAt") +
        ", " + deletedTest("$leakage.deletedAt") + ", " + deletedTest("$place.deletedAt") + ", " +
        deletedTest("$location.deletedAt") + "]}}"}},
      {"filters",
       sent({db::CreateFilterWithKeyAndValues("place.id", {"a", "b"}),
             db::CreateFilterWithKeyAndValuesForCreateUpdate("company.id", {"c"}),
             db::CreateFilterWithKeyAndValuesForCreateUpdate("type", {})}),
       {R"({"$match": {"place.id": {"$in": ["a", "b"]}}})", R"({"company.id": {"$in": ["c"]}})",
        R"({"type": {"$in": []}})"}},
  };
  // The expected side goes through listed() so that only content and key order are compared, not
  // whitespace.
  for (const auto& c : cases) EXPECT_EQ(c.built, listed(c.expected)) << c.name;
}

// The rows a counted read makes of the documents as stored are the store's rows, byte for byte,
// wherever it makes them; it leaves to the store only documents of kinds the service never writes.
class RowsOfStoredTest : public storetest::EdgeRowsTest {
 protected:
  std::vector<Bson> rows(const db::Pipeline& pipeline) const {
    std::vector<Bson> out;
    // Each row handed to the callback is copied into an owning Bson, so the vector stays usable
    // after aggregate returns.
    EXPECT_TRUE(db_.aggregate(db::DB::Store::Leakage, pipeline, [&](const bson_t* row) { out.emplace_back(bson_copy(row)); }));
    return out;
  }
};

// The documents below break the shapes the service writes (wrong types, nulls, arrays, duplicate
// keys, empty parts) so that rowOfStored has to choose between making the row itself and leaving
// it to the store.
TEST_F(RowsOfStoredTest, AreTheStoresRowsWhereverTheyAreMade) {
  // Beside the edge rows: parts of kinds the service never writes, and what a row makes of null.
  insertJson({R"({"company": null, "project": {"id": "x"}, "leakage": {"id": "xl"}})",
              R"({"company": "flat", "leakage": {"id": "xl"}})",
              R"({"company": {"id": 5, "name": "Five"}, "leakage": {"id": "xl"}})",
              R"({"company": {"id": "c9", "name": 9}, "leakage": {"id": "xl"}})",
              R"({"company": {"id": "c9", "name": "Nine"}, "project": {"id": ["p"]}, "leakage": {"id": "xl"}})",
              R"({"company": {"id": "c9", "name": "Nine"}, "leakage": [{"id": "xl"}]})",
              R"({"company": {"id": "c9", "name": "Nine"}, "leakage": {"id": 0}})",
              R"({"company": {"id": "c9", "name": "Nine"}, "leakage": {"id": true}, "location": "flat"})",
              R"({"company": {"id": "c9", "name": "Nine"}, "measure": 4})",
              R"({"company": {"id": "c9", "name": "Nine"}, "company": {"id": "c8"}})",
              R"({"company": {"id": "c9", "name": "NINE Été", "id": "again"}, "project": {"id": null, "name": "P"},
                  "leakage": null, "location": null, "place": null, "failure": null, "replacement": null, "measure": null})",
              R"({"company": {"id": "c9", "name": null}, "leakage": {"id": null}, "location": {"name": null}})",
              R"({"company": {}, "project": {}, "leakage": {}, "location": {}, "place": {}})",
              R"({"other": 1})"});
  // The generated site adds ordinary rows in bulk, so most comparisons cover well-formed data as
  // well as the edge cases.
  refdata::insertRows(testcommon::devmongoUri(), database_.name(), refdata::LargeSite(40, 30).rows());
  // The final check expects this many of the documents inserted just above, plus two edge rows, to
  // be left to the store.
  const std::size_t kKindsNeverWritten = 10;
  // An empty pipeline returns each document as stored. made[i] is compared with stored[i] by
  // position, so the check relies on both reads returning the documents in the same order.
  const std::vector<Bson> stored = rows({});
  for (const bool withLeakage : {true, false}) {
    // The flag picks between the two shapes: leakage rows from RowsOfCompaniesQuery, and building
    // copies from BuildingCopiesOfCompaniesQuery. The same flag is passed to rowOfStored.
    const std::vector<Bson> made = rows(withLeakage ? db::RowsOfCompaniesQuery() : db::BuildingCopiesOfCompaniesQuery());
    ASSERT_EQ(made.size(), stored.size());
    std::size_t leftToTheStore = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      db::rows::RawDocument out;
      bson_t row;
      // A false return means this document is not converted locally; it is counted, not compared.
      if (!db::rows::rowOfStored(stored[i].get(), withLeakage, out, &row)) {
        ++leftToTheStore;
        continue;
      }
      const Bson mine(bson_copy(&row));
      // bson_equal compares the bytes, so field order and numeric types must match as well. A
      // failure prints the stored document, the local row and the server's row.
      EXPECT_TRUE(bson_equal(mine.get(), made[i].get())) << stored[i].json() << "\n" << mine.json() << "\n" << made[i].json();
    }
    // Those above, and the edge rows' building copies named by a number.
    EXPECT_EQ(leftToTheStore, kKindsNeverWritten + 2) << withLeakage;
  }
}

class CompanyRowsTest : public StoreTest {
 protected:
  // Returning an empty vector on failure lets the callers' size assertions stop the test instead
  // of dereferencing a failed result.
  std::vector<GenericQueryResultDTO> companies(const std::vector<std::string>& ids) {
    auto result = db::ReadCompanies(db_, {db::CreateFilterWithKeyAndValues("company.id", ids)});
    EXPECT_TRUE(result);
    return result ? *result : std::vector<GenericQueryResultDTO>{};
  }
};

// Company c has four rows: the company alone, a building, the building with a place, and a project
// whose leakages are null.
TEST_F(CompanyRowsTest, OneRowPerCompanyWithProjectsBuildingsAndPlaces) {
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
  // A stored null leakage list still comes back as a present, empty list.
  ASSERT_TRUE(company.Projects[0].Leakages);
  EXPECT_TRUE(company.Projects[0].Leakages->empty());
  // The building row and the building-with-place row each give one copy of building b.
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
  // "none" comes from the building row's helper place, which has no id. "x" is the real place
  // Corner.
  EXPECT_EQ(placeIds, (std::vector<std::string>{"none", "x"}));
  ASSERT_EQ(company.Places.size(), 1u);
  EXPECT_EQ(company.Places[0].Name, "Corner");
}

TEST_F(CompanyRowsTest, LeakagesCarryTheirRowsPartsAndNeedAnId) {
  // Only the first leakage has a non-empty id. The "" id and the missing id fail the same test as
  // kIsLeakage, so those rows add no leakage.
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
  // CommF and CommM are taken from the failure and measure names. The row has no replacement, so
  // CommR stays empty.
  EXPECT_EQ(leakage.CommF, "Valve");
  EXPECT_EQ(leakage.CommM, "Seal");
  EXPECT_FALSE(leakage.CommR.has_value());
}

TEST_F(CompanyRowsTest, CompaniesAndBuildingsSortByLowerCasedName) {
  insertJson({R"({"company": {"id": "c2", "name": "beta"}, "location": {"id": "b1", "name": "b"}})",
              R"({"company": {"id": "c2", "name": "beta"}, "location": {"id": "b2", "name": "A"}})",
              R"({"company": {"id": "c1", "name": "Alpha"}})"});
  auto result = companies({"c1", "c2"});
  ASSERT_EQ(result.size(), 2u);
  // Both orderings also agree with plain byte order, so this checks the sorting but cannot tell a
  // lowercased sort key from the raw name.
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
  // On an empty store the read still succeeds and leaves every list empty.
  ASSERT_TRUE(db_.GetLeakageCollectionDocument(db::QueryCommX(), empty));
  EXPECT_TRUE(empty.Measures.empty());

  insertJson({R"({"measure": {"id": "m1", "name": "b"}})", R"({"measure": {"id": "m2", "name": "A"}})",
              R"({"measure": {"id": "m3", "name": "a"}})", R"({"measure": {"id": "m4", "name": "B", "deletedAt": "t"}})",
              R"({"measure": {"id": "m1", "name": "b"}})", R"({"failure": {"id": "f1"}})",
              R"({"replacement": {"id": "r1", "name": "Hose"}})"});
  LeakageDescriptionDTO all;
  ASSERT_TRUE(db_.GetLeakageCollectionDocument(db::QueryCommX(), all));
  // m1 is inserted twice but listed once. m4 is listed despite its deletedAt. f1 is dropped
  // because it has no name, which empties Failures.
  EXPECT_EQ(names(all.Measures), (std::vector<std::string>{"A", "B", "a", "b"}));
  EXPECT_TRUE(all.Failures.empty());
  EXPECT_EQ(names(all.Replacements), std::vector<std::string>{"Hose"});

  db::Pipeline filtered = db::QueryCommX();
  // The unknown id "nope" simply matches nothing; m3 is the measure named "a".
  filtered.push_back(db::QueryCommXFilterByIDs(std::vector<std::string>{"m3", "r1", "nope"}));
  LeakageDescriptionDTO chosen;
  ASSERT_TRUE(db_.GetLeakageCollectionDocument(filtered, chosen));
  EXPECT_EQ(names(chosen.Measures), std::vector<std::string>{"a"});
  EXPECT_EQ(names(chosen.Replacements), std::vector<std::string>{"Hose"});
}

TEST_F(StoreTest, SerialNumbersAreDistinctAndSkipNull) {
  // The null serial and the row without "sn" fail the $match. The two rows with sn 5 collapse into
  // one group, and which "sw" that group takes is not checked.
  insertJson({R"({"leakage": {"sn": 5, "sw": 1.5}})", R"({"leakage": {"sn": 5, "sw": 2.5}})",
              R"({"leakage": {"sn": null, "sw": 9}})", R"({"leakage": {"id": "l"}})",
              R"({"leakage": {"sn": {"$numberLong": "6000000000"}, "sw": 3}})"});
  std::vector<SerialnumberAndVersion> rows;
  ASSERT_TRUE(db_.GetLeakageCollectionDocuments(db::GetSerialNumberAndSoftwareVersionFromLeakages(), rows));
  ASSERT_EQ(rows.size(), 2u);
  // Group output has no fixed order, so the rows are sorted before indexing. 6000000000 does not
  // fit in 32 bits, so SerialNumber has to read a 64-bit value.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.SerialNumber < b.SerialNumber; });
  EXPECT_EQ(rows[0].SerialNumber, 5);
  EXPECT_EQ(rows[1].SerialNumber, 6000000000LL);
  EXPECT_EQ(rows[1].SoftwareVersion, 3.0);
}

TEST_F(StoreTest, EmptyTrashFilterMatchesRowsWithASoftDeletedCopy) {
  // Only deletedAt values that are neither "" nor null mark a row. The "unmarked" row is kept
  // because measure is not among the five fields the filter tests.
  insertJson({R"({"company": {"id": "live", "deletedAt": ""}, "project": {"deletedAt": null}, "place": {}})",
              R"({"company": {"id": "unmarked"}, "measure": {"deletedAt": "2024-01-01T00:00:00Z"}})",
              R"({"company": {"id": "c", "deletedAt": "2024-01-01T00:00:00Z"}})",
              R"({"project": {"id": "p", "deletedAt": "2024-01-01T00:00:00Z"}})",
              R"({"leakage": {"id": "l", "deletedAt": "2024-01-01T00:00:00Z"}})",
              R"({"place": {"id": "x", "deletedAt": "2024-01-01T00:00:00Z"}})",
              R"({"location": {"id": "b", "deletedAt": "2024-01-01T00:00:00Z"}})"});
  ASSERT_TRUE(db_.DeleteManyLeakageDb(db::MatchDeletedLeakageDocuments()));
  // The expected strings use the spacing that stored() renders, including "{  }" for an empty
  // object.
  EXPECT_EQ(stored(), (std::vector<std::string>{
                          R"({ "company" : { "id" : "live", "deletedAt" : "" }, "project" : { "deletedAt" : null }, "place" : {  } })",
                          R"({ "company" : { "id" : "unmarked" }, "measure" : { "deletedAt" : "2024-01-01T00:00:00Z" } })"}));
}

}  // namespace
