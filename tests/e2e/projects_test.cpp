// Projects, leakages, their descriptions and the user profile through GraphQL against the
// running service, continuing the company page's scenario: a project with its leakages, the
// descriptions, a leakage edited with pictures, moved, copied, soft-deleted and restored; and
// the requests that must fail or change nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "graphql_client.h"
#include "running_service.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
namespace json = boost::json;
namespace fs = std::filesystem;

// What the project screens show, in one query: the company page with its projects, one
// project, its leakage list, the two trash lists and the user profile.
constexpr const char* kOverview = R"(query Overview($project: ID!) {
  getCompanies(realmName: "r", deleted: false) { data { company nProjects projects { projects { name nLeakages } } } }
  getProject(id: $project, realmName: "r") { name costBase costTime energyAmount nLeakages _deleted_at }
  leakagesOfProject(projectId: $project, params: {page: 5, size: 1}, realmName: "r") {
    leakages { leakTag building { name } place comment commM images { name selected } }
    pageInfo { offset count size }
  }
  deletedProjects(realmName: "r") { name }
  deletedLeakages(realmName: "r") { leakages { leakTag } pageInfo { count } }
  user { email prename }
})";

// Puts the separator only between parts, never before the first: {"Audit/2", "Second/1"} gives
// "Audit/2,Second/1", and an empty vector gives "", which is why a company without projects shows
// as "Beta(0:)".
std::string join(const std::vector<std::string>& parts, const char* separator = ",") {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : separator) + part;
  return out;
}

// Gives null as "null", whole numbers through int64_t and doubles through the stream's default
// format, so 0.19 prints "0.19" and a double 1.5 prints "1.5"; the expected lines in the tests are
// written in these forms.
std::string number(const json::value& value) {
  if (value.is_null()) return "null";
  if (!value.is_double()) return std::to_string(value.to_number<int64_t>());
  std::ostringstream out;
  out << value.as_double();
  return out.str();
}

// A null value becomes the word "null"; any other value goes through text().
std::string orNull(const json::value& value) { return value.is_null() ? "null" : text(value); }

// Each test builds its own fixture, so each starts a fresh RunningService with an empty store and
// image folder; service is declared before client so that it is constructed first, as
// client{service} needs it.
class ProjectsTest : public ::testing::Test {
 protected:
  RunningService service;
  GraphqlClient client{service};
  // Companies are keyed by name, buildings and places by "owner/name" (so "Acme/Hall" and
  // "Beta/Hall" stay apart), projects by name or by a label chosen in the test, and imported
  // leakages by their own id.
  std::map<std::string, std::string> ids;  // by name, as created

  // Wraps the field, its arguments and its selection in one mutation and returns only that field's
  // data, e.g. mutate("createMeasure", "(text: \"Seal\")", "{ id }") sends "mutation {
  // createMeasure(text: \"Seal\") { id } }".
  json::value mutate(const std::string& field, const std::string& call, const std::string& selection = "{ success }") {
    return client.data("mutation { " + field + call + " " + selection + " }", field);
  }
  // Passes only when the answer is exactly {"success":true}; any other field or value fails the
  // check and names the call.
  void succeeds(const std::string& field, const std::string& call) {
    EXPECT_EQ(json::serialize(mutate(field, call)), R"({"success":true})") << field << call;
  }
  // Stores the new company's id under its name and returns it, so later lookups of ids[name] find
  // it.
  std::string company(const std::string& name) {
    return ids[name] = text(mutate("createOrUpdateCompany", "(company: {company: " + literal(name) + "}, realmName: \"r\")",
                                   "{ id }")
                                .at("id"));
  }
  // The owner company must be created first: ids[owner] on a missing key inserts and sends an
  // empty id.
  std::string building(const std::string& name, const std::string& owner) {
    return ids[owner + "/" + name] =
               text(mutate("createBuilding",
                           "(building: {name: " + literal(name) + ", company: " + literal(ids[owner]) + "}, realmName: \"r\")",
                           "{ id }")
                        .at("id"));
  }
  // Needs the owner and the building of that owner created first, since both ids are looked up by
  // key; unlike the other creators this mutation takes no realmName.
  std::string place(const std::string& name, const std::string& owner, const std::string& inBuilding) {
    return ids[owner + "/" + name] =
               text(mutate("createPlace",
                           "(place: {name: " + literal(name) + ", companyId: " + literal(ids[owner]) +
                               ", buildingId: " + literal(ids[owner + "/" + inBuilding]) + "})",
                           "{ id }")
                        .at("id"));
  }

