#pragma once
// The stored migration states as the API shows them.
#include <vector>

#include "graph/model/models_gen.h"
#include "mongoModel/leakage_document.h"

namespace conversation {

// The record's id and status as they are stored (both "" for an empty record).
model::Migration ConvertMigrationDTOtoGqlMigration(const mongoModel::MetaDataMigration& stored);
std::vector<model::Migration> ConvertMigrationDTOsToGqlMigrations(const std::vector<mongoModel::MetaDataMigration>& stored);

}  // namespace conversation
