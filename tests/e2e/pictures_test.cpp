// Pictures of leakages through the running service: every read that includes leakages reads
// their picture files only when the query selects pictures. The answers, their errors and the
// log entries of unreadable pictures are those the service always gave; a query that selects
// no picture reads no picture file, so a missing one is never noticed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <regex>

#include "loopback_client.h"
#include "running_service.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using http::testing::HttpClient;

// A company with a building, a live project whose leakages name pictures that are on disk
// ("one.png", "two.png") and some that are not ("missing.png", and "gone.png" of a deleted
// leakage), and a deleted project whose leakage names "old.png", not on disk either.
const std::string kCompany = R"("company": {"id": "c1", "name": "Acme", "deletedAt": ""})";
const std::string kHall = R"("location": {"id": "b1", "name": "Hall", "deletedAt": ""})";
const std::string kAudit = R"("project": {"id": "pr1", "name": "Audit", "deletedAt": ""})";
const std::string kRows[] = {
    "{" + kCompany + ", " + kHall + "}",
    "{" + kCompany + ", " + kHall + ", " + kAudit + R"(, "leakage": {"id": "l1", "leakTag": "1", "deletedAt": "",
        "images": [{"src": "one.png", "checked": true}, {"src": "missing.png"}]}})",
    "{" + kCompany + ", " + kHall + ", " + kAudit + R"(, "leakage": {"id": "l2", "leakTag": "2", "deletedAt": "",
        "images": [{"src": "two.png"}]}})",
    "{" + kCompany + ", " + kHall + ", " + kAudit + R"(, "leakage": {"id": "l3", "leakTag": "3",
        "deletedAt": "2024-01-01T00:00:00Z", "images": [{"src": "gone.png", "checked": true}]}})",
    "{" + kCompany + ", " + kHall + R"(, "project": {"id": "pr2", "name": "Old", "deletedAt": "2024-01-01T00:00:00Z"},
        "leakage": {"id": "l4", "leakTag": "4", "deletedAt": "", "images": [{"src": "old.png"}]}})",
};

// Every read that includes leakages, each under an alias, with `$leakage` standing for the
// leakage's selection.
std::string everyRead(const std::string& leakage) {
  return R"({
    page: getCompanies(realmName: "r", deleted: false) { data { projects { projects { leakages )" + leakage + R"( } } } }
    company: getCompany(name: "c1", realmName: "r") { company { projects { projects { leakages )" + leakage + R"( } } } }
    project: getProject(id: "pr1", realmName: "r") { leakages )" + leakage + R"( }
    deletedProjects: deletedProjects(realmName: "r") { leakages )" + leakage + R"( }
    list: leakagesOfProject(projectId: "pr1", realmName: "r") { leakages )" + leakage + R"( }
    trash: deletedLeakages(realmName: "r") { leakages )" + leakage + R"( }
  })";
}

class PicturesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service = new RunningService();
    mongoc_client_t* client = mongoc_client_new(service->storeUri().c_str());
    mongoc_collection_t* collection = mongoc_client_get_collection(client, "ovRxGqlElectron", "leakage");
    for (const std::string& row : kRows) {
      bson_error_t error;
      bson_t* document = bson_new_from_json(reinterpret_cast<const uint8_t*>(row.c_str()), -1, &error);
      ASSERT_NE(document, nullptr) << error.message;
      ASSERT_TRUE(mongoc_collection_insert_one(collection, document, nullptr, nullptr, &error)) << error.message;
      bson_destroy(document);
    }
    mongoc_collection_destroy(collection);
    mongoc_client_destroy(client);
    for (const char* name : {"one.png", "two.png"}) std::ofstream(service->imageFolder() / name) << "picture " << name;
  }
  static void TearDownTestSuite() { delete service; }

  // The answer's text as the service sent it.
  static std::string answer(const std::string& query) {
    HttpClient client(service->port());
    auto response = client.request("POST", "/query", {{"Content-Type", "application/json"}},
                                   boost::json::serialize(boost::json::object{{"query", query}}));
    EXPECT_EQ(response.status, 200) << response.body;
    return response.body;
  }

  // The answer, and the pictures that could not be read while it was made: the file that each
  // "file not found" entry names.
  static std::pair<std::string, std::vector<std::string>> answerAndUnreadPictures(const std::string& query) {
    const std::size_t logged = service->log().size();
    std::string body = answer(query);
    const std::string log = service->log().substr(logged);
    std::vector<std::string> unread;
    static const std::regex entry(R"(msg="file not found [^"]*/([^"/]+)\")");
    for (auto match = std::sregex_iterator(log.begin(), log.end(), entry); match != std::sregex_iterator(); ++match)
      unread.push_back((*match)[1]);
    EXPECT_EQ(countOf(log, "msg=\"conversion error\""), unread.size())
        << "each unreadable picture is logged as not found and as a conversion error\n"
        << log;
    return {std::move(body), std::move(unread)};
  }

  static std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  static RunningService* service;
};

RunningService* PicturesTest::service = nullptr;

