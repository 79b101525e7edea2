// Reading companies: the company copies of the rows, read as company rows (company_rows.h).
#include "service/db/entity_reads.h"

namespace db {
namespace {

// {"$match": {"$expr": {"$and": [company present, named, live or deleted]}}}. A row whose
// company has no deletedAt at all is neither live nor listed as live.
Bson companyStateMatch(bool deleted) {
  // `deleted` picks the test on company.deletedAt: $ne "" lists soft-deleted companies and $eq ""
  // lists live ones.
  const char* deletedTest = deleted ? "$ne" : "$eq";
  return Bson(BCON_NEW("$match", "{", "$expr", "{", "$and", "[",                                    //
                       "{", "$ne", "[", BCON_UTF8("$company"), BCON_NULL, "]", "}",                 //
                       "{", "$ne", "[", BCON_UTF8("$company.name"), BCON_UTF8(""), "]", "}",        //
                       "{", deletedTest, "[", BCON_UTF8("$company.deletedAt"), BCON_UTF8(""), "]", "}",  //
                       "]", "}", "}"));
}

// With matchByCompanyName set, the given values are compared with company names instead of ids.
const char* companyKey(bool matchByCompanyName) { return matchByCompanyName ? "company.name" : "company.id"; }

}  // namespace

Pipeline DB::companiesMatches(bool deleted, const std::optional<std::vector<std::string>>& companyIds,
                              std::optional<bool> matchByCompanyName) {
  Pipeline matches;
  // Every listing starts with the state match, and companyIds adds a second stage. For example,
  // deleted=false with ids {"a"} gives live named companies, then company.id in ["a"].
  matches.push_back(companyStateMatch(deleted));
  if (companyIds)
    matches.push_back(CreateFilterWithKeyAndValues(companyKey(matchByCompanyName.value_or(false)), *companyIds));
  return matches;
}

support::Result<std::vector<mongoModel::GenericQueryResultDTO>> DB::GetCompanies(
    bool deleted, const std::optional<std::vector<std::string>>& companyIds,
    std::optional<bool> matchByCompanyName, LeakageRecords leakages) const {
  return entity::readAll(*this, companiesMatches(deleted, companyIds, matchByCompanyName), leakages);
}

Status DB::GetEachCompany(bool deleted, std::shared_ptr<const KeptLeakages> leakages,
                          const std::function<void(mongoModel::GenericQueryResultDTO&&, ProjectLeakages&&)>& take) const {
  // Streams the same selection without an id filter and hands each company and its project
  // leakages to `take` one at a time, without collecting them.
  return StreamCompanies(*this, companiesMatches(deleted, std::nullopt, std::nullopt), std::move(leakages), take);
}

support::Result<mongoModel::GenericQueryResultDTO> DB::GetCompany(const std::string& companyId,
                                                                  bool matchByCompanyName,
                                                                  LeakageRecords leakages) const {
  // This is always the live state, so a soft-deleted company is not found here, whichever key is
  // matched.
  return entity::readOne(*this, {companyStateMatch(false), entity::matchOne(companyKey(matchByCompanyName), companyId)},
                         leakages);
}

}  // namespace db
