// The imports and the migrations through the running service: a leak-detector batch into a new
// and into a stored company, archives (one made by the database export among them), and the
// legacy file database before and after its migration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

#include "graphql_client.h"
#include "running_service.h"
#include "support/zip_builder.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using ::testing::HasSubstr;

// The realm is fixed to "r"; $target is a nullable String and is null when the caller leaves it
// out.
constexpr const char* kImportCompanies = R"(mutation Import($companies: [ImportCompany!]!, $images: [ImportImage!]!, $target: String) {
  importCompanies(companies: $companies, targetCompanyName: $target, images: $images, realmName: "r") { success }
})";
// matchByCompanyName looks the company up by its name; the selection holds exactly the fields the
// tests compare.
constexpr const char* kCompany = R"(query One($name: String!) {
  getCompany(name: $name, realmName: "r", matchByCompanyName: true) {
    company { id company logo nProjects buildings { name } contact { email } projects { projects { name } } }
  }
})";

// One company as the front end hands the leak detector's data over: a project with two
// leakages in one building, the first with a picture.
json::object batch(const std::string& name, const std::string& project) {
  // The second leakage names its building "hall" in lower case, while the tests expect a single
  // building named Hall afterwards.
  return json::object{
      {"company", name},
      {"contact", json::object{{"email", "audit@example.com"}, {"role", "CUSTOMER"}}},
      {"address", json::object{{"city", "Town"}}},
      {"projects", json::array{json::object{
                       {"name", project},
                       {"costBase", 0.21},
                       {"leakages", json::array{json::object{{"building_name", "Hall"}, {"place", "North"}, {"commRup", "0x11"},
                                                             {"imgName", "leak1.jpg"}, {"imgPath", "DEVICE"}},
                                                json::object{{"building_name", "hall"}, {"place", "South"}}}}}}},
  };
}

class ImportsTest : public ::testing::Test {
 protected:
  // Returns the whole answer rather than data, so a refusal's data and errors can be inspected.
  json::object importCompanies(const json::object& company, const std::optional<std::string>& target = std::nullopt) {
    // The picture file is rewritten on every call. The image list names it by its full path with
    // empty contents, matching the leakage's imgName leak1.jpg and imgPath DEVICE.
    const fs::path picture = service.folder() / "device" / "leak1.jpg";
    fs::create_directories(picture.parent_path());
    // A JPEG header up to its frame: enough for a picture decoder to recognise it.
    std::ofstream(picture, std::ios::binary) << std::string("\xff\xd8\xff\xc0\x00\x0b\x08\x00\x01\x00\x01\x01\x01\x11\x00\xff\xd9", 17);
    json::object variables{{"companies", json::array{company}},
                           {"images", json::array{json::object{{"name", picture.string()}, {"contents", ""}}}}};
    // Without a target the key is absent, so $target is null.
    if (target) variables["target"] = *target;
    return client.run(kImportCompanies, variables);
  }
  bool importDatabase(const fs::path& archive) {
    const std::string import = "mutation($path: String!) { importDatabase(archivePath: $path) { success } }";
    // A missing or truncated archive must come back as success false in data, not as a GraphQL
    // error, since data() records errors as failures.
    return client.data(import, "importDatabase", {{"path", archive.string()}}).at("success").as_bool();
  }
  // Names are collected in answer order into a JSON array text such as ["Archived","Fresh"], so
  // the comparisons also check that order.
  std::string companyNames() {
    auto page = client.data(R"({ getCompanies(realmName: "r", deleted: false) { data { company } } })", "getCompanies");
    json::array names;
    for (const auto& row : page.at("data").as_array()) names.push_back(row.at("company"));
    return json::serialize(names);
  }
  json::object company(const std::string& name) {
    return client.data(kCompany, "getCompany", {{"name", name}}).as_object().at("company").as_object();
  }

  // Each test constructs its own service. The client is declared after it because it holds a
  // reference, and members are initialised in declaration order.
  RunningService service;
  GraphqlClient client{service};
};

