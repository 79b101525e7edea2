// Read conversions of company rows: the company page, the single company, and the building
// and place lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "conversation/conversation_building.h"
#include "conversation/conversation_company.h"
#include "mongoModel/bson_codec.h"

namespace {

using Row = mongoModel::GenericQueryResultDTO;

// Both a JSON parse error and a decode error fail the test, but the row is still returned so later
// checks can run.
Row row(const std::string& json) {
  std::string error;
  mongoModel::Bson document = mongoModel::Bson::fromJson(json, &error);
  EXPECT_EQ(error, "") << json;
  Row decoded;
  EXPECT_EQ(mongoModel::FromBson(document.get(), decoded), std::nullopt) << json;
  return decoded;
}

// Prints "null" for an absent count, so a missing count differs from 0.
std::string count(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : "null"; }

// "Name(used,deletable)" or "Name" when the list carries no usage.
std::string render(const model::Building& b) {
  std::string out = b.Name;
  // The usage part appears only when a count is set or the building is deletable. Annex with 3
  // uses renders "Annex(3,-)", and unused Basement renders "Basement(0,d)".
  if (b.UsedLeakages || b.Deletable) out += "(" + count(b.UsedLeakages) + "," + (b.Deletable ? "d" : "-") + ")";
  if (b.Places) {
    out += "[";
    for (const model::Place* p : *b.Places) {
      // No comma before the first place, recognised by the '[' just appended.
      out += (out.back() == '[' ? "" : ",") + p->Name + "(" + count(p->UsedLeakages) + "," + (p->Deletable ? "d" : "-") + ")";
      // Every listed place must point back at the building that holds it.
      EXPECT_EQ(p->Building, &b);
    }
    out += "]";
  }
  return out;
}

std::string render(const std::optional<std::vector<model::Building*>>& buildings) {
  if (!buildings) return "null";
  std::string out;
  // A null list renders "null" while an empty one renders "", so the two cases stay apart.
  for (const model::Building* b : *buildings) out += (out.empty() ? "" : " ") + render(*b);
  return out;
}

// "Project:nLeakages" per project, sorted (their order is not defined).
std::string render(const model::ProjectPage* page) {
  if (!page) return "null";
  std::vector<std::string> names;
  // "?" marks an unnamed project.
  for (const model::Project* p : page->Projects) names.push_back(p->Name.value_or("?") + ":" + std::to_string(p->NLeakages));
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : " ") + name;
  // The suffix flags a page whose meta is missing or whose CanAdd is not true.
  return out + (page->Meta && page->Meta->CanAdd == true ? "" : " (no meta)");
}

// A company with: a live named project (two leakages, one soft-deleted, one in a deleted
// building), its second copy, a soft-deleted project, a project without deletedAt, an unnamed
// live project; buildings Annex (live, places Door and deleted Gate), Basement (live, unused),
// Depot (deleted).
const char* kCompanyRow = R"({
  "company": {"id": "c1", "name": "Acme", "logo": "c1.png", "deletedAt": "",
              "contact": {"email": "a@b.c", "role": "CUSTOMER"}},
  "projects": [
    {"id": "p1", "name": "Audit", "deletedAt": "", "leakages": [
      {"id": "l1", "deletedAt": "", "location": {"id": "b1", "name": "Annex", "deletedAt": ""}, "place": {"id": "pl1", "name": "Door"}},
      {"id": "l2", "deletedAt": "2024", "location": {"id": "b1", "name": "Annex", "deletedAt": ""}, "place": {"id": "pl1", "name": "Door"}},
      {"id": "l3", "deletedAt": "", "location": {"id": "b9", "name": "Elsewhere", "deletedAt": "2024"}}]},
    {"id": "p1", "name": "Audit copy", "deletedAt": ""},
    {"id": "p2", "name": "Old", "deletedAt": "2024", "leakages": [{"id": "l4", "location": {"id": "b2", "name": "Basement", "deletedAt": ""}}]},
    {"id": "p3", "name": "Undated"},
    {"id": "p4", "deletedAt": "", "leakages": [{"id": "l5", "deletedAt": "", "location": {"id": "b4", "name": "Wing", "deletedAt": ""}}]}],
  "locations": [
    {"id": "b1", "name": "Annex", "deletedAt": "", "places": [{"id": "pl1", "name": "Door", "deletedAt": ""}]},
    {"id": "b1", "name": "Annex", "deletedAt": "", "places": [{"id": "pl2", "name": "Gate", "deletedAt": "2024"}]},
    {"id": "b2", "name": "Basement", "deletedAt": ""},
    {"id": "b3", "name": "Depot", "deletedAt": "2024", "places": [{"id": "pl3", "name": "Roof", "deletedAt": "2024"}]}],
  "places": [{"id": "pl1", "name": "Door"}]})";

