#include "graph/resolver/resolver.h"

#include <string>

// Operations whose store, exchange and conversion work is not in this build yet. They answer
// a GraphQL error naming themselves instead of a made-up result, so a client can tell a
// missing operation from a failing one. Each line is replaced by the operation's own file as
// that work arrives.
namespace graph {
namespace {

constexpr const char* kNotYetAvailable = "operation not available in this build: ";

support::Error notYetAvailable(const char* operation) { return support::makeError(kNotYetAvailable + std::string(operation)); }

}  // namespace

#define NOT_YET_AVAILABLE(Class, Result, Name, ...) \
  Result Class::Name(__VA_ARGS__) { return notYetAvailable(#Name); }

NOT_YET_AVAILABLE(queryResolver, generated::Result<std::optional<std::vector<model::Migration*>>>, Migrations, const generated::Context& ctx)
NOT_YET_AVAILABLE(queryResolver, generated::Result<model::Migration*>, Migration, const generated::Context& ctx, const std::string& id)
NOT_YET_AVAILABLE(mutationResolver, generated::Result<model::ExecutionResultResource*>, ImportCompanies, const generated::Context& ctx, const std::vector<model::ImportCompany>& companies, const std::optional<std::string>& targetCompanyName, const std::optional<std::string>& targetProjectId, const std::optional<std::string>& targetBuildingName, const std::vector<model::ImportImage>& images, const std::string& realmName)
NOT_YET_AVAILABLE(mutationResolver, generated::Result<model::ExecutionResultResource*>, ImportDatabase, const generated::Context& ctx, const std::string& archivePath)
NOT_YET_AVAILABLE(mutationResolver, generated::Result<model::ExecutionResultResource*>, ImportProject, const generated::Context& ctx, const std::string& archivePath)
NOT_YET_AVAILABLE(mutationResolver, generated::Result<model::InputResponse*>, UpdateMigration, const generated::Context& ctx, const std::string& id, const model::MigrationStatus& status)

#undef NOT_YET_AVAILABLE

}  // namespace graph
