#include "graph/resolver/resolver.h"

#include <stdexcept>
#include <string>

namespace graph {
namespace {

constexpr const char* kNotImplemented = "not implemented";

// The operations below have no behaviour: they fail as an unexpected fault would, which the
// executor reports to standard error and answers with "internal system error".
[[noreturn]] void failAtOnce(const std::string& text) { throw std::logic_error(text); }

}  // namespace

std::unique_ptr<generated::QueryResolver> Resolver::Query() {
  return std::make_unique<queryResolver>(*this);
}
std::unique_ptr<generated::MutationResolver> Resolver::Mutation() {
  return std::make_unique<mutationResolver>(*this);
}
std::unique_ptr<generated::SubscriptionResolver> Resolver::Subscription() {
  return std::make_unique<subscriptionResolver>(*this);
}

generated::Result<std::vector<model::Auditor*>> queryResolver::GetAuditors(
    const generated::Context& ctx, const std::string& realmName) {
  failAtOnce("not implemented: GetAuditors - getAuditors");
}

generated::Result<std::vector<model::Auditor*>> queryResolver::GetDeletedAuditors(
    const generated::Context& ctx, const std::string& realmName) {
  failAtOnce("not implemented: GetDeletedAuditors - getDeletedAuditors");
}

generated::Result<model::Auditor*> queryResolver::GetAuditor(const generated::Context& ctx,
                                                             const std::string& auditorId,
                                                             const std::string& realmName) {
  failAtOnce("not implemented: GetAuditor - getAuditor");
}

generated::Result<model::Leakage*> queryResolver::Leakage(const generated::Context& ctx,
                                                          const std::string& id,
                                                          const std::string& realmName) {
  failAtOnce("not implemented: Leakage - leakage");
}

generated::Result<model::LeakageResult*> queryResolver::LeakagesOfProjectWithImages(
    const generated::Context& ctx, const std::string& projectId,
    const std::optional<model::PageableParam>& params, const std::string& realmName) {
  failAtOnce("not implemented: LeakagesOfProjectWithImages - leakagesOfProjectWithImages");
}

generated::Result<std::optional<std::vector<model::CommX*>>> queryResolver::Measures(
    const generated::Context& ctx, const std::string& id) {
  failAtOnce(kNotImplemented);
}

generated::Result<std::optional<std::vector<model::CommX*>>> queryResolver::Failures(
    const generated::Context& ctx, const std::string& id) {
  failAtOnce(kNotImplemented);
}

generated::Result<std::optional<std::vector<model::CommX*>>> queryResolver::Replacements(
    const generated::Context& ctx, const std::string& id) {
  failAtOnce(kNotImplemented);
}

generated::Result<model::TestResponse*> queryResolver::Test(const generated::Context& ctx) {
  failAtOnce("not implemented: Test - test");
}

generated::Result<model::ProjectPage*> queryResolver::GetProjectsOfCompany(
    const generated::Context& ctx, const std::string& companyId, const std::string& realmName) {
  failAtOnce("not implemented: GetProjectsOfCompany - getProjectsOfCompany");
}

generated::Result<bool> mutationResolver::CreateOrUpdateAuditor(const generated::Context& ctx,
                                                                const model::AuditorInput& auditor,
                                                                const std::string& realmName) {
  failAtOnce("not implemented: CreateOrUpdateAuditor - createOrUpdateAuditor");
}

generated::Result<bool> mutationResolver::SoftDeleteAuditor(const generated::Context& ctx,
                                                            const std::string& auditorId,
                                                            const std::string& realmName) {
  failAtOnce("not implemented: SoftDeleteAuditor - softDeleteAuditor");
}

generated::Result<bool> mutationResolver::RestoreAuditor(const generated::Context& ctx,
                                                         const std::string& auditorId,
                                                         const std::string& realmName) {
  failAtOnce("not implemented: RestoreAuditor - restoreAuditor");
}

generated::Result<bool> mutationResolver::DeleteAuditor(const generated::Context& ctx,
                                                        const std::string& auditorId,
                                                        const std::string& realmName) {
  failAtOnce("not implemented: DeleteAuditor - deleteAuditor");
}

generated::Result<std::vector<model::Company*>> mutationResolver::CreateOrUpdateCompanies(
    const generated::Context& ctx, const std::vector<model::UpdateCompany>& companies,
    const std::string& realmName) {
  failAtOnce("not implemented: CreateOrUpdateCompanies - createOrUpdateCompanies");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::DeleteCompanyByName(
    const generated::Context& ctx, const std::string& name, const std::string& realmName) {
  failAtOnce("not implemented: DeleteCompanyByName - deleteCompanyByName");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::SoftDeleteCompanyByName(
    const generated::Context& ctx, const std::string& name, const std::string& realmName) {
  failAtOnce("not implemented: SoftDeleteCompanyByName - softDeleteCompanyByName");
}

generated::Result<model::ExecutionResultResource*> mutationResolver::RestoreCompany(
    const generated::Context& ctx, const std::string& name, const std::string& realmName) {
  failAtOnce("not implemented: RestoreCompany - restoreCompany");
}

}  // namespace graph
