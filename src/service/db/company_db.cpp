// Reading companies: the company copies of the rows, grouped per company by the generic pipeline.
#include "service/db/entity_reads.h"

namespace db {
namespace {

// {"$match": {"$expr": {"$and": [company present, named, live or deleted]}}}. A row whose
// company has no deletedAt at all is neither live nor listed as live.
Bson companyStateMatch(bool deleted) {
  const char* deletedTest = deleted ? "$ne" : "$eq";
  return Bson(BCON_NEW("$match", "{", "$expr", "{", "$and", "[",                                    //
                       "{", "$ne", "[", BCON_UTF8("$company"), BCON_NULL, "]", "}",                 //
                       "{", "$ne", "[", BCON_UTF8("$company.name"), BCON_UTF8(""), "]", "}",        //
                       "{", deletedTest, "[", BCON_UTF8("$company.deletedAt"), BCON_UTF8(""), "]", "}",  //
                       "]", "}", "}"));
}

const char* companyKey(bool matchByCompanyName) { return matchByCompanyName ? "company.name" : "company.id"; }

}  // namespace

Pipeline DB::companiesPipeline(bool deleted, const std::optional<std::vector<std::string>>& companyIds,
                               std::optional<bool> matchByCompanyName) {
  std::vector<Bson> matches;
  matches.push_back(companyStateMatch(deleted));
  if (companyIds)
    matches.push_back(CreateFilterWithKeyAndValues(companyKey(matchByCompanyName.value_or(false)), *companyIds));
  return entity::genericPipeline(std::move(matches));
}

support::Result<std::vector<mongoModel::GenericQueryResultDTO>> DB::GetCompanies(
    bool deleted, const std::optional<std::vector<std::string>>& companyIds,
    std::optional<bool> matchByCompanyName) const {
  return entity::readAll(*this, companiesPipeline(deleted, companyIds, matchByCompanyName));
}

support::Result<mongoModel::GenericQueryResultDTO> DB::GetCompany(const std::string& companyId,
                                                                  bool matchByCompanyName) const {
  std::vector<Bson> matches;
  matches.push_back(companyStateMatch(false));
  matches.push_back(entity::matchOne(companyKey(matchByCompanyName), companyId));
  return entity::readOne(*this, entity::genericPipeline(std::move(matches)));
}

}  // namespace db