TEST_F(ImportsTest, LeakDetectorBatchesIntoANewAndAStoredCompany) {
  EXPECT_EQ(json::serialize(importCompanies(batch("Fresh", "First visit"))), R"({"data":{"importCompanies":{"success":true}}})");
  auto fresh = company("Fresh");
  EXPECT_EQ(text(fresh.at("contact").at("email")), "audit@example.com");
  EXPECT_EQ(fresh.at("nProjects"), 1);
  EXPECT_EQ(json::serialize(fresh.at("buildings")), R"([{"name":"Hall"}])");
  // Counts the files in the image folder: the one picture of the first batch.
  const auto pictures = std::distance(fs::directory_iterator(service.imageFolder()), fs::directory_iterator{});
  EXPECT_EQ(pictures, 1);

  // The same company again: its stored record and building are reused, the project joins it.
  EXPECT_EQ(json::serialize(importCompanies(batch("Fresh", "Second visit"))), R"({"data":{"importCompanies":{"success":true}}})");
  auto again = company("Fresh");
  // The second batch keeps the company's id, adds a second project and still has only one
  // building.
  EXPECT_EQ(again.at("id"), fresh.at("id"));
  EXPECT_EQ(again.at("nProjects"), 2);
  EXPECT_EQ(json::serialize(again.at("buildings")), R"([{"name":"Hall"}])");

  // Refusals: an empty list, a target company that does not exist.
  EXPECT_EQ(client.firstError(kImportCompanies, {{"companies", json::array{}}, {"images", json::array{}}}),
            "internal system error");
  // An unknown target company gives null data and an error naming it. The total then stays at 1,
  // so "Other" was not stored either.
  auto refused = importCompanies(batch("Other", "Visit"), "Nobody");
  EXPECT_TRUE(refused.at("data").is_null());
  EXPECT_THAT(json::serialize(refused.at("errors")), HasSubstr("Nobody"));
  EXPECT_EQ(client.data(R"({ getCompanies(realmName: "r", deleted: false) { _meta { totalElements } } })", "getCompanies")
                .at("_meta")
                .at("totalElements"),
            1);
}

