// Customers, their buildings and places, and the trash of all three, through GraphQL against
// the running service: one scenario of the company page's life, and the requests that must
// fail or change nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <map>

#include "graphql_client.h"
#include "loopback_client.h"
#include "running_service.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
namespace json = boost::json;

// Everything the company screens show, in one query: the live and deleted company pages, the
// single company, the building and place lists of the company and the two trash lists.
constexpr const char* kOverview = R"(query Overview($id: String!, $companyId: ID) {
  live: getCompanies(realmName: "r", deleted: false) { _meta { totalElements } data { company nBuildings buildings { name } } }
  trash: getCompanies(realmName: "r", deleted: true) { data { company } }
  one: getCompany(name: $id, realmName: "r") { company { company nBuildings buildings { name usedLeakages deletable } } }
  buildings(realmName: "r", companyId: $companyId) { name usedLeakages deletable places { name deletable } }
  places(realmName: "r", companyId: $companyId) { name }
  deletedBuildings(realmName: "r") { name places { name } }
  deletedPlaces(realmName: "r") { name }
})";

// Joins the key text of every item with commas; a null list gives "-", so it reads differently
// from an empty list, which gives "".
std::string names(const json::value& list, const std::string& key = "name") {
  if (list.is_null()) return "-";
  std::string out;
  for (const auto& item : list.as_array()) out += (out.empty() ? "" : ",") + text(item.as_object().at(key));
  return out;
}

// "Name[places]" per building; usage shown as (count,d) where a list carries it.
std::string buildingList(const json::value& list) {
  // A null list shows as "-", as a company's buildings do before any building is created.
  if (list.is_null()) return "-";
  std::string out;
  for (const auto& item : list.as_array()) {
    const auto& building = item.as_object();
    // Buildings are separated by spaces because the place names inside their brackets use commas.
    out += (out.empty() ? "" : " ") + text(building.at("name"));
    // For example, usedLeakages 0 with deletable true gives "Hall(0,d)"; lists that do not select
    // the usage, such as live and deletedBuildings, show only names.
    if (const auto* used = building.if_contains("usedLeakages"); used && !used->is_null())
      out += "(" + std::to_string(used->as_int64()) + (building.at("deletable").as_bool() ? ",d" : "") + ")";
    // A null or absent places list adds no brackets; that is how "Main hall(0,d)" reads after its
    // only place is soft deleted, and how deleted buildings show.
    if (const auto* places = building.if_contains("places"); places && !places->is_null())
      out += "[" + names(*places) + "]";
  }
  return out;
}

// Each test starts its own service, so ids and stored data never carry over from one test to
// another.
class CompaniesTest : public ::testing::Test {
 protected:
  // client is declared after service and built from it, so it is constructed after the service and
  // destroyed before it.
  RunningService service;  // a store and folders of the test's own
  GraphqlClient client{service};
  // Keys are the names given at creation ("company", "Hall", ...); a rename leaves the key as it
  // was, so ids["Hall"] still holds the id of "Main hall".
  std::map<std::string, std::string> ids;  // by name, as created

  // One line per screen, e.g. "live=Acme[Hall] trash= one=Acme[Hall(0,d)] ...".
  std::string overview() {
    // Both variables take the company id; before it is recorded, operator[] inserts an entry and
    // passes an empty string.
    json::object variables{{"id", ids["company"]}, {"companyId", ids["company"]}};
    json::object answer = client.run(kOverview, variables);
    // at throws when the answer has no data, which ends the test with an exception instead of a
    // mismatch.
    const auto& data = answer.at("data").as_object();
    std::string line = "live=";
    const auto& page = data.at("live").as_object();
    // Live companies are written one after another with no separator, each as "Name[buildings]".
    for (const auto& company : page.at("data").as_array())
      line += text(company.at("company")) + "[" + buildingList(company.at("buildings")) + "]";
    line += " trash=" + names(data.at("trash").at("data"), "company");
    line += " one=";
    // getCompany is null for an unknown or soft-deleted company.
    if (data.at("one").is_null()) {
      line += "none";
    } else {
      const auto& company = data.at("one").at("company").as_object();
      line += text(company.at("company")) + "[" + buildingList(company.at("buildings")) + "]";
    }
    line += " buildings=" + buildingList(data.at("buildings"));
    line += " places=" + names(data.at("places"));
    line += " deletedBuildings=" + buildingList(data.at("deletedBuildings"));
    line += " deletedPlaces=" + names(data.at("deletedPlaces"));
    return line;
  }