TEST(CompanyPage, OneCompanyPerRowWithLiveBuildingsAndLiveNamedProjects) {
  model::Arena arena;
  // The pipeline leaves a company part with only its sort key on rows without a company.
  std::vector<Row> rows = {row(kCompanyRow), row(R"({"company": {"sortname": ""}, "locations": [{"id": "x", "name": "Lost"}]})"),
                           row(R"({"company": {"id": "c2", "name": "Bare", "deletedAt": "2024"}})")};
  // Three rows go in: Acme, a row with only a sort key and no company id, and the deleted company
  // Bare.
  model::CompanyPage* page = conversation::ConvertMongoGetCompaniesDtoToGqlCompanyPage(arena, rows);
  ASSERT_NE(page->Meta, nullptr);
  EXPECT_EQ(page->Meta->TotalElements, 3);  // the row without a company counts too
  EXPECT_TRUE(page->Meta->RootAccess);
  EXPECT_TRUE(page->Meta->TypePermissionEdit);
  EXPECT_TRUE(page->Meta->AllowedCompanies.empty());
  ASSERT_TRUE(page->Data);
  // Two companies result: the row without a company id adds none to Data, though it is counted.
  ASSERT_EQ(page->Data->size(), 2u);

  const model::Company& acme = *(*page->Data)[0];
  EXPECT_EQ(acme.ID, "c1");
  EXPECT_EQ(acme.Company, "Acme");
  // Depot is deleted and dropped; the two b1 rows give one Annex. The page list carries no usage
  // counts and no places.
  EXPECT_EQ(render(acme.Buildings), "Annex Basement");
  // The first copy of p1 wins; the project read keeps every leakage; p4 has no name.
  EXPECT_EQ(render(acme.Projects), "Audit:3");
  // p2 is soft-deleted, p3 has no deletedAt, p4 has no name and the p1 copy is a duplicate,
  // leaving Audit. Its 3 counts l1, l2 and l3.
  EXPECT_EQ(acme.NProjects, 1);
  EXPECT_EQ(acme.NBuildings, 2);
  // The page leaves logo, address and contact unset even though the row has a logo and a contact.
  EXPECT_EQ(acme.Logo, std::nullopt);
  EXPECT_EQ(acme.Address, nullptr);
  EXPECT_EQ(acme.Contact, nullptr);
  EXPECT_EQ(acme.DeletedAt, "");
  EXPECT_EQ(acme.CanEdit, true);
  const model::Leakage* leakage = (*acme.Projects->Projects[0]->Leakages)[0];
  // Page leakages carry no CompanyID; the single-company read below sets it.
  EXPECT_EQ(leakage->CompanyID, std::nullopt);

  const model::Company& bare = *(*page->Data)[1];
  // Without locations Buildings is null, not empty, while Projects is a present but empty page.
  EXPECT_EQ(render(bare.Buildings), "null");
  EXPECT_EQ(render(bare.Projects), "");
  EXPECT_EQ(bare.NBuildings, 0);
  EXPECT_EQ(bare.DeletedAt, "2024");

  // No rows still give a meta and a present, empty Data.
  model::CompanyPage* empty = conversation::ConvertMongoGetCompaniesDtoToGqlCompanyPage(arena, {});
  EXPECT_EQ(empty->Meta->TotalElements, 0);
  ASSERT_TRUE(empty->Data);
  EXPECT_TRUE(empty->Data->empty());
}

