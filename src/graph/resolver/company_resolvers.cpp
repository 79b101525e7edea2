// The company root fields: the company page, one company, and the writes of one company.
#include "conversation/conversation_company.h"
#include "graph/resolver/store_access.h"

namespace graph {
namespace {

// Failure text for the company page, used by both read paths in GetCompanies.
constexpr const char* kCompaniesNotRead = "failed to get companies";
// Prefix for a failed single-company read. GetCompany appends the requested name, so the name "x1"
// gives "failed to get company: x1".
constexpr const char* kCompanyNotRead = "failed to get company: ";

}  // namespace

generated::Result<model::CompanyPage*> queryResolver::GetCompanies(const generated::Context& ctx,
                                                                  const std::string& realmName, bool deleted,
                                                                  std::optional<bool> matchByCompanyName) {
  // The read scope decides the path. Without leakages, the page comes from a plain store read with
  // leakages only counted. Otherwise each row is converted as the store hands it over.
  const conversation::ReadScope scope = scopeFor(ctx);
  if (!scope.leakages) {
    return convertedRead(ctx, storeOf(r).GetCompanies(deleted, std::nullopt, std::nullopt, db::LeakageRecords::kCounted),
                         kCompaniesNotRead, [&](const auto& rows) {
                           return conversation::ConvertMongoGetCompaniesDtoToGqlCompanyPage(ctx.arena, rows, scope);
                         });
  }
  // The leakages of the projects shown are kept as the rows pass, and made while they are written.
  mongoModel::LeftOut unread = conversation::PageCompanyUnread(scope);
  // MakingLeakages must read unread here, before the next statement moves it into KeptLeakages;
  // swapping the two steps would hand it a moved-from value.
  const conversation::LeakageMaking making = conversation::MakingLeakages(unread, scope.pictures, ctx.arena);
  auto companies = storeOf(r).GetCompaniesConverted<conversation::PageCompany>(
      deleted, std::make_shared<const db::KeptLeakages>(db::KeptLeakages{std::move(unread), conversation::IsShownOnPage}),
      [&](mongoModel::GenericQueryResultDTO&& row, db::ProjectLeakages&& leakages) {
        // held exists only while this one row is converted and ends when the lambda returns.
        const HeldRows held(ctx, row);
        return conversation::ConvertPageCompany(row, std::move(leakages), making);
      });
  // rows is taken as a non-const reference so that CompanyPageOf can take it by move.
  return convertedRead(ctx, std::move(companies), kCompaniesNotRead, [&](auto& rows) {
    return conversation::CompanyPageOf(ctx.arena, std::move(rows));
  });
}

generated::Result<model::SingleCompanyResult*> queryResolver::GetCompany(const generated::Context& ctx,
                                                                        const std::string& name,
                                                                        const std::string& realmName,
                                                                        std::optional<bool> matchByCompanyName) {
  // The single company counts each building's leakages and shows the live ones of live buildings.
  const db::LeakageRecords leakages = leakageRecordsFor(ctx, db::LeakageRecords::kByBuilding);
  // An absent matchByCompanyName counts as false. The scope is taken from ctx again inside the
  // converter rather than being reused.
  return convertedRead(ctx, storeOf(r).GetCompany(name, matchByCompanyName.value_or(false), leakages),
                       kCompanyNotRead + name,
                       [&](const mongoModel::GenericQueryResultDTO& row) {
                         return conversation::ConvertMongoGeSingleCompanyDtoToGqlSingleCompanyResult(
                             ctx.arena, row.Company, row.Projects, row.Locations, row.Places, scopeFor(ctx));
                       });
}

generated::Result<model::Company*> mutationResolver::CreateOrUpdateCompany(const generated::Context& ctx,
                                                                          const model::UpdateCompany& company,
                                                                          const std::string& realmName) {
  return inResponse(ctx, storeOf(r).CreateOrUpdateCompany(company));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::DeleteCompany(const generated::Context& ctx,
                                                                                  const std::string& id,
                                                                                  const std::string& realmName) {
  return inResponse(ctx, storeOf(r).DeleteCompany(id));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::SoftDeleteCompany(
    const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  // Soft delete and RestoreCompanyByID share ToggleSoftDeleteCompany and differ only in the flag;
  // DeleteCompany is a separate store call.
  return inResponse(ctx, storeOf(r).ToggleSoftDeleteCompany(id, true));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::RestoreCompanyByID(
    const generated::Context& ctx, const std::string& id, const std::string& realmName) {
  return inResponse(ctx, storeOf(r).ToggleSoftDeleteCompany(id, false));
}

}  // namespace graph
