// Parse (and parse + validate) of a company page as the front end asks for it, and of the
// standard introspection query, against the service's schema.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "graphql/execution.h"
#include "graphql/introspection.h"
#include "graphql/parser.h"
#include "graphql/schema.h"
#include "graphql/validation/validate.h"
#include "schema/sources.h"

namespace {

// A company with its buildings and places, its projects with their leakages, and the
// leakages' buildings: about 80 selected fields, with variables and a fragment.
constexpr const char* kCompanyPageQuery = R"(
query CompanyPage($name: String!, $realm: String!, $projectId: ID!, $params: PageableParam) {
  getCompany(name: $name, realmName: $realm, matchByCompanyName: true) {
    company {
      id company logo nProjects nBuildings _deleted_at canEdit
      address { street number zip city }
      contact { email phone prename surname role }
      buildings { ...BuildingParts places { id name _deleted_at deletable usedLeakages } }
      projects {
        meta { canAdd }
        projects {
          id name description costBase costTime costUnit energyAmount energyUnit unitV importDate
          nLeakages totalLeakage totalCost co2Amount co2Unit energyCost canEdit elPr spPw uSpPw spPwId cMod sigE3
          company _deleted_at
        }
      }
    }
    meta { editBuildings addBuildings }
  }
  leakagesOfProject(projectId: $projectId, params: $params, realmName: $realm) {
    pageInfo { offset count size }
    leakages {
      id commF commM commR comment costBase costRelevantAttributesEdited costTime costUnit date distance gain
      gasType leakTag level location place placeId pressure resCost resFlag resLeakage resUnitL sn sw threshold
      unitD unitP unitV unitC version projectId companyId priority resolvableUnderPressure note resolved
      resolvedAt resolvedBy _deleted_at lossCosts status canEdit commRup
      building { ...BuildingParts }
      images { id selected originalImage name }
    }
  }
}
fragment BuildingParts on Building { id name _deleted_at deletable usedLeakages }
)";

const graphql::Schema& serviceSchema() {
  static const auto schema = [] {
    std::vector<graphql::Source> sources;
    for (const auto& source : schema::sources()) sources.push_back({std::string(source.name), std::string(source.text)});
    return graphql::loadSchema(sources);
  }();
  return *schema;
}

void parseOnly(benchmark::State& state, const char* query) {
  for (auto _ : state) benchmark::DoNotOptimize(graphql::parseQuery(query));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(std::strlen(query)));
}

void parseAndValidate(benchmark::State& state, const char* query) {
  const graphql::Schema& schema = serviceSchema();
  if (!graphql::validate(schema, graphql::parseQuery(query)).empty()) {
    state.SkipWithError("the benchmark query does not validate");
    return;
  }
  for (auto _ : state) {
    const graphql::Document document = graphql::parseQuery(query);
    benchmark::DoNotOptimize(graphql::validate(schema, document));
  }
}

void BM_ParseCompanyPage(benchmark::State& state) { parseOnly(state, kCompanyPageQuery); }
void BM_ParseValidateCompanyPage(benchmark::State& state) { parseAndValidate(state, kCompanyPageQuery); }
void BM_ParseIntrospection(benchmark::State& state) { parseOnly(state, graphql::introspection::kIntrospectionQuery); }
void BM_ParseValidateIntrospection(benchmark::State& state) {
  parseAndValidate(state, graphql::introspection::kIntrospectionQuery);
}

void BM_LoadSchema(benchmark::State& state) {
  std::vector<graphql::Source> sources;
  for (const auto& source : schema::sources()) sources.push_back({std::string(source.name), std::string(source.text)});
  for (auto _ : state) benchmark::DoNotOptimize(graphql::loadSchema(sources));
}

// Field collection of one selection set of N distinct aliases ({a0:name a1:name ...}): the
// time per alias must stay nearly flat from a thousand to a hundred thousand (it grows a little
// once the document no longer fits the caches), where a search per key made it grow a hundredfold.
void BM_CollectAliases(benchmark::State& state) {
  std::string query = "{";
  for (int64_t i = 0; i < state.range(0); ++i) query += " a" + std::to_string(i) + ":name";
  query += " }";
  const graphql::Document document = graphql::parseQuery(query);
  graphql::OperationContext operation;
  operation.document = &document;
  const std::string_view satisfies[] = {"Query"};
  for (auto _ : state) benchmark::DoNotOptimize(graphql::collectFields(operation, document.operations[0].selectionSet, satisfies));
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CollectAliases)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

// A chain of fragments, each spreading the next ({...F0} fragment F0 on Query {...F1} ...), the
// last selecting __typename: some 35 bytes per fragment. Field collection alone, and the whole
// way of a request before its resolvers (parse, validation, collection); both should take time
// in proportion to the chain's length.
std::string fragmentChain(int64_t length) {
  std::string query = "{...F0}";
  for (int64_t i = 0; i < length; ++i)
    query += " fragment F" + std::to_string(i) + " on Query{" +
             (i + 1 < length ? "...F" + std::to_string(i + 1) : std::string("__typename")) + "}";
  return query;
}

void BM_CollectFragmentChain(benchmark::State& state) {
  const graphql::Document document = graphql::parseQuery(fragmentChain(state.range(0)));
  graphql::OperationContext operation;
  operation.document = &document;
  const std::string_view satisfies[] = {"Query"};
  for (auto _ : state) benchmark::DoNotOptimize(graphql::collectFields(operation, document.operations[0].selectionSet, satisfies));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CollectFragmentChain)->Arg(10'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_ParseValidateCollectFragmentChain(benchmark::State& state) {
  const graphql::Schema& schema = serviceSchema();
  const std::string query = fragmentChain(state.range(0));
  const std::string_view satisfies[] = {"Query"};
  for (auto _ : state) {
    const graphql::Document document = graphql::parseQuery(query);
    if (!graphql::validate(schema, document).empty()) {
      state.SkipWithError("the chain does not validate");
      return;
    }
    graphql::OperationContext operation;
    operation.document = &document;
    benchmark::DoNotOptimize(graphql::collectFields(operation, document.operations[0].selectionSet, satisfies));
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(query.size()));
}
BENCHMARK(BM_ParseValidateCollectFragmentChain)->Arg(10'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

BENCHMARK(BM_ParseCompanyPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseValidateCompanyPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseIntrospection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseValidateIntrospection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadSchema)->Unit(benchmark::kMicrosecond);

}  // namespace