// A row handed over gives its texts to the page instead of copying them: the same page.
TEST(CompanyPage, ARowHandedOverConvertsAsALentOne) {
  const Row lent = row(kCompanyRow);
  const conversation::PageCompany copied = conversation::ConvertPageCompany(lent);
  // Row(lent) is a temporary, so this call receives a row it may take from while lent stays intact
  // for the first result.
  const conversation::PageCompany taken = conversation::ConvertPageCompany(Row(lent));
  ASSERT_TRUE(copied.company && taken.company);
  EXPECT_EQ(render(taken.company->Buildings), render(copied.company->Buildings));
  EXPECT_EQ(render(taken.company->Projects), render(copied.company->Projects));
  const auto& before = *copied.company->Projects->Projects[0]->Leakages;
  const auto& after = *taken.company->Projects->Projects[0]->Leakages;
  ASSERT_EQ(after.size(), before.size());
  // Field by field and in order, so taken texts must arrive with the same values at the same
  // positions.
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i]->ID, before[i]->ID);
    EXPECT_EQ(after[i]->DeletedAt, before[i]->DeletedAt);
    EXPECT_EQ(after[i]->Place, before[i]->Place);
    EXPECT_EQ(after[i]->Location, before[i]->Location);
    EXPECT_EQ(after[i]->Building->ID, before[i]->Building->ID);
    EXPECT_EQ(after[i]->Building->DeletedAt, before[i]->Building->DeletedAt);
  }
  EXPECT_EQ(after[0]->Place, "Door");
  EXPECT_EQ(after[0]->Building->ID, "b1");
}

TEST(SingleCompany, BuildingsInUseComeFirstAndTheOthersCarryTheirCounts) {
  model::Arena arena;
  Row r = row(kCompanyRow);
  // The row's four parts are passed separately; an empty part is passed as {}.
  model::SingleCompanyResult* result = conversation::ConvertMongoGeSingleCompanyDtoToGqlSingleCompanyResult(
      arena, r.Company, r.Projects, r.Locations, r.Places);
  ASSERT_NE(result->Meta, nullptr);
  EXPECT_TRUE(result->Meta->EditBuildings);
  EXPECT_TRUE(result->Meta->AddBuildings);
  ASSERT_NE(result->Company, nullptr);
  const model::Company& acme = *result->Company;

  // Annex and Wing stand in leakages of live projects (deleted ones count too); Elsewhere is
  // a deleted building; Basement is used only by a deleted project's leakage.
  EXPECT_EQ(render(acme.Buildings), "Annex Wing Basement(0,d)");
  EXPECT_EQ(acme.NBuildings, 2);  // the company's merged live buildings
  EXPECT_EQ(acme.NProjects, 5);   // every project of the row
  // Only the live leakage of a live building is shown.
  EXPECT_EQ(render(acme.Projects), "Audit:1");
  // Audit is the single project shown.
  const model::Project& audit = *acme.Projects->Projects[0];
  EXPECT_EQ(audit.Company, "Acme");
  // Here, unlike on the page, leakages carry the company name as CompanyID.
  EXPECT_EQ((*audit.Leakages)[0]->CompanyID, "Acme");

  EXPECT_EQ(acme.Logo, "c1.png");
  ASSERT_NE(acme.Address, nullptr);
  // An Address object exists although the row has no address; its fields stay empty.
  EXPECT_EQ(acme.Address->City, std::nullopt);
  ASSERT_NE(acme.Contact, nullptr);
  EXPECT_EQ(acme.Contact->Email, "a@b.c");
  EXPECT_EQ(acme.Contact->Phone, std::nullopt);
  ASSERT_TRUE(acme.Contact->Role);
  EXPECT_EQ(acme.Contact->Role->String(), "CUSTOMER");

  Row noContact = row(R"({"company": {"id": "c2", "name": "Bare", "deletedAt": ""}})");
  const model::Company* bare = conversation::ConvertMongoGeSingleCompanyDtoToGqlSingleCompanyResult(
                                   arena, noContact.Company, {}, {}, {})
                                   ->Company;
  ASSERT_NE(bare, nullptr);
  // A row without contact still gets a Contact, with an empty role string and no email.
  EXPECT_EQ(bare->Contact->Role->String(), "");
  EXPECT_EQ(bare->Contact->Email, std::nullopt);
  EXPECT_EQ(render(bare->Buildings), "null");
  EXPECT_EQ(bare->NBuildings, 0);

  model::SingleCompanyResult* none =
      conversation::ConvertMongoGeSingleCompanyDtoToGqlSingleCompanyResult(arena, std::nullopt, r.Projects, r.Locations, {});
  EXPECT_EQ(none->Company, nullptr);
  EXPECT_NE(none->Meta, nullptr);
}