  // Wraps the field, its arguments and the selection in a mutation and returns that field's value
  // from data.
  json::value mutate(const std::string& call, const std::string& field, const std::string& selection = "{ success }") {
    return client.data("mutation { " + field + call + " " + selection + " }", field);
  }
  // The reply must be exactly {"success":true}, with nothing more.
  void succeeds(const std::string& field, const std::string& call) {
    EXPECT_EQ(json::serialize(mutate(call, field)), R"({"success":true})") << field << call;
  }
  // A new building must come back with its name and an empty _deleted_at; its id is recorded under
  // its name and returned.
  std::string createBuilding(const std::string& name) {
    auto created = mutate("(building: {name: " + literal(name) + ", company: " + literal(ids["company"]) +
                              "}, realmName: \"r\")",
                          "createBuilding", "{ id name _deleted_at }");
    EXPECT_EQ(text(created.at("name")), name);
    EXPECT_EQ(text(created.at("_deleted_at")), "");
    return ids[name] = text(created.at("id"));
  }
  // The place is created in the building recorded under `building`, and its id is recorded under
  // the place's own name.
  std::string createPlace(const std::string& name, const std::string& building) {
    auto created = mutate("(place: {name: " + literal(name) + ", companyId: " + literal(ids["company"]) +
                              ", buildingId: " + literal(ids[building]) + "})",
                          "createPlace", "{ id name }");
    return ids[name] = text(created.at("id"));
  }
  // Reads the fields the company form shows; .at("company") throws when getCompany is null.
  json::object company() {
    return client.data("{ getCompany(name: " + literal(ids["company"]) +
                           ", realmName: \"r\") { company { id company logo address { city } contact { email phone role } } } }",
                       "getCompany")
        .at("company")
        .as_object();
  }
};