  // A leakage row as an import stores it: the copies of company, project, building and place,
  // the descriptions it lacks as empty documents, and its pictures in the image folder.
  void importLeakage(const std::string& id, int tag, const std::string& owner, const std::string& project,
                     const std::string& inBuilding, const std::string& atPlace, const std::vector<std::string>& pictures) {
    // Each picture is written to the image folder with the contents "bytes of <name>" and listed
    // as checked and as an original image.
    json::array images;
    for (const auto& picture : pictures) {
      std::ofstream(service.imageFolder() / picture, std::ios::binary) << "bytes of " << picture;
      images.push_back(json::object{{"src", picture}, {"checked", true}, {"originalImage", true}});
    }
    // The row carries copies of company, project, building and place by id and name, empty
    // measure, failure and replacement documents, and a leakage whose leakTag is a string,
    // costTime "undefined" and distance "1,5"; the test reads these back as 0 and 1.5.
    json::object row{
        {"company", {{"id", ids[owner]}, {"name", owner}, {"deletedAt", ""}}},
        {"project", {{"id", ids[project]}, {"name", project}, {"deletedAt", ""}}},
        {"location", {{"id", ids[owner + "/" + inBuilding]}, {"name", inBuilding}, {"deletedAt", ""}}},
        {"place", {{"id", ids[owner + "/" + atPlace]}, {"name", atPlace}, {"deletedAt", ""}}},
        {"measure", json::object{}},
        {"failure", json::object{}},
        {"replacement", json::object{}},
        {"leakage", {{"id", id}, {"leakTag", std::to_string(tag)}, {"costTime", "undefined"}, {"distance", "1,5"},
                     {"deletedAt", ""}, {"images", images}}},
    };
    // Writes the row straight into the store, so the service sees it only on later reads.
    insertRow(json::serialize(row));
    ids[id] = id;
  }

