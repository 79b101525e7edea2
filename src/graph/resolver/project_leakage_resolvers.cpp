// The project and leakage root fields. `params` of the leakage lists is accepted and not
// read: the lists are answered whole.
#include "conversation/conversation_leakage_result.h"
#include "conversation/conversation_project.h"
#include "graph/resolver/store_access.h"

namespace graph {
namespace {

// The texts ending in ": " get the id appended; for example, id p7 gives "failed to get project:
// p7".
constexpr const char* kProjectNotRead = "failed to get project: ";
constexpr const char* kDeletedProjectsNotRead = "failed to get deleted project";
constexpr const char* kLeakagesNotRead = "failed to get leakages for project: ";
constexpr const char* kDeletedLeakagesNotRead = "failed to get deleted leakages";
constexpr const char* kCorruptProjectSkipped =
    "get deleted leakage failed since there was an error due to conversion. We are skipping the corrupt project";

}  // namespace

generated::Result<model::Project*> queryResolver::GetProject(const generated::Context& ctx, const std::string& id,
                                                             const std::string& realmName) {
  // leakageRecordsFor(ctx) goes into the read. Only the first stored project of the row is
  // converted, and any further ones are not.
  return convertedRead(ctx, storeOf(r).GetProject(id, leakageRecordsFor(ctx)), kProjectNotRead + id, [&](const auto& row) {
    // An empty project for none.
    if (row.Projects.empty()) return conversation::ConvertMongoProjectDtoToGqlProject(ctx.arena, std::nullopt);
    return conversation::ConvertMongoProjectDtoToGqlProject(ctx.arena, row.Projects.front(), scopeFor(ctx));
  });
}

generated::Result<std::vector<model::Project*>> queryResolver::DeletedProjects(const generated::Context& ctx,
                                                                               const std::string& realmName) {
  return convertedRead(ctx, storeOf(r).DeletedProjects(leakageRecordsFor(ctx)), kDeletedProjectsNotRead, [&](const auto& rows) {
    // Flattens the projects of every row in order, computing the conversion scope once for the
    // whole list.
    std::vector<model::Project*> projects;
    const conversation::ReadScope scope = scopeFor(ctx);
    for (const auto& row : rows) {
      for (const auto& stored : row.Projects) {
        model::Project* project = conversation::ConvertMongoProjectDtoToGqlProject(ctx.arena, stored, scope);
        // A project that converts with an empty ID is left out, so the list can be shorter than
        // the stored projects.
        if (!project->ID.empty()) projects.push_back(project);
      }
    }
    return projects;
  });
}

generated::Result<model::Project*> mutationResolver::CreateOrUpdateProject(const generated::Context& ctx,
                                                                          const model::UpdateProject& project,
                                                                          const std::string& realmName) {
  // The store's answer reaches the client through inResponse, as in every mutation of this file.
  return inResponse(ctx, storeOf(r).CreateOrUpdateProject(project));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::DeleteProject(const generated::Context& ctx,
                                                                                  const std::string& id,
                                                                                  const std::string& realmName) {
  // A hard delete through the store's DeleteProject, not the soft-delete toggle below.
  return inResponse(ctx, storeOf(r).DeleteProject(id));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::SoftDeleteProject(
    const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  // Soft delete and restore are the same store toggle with true or false; the single id is wrapped
  // in a one-element list.
  return inResponse(ctx, storeOf(r).ToggleSoftDeleteProject({id}, true));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::RestoreProject(
    const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  // false undoes what SoftDeleteProject's true set on the same id.
  return inResponse(ctx, storeOf(r).ToggleSoftDeleteProject({id}, false));
}

generated::Result<model::Leakage*> mutationResolver::CreateOrUpdateLeakage(const generated::Context& ctx,
                                                                          const model::UpdateLeakage& leakage,
                                                                          const std::string& realmName) {
  // The store's UpdateLeakage serves both the create and the update case.
  return inResponse(ctx, storeOf(r).UpdateLeakage(leakage));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::DeleteLeakage(const generated::Context& ctx,
                                                                                  const std::string& id,
                                                                                  const std::string& realmName) {
  return inResponse(ctx, storeOf(r).DeleteLeakage(id));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::SoftDeleteLeakage(
    const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  // Same toggle as for projects, here on leakages; SoftDeleteLeakages below passes its whole id
  // list in one call.
  return inResponse(ctx, storeOf(r).ToggleSoftDeleteLeakage({id}, true));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::SoftDeleteLeakages(
    const generated::Context& ctx, const std::vector<std::string>& ids, const std::string& realmName) {
  // An empty ids list goes to the store as it is; nothing here rejects it.
  return inResponse(ctx, storeOf(r).ToggleSoftDeleteLeakage(ids, true));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::RestoreLeakage(
    const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  return inResponse(ctx, storeOf(r).ToggleSoftDeleteLeakage({id}, false));
}

generated::Result<model::MoveLeakageResult*> mutationResolver::MoveLeakage(const generated::Context& ctx,
                                                                          const model::MoveLeakage& params,
                                                                          const std::string& realmName) {
  // The move's parameters go to the store unchanged.
  return inResponse(ctx, storeOf(r).MoveLeakage(params));
}

generated::Result<model::LeakageResult*> queryResolver::LeakagesOfProject(
    const generated::Context& ctx, const std::string& projectId, const std::optional<model::PageableParam>& params,
    const std::string& realmName) {
  // The read is keyed by projectId alone. The conversion gets false where DeletedLeakages passes
  // true, plus the request's pictures.
  auto converted = convertedRead(ctx, storeOf(r).LeakagesOfProject(projectId), kLeakagesNotRead + projectId,
                                 [&](const auto& row) {
                                   return conversation::ConvertMongoLeakageOfProjectDtoToGqlLeakageResult(
                                       ctx.arena, false, row, picturesFor(ctx));
                                 });
  // Only the outer result is checked here; its failure is returned as the field's error.
  if (!converted) return converted.error();
  return *converted;  // the conversion's own error, or the list
}

// The soft-deleted leakages of every project of every company; a project that cannot be
// converted is skipped with a warning.
generated::Result<model::LeakageResult*> queryResolver::DeletedLeakages(
    const generated::Context& ctx, const std::optional<model::PageableParam>& params, const std::string& realmName) {
  return convertedRead(ctx, storeOf(r).DeletedLeakages(), kDeletedLeakagesNotRead, [&](const auto& rows) {
    // Made before the loops, so with no deleted leakages the conversion still returns an empty
    // LeakageResult.
    auto* result = ctx.arena.make<model::LeakageResult>();  // without page info
    // The pictures are taken once and shared by every project's conversion.
    const conversation::Pictures pictures = picturesFor(ctx);
    for (const auto& row : rows) {
      for (const auto& project : row.Projects) {
        auto leakages =
            conversation::ConvertMongoProjectLeakagesToGqlLeakages(ctx.arena, true, row.Company, project, pictures);
        if (!leakages) {
          // The warning carries the conversion error. The loop goes on, so one corrupt project
          // costs only its own leakages.
          support::log::warn(kCorruptProjectSkipped, {{"error", leakages.error()}});
          continue;
        }
        // Appends in row order, then project order, keeping each project's own leakage order.
        result->Leakages.insert(result->Leakages.end(), leakages->begin(), leakages->end());
      }
    }
    // A result is returned even when every project was skipped.
    return result;
  });
}

}  // namespace graph