TEST_F(CompaniesTest, ACompanyWithItsBuildingsAndPlacesThroughItsWholeLife) {
  // Create the company with a logo sent as picture content.
  auto created = mutate("(company: {company: \"Acme\", image: " + literal(pngDataUri()) +
                            ", contact: {email: \"a@acme.test\"}, address: {city: \"Berlin\"}}, realmName: \"r\")",
                        "createOrUpdateCompany", "{ id company }");
  // Only the id is taken from this reply: its company field comes back as "" (checked next), while
  // the overview shows the stored name.
  ids["company"] = text(created.at("id"));
  EXPECT_EQ(text(created.at("company")), "");
  json::object stored = company();
  // The image comes back as a file name ending in .png.
  const std::string logo = text(stored.at("logo"));
  EXPECT_THAT(logo, ::testing::EndsWith(".png"));
  EXPECT_EQ(text(stored.at("address").at("city")), "Berlin");
  // Contact fields that were not sent come back as null (phone) and "" (role).
  EXPECT_EQ(json::serialize(stored.at("contact")), R"({"email":"a@acme.test","phone":null,"role":""})");
  http::testing::HttpClient download(service.port());
  // The file is served under /static/images/, and its body must equal the picture's bytes.
  auto picture = download.request("GET", "/static/images/" + logo);
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.body, pngBytes());
  // With no buildings yet, the company's list is null ("-") while the building and place lists are
  // empty.
  EXPECT_EQ(overview(),
            "live=Acme[-] trash= one=Acme[-] buildings= places= deletedBuildings= deletedPlaces=");

  // Buildings and places.
  createBuilding("Hall");
  // Lists come sorted by name: Annex before Hall, and places Door, Gate, Roof.
  createBuilding("Annex");
  createPlace("Door", "Hall");
  createPlace("Gate", "Hall");
  createPlace("Roof", "Annex");
  EXPECT_EQ(overview(),
            "live=Acme[Annex Hall] trash= one=Acme[Annex(0,d) Hall(0,d)] "
            "buildings=Annex(0,d)[Roof] Hall(0,d)[Door,Gate] places=Door,Gate,Roof deletedBuildings= deletedPlaces=");

  // Edits: rename a building, rename a place and move it to the other building, change the
  // contact while keeping the logo, then replace the logo.
  EXPECT_EQ(json::serialize(mutate("(building: {id: " + literal(ids["Hall"]) + ", name: \"Main hall\", company: " +
                                       literal(ids["company"]) + "}, realmName: \"r\")",
                                   "updateBuilding", "{ id name _deleted_at }")),
            R"({"id":")" + ids["Hall"] + R"(","name":"Main hall","_deleted_at":""})");
  // Gate is renamed "Back gate" and moved to Annex.
  mutate("(place: {id: " + literal(ids["Gate"]) + ", name: \"Back gate\", buildingId: " + literal(ids["Annex"]) + "})",
         "updatePlace", "{ id }");
  // Sending the current logo name as image keeps the file; only the name and the contact change.
  mutate("(company: {id: " + literal(ids["company"]) + ", company: \"Acme Ltd\", image: " + literal(logo) +
             ", contact: {email: \"a@acme.test\", phone: \"030\"}, address: {city: \"Berlin\"}}, realmName: \"r\")",
         "createOrUpdateCompany", "{ id }");
  stored = company();
  EXPECT_EQ(text(stored.at("logo")), logo);
  EXPECT_EQ(text(stored.at("contact").at("phone")), "030");
  // Back gate now lists under Annex, and Main hall still sorts after Annex.
  EXPECT_EQ(overview(),
            "live=Acme Ltd[Annex Main hall] trash= one=Acme Ltd[Annex(0,d) Main hall(0,d)] "
            "buildings=Annex(0,d)[Back gate,Roof] Main hall(0,d)[Door] places=Back gate,Door,Roof "
            "deletedBuildings= deletedPlaces=");

  // A new data URI with deletedImage naming the old file stores a new file and removes the old
  // one, as the two filesystem checks show.
  mutate("(company: {id: " + literal(ids["company"]) + ", company: \"Acme Ltd\", image: " + literal(pngDataUri()) +
             ", deletedImage: " + literal(logo) + "}, realmName: \"r\")",
         "createOrUpdateCompany", "{ id }");
  const std::string newLogo = text(company().at("logo"));
  EXPECT_NE(newLogo, logo);
  EXPECT_TRUE(std::filesystem::exists(service.folder() / "static" / "images" / newLogo));
  EXPECT_FALSE(std::filesystem::exists(service.folder() / "static" / "images" / logo));
  // Every restore and both merges below must return exactly to this line.
  const std::string settled = overview();

  // Soft delete and restore, each kind. The place list does not look at the buildings.
  succeeds("softDeleteBuilding", "(id: " + literal(ids["Annex"]) + ", realmName: \"r\")");
  EXPECT_EQ(overview(),
            "live=Acme Ltd[Main hall] trash= one=Acme Ltd[Main hall(0,d)] buildings=Main hall(0,d)[Door] "
            "places=Back gate,Door,Roof deletedBuildings=Annex deletedPlaces=");
  succeeds("restoreBuilding", "(id: " + literal(ids["Annex"]) + ", realmName: \"r\")");
  EXPECT_EQ(overview(), settled);

  // Soft deleting Door empties Main hall's place list, which then shows no brackets.
  succeeds("softDeletePlace", "(id: " + literal(ids["Door"]) + ")");
  EXPECT_EQ(overview(),
            "live=Acme Ltd[Annex Main hall] trash= one=Acme Ltd[Annex(0,d) Main hall(0,d)] "
            "buildings=Annex(0,d)[Back gate,Roof] Main hall(0,d) places=Back gate,Roof "
            "deletedBuildings= deletedPlaces=Door");
  succeeds("restorePlace", "(id: " + literal(ids["Door"]) + ")");
  EXPECT_EQ(overview(), settled);

  // The company goes to the trash and getCompany gives null, yet the building and place lists
  // queried by the company id still show everything.
  succeeds("softDeleteCompany", "(id: " + literal(ids["company"]) + ", realmName: \"r\")");
  EXPECT_EQ(overview(),
            "live= trash=Acme Ltd one=none buildings=Annex(0,d)[Back gate,Roof] Main hall(0,d)[Door] "
            "places=Back gate,Door,Roof deletedBuildings= deletedPlaces=");
  succeeds("restoreCompanyById", "(id: " + literal(ids["company"]) + ", realmName: \"r\")");
  EXPECT_EQ(overview(), settled);

  // Merges: a new building with a place goes into the main hall, then that place into Door.
  createBuilding("Depot");
  createPlace("Dock", "Depot");
  // After the merge, Depot appears nowhere, not even in deletedBuildings, and Dock lists under
  // Main hall, whose id is still kept under "Hall".
  succeeds("mergeBuildings", "(id: " + literal(ids["Depot"]) + ", mergeInto: " + literal(ids["Hall"]) + ", realmName: \"r\")");
  EXPECT_EQ(overview(),
            "live=Acme Ltd[Annex Main hall] trash= one=Acme Ltd[Annex(0,d) Main hall(0,d)] "
            "buildings=Annex(0,d)[Back gate,Roof] Main hall(0,d)[Dock,Door] places=Back gate,Dock,Door,Roof "
            "deletedBuildings= deletedPlaces=");
  // Merging Dock into Door removes Dock, so the state is the settled one again.
  succeeds("mergePlaces", "(sourcePlaceId: " + literal(ids["Dock"]) + ", targetPlaceId: " + literal(ids["Door"]) +
                              ", targetLocationId: " + literal(ids["Hall"]) + ")");
  EXPECT_EQ(overview(), settled);

  // Delete for good: a place, a building with its place, then the company with the rest.
  succeeds("deletePlace", "(id: " + literal(ids["Roof"]) + ")");
  succeeds("deleteBuilding", "(id: " + literal(ids["Annex"]) + ", realmName: \"r\")");
  EXPECT_EQ(overview(),
            "live=Acme Ltd[Main hall] trash= one=Acme Ltd[Main hall(0,d)] buildings=Main hall(0,d)[Door] "
            "places=Door deletedBuildings= deletedPlaces=");
  // Deleting the company also removes Main hall and Door, leaving every list empty.
  succeeds("deleteCompany", "(id: " + literal(ids["company"]) + ", realmName: \"r\")");
  EXPECT_EQ(overview(), "live= trash= one=none buildings= places= deletedBuildings= deletedPlaces=");
}