  // Returns void because ASSERT_* may only be used in a function returning void; a failed
  // assertion ends only this call, not the test. Each call opens its own client to the "leakage"
  // collection of the store.
  void insertRow(const std::string& json) {
    mongoc_client_t* store = mongoc_client_new(service.storeUri().c_str());
    ASSERT_NE(store, nullptr);
    mongoc_collection_t* rows = mongoc_client_get_collection(store, "ovRxGqlElectron", "leakage");
    bson_error_t error;
    // The length is passed explicitly, so the whole string is parsed.
    bson_t* document = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()), json.size(), &error);
    ASSERT_NE(document, nullptr) << error.message;
    EXPECT_TRUE(mongoc_collection_insert_one(rows, document, nullptr, nullptr, &error)) << error.message;
    bson_destroy(document);
    mongoc_collection_destroy(rows);
    mongoc_client_destroy(store);
  }

  // One line per screen for the project `project`:
  // "companies=Acme(1:Audit/2) project=Audit/0.19/8760/null/2/ list=1@Hall/Door,... page=0/2/2
  //  deletedProjects= deletedLeakages= user=-".
  std::string overview(const std::string& project = "Audit") {
    // Runs the overview query with the project's id as variable; an unknown key sends an empty id.
    json::object answer = client.run(kOverview, {{"project", ids[project]}});
    EXPECT_FALSE(answer.contains("errors")) << json::serialize(answer);
    const auto& data = answer.at("data").as_object();
    std::vector<std::string> companies;
    // Each company becomes "name(nProjects:project/nLeakages,...)", e.g.
    // "Acme(2:Audit/1,Second/2)".
    for (const auto& company : data.at("getCompanies").at("data").as_array()) {
      std::vector<std::string> projects;
      for (const auto& p : company.at("projects").at("projects").as_array())
        projects.push_back(text(p.at("name")) + "/" + number(p.at("nLeakages")));
      std::sort(projects.begin(), projects.end());  // the order of projects is not defined
      companies.push_back(text(company.at("company")) + "(" + number(company.at("nProjects")) + ":" + join(projects) + ")");
    }
    const auto& one = data.at("getProject").as_object();
    // The project part reads name/costBase/costTime/energyAmount/nLeakages/_deleted_at; a missing
    // energyAmount prints "null", and the expected lines end in "/" where the deletion time comes
    // back as an empty text.
    std::string line = "companies=" + join(companies) + " project=" + orNull(one.at("name")) + "/" +
                       number(one.at("costBase")) + "/" + number(one.at("costTime")) + "/" +
                       number(one.at("energyAmount")) + "/" + number(one.at("nLeakages")) + "/" +
                       orNull(one.at("_deleted_at"));
    std::vector<std::string> leakages;
    const auto& list = data.at("leakagesOfProject");
    // A null list is written as "list=null" instead of failing on at().
    if (!list.is_null()) {
      for (const auto& l : list.at("leakages").as_array()) {
        // An entry reads "tag@building/place", followed by the comment in quotes, the measure text
        // after "m:" and the picture count, each only when not null: "1@Shed/Gate 'hissing' m:Seal
        // ring pictures:2".
        std::string entry = number(l.at("leakTag")) + "@" + text(l.at("building").at("name")) + "/" + orNull(l.at("place"));
        if (!l.at("comment").is_null()) entry += " '" + text(l.at("comment")) + "'";
        if (!l.at("commM").is_null()) entry += " m:" + text(l.at("commM"));
        if (!l.at("images").is_null()) entry += " pictures:" + std::to_string(l.at("images").as_array().size());
        leakages.push_back(entry);
      }
      // The sort is by text, so "10@..." would come before "2@..."; with the one-digit tags used
      // here it matches the tag order.
      std::sort(leakages.begin(), leakages.end());  // the order of a project's leakages is not defined
      // The query asks for page 5 of size 1, yet the expected lines read offset 0 and a size equal
      // to the count, e.g. "page=0/2/2" for two leakages.
      const auto& page = list.at("pageInfo");
      line += " list=" + join(leakages) + " page=" + number(page.at("offset")) + "/" + number(page.at("count")) + "/" +
              number(page.at("size"));
    } else {
      line += " list=null";
    }
    // Deleted projects keep the order the service gives; deleted leakages are listed by tag and
    // sorted.
    std::vector<std::string> deletedProjects, deletedLeakages;
    for (const auto& p : data.at("deletedProjects").as_array()) deletedProjects.push_back(text(p.at("name")));
    const auto& trash = data.at("deletedLeakages").as_object();
    for (const auto& l : trash.at("leakages").as_array()) deletedLeakages.push_back(number(l.at("leakTag")));
    // A leakage and its copy share a tag, so both show: "deletedLeakages=2,2".
    std::sort(deletedLeakages.begin(), deletedLeakages.end());
    // The trash query asks for pageInfo, and every overview expects it to be null.
    EXPECT_TRUE(trash.at("pageInfo").is_null());
    line += " deletedProjects=" + join(deletedProjects) + " deletedLeakages=" + join(deletedLeakages);
    // A user without an email shows as "-".
    line += " user=" + (data.at("user").at("email").is_null() ? std::string("-") : text(data.at("user").at("email")));
    return line;
  }

  // The leakage list of a project by leak tag, with the fields the checks read.
  std::map<std::string, json::object> listed(const std::string& project) {
    // Asks for the fields the checks read, including the picture contents, for the project under
    // that key.
    json::value list = client.data("{ leakagesOfProject(projectId: " + literal(ids[project]) +
                                       ", realmName: \"r\") { leakages { id leakTag companyId placeId costTime "
                                       "distance images { name selected contents } } } }",
                                   "leakagesOfProject");
    // Keys by tag as number() prints it ("1", "2"); two leakages of one project with the same tag
    // would keep only the last one listed.
    std::map<std::string, json::object> byTag;
    for (const auto& leakage : list.at("leakages").as_array())
      byTag[number(leakage.at("leakTag"))] = leakage.as_object();
    return byTag;
  }

  // Companies come before their buildings and buildings before their places, because each creator
  // looks up its owner's id by key.
  void SetUp() override {
    company("Acme");
    building("Hall", "Acme");
    building("Shed", "Acme");
    place("Door", "Acme", "Hall");
    place("Gate", "Acme", "Shed");
    company("Beta");
    building("Hall", "Beta");
    place("Door", "Beta", "Hall");
  }
};

