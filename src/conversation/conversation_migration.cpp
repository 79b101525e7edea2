/*
 * Maps stored migration records to API migrations one by one, copying the id and building the
 * status from the stored status value; the output keeps input order.
 */
#include "conversation/conversation_migration.h"

namespace conversation {

model::Migration ConvertMigrationDTOtoGqlMigration(const mongoModel::MetaDataMigration& stored) {
  return model::Migration{stored.ID, model::MigrationStatus(stored.Status)};
}

std::vector<model::Migration> ConvertMigrationDTOsToGqlMigrations(const std::vector<mongoModel::MetaDataMigration>& stored) {
  std::vector<model::Migration> migrations;
  migrations.reserve(stored.size());
  for (const auto& record : stored) migrations.push_back(ConvertMigrationDTOtoGqlMigration(record));
  return migrations;
}

}  // namespace conversation
