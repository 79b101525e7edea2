// Reads that let their rows pass: those whose answers hold no field of a leakage count the
// leakages instead of reading each into a record, and the company page converts each leakage as
// its row passes. They answer byte for byte what the conversions of the whole read answer (the
// way every such read answered before), logs of what cannot be decoded included where they read
// it, on the reference data set with the rows of edge_rows.h around it.
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <string>
#include <vector>

#include "conversation/conversation_building.h"
#include "conversation/conversation_company.h"
#include "executor/company_page_query.h"
#include "graph/resolver/resolver.h"
#include "graph_generated/executor_harness.h"
#include "refdata/reference_data.h"
#include "refdata/reference_store.h"
#include "refdata/large_site.h"
#include "service_db/edge_rows.h"
#include "service_db/own_store.h"
#include "service_db/store_fixture.h"
#include "support/log_capture.h"

namespace {

template <class T>
using Answer = generated::Result<T>;

constexpr conversation::ReadScope kCounting{.leakages = false, .pictures = conversation::Pictures::Skip};

class StreamedReadsTest : public storetest::EdgeRowsTest {
 protected:
  // The answer of the service, and what it logged about parts it could not decode.
  testing_resolver::Outcome run(generated::ResolverRoot& root, const std::string& query, std::string& problems) {
    testlog::LogCapture log;
    testing_resolver::Outcome outcome = testing_resolver::run(root, query);
    problems = storetest::decodingProblems(log.text());
    return outcome;
  }

  graph::Resolver resolver_{&db_, {}};
};

TEST_F(StreamedReadsTest, AnswersAsTheConversionsOfTheWholeReadDo) {
  const db::DB& store = db_;
  const auto each = db::LeakageRecords::kEach;
  const std::string ids = R"(id name _deleted_at deletable usedLeakages)";
  const std::string buildings = "{ " + ids + " places { " + ids + " building { id } } }";
  const std::string page = R"({ _meta { totalElements } data { id company _deleted_at nProjects nBuildings canEdit
      buildings { id name _deleted_at } projects { projects { id name nLeakages totalLeakage totalCost energyAmount
      energyCost costTime _deleted_at } meta { canAdd } } } })";
  const std::string single = R"({ company { id company logo _deleted_at nProjects nBuildings
      address { street city } contact { email role } buildings { id name _deleted_at deletable usedLeakages }
      projects { projects { id name nLeakages company energyAmount } } } meta { editBuildings } })";
  const std::string project = "{ id name nLeakages energyCost _deleted_at }";

  // Each query, and how the whole read answered it: the store's read with every leakage, then the
  // conversion of the resolver.
  // The place lists read no project or leakage, so they cannot tell what of those fails to decode.
  struct Case {
    std::string query;
    const char* operation;
    std::function<std::any(const generated::Context&)> whole;
    bool logsAlike = true;
  };
  std::vector<Case> cases = {
      {"{ buildings(realmName: \"r\") " + buildings + " }", "Buildings",
       [&](const generated::Context& ctx) -> std::any {
         return Answer<std::vector<model::Building*>>(conversation::ConvertMongoDeletedBuildingsDtoToBuildings(
             ctx.arena, *store.GetBuildings(false, std::nullopt, std::nullopt, std::nullopt, each), false));
       }},
      {"{ buildings(realmName: \"r\", companyId: \"e7\", placesFilterIDs: [\"hq1\", null, \"hq2\"]) " + buildings + " }",
       "Buildings",
       [&](const generated::Context& ctx) -> std::any {
         const std::vector<std::optional<std::string>> places = {"hq1", std::nullopt, "hq2"};
         return Answer<std::vector<model::Building*>>(conversation::ConvertMongoDeletedBuildingsDtoToBuildings(
             ctx.arena, *store.GetBuildings(false, "e7", std::nullopt, places, each), false));
       }},
      {"{ deletedBuildings(realmName: \"r\") " + buildings + " }", "DeletedBuildings",
       [&](const generated::Context& ctx) -> std::any {
         return Answer<std::vector<model::Building*>>(conversation::ConvertMongoDeletedBuildingsDtoToBuildings(
             ctx.arena, *store.GetBuildings(true, std::nullopt, std::nullopt, std::nullopt, each), true));
       }},
      {R"({ places(realmName: "r") { id name _deleted_at deletable usedLeakages building { id } } })", "Places",
       [&](const generated::Context& ctx) -> std::any {
         return Answer<std::vector<model::Place*>>(
             conversation::ConvertMongoPlacesDtoToPlaces(ctx.arena, *store.GetPlaces(false, std::nullopt, each), false));
       },
       false},
      {R"({ deletedPlaces(realmName: "r") { id name _deleted_at } })", "DeletedPlaces",
       [&](const generated::Context& ctx) -> std::any {
         return Answer<std::vector<model::Place*>>(
             conversation::ConvertMongoPlacesDtoToPlaces(ctx.arena, *store.GetPlaces(true, std::nullopt, each), true));
       },
       false},
      {"{ getCompanies(realmName: \"r\", deleted: false) " + page + " }", "GetCompanies",
       [&](const generated::Context& ctx) -> std::any {
         return Answer<model::CompanyPage*>(
             conversation::ConvertMongoGetCompaniesDtoToGqlCompanyPage(ctx.arena, *store.GetCompanies(false), kCounting));
       }},
      {"{ getCompanies(realmName: \"r\", deleted: true) " + page + " }", "GetCompanies",
       [&](const generated::Context& ctx) -> std::any {
         return Answer<model::CompanyPage*>(
             conversation::ConvertMongoGetCompaniesDtoToGqlCompanyPage(ctx.arena, *store.GetCompanies(true), kCounting));
       }},
  };
  // The single company by id and by name (two live companies share the name Twin), and projects.
  for (const auto& company : std::vector<std::pair<std::string, bool>>{
           {"e1", false}, {"e7", false}, {"Twin", true}, {"Nameless", true}, {refdata::ReferenceData().companyId(4), false}}) {
    const std::string name = company.first;
    const bool byName = company.second;
    cases.push_back({"{ getCompany(name: \"" + name + "\", realmName: \"r\", matchByCompanyName: " + (byName ? "true" : "false") +
                       ") " + single + " }",
                   "GetCompany", [&, name, byName](const generated::Context& ctx) -> std::any {
                     const auto row = *store.GetCompany(name, byName);
                     return Answer<model::SingleCompanyResult*>(
                         conversation::ConvertMongoGeSingleCompanyDtoToGqlSingleCompanyResult(
                             ctx.arena, row.Company, row.Projects, row.Locations, row.Places, kCounting));
                   }});
  }
  // The front end's page, every leakage converted as its row passes.
  for (const bool deleted : {false, true}) {
    std::string page = benchquery::kCompanyPage;
    if (deleted) page.replace(page.find("deleted: false"), 14, "deleted: true");
    cases.push_back({page, "GetCompanies", [&, deleted](const generated::Context& ctx) -> std::any {
                       return Answer<model::CompanyPage*>(conversation::ConvertMongoGetCompaniesDtoToGqlCompanyPage(
                           ctx.arena, *store.GetCompanies(deleted), {.pictures = conversation::Pictures::Skip}));
                     }});
  }
  for (const std::string& id : std::vector<std::string>{"ep", "ep4", "hp", "np", "unknown", refdata::makeId(4, 7)}) {
    cases.push_back({"{ getProject(id: \"" + id + "\", realmName: \"r\") " + project + " }", "GetProject",
                   [&, id](const generated::Context& ctx) -> std::any {
                     const auto row = *store.GetProject(id);
                     if (row.Projects.empty()) return Answer<model::Project*>(conversation::ConvertMongoProjectDtoToGqlProject(ctx.arena, std::nullopt));
                     return Answer<model::Project*>(
                         conversation::ConvertMongoProjectDtoToGqlProject(ctx.arena, row.Projects.front(), kCounting));
                   }});
  }
  cases.push_back({"{ deletedProjects(realmName: \"r\") " + project + " }", "DeletedProjects",
                 [&](const generated::Context& ctx) -> std::any {
                   std::vector<model::Project*> projects;
                   const auto rows = store.DeletedProjects();
                   for (const auto& row : *rows)
                     for (const auto& stored : row.Projects)
                       if (auto* converted = conversation::ConvertMongoProjectDtoToGqlProject(ctx.arena, stored, kCounting);
                           !converted->ID.empty())
                         projects.push_back(converted);
                   return Answer<std::vector<model::Project*>>(projects);
                 }});
  for (const Case& c : cases) {
    testing_resolver::TestRoot whole;
    whole.state.answer<std::any>(c.operation, c.whole);
    std::string countedProblems, wholeProblems;
    const auto counted = run(resolver_, c.query, countedProblems);
    const auto expected = run(whole, c.query, wholeProblems);
    EXPECT_EQ(counted.errors, "[]") << c.query;
    EXPECT_EQ(counted.data, expected.data) << c.query;
    if (c.logsAlike) {
      EXPECT_EQ(countedProblems, wholeProblems) << c.query;
    }
  }
}

}  // namespace