TEST_F(CompaniesTest, RefusedRequestsAndUnknownIdsChangeNothing) {
  // A company without an image, with one building and one place; every refusal below must leave
  // this state as it is.
  auto created = mutate("(company: {company: \"Keep\"}, realmName: \"r\")", "createOrUpdateCompany", "{ id }");
  ids["company"] = text(created.at("id"));
  createBuilding("Hall");
  createPlace("Door", "Hall");
  const std::string before = overview();

  // An unknown company: the non-null company is missing, so getCompany is null with one error.
  json::object unknown = client.run(R"({ getCompany(name: "no-such-id", realmName: "r") { company { id } } })");
  EXPECT_EQ(json::serialize(unknown.at("data")), R"({"getCompany":null})");
  EXPECT_EQ(unknown.at("errors").as_array().size(), 1u);

  // Each refused mutation must give the message checked here and, as the overview afterwards
  // shows, store nothing.
  EXPECT_EQ(client.firstError("mutation { mergeBuildings(id: " + literal(ids["Hall"]) +
                              ", mergeInto: \"no-such-id\", realmName: \"r\") { success } }"),
            "cannot get target location");
  EXPECT_EQ(client.firstError("mutation { mergePlaces(sourcePlaceId: " + literal(ids["Door"]) +
                              ", targetPlaceId: \"no-such-id\", targetLocationId: " + literal(ids["Hall"]) +
                              ") { success } }"),
            "cannot get target place");
  EXPECT_EQ(client.firstError("mutation { updatePlace(place: {id: " + literal(ids["Door"]) +
                              ", name: \"Moved\", buildingId: \"no-such-id\"}) { id } }"),
            "building not found");
  // A data URI whose payload is made of '*' characters is refused at its first byte.
  EXPECT_EQ(client.firstError("mutation { createOrUpdateCompany(company: {id: " + literal(ids["company"]) +
                              ", company: \"Broken\", image: " + literal("data:image/png;base64," + std::string(100, '*')) +
                              "}, realmName: \"r\") { id } }"),
            "illegal base64 data at input byte 0");
  // A value that is not a data URI gives "image type not found", and the Nameless company is not
  // created.
  EXPECT_EQ(client.firstError(R"(mutation { createOrUpdateCompany(company: {company: "Nameless", image: ")" +
                              std::string(120, 'x') + R"("}, realmName: "r") { id } })"),
            "image type not found");
  // The operations still without behaviour fail as unexpected faults and store nothing.
  EXPECT_EQ(client.firstError(R"(mutation { createOrUpdateCompanies(companies: [{company: "X"}], realmName: "r") { id } })"),
            "internal system error");
  EXPECT_EQ(overview(), before);

  // Deleting or restoring an unknown id reports success and changes nothing.
  for (const char* field : {"softDeleteCompany", "restoreCompanyById", "deleteCompany", "softDeleteBuilding",
                            "restoreBuilding", "deleteBuilding"})
    succeeds(field, "(id: \"no-such-id\", realmName: \"r\")");
  for (const char* field : {"softDeletePlace", "restorePlace", "deletePlace"}) succeeds(field, "(id: \"no-such-id\")");
  // Merging an unknown building into Hall also reports success, unlike merging Hall into an
  // unknown target above.
  succeeds("mergeBuildings", "(id: \"no-such-id\", mergeInto: " + literal(ids["Hall"]) + ", realmName: \"r\")");
  // None of the calls with unknown ids changed the stored state.
  EXPECT_EQ(overview(), before);
  EXPECT_THAT(service.log(), HasSubstr("not implemented: CreateOrUpdateCompanies - createOrUpdateCompanies"));
}

}  // namespace
}  // namespace e2e