TEST_F(ImportsTest, ArchiveImportsAnswerWhetherTheyStoredTheirRowsAndAnExportImportsBack) {
  const fs::path archive = service.folder() / "import.zip";
  // One company record that references p.png, plus that picture under images/.
  testzip::writeZip(archive.string(),
                    {{"database/database.json",
                      R"({"entries":[{"filename":"company.db","contents":"{\"name\":\"Archived\",\"imageName\":\"p.png\",\"_id\":\"c\"}"}],"appVersion":"2"})"},
                     {"images/p.png", "picture"}});
  EXPECT_EQ(importDatabase(archive), true);
  EXPECT_EQ(importDatabase(service.folder() / "missing.zip"), false);
  EXPECT_EQ(companyNames(), R"(["Archived"])");
  EXPECT_TRUE(fs::exists(service.imageFolder() / "p.png"));

  // The export of a store with a leak-detector batch in it, imported back over later changes.
  ASSERT_EQ(json::serialize(importCompanies(batch("Fresh", "First visit"))), R"({"data":{"importCompanies":{"success":true}}})");
  // The export link must point at export.zip in the temporary folder; a copy is kept as the
  // archive to import back.
  auto link = client.data("{ exportDatabase { link { url } error } }", "exportDatabase");
  EXPECT_THAT(text(link.at("link").at("url")), HasSubstr("/static/temp/export.zip"));
  const fs::path exported = service.folder() / "exported.zip";
  fs::copy_file(service.folder() / "static" / "temp" / "export.zip", exported);
  ASSERT_EQ(json::serialize(importCompanies(batch("Later", "Visit"))), R"({"data":{"importCompanies":{"success":true}}})");
  EXPECT_EQ(companyNames(), R"(["Archived","Fresh","Later"])");

  // Importing the export back replaces the stored companies: Later, added after the export, is
  // gone, and Fresh has only its first project again.
  EXPECT_EQ(importDatabase(exported), true);
  EXPECT_EQ(companyNames(), R"(["Archived","Fresh"])");
  auto fresh = company("Fresh");
  EXPECT_EQ(text(fresh.at("contact").at("email")), "audit@example.com");
  EXPECT_EQ(json::serialize(fresh.at("projects").at("projects")), R"([{"name":"First visit"}])");
  EXPECT_EQ(json::serialize(fresh.at("buildings")), R"([{"name":"Hall"}])");

  // A truncated archive is refused and changes nothing.
  std::string bytes;
  {
    std::ifstream in(exported, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const fs::path truncated = service.folder() / "truncated.zip";
  // Only the first half of the exported bytes is written, which must make the import fail.
  std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  EXPECT_EQ(importDatabase(truncated), false);
  // Names are unchanged after the failed import, so a refused archive leaves earlier rows in
  // place.
  EXPECT_EQ(companyNames(), R"(["Archived","Fresh"])");
}

TEST_F(ImportsTest, MigrationsBeforeAndAfterTheLegacyImport) {
  // Newline-separated JSON records in the service's folder: one company, project and building, and
  // two leakages in that building and project.
  const std::map<std::string, std::string> legacy = {
      {"company.db", R"({"name":"Legacy","_id":"c"})" "\n"},
      {"project.db", R"({"name":"Old audit","company":"Legacy","_id":"p"})" "\n"},
      {"building.db", R"({"name":"Hall","company":"Legacy","_id":"bs","id":"b"})" "\n"},
      {"leakage.db", R"({"buildingId":"b","place":"North","projectId":"p","_id":"l1"})" "\n"
                     R"({"buildingId":"b","place":"North","projectId":"p","_id":"l2"})" "\n"},
  };
  // The other legacy files exist but are empty.
  for (const char* name : {"contact.db", "address.db", "failure.db", "replacement.db", "measure.db", "user.db",
                           "updateinfo.db"})
    std::ofstream(service.folder() / name) << "";
  for (const auto& [name, contents] : legacy) std::ofstream(service.folder() / name) << contents;

  const std::string state = "query($id: String!) { migration(id: $id) { id status } }";
  // Before any migration is asked about, the list is null.
  EXPECT_TRUE(client.data("{ migrations { id status } }", "migrations").is_null());
  // The first id reads NOT_STARTED and the second SUCCESS. Afterwards the list holds only the
  // second, asking for the first returns the second's entry, and the legacy company is in the
  // store with one project.
  EXPECT_EQ(json::serialize(client.data(state, "migration", {{"id", "1670259403"}})),
            R"({"id":"1670259403","status":"NOT_STARTED"})");
  EXPECT_EQ(json::serialize(client.data(state, "migration", {{"id", "1671621128"}})),
            R"({"id":"1671621128","status":"SUCCESS"})");
  EXPECT_EQ(json::serialize(client.data("{ migrations { id status } }", "migrations")),
            R"([{"id":"1671621128","status":"SUCCESS"}])");
  EXPECT_EQ(json::serialize(client.data(state, "migration", {{"id", "1670259403"}})),
            R"({"id":"1671621128","status":"SUCCESS"})");
  EXPECT_EQ(company("Legacy").at("nProjects"), 1);
  // updateMigration with ERROR answers success, yet the list read afterwards is expected to still
  // show SUCCESS.
  EXPECT_EQ(json::serialize(client.data(R"(mutation { updateMigration(id: "1671621128", status: ERROR) { success } })",
                                        "updateMigration")),
            R"({"success":true})");
  EXPECT_EQ(json::serialize(client.data("{ migrations { id status } }", "migrations")),
            R"([{"id":"1671621128","status":"SUCCESS"}])");
}

}  // namespace
}  // namespace e2e