namespace {

// What a read holds of a large site counts against the request's budget, not what passes through
// it: with a budget far below what its rows would take as records (a site of 4,000 leakages, its
// rows twice over, as while a restore stores the new rows beside the old), the reads that answer
// no field of a leakage answer with data.
TEST(StreamedReadsBudget, SmallReadsOfALargeSiteHoldLittle) {
  const storetest::OwnStore store;
  const refdata::LargeSite site(4'000);
  store.insert(site.rows());
  store.insert(refdata::LargeSite(4'000).rows());
  graph::Resolver resolver(&store.db(), {});
  const std::string project = refdata::LargeSite::projectId(0);
  testing_resolver::RunOptions small;
  small.maxResponseValues = 40'000;  // about 1.3 MB; the rows' records alone would take 20 times that
  for (const std::string& query : std::vector<std::string>{
           R"({ buildings(realmName: "r") { id usedLeakages places { id usedLeakages } } })",
           R"({ deletedBuildings(realmName: "r") { id } })",
           R"({ places(realmName: "r") { id } })",
           R"({ getCompanies(realmName: "r", deleted: false) { data { id nProjects nBuildings projects { projects { id nLeakages } } } } })",
           R"({ getCompany(name: ")" + std::string(refdata::kLargeCompanyId) +
               R"(", realmName: "r") { company { id nBuildings projects { projects { id nLeakages } } } } })",
           R"({ getProject(id: ")" + project + R"(", realmName: "r") { id nLeakages } })",
           R"({ deletedProjects(realmName: "r") { id nLeakages } })",
       }) {
    const testing_resolver::Outcome outcome = testing_resolver::run(resolver, query, "{}", small);
    EXPECT_EQ(outcome.errors, "[]") << query;
    EXPECT_NE(outcome.data, "null") << query;
  }
  // The answer stays bounded: the page with every leakage is far over it.
  const testing_resolver::Outcome page = testing_resolver::run(
      resolver, R"({ getCompanies(realmName: "r", deleted: false) { data { projects { projects { leakages { id comment } } } } } })",
      "{}", small);
  EXPECT_NE(page.errors.find("too large"), std::string::npos) << page.errors.substr(0, 200);
}

}  // namespace