// The steps build on one another: each check reads the state that all earlier mutations left.
TEST_F(ProjectsTest, AProjectWithItsLeakagesThroughTheirWholeLife) {
  // The project, created and then edited.
  ids["Audit"] = text(mutate("createOrUpdateProject",
                             "(project: {companyName: " + literal(ids["Acme"]) +
                                 ", name: \"Audit\", costBase: 0.19, costTime: 8760, energyUnit: KWH_M3}, realmName: \"r\")",
                             "{ id name }")
                          .at("id"));
  // Right after creation nothing is deleted and no user exists: "Beta(0:)" has no projects,
  // energyAmount is null because only energyUnit was sent, and the empty list reads "page=0/0/0".
  EXPECT_EQ(overview(), "companies=Acme(1:Audit/0),Beta(0:) project=Audit/0.19/8760/null/0/ list= page=0/0/0 "
                        "deletedProjects= deletedLeakages= user=-");

  // Two leakages arrive as an import stores them; the project edited then reaches their rows.
  importLeakage("l1", 1, "Acme", "Audit", "Hall", "Door", {"a.png", "b.jpeg"});
  // A leakage without pictures: its entry in the overview carries no "pictures:" part.
  importLeakage("l2", 2, "Acme", "Audit", "Hall", "Door", {});
  // Sent after the import; the expected line then counts both imported rows under Audit and shows
  // energyAmount 1200.
  mutate("createOrUpdateProject",
         "(project: {id: " + literal(ids["Audit"]) + ", companyName: " + literal(ids["Acme"]) +
             ", name: \"Audit\", costBase: 0.19, costTime: 8760, energyAmount: 1200}, realmName: \"r\")",
         "{ id }");
  EXPECT_EQ(overview(), "companies=Acme(1:Audit/2),Beta(0:) project=Audit/0.19/8760/1200/2/ "
                        "list=1@Hall/Door pictures:2,2@Hall/Door page=0/2/2 deletedProjects= deletedLeakages= user=-");
  // The import's "undefined" cost time is read as 0, its "1,5" distance as 1.5, and the company
  // and place ids come from the row's copies.
  const json::object imported = listed("Audit").at("1");
  EXPECT_EQ(number(imported.at("costTime")), "0");
  EXPECT_EQ(number(imported.at("distance")), "1.5");
  EXPECT_EQ(text(imported.at("companyId")), ids["Acme"]);
  EXPECT_EQ(text(imported.at("placeId")), ids["Acme/Door"]);

  // Descriptions: created, one renamed whatever the letter case of its kind.
  const std::string seal = text(mutate("createMeasure", "(text: \"Seal\")", "{ id text _deleted_at }").at("id"));
  // Only the measure's id is kept for the rename and the final delete; the failure's id goes into
  // the edit below.
  const std::string crack = text(mutate("createFailure", "(text: \"Crack\")", "{ id }").at("id"));
  mutate("createReplacement", "(text: \"Valve\")", "{ id }");
  // The kind is written "Measure" here and "measure" in the delete further down; both are
  // accepted.
  succeeds("updateLeakageDescription", "(id: " + literal(seal) + ", text: \"Seal ring\", type: \"Measure\")");
  EXPECT_EQ(json::serialize(client.data("{ leakageDescriptionFields { measures { text } failures { text } replacements { text } } }",
                                        "leakageDescriptionFields")),
            R"({"measures":[{"text":"Seal ring"}],"failures":[{"text":"Crack"}],"replacements":[{"text":"Valve"}]})");

  // The first leakage edited: another building and place, a measure and a failure, one picture
  // kept unselected, one added and one deleted; edited again to show the rename reaching it.
  const std::string edit =
      "(leakage: {id: \"l1\", buildingName: \"Shed\", buildingId: " + literal(ids["Acme/Shed"]) + ", project_id: " +
      literal(ids["Audit"]) + ", placeId: " + literal(ids["Acme/Gate"]) + ", comment: \"hissing\", commM: " +
      literal(seal) + ", commF: " + literal(crack) + ", images: [{fileId: \"a.png\", checked: false}, {content: " +
      literal(pngDataUri()) + ", checked: true}], deletedImages: [\"b.jpeg\"]}, realmName: \"r\")";
  // The mutation's answer reads comment null although "hissing" was sent, while the overview read
  // next lists 'hissing'.
  EXPECT_EQ(json::serialize(mutate("createOrUpdateLeakage", edit, "{ id comment }")), R"({"id":"l1","comment":null})");
  EXPECT_EQ(overview(), "companies=Acme(1:Audit/2),Beta(0:) project=Audit/0.19/8760/1200/2/ "
                        "list=1@Shed/Gate 'hissing' m:Seal ring pictures:2,2@Hall/Door page=0/2/2 "
                        "deletedProjects= deletedLeakages= user=-");
  // The kept picture stays first and the added one second, under a name the service chooses.
  const json::array pictures = listed("Audit").at("1").at("images").as_array();
  EXPECT_EQ(text(pictures[0].at("name")), "a.png");
  EXPECT_EQ(pictures[0].at("selected"), false);
  const std::string added = text(pictures[1].at("name"));
  EXPECT_THAT(added, ::testing::EndsWith(".png"));
  // The contents are the data URI without its 22-character "data:image/png;base64," prefix.
  EXPECT_EQ(text(pictures[1].at("contents")), pngDataUri().substr(std::string("data:image/png;base64,").size()));
  // A picture named in deletedImages is removed from the image folder, not only from the leakage.
  EXPECT_FALSE(fs::exists(service.imageFolder() / "b.jpeg"));
  EXPECT_TRUE(fs::exists(service.imageFolder() / added));

  // Moved into the other company, where the building is made anew by name and so are the
  // place and the project.
  const json::value moved = mutate("moveLeakage", "(params: {ids: [\"l1\"], companyName: " + literal(ids["Beta"]) +
                                                      ", copy: false}, realmName: \"r\")",
                                   "{ companyId projectId }");
  // A move returns the target company and the project the leakage landed in.
  EXPECT_EQ(text(moved.at("companyId")), ids["Beta"]);
  ids["Beta's Audit"] = text(moved.at("projectId"));
  EXPECT_NE(ids["Beta's Audit"], ids["Audit"]);
  // Both companies now have a project named Audit with one leakage each, under different ids; the
  // moved leakage keeps its building, place, comment, measure and both pictures.
  EXPECT_THAT(overview("Beta's Audit"),
              HasSubstr("companies=Acme(1:Audit/1),Beta(1:Audit/1) project=Audit/0.19/8760/1200/1/ "
                        "list=1@Shed/Gate 'hissing' m:Seal ring pictures:2 page=0/1/1"));
  // Looked up by tag because the id changes with the move.
  EXPECT_NE(text(listed("Beta's Audit").at("1").at("id")), "l1");  // a moved leakage gets a new id

  // The second leakage copied into a second project of its company, into the hall.
  ids["Second"] = text(mutate("createOrUpdateProject",
                              "(project: {companyName: " + literal(ids["Acme"]) + ", name: \"Second\"}, realmName: \"r\")",
                              "{ id }")
                           .at("id"));
  // Second already holds l3 before the copy, so it lists two leakages afterwards.
  importLeakage("l3", 3, "Acme", "Second", "Shed", "Gate", {});
  // buildingName carries the building's id, not its name; with copy true, Audit keeps l2, so Audit
  // stays at 1 while Second reaches 2.
  mutate("moveLeakage", "(params: {ids: [\"l2\"], companyName: " + literal(ids["Acme"]) + ", project_id: " +
                            literal(ids["Second"]) + ", buildingName: " + literal(ids["Acme/Hall"]) +
                            ", copy: true}, realmName: \"r\")",
         "{ projectId }");
  // The copy stands in the hall named in the move, next to l3 at Shed/Gate.
  EXPECT_THAT(overview("Second"), HasSubstr("companies=Acme(2:Audit/1,Second/2),Beta(1:Audit/1) "
                                            "project=Second/0/0/null/2/ list=2@Hall/Door,3@Shed/Gate page=0/2/2"));
  // The copy is found by its tag 2 and must differ from l2.
  const std::string copiedId = text(listed("Second").at("2").at("id"));
  EXPECT_NE(copiedId, "l2");

  // Soft-deleted in both projects of the company: the trash lists both; restored one by one,
  // and the project soft-deleted and restored.
  succeeds("softDeleteLeakages", "(ids: [\"l2\", " + literal(copiedId) + "], realmName: \"r\")");
  // Audit's only leakage is in the trash, so its list is empty while the trash shows l2 and its
  // copy, both tag 2.
  EXPECT_THAT(overview(), HasSubstr("list= page=0/0/0 deletedProjects= deletedLeakages=2,2"));
  // After restoring l2, soft-deleting Audit puts the project in the project trash, while l2 still
  // shows in Audit's list and only the copy stays in the leakage trash.
  succeeds("restoreLeakage", "(id: \"l2\", realmName: \"r\")");
  succeeds("softDeleteProject", "(id: " + literal(ids["Audit"]) + ", realmName: \"r\")");
  EXPECT_THAT(overview(), HasSubstr("list=2@Hall/Door page=0/1/1 deletedProjects=Audit deletedLeakages=2"));
  // The project and then the copy are restored, so both trash lists are empty again.
  succeeds("restoreProject", "(id: " + literal(ids["Audit"]) + ", realmName: \"r\")");
  succeeds("restoreLeakage", "(id: " + literal(copiedId) + ", realmName: \"r\")");

  // The user profile.
  EXPECT_EQ(json::serialize(mutate("createOrUpdateUser", "(user: {email: \"ada@acme.test\", prename: \"Ada\"})",
                                   "{ email prename language }")),
            R"({"email":"ada@acme.test","prename":"Ada","language":null})");
  // The user's email now ends every overview line.
  EXPECT_EQ(overview(), "companies=Acme(2:Audit/1,Second/2),Beta(1:Audit/1) project=Audit/0.19/8760/1200/1/ "
                        "list=2@Hall/Door page=0/1/1 deletedProjects= deletedLeakages= user=ada@acme.test");

  // Deleting the measure deletes the leakage that uses it (the moved one, with its project);
  // deleting a project deletes its leakages.
  succeeds("deleteLeakageDescription", "(id: " + literal(seal) + ", type: \"measure\")");
  // Deleting the measure also took Beta's Audit with the moved leakage; deleting Acme's Audit
  // takes l2, leaving Acme only Second and Beta no project.
  succeeds("deleteProject", "(id: " + literal(ids["Audit"]) + ", realmName: \"r\")");
  // Second keeps both of its leakages, the copy at Hall/Door and l3.
  EXPECT_THAT(overview("Second"), HasSubstr("companies=Acme(1:Second/2),Beta(0:) project=Second/0/0/null/2/"));

  // The trash emptied: a soft-deleted leakage, a place (with the leakage that stands there), a
  // building of the other company (with its place) and a whole company go for good; every
  // list then shows what is left, and no trash.
  company("Gamma");
  // l3 goes to the trash; emptying it then removes it for good.
  succeeds("softDeleteLeakage", "(id: \"l3\", realmName: \"r\")");
  // Door holds the copied leakage, so that leakage goes with the place when the trash is emptied.
  succeeds("softDeletePlace", "(id: " + literal(ids["Acme/Door"]) + ")");
  // Beta's hall and its door go for good when the trash is emptied.
  succeeds("softDeleteBuilding", "(id: " + literal(ids["Beta/Hall"]) + ", realmName: \"r\")");
  succeeds("softDeleteCompany", "(id: " + literal(ids["Gamma"]) + ", realmName: \"r\")");
  // Empties the trash of all four kinds at once; it takes no arguments.
  succeeds("emptyTrash", "");
  // Second now counts 0: l3 went with the trash and the copy with the place Door.
  EXPECT_EQ(overview("Second"), "companies=Acme(1:Second/0),Beta(0:) project=Second/0/0/null/0/ list= page=0/0/0 "
                                "deletedProjects= deletedLeakages= user=ada@acme.test");
  // Only Acme's buildings remain: the hall shows places null once its one place is gone, and both
  // trash lists are empty.
  EXPECT_EQ(json::serialize(client.run(R"({
      trash: getCompanies(realmName: "r", deleted: true) { data { company } }
      deletedBuildings(realmName: "r") { name }
      deletedPlaces(realmName: "r") { name }
      buildings(realmName: "r") { name places { name } }
      places(realmName: "r") { name } })").at("data")),
            R"({"trash":{"data":[]},"deletedBuildings":[],"deletedPlaces":[],)"
            R"("buildings":[{"name":"Hall","places":null},{"name":"Shed","places":[{"name":"Gate"}]}],)"
            R"("places":[{"name":"Gate"}]})");

  // Leakages moved and copied into a fresh company, which has no building, place or project
  // yet: these are made there anew, so renaming and deleting the source's building leaves the
  // fresh company's leakages (and their building's name) alone.
  importLeakage("l4", 4, "Acme", "Second", "Shed", "Gate", {});
  // Both leakages come from Second at Shed/Gate, so the fresh company must make building, place
  // and project anew.
  importLeakage("l5", 5, "Acme", "Second", "Shed", "Gate", {});
  // A company with no building, place or project of its own.
  company("Fresh");
  // Moves or copies one leakage into Fresh and returns the project it landed in.
  const auto into = [&](const std::string& leakage, bool copy) {
    return text(mutate("moveLeakage", "(params: {ids: [" + literal(leakage) + "], companyName: " + literal(ids["Fresh"]) +
                                          ", copy: " + (copy ? "true" : "false") + "}, realmName: \"r\")",
                       "{ projectId }")
                    .at("projectId"));
  };
  // The move makes a project in Fresh with a new id.
  ids["Fresh's Second"] = into("l4", false);
  EXPECT_NE(ids["Fresh's Second"], ids["Second"]);
  // The copy lands in the project the move has just made, not in a second one.
  EXPECT_EQ(into("l5", true), ids["Fresh's Second"]);
  // Renaming and then deleting Acme's Shed must not reach the leakages now in Fresh.
  mutate("updateBuilding",
         "(building: {id: " + literal(ids["Acme/Shed"]) + ", name: \"Old shed\", company: " + literal(ids["Acme"]) +
             "}, realmName: \"r\")",
         "{ id }");
  succeeds("deleteBuilding", "(id: " + literal(ids["Acme/Shed"]) + ", realmName: \"r\")");
  // Both leakages still name Shed and Gate, and Acme's Second has none left.
  EXPECT_EQ(overview("Fresh's Second"),
            "companies=Acme(1:Second/0),Beta(0:),Fresh(1:Second/2) project=Second/0/0/null/2/ "
            "list=4@Shed/Gate,5@Shed/Gate page=0/2/2 deletedProjects= deletedLeakages= user=ada@acme.test");
}

