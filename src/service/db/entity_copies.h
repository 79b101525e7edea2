#pragma once
// The copies that writes put on other rows: a company, building or place as one stored row of it
// holds it. A write needs one copy, not the entity: the store finds one row by the copy's id
// (from an index where it has one) and sends that row's copy alone, so that the write costs the
// same in a building of fifty rows as in one of two hundred thousand.
//
// Every row of an entity holds the same copy: each write of an entity reaches all its rows at
// once. Where rows disagree all the same (a write that met a concurrent rename, a crash between
// rows), the copy of the first such row in the store's order is taken.
#include <optional>
#include <string>

#include "mongoModel/leakage_document.h"
#include "service/db/db.h"

namespace db::entity {

// The building copy (without places) of a row holding the building `id` under a name (present
// and neither "" nor null, false or 0, as the building lists take them); nullopt when none does.
support::Result<std::optional<mongoModel::Location>> buildingCopy(const DB& store, const std::string& id);

// The place copy of a row holding the place `id` under a name; nullopt when none does.
support::Result<std::optional<mongoModel::Place>> placeCopy(const DB& store, const std::string& id);

// The company copy of a row of the live company `id` (as DB::companiesMatches selects its rows);
// nullopt when none is live.
support::Result<std::optional<mongoModel::Company>> liveCompanyCopy(const DB& store, const std::string& id);

// The copy (without places) of the live building `buildingId` under a name on a row of the live
// company `companyId`; nullopt when there is none.
support::Result<std::optional<mongoModel::Location>> liveBuildingCopyOf(const DB& store, const std::string& companyId,
                                                                       const std::string& buildingId);

}  // namespace db::entity