TEST(BuildingList, MergedPerRowWithUsageCounts) {
  // Leakages of two projects (one of them soft-deleted) stand in Annex: two at Door, one
  // without a place copy.
  const char* usedRow = R"({"company": {"id": "c1", "name": "Acme"},
    "projects": [
      {"id": "p1", "name": "A", "leakages": [
        {"id": "l1", "location": {"id": "b1"}, "place": {"id": "pl1"}},
        {"id": "l2", "deletedAt": "2024", "location": {"id": "b1"}, "place": {"id": "pl1"}}]},
      {"id": "p2", "name": "B", "leakages": [{"id": "l3", "location": {"id": "b1"}}, {"id": "l4"}]}],
    "locations": [
      {"id": "b1", "name": "Annex", "deletedAt": "", "places": [{"id": "pl1", "name": "Door", "deletedAt": ""}]},
      {"id": "b1", "name": "Annex", "deletedAt": "", "places": [{"id": "pl2", "name": "Attic", "deletedAt": ""}]},
      {"id": "b1", "name": "Annex", "deletedAt": "", "places": [{"id": "pl3", "name": "Gate", "deletedAt": "2024"}]},
      {"id": "b2", "name": "Basement", "deletedAt": ""},
      {"id": "b3", "name": "Depot", "deletedAt": "2024", "places": [{"id": "pl4", "name": "Roof", "deletedAt": "2024"}]}]})";
  // The third row has no company, yet its Orphan building is listed.
  const std::vector<Row> rows = {row(usedRow), row(R"({"company": {"id": "c2", "name": "Empty"}})"),
                                 row(R"({"locations": [{"id": "b5", "name": "Orphan", "deletedAt": ""}]})")};
  struct Case {
    bool showDeleted;
    const char* expected;
  };
  // Annex merges three rows. Door's 2 counts l1 and the deleted l2, and Annex's 3 adds l3 (l4 has
  // no location). Gate is deleted and left out. Attic comes before Door although Door is first in
  // the rows. With showDeleted only deleted Depot and Roof remain.
  const Case cases[] = {
      {false, "Annex(3,-)[Attic(0,d),Door(2,-)] Basement(0,d) Orphan(0,d)"},
      {true, "Depot(0,d)[Roof(0,d)]"},
  };
  for (const auto& c : cases) {
    model::Arena arena;
    std::vector<model::Building*> buildings =
        conversation::ConvertMongoDeletedBuildingsDtoToBuildings(arena, rows, c.showDeleted);
    EXPECT_EQ(render(std::optional(buildings)), c.expected) << c.showDeleted;
  }
  model::Arena arena;
  // No rows give an empty list.
  EXPECT_TRUE(conversation::ConvertMongoDeletedBuildingsDtoToBuildings(arena, {}, false).empty());
}

TEST(PlaceList, MergedPerRowWithoutBuildingOrUsage) {
  const std::vector<Row> rows = {
      row(R"({"company": {"id": "c1"}, "projects": [{"id": "p", "name": "P", "leakages": [{"id": "l", "place": {"id": "pl1"}}]}],
              "locations": [{"id": "b1", "name": "Hall", "places": [{"id": "pl1", "name": "Door", "deletedAt": ""}]},
                            {"id": "b1", "name": "Hall", "places": [{"id": "pl1", "name": "Door", "deletedAt": ""},
                                                                   {"id": "pl2", "name": "Attic", "deletedAt": ""},
                                                                   {"id": "pl3", "name": "Gate", "deletedAt": "2024"}]}]})"),
      row(R"({"company": {"id": "c2"}, "locations": [{"id": "b2", "name": "Depot", "deletedAt": "2024",
              "places": [{"id": "pl4", "name": "Bay", "deletedAt": ""}]}]})")};
  struct Case {
    bool showDeleted;
    const char* expected;
  };
  // pl1 appears twice yet Door is listed once. Bay is live in the deleted Depot and still listed,
  // and the deleted Gate shows only with showDeleted.
  for (const Case& c : {Case{false, "Attic Door Bay"}, Case{true, "Gate"}}) {
    model::Arena arena;
    std::string names;
    for (const model::Place* place : conversation::ConvertMongoPlacesDtoToPlaces(arena, rows, c.showDeleted)) {
      names += (names.empty() ? "" : " ") + place->Name;
      // The place list carries no building link, no deletable flag and no usage count, even for
      // pl1 which a leakage uses.
      EXPECT_EQ(place->Building, nullptr);
      EXPECT_FALSE(place->Deletable);
      EXPECT_EQ(place->UsedLeakages, std::nullopt);
    }
    EXPECT_EQ(names, c.expected) << c.showDeleted;
  }
}

}  // namespace
