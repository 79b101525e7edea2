// The health check, the software version, the Excel report, the clean-ups of the store and the
// current time: the root fields that need no store conversions of their own.
#include "configs/env_config.h"
#include "graph/resolver/currentTime.h"
#include "graph/resolver/store_access.h"
#include "graph/resolver/softwareVersion.h"
#include "mongoModel/leakage_document.h"
#include "service/db/queries_db.h"
#include "service/file/exchange_lock.h"
#include "sheetwright/service/excelService.h"

namespace graph {
namespace {

constexpr const char* kNoStore = "no database connection";

}  // namespace

// Never an error: a missing store and a failed check both answer Health false.
generated::Result<model::HealthCheckResponse*> queryResolver::HealthCheck(const generated::Context& ctx) {
  auto* response = ctx.arena.make<model::HealthCheckResponse>();
  response->Health = r.store != nullptr && r.store->HealthCheck();
  return response;
}

// The version client comes from the root and the server URL from the environment; the callback
// fills the stored rows that graph::SoftwareVersion works with.
generated::Result<model::SoftwareVersionResponse*> queryResolver::SoftwareVersion(const generated::Context& ctx) {
  const auto& settings = configs::EnvironmentVariables();
  return graph::SoftwareVersion<mongoModel::SerialnumberAndVersion>(
      ctx, r.versionClient, settings.VersionServerUrl, [&](std::vector<mongoModel::SerialnumberAndVersion>& rows) -> support::Status {
        // Without a store the callback fails with kNoStore instead of dereferencing null;
        // otherwise the rows come from the leakage documents' serial numbers and versions.
        if (r.store == nullptr) return support::makeError(kNoStore);
        return r.store->GetLeakageCollectionDocuments(db::GetSerialNumberAndSoftwareVersionFromLeakages(), rows);
      });
}

generated::Result<model::ExcelReportResponse*> mutationResolver::ExcelReport(const generated::Context& ctx,
                                                                              const std::string& inputJson) {
  const auto& settings = configs::EnvironmentVariables();
  // The report replaces a fixed file name in the temporary folder.
  file::ExchangeLock exclusive;
  // The lock taken above lives until this function returns, so it covers both the report run and
  // the building of its link.
  auto url = sheetwright::service::ExcelReport(
      inputJson, {settings.ExcelPath, settings.TempPath, settings.StaticFileServerTempUrl});
  // A failed report is the field's GraphQL error; only a report that produced a URL answers with
  // Error false.
  if (!url) return url.error();

  auto* link = ctx.arena.make<model::Link>();
  link->URL = *url;
  link->MimeType = sheetwright::service::kReportMimeType;
  link->Filename = sheetwright::service::kReportFileName;
  link->Extension = sheetwright::service::kReportExtension;
  auto* response = ctx.arena.make<model::ExcelReportResponse>();
  response->Link = link;
  response->Error = false;
  return response;
}

generated::Result<model::ExecutionResultResource*> mutationResolver::ClearDatabase(const generated::Context& ctx) {
  // Whatever the store call returns builds the result directly, with no error path here.
  return ctx.arena.make<model::ExecutionResultResource>(storeOf(r).ClearDatabase());
}

generated::Result<model::ExecutionResultResource*> mutationResolver::FactoryReset(const generated::Context& ctx) {
  return ctx.arena.make<model::ExecutionResultResource>(storeOf(r).FactoryReset());
}

generated::Result<model::ExecutionResultResource*> mutationResolver::EmptyTrash(const generated::Context& ctx) {
  // Deletes for good only the leakage documents that MatchDeletedLeakageDocuments selects;
  // inResponse turns the store's answer into the field's result.
  return inResponse(ctx, storeOf(r).FinalDeleteWithExecutionResultResource(db::MatchDeletedLeakageDocuments()));
}

generated::Result<std::shared_ptr<generated::TimeStream>> subscriptionResolver::CurrentTime(
    const generated::Context& ctx) {
  // Delegates entirely to graph::CurrentTime, which builds the stream.
  return graph::CurrentTime(ctx);
}

}  // namespace graph