TEST_F(PicturesTest, ReadsWithoutPictureFieldsOpenNoPictureFile) {
  for (const char* leakage : {"{ id leakTag }", "{ id ...Plain }", "{ id images @skip(if: true) { name } }"}) {
    std::string query = everyRead(leakage);
    if (std::string(leakage).find("...Plain") != std::string::npos) query += " fragment Plain on Leakage { leakTag }";
    const auto [body, unread] = answerAndUnreadPictures(query);
    EXPECT_THAT(unread, ::testing::IsEmpty()) << leakage;
    EXPECT_THAT(body, ::testing::Not(::testing::HasSubstr("errors"))) << body;
  }
}

// The answers with and without pictures, errors and log entries included, byte for byte as the
// service gave them before it learnt to leave pictures out.
TEST_F(PicturesTest, AnswersAreThoseOfEveryPictureRead) {
  const auto [plain, plainUnread] = answerAndUnreadPictures(everyRead("{ id leakTag }"));
  EXPECT_EQ(plain, R"({"data":{)"
                   R"("page":{"data":[{"projects":{"projects":[{"leakages":[{"id":"l1","leakTag":1},{"id":"l2","leakTag":2},{"id":"l3","leakTag":3}]}]}}]},)"
                   R"("company":{"company":{"projects":{"projects":[{"leakages":[{"id":"l1","leakTag":1},{"id":"l2","leakTag":2}]}]}}},)"
                   R"("project":{"leakages":[{"id":"l1","leakTag":1},{"id":"l2","leakTag":2},{"id":"l3","leakTag":3}]},)"
                   R"("deletedProjects":[{"leakages":[{"id":"l4","leakTag":4}]}],)"
                   R"("list":{"leakages":[{"id":"l1","leakTag":1},{"id":"l2","leakTag":2}]},)"
                   R"("trash":{"leakages":[{"id":"l3","leakTag":3}]}}})");
  EXPECT_THAT(plainUnread, ::testing::IsEmpty());

  // The pictures asked for through a fragment and again under an alias. A leakage whose only
  // picture cannot be read shows none (null).
  const auto [pictures, unread] = answerAndUnreadPictures(
      everyRead("{ id ...Pictures shown: images { selected } }") +
      " fragment Pictures on Leakage { images { name selected originalImage contents } }");
  const std::string one =
      R"({"id":"l1","images":[{"name":"one.png","selected":true,"originalImage":false,"contents":"cGljdHVyZSBvbmUucG5n"}],"shown":[{"selected":true}]})";
  const std::string two =
      R"({"id":"l2","images":[{"name":"two.png","selected":false,"originalImage":false,"contents":"cGljdHVyZSB0d28ucG5n"}],"shown":[{"selected":false}]})";
  const std::string three = R"({"id":"l3","images":null,"shown":null})";
  EXPECT_EQ(pictures, R"({"data":{"page":{"data":[{"projects":{"projects":[{"leakages":[)" + one + "," + two + "," +
                          three + R"(]}]}}]},"company":{"company":{"projects":{"projects":[{"leakages":[)" + one +
                          "," + two + R"(]}]}}},"project":{"leakages":[)" + one + "," + two + "," + three +
                          R"(]},"deletedProjects":[{"leakages":[{"id":"l4","images":null,"shown":null}]}],)"
                          R"("list":{"leakages":[)" + one + "," + two + R"(]},"trash":{"leakages":[)" + three +
                          "]}}}");
  // Each read converts the leakages it always did: the page, the single company and the project
  // every leakage of the live project, the deleted projects theirs, the list the live ones and
  // the trash the deleted one.
  EXPECT_THAT(unread, ::testing::UnorderedElementsAre("missing.png", "gone.png", "missing.png", "gone.png",
                                                      "missing.png", "gone.png", "old.png", "missing.png",
                                                      "gone.png"));
}

// Reads that count leakages without selecting them convert none, and answer the counts they
// always gave: every stored leakage of the project (the page, the project reads), the shown ones
// (the single company).
TEST_F(PicturesTest, CountsWithoutLeakagesAreThoseOfEveryLeakageConverted) {
  const auto [counts, unread] = answerAndUnreadPictures(R"({
    page: getCompanies(realmName: "r", deleted: false) { data { nProjects projects { projects { name nLeakages } } } }
    company: getCompany(name: "c1", realmName: "r") { company { projects { projects { name nLeakages } } } }
    project: getProject(id: "pr1", realmName: "r") { nLeakages leakages @skip(if: true) { id } }
    deletedProjects: deletedProjects(realmName: "r") { nLeakages }
  })");
  EXPECT_EQ(counts, R"({"data":{)"
                    R"("page":{"data":[{"nProjects":1,"projects":{"projects":[{"name":"Audit","nLeakages":3}]}}]},)"
                    R"("company":{"company":{"projects":{"projects":[{"name":"Audit","nLeakages":2}]}}},)"
                    R"("project":{"nLeakages":3},"deletedProjects":[{"nLeakages":1}]}})");
  EXPECT_THAT(unread, ::testing::IsEmpty());
}

}  // namespace
}  // namespace e2e
