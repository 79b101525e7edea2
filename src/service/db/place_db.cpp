// Reading places: the rows of live (or not live) places, grouped per company.
#include "service/db/entity_reads.h"

namespace db {
namespace {

// {"$match": {"place.deletedAt": {"$eq": ""}}}, or "$ne" for the other state, which also
// matches rows without a place.
Bson placeStateMatch(bool showDeleted) {
  return Bson(BCON_NEW("$match", "{", "place.deletedAt", "{", showDeleted ? "$ne" : "$eq", BCON_UTF8(""), "}", "}"));
}

}  // namespace

support::Result<mongoModel::GenericQueryResultDTO> DB::GetPlace(const std::string& id) const {
  return entity::readOne(*this, {entity::matchOne("place.id", id)});
}

support::Result<std::vector<mongoModel::GenericQueryResultDTO>> DB::GetPlaces(
    bool showDeleted, const std::optional<std::string>& companyId, LeakageRecords leakages) const {
  std::vector<Bson> matches;
  matches.push_back(placeStateMatch(showDeleted));
  if (companyId) matches.push_back(entity::matchOne("company.id", *companyId));
  return entity::readAll(*this, matches, leakages);
}

support::Result<std::vector<mongoModel::GenericQueryResultDTO>> DB::DeletedPlaces() const { return GetPlaces(true); }

}  // namespace db
