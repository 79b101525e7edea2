// The exports and the customer-data export: each answers a download link under the static
// route and never a GraphQL error; an export that wrote no archive answers the URL "".
// The imports: of an archive, whose `success` tells whether its rows were stored (an error when
// that is not known yet), and of the companies recorded by the leak detector, whose failure is
// the field's error.
#include <stdexcept>

#include "conversation/last_export.h"
#include "graph/resolver/store_access.h"
#include "service/file/export_archives.h"

namespace graph {
namespace {

constexpr const char* kArchiveMimeType = "application/zip";
constexpr const char* kArchiveExtension = ".zip";
constexpr const char* kNoCompanyToImport = "no company to import";

model::DatabaseExportResponse* archiveResponse(const generated::Context& ctx, const std::string& url,
                                               const char* fileName, bool error) {
  auto* link = ctx.arena.make<model::Link>();
  link->URL = url;
  link->MimeType = kArchiveMimeType;
  link->Filename = fileName;
  link->Extension = kArchiveExtension;
  auto* response = ctx.arena.make<model::DatabaseExportResponse>();
  response->Link = link;
  response->Error = error;
  return response;
}

// Whether the request's client no longer waits; an import that waits for the exchange lock asks.
std::function<bool()> givenUp(const generated::Context& ctx) {
  return [ctx] { return ctx.givenUp(); };
}

// An archive import's answer: whether it stored its rows, or the error that this is not known
// yet (never `false` for an import that may still come true).
generated::Result<model::ExecutionResultResource*> importAnswer(const generated::Context& ctx,
                                                                db::imports::Outcome outcome) {
  if (outcome == db::imports::Outcome::NotKnownYet) return support::makeError(db::imports::kOutcomeNotKnown);
  return ctx.arena.make<model::ExecutionResultResource>(outcome == db::imports::Outcome::Complete);
}

// The three exports pass their flag on as `error`, as the client has always received it.
model::DatabaseExportResponse* exportResponse(const generated::Context& ctx, const db::ExportLink& exported) {
  return archiveResponse(ctx, exported.url, file::kExportArchiveName, exported.flag);
}

}  // namespace

generated::Result<model::DatabaseExportResponse*> queryResolver::ExportDatabase(const generated::Context& ctx) {
  return exportResponse(ctx, storeOf(r).DatabaseExport(ctx.gateWait));
}

generated::Result<model::DatabaseExportResponse*> queryResolver::ExportNeDbDatabase(const generated::Context& ctx) {
  return exportResponse(ctx, storeOf(r).NeDbDatabaseExport(ctx.gateWait));
}

generated::Result<model::DatabaseExportResponse*> queryResolver::ExportProject(const generated::Context& ctx,
                                                                               const std::string& id) {
  return exportResponse(ctx, storeOf(r).ProjectExport(id, ctx.gateWait));
}

generated::Result<model::LastExportResponse*> queryResolver::LastExport(const generated::Context& ctx) {
  const mongoModel::MetaDataLastExport stored = storeOf(r).LastExport();
  return ctx.arena.make<model::LastExportResponse>(
      conversation::ConvertMetaDataLastExportToModelLastExport(stored.Type, stored.LastExport));
}

generated::Result<model::DatabaseExportResponse*> mutationResolver::CompanyExport(const generated::Context& ctx,
                                                                                  const model::ExportCompany& exportData,
                                                                                  const std::string& realmName) {
  // The export's own success is not passed on: a failed export shows as the URL "".
  return archiveResponse(ctx, storeOf(r).CompanyExportByIds(exportData, ctx.gateWait).url, file::kCustomerDataArchiveName, false);
}

generated::Result<model::ExecutionResultResource*> mutationResolver::ImportDatabase(const generated::Context& ctx,
                                                                                   const std::string& archivePath) {
  return importAnswer(ctx, storeOf(r).ZipDatabaseImport(archivePath, false, true, givenUp(ctx)));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::ImportProject(const generated::Context& ctx,
                                                                                  const std::string& archivePath) {
  return importAnswer(ctx, storeOf(r).ZipDatabaseImport(archivePath, true, true, givenUp(ctx)));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::ImportCompanies(
    const generated::Context& ctx, const std::vector<model::ImportCompany>& companies,
    const std::optional<std::string>& targetCompanyName, const std::optional<std::string>& targetProjectId,
    const std::optional<std::string>& targetBuildingName, const std::vector<model::ImportImage>& images,
    const std::string& realmName) {
  // An empty list is refused like an unexpected fault: the client gets "internal system error".
  if (companies.empty()) throw std::logic_error(kNoCompanyToImport);
  // Only the first company is imported; `targetBuildingName` is not used.
  if (support::Status imported = storeOf(r).ImportCompanies(targetCompanyName.value_or(""), targetProjectId.value_or(""),
                                                            images, companies.front(), ctx.gateWait);
      !imported)
    return imported.error();
  return ctx.arena.make<model::ExecutionResultResource>(true);
}

}  // namespace graph
