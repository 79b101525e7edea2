// The migration root fields: the stored states, the state of one migration (which may run
// it), and recording a state.
#include "conversation/conversation_migration.h"
#include "graph/resolver/store_access.h"

namespace graph {
namespace {

constexpr const char* kMigrationsNotRead = "failed to get migrations";

}  // namespace

generated::Result<std::optional<std::vector<model::Migration*>>> queryResolver::Migrations(
    const generated::Context& ctx) {
  return convertedRead(ctx, storeOf(r).GetMigrations(), kMigrationsNotRead,
                       [&](const std::vector<mongoModel::MetaDataMigration>& stored)
                           -> std::optional<std::vector<model::Migration*>> {
                         // An empty store answers null, not an empty list. Otherwise each
                         // converted migration is moved into the request arena, so the returned
                         // pointers do not point into the temporary vector the loop walks.
                         if (stored.empty()) return std::nullopt;
                         std::vector<model::Migration*> migrations;
                         for (model::Migration& migration : conversation::ConvertMigrationDTOsToGqlMigrations(stored))
                           migrations.push_back(ctx.arena.make<model::Migration>(std::move(migration)));
                         return migrations;
                       });
}

// Passes the request's gate wait to the store; whatever the store returns is converted, with no
// error branch here.
generated::Result<model::Migration*> queryResolver::Migration(const generated::Context& ctx, const std::string& id) {
  return ctx.arena.make<model::Migration>(
      conversation::ConvertMigrationDTOtoGqlMigration(storeOf(r).GetMigration(id, ctx.gateWait)));
}

generated::Result<model::InputResponse*> mutationResolver::UpdateMigration(const generated::Context& ctx,
                                                                          const std::string& id,
                                                                          const model::MigrationStatus& status) {
  // Unlike Migration, no gate wait is passed here: as a mutation this write already runs under the
  // gate's write pass.
  return inResponse(ctx, storeOf(r).CreateOrUpdateMigration(id, status));
}

}  // namespace graph