// The refused requests run first, and the overview taken before them is compared afterwards.
TEST_F(ProjectsTest, RefusedRequestsAndUnknownIdsChangeNothing) {
  ids["Audit"] = text(mutate("createOrUpdateProject",
                             "(project: {companyName: " + literal(ids["Acme"]) + ", name: \"Audit\"}, realmName: \"r\")",
                             "{ id }")
                          .at("id"));
  importLeakage("l1", 1, "Acme", "Audit", "Hall", "Door", {"a.png"});
  const std::string measure = text(mutate("createMeasure", "(text: \"Seal\")", "{ id }").at("id"));
  // The snapshot the unchanged store must match after every refused and unknown-id request.
  const std::string before = overview();
  const std::string building = literal(ids["Acme/Hall"]);

  // One refused mutation with the exact text of its first error.
  struct Case {
    std::string operation;
    std::string error;
  };
  // Among the refused cases: a picture id outside the image folder, an upload that is no picture,
  // description kinds other than measure, failure or replacement, a move into a company that lacks
  // the named project or building, and a user mutation without its argument.
  const Case cases[] = {
      {"createOrUpdateLeakage(leakage: {id: \"nope\", buildingName: \"Hall\", buildingId: " + building +
           ", project_id: \"p\", comment: \"x\"}, realmName: \"r\") { id }",
       "leakage \"nope\" not found"},
      {"createOrUpdateLeakage(leakage: {buildingName: \"Hall\", buildingId: " + building +
           ", project_id: \"p\", comment: \"x\"}, realmName: \"r\") { id }",
       "no leakage id given, skipping"},
      {"createOrUpdateLeakage(leakage: {id: \"l1\", buildingName: \"Hall\", buildingId: \"nope\", project_id: \"p\", "
       "comment: \"x\"}, realmName: \"r\") { id }",
       "building \"nope\" not found"},
      {"createOrUpdateLeakage(leakage: {id: \"l1\", buildingName: \"Hall\", buildingId: " + building +
           ", placeId: \"\", project_id: \"p\", comment: \"x\"}, realmName: \"r\") { id }",
       "place \"\" not found"},
      {"createOrUpdateLeakage(leakage: {id: \"l1\", buildingName: \"Hall\", buildingId: " + building +
           ", project_id: \"p\", comment: \"x\", images: [{fileId: \"../../etc/passwd\", checked: true}]}, realmName: \"r\") { id }",
       "invalid picture id \"../../etc/passwd\""},
      {"createOrUpdateLeakage(leakage: {id: \"l1\", buildingName: \"Hall\", buildingId: " + building +
           ", project_id: \"p\", comment: \"x\", deletedImages: [\"a.png\"], images: [{content: \"not a picture\", "
           "checked: true}]}, realmName: \"r\") { id }",
       "image type not found"},
      {"deleteLeakageDescription(id: " + literal(measure) + ", type: \"company\") { success }",
       "unknown leakage description type \"company\": expected measure, failure or replacement"},
      {"updateLeakageDescription(id: " + literal(measure) + ", text: \"x\", type: \"project\") { success }",
       "unknown leakage description type \"project\": expected measure, failure or replacement"},
      {"moveLeakage(params: {ids: [\"l1\", \"nope\"], companyName: " + literal(ids["Beta"]) +
           ", copy: false}, realmName: \"r\") { projectId }",
       "leakage \"nope\" not found"},
      {"moveLeakage(params: {ids: [\"l1\"], companyName: \"nope\", copy: true}, realmName: \"r\") { projectId }",
       "company \"nope\" not found"},
      {"moveLeakage(params: {ids: [], companyName: \"\", copy: true}, realmName: \"r\") { projectId }",
       "no leakage given to move"},
      {"moveLeakage(params: {ids: [\"l1\"], companyName: " + literal(ids["Beta"]) + ", project_id: " +
           literal(ids["Audit"]) + ", copy: false}, realmName: \"r\") { projectId }",
       "the target company \"Beta\" has no project \"" + ids["Audit"] + "\""},
      {"moveLeakage(params: {ids: [\"l1\"], companyName: " + literal(ids["Beta"]) + ", buildingName: " + building +
           ", copy: true}, realmName: \"r\") { projectId }",
       "the target company \"Beta\" has no live building " + building},
      {"createOrUpdateProject(project: {name: \"No company\"}, realmName: \"r\") { id }", "no company given for the project"},
      {"createOrUpdateUser { email }", "internal system error"},
  };
  // Each case runs alone, so each error must be the first one that operation reports.
  for (const Case& c : cases) EXPECT_EQ(client.firstError("mutation { " + c.operation + " }"), c.error) << c.operation;

  // Unknown ids are answered with success for each of these deletes and restores.
  for (const char* field : {"softDeleteLeakage", "restoreLeakage", "deleteLeakage", "softDeleteProject",
                            "restoreProject", "deleteProject"})
    succeeds(field, "(id: \"nope\", realmName: \"r\")");
  // An empty id list also succeeds.
  succeeds("softDeleteLeakages", "(ids: [], realmName: \"r\")");
  // Equal to the snapshot: no refused case left a trace, not even the one that named a.png in
  // deletedImages.
  EXPECT_EQ(overview(), before);
  // The refused edit did not delete the picture it named.
  EXPECT_TRUE(fs::exists(service.imageFolder() / "a.png"));

  // Unknown ids in the reads: an empty project, and an error for the leakage list.
  EXPECT_EQ(json::serialize(client.data(R"({ getProject(id: "nope", realmName: "r") { id nLeakages } })", "getProject")),
            R"({"id":"","nLeakages":0})");
  // An unknown project reads as empty through getProject, but its leakage list answers an error.
  EXPECT_EQ(client.firstError(R"({ leakagesOfProject(projectId: "nope", realmName: "r") { pageInfo { count } } })"),
            "the project has no leakages");
}

}  // namespace
}  // namespace e2e
