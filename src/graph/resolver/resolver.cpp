/*
 * Builds the three per-field views from the root and gives each operation with no behaviour a body
 * that throws at once. Query, Mutation and Subscription each hand back a new view bound to this
 * root by reference, so views made for different root fields share its store and version client.
 * The throwing bodies name their operation through __func__, so the error text says which one
 * failed.
 */
#include "graph/resolver/resolver.h"

#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>

namespace graph {
namespace {

// The prefix of every message thrown here; the no-argument form uses it alone.
constexpr std::string_view kNotImplemented = "not implemented";

// The operations below have no behaviour: they fail as an unexpected fault would, which the
// executor reports to standard error and answers with "internal system error". The text names
// the operation (each passes its own name) and its field, "not implemented: GetAuditors -
// getAuditors"; the three description lists say "not implemented" only.
[[noreturn]] void failAtOnce() { throw std::logic_error(std::string(kNotImplemented)); }
// Keeps `operation` as given for the first name and lowercases only its first character for the
// field name, leaving the rest untouched.
[[noreturn]] void failAtOnce(std::string_view operation) {
  std::string field(operation);
  // Casting to unsigned char first keeps std::tolower defined for bytes with the high bit set; the
  // result is then cast back to char.
  field[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(field[0])));
  throw std::logic_error(std::string(kNotImplemented) + ": " + std::string(operation) + " - " + field);
}

}  // namespace

std::unique_ptr<generated::QueryResolver> Resolver::Query() {
  // Makes a fresh view on each call; the view holds a reference, so this root must outlive it.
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
  // No return follows: failAtOnce is [[noreturn]], so control never reaches the end of this
  // non-void function.
  failAtOnce(__func__);
}

generated::Result<std::vector<model::Auditor*>> queryResolver::GetDeletedAuditors(
    const generated::Context& ctx, const std::string& realmName) {
  failAtOnce(__func__);
}

generated::Result<model::Auditor*> queryResolver::GetAuditor(const generated::Context& ctx,
                                                             const std::string& auditorId,
                                                             const std::string& realmName) {
  failAtOnce(__func__);
}

generated::Result<model::Leakage*> queryResolver::Leakage(const generated::Context& ctx,
                                                          const std::string& id,
                                                          const std::string& realmName) {
  failAtOnce(__func__);
}

generated::Result<model::LeakageResult*> queryResolver::LeakagesOfProjectWithImages(
    const generated::Context& ctx, const std::string& projectId,
    const std::optional<model::PageableParam>& params, const std::string& realmName) {
  failAtOnce(__func__);
}

generated::Result<std::optional<std::vector<model::CommX*>>> queryResolver::Measures(
    const generated::Context& ctx, const std::string& id) {
  // Uses the overload without arguments, unlike the operations around it.
  failAtOnce();
}

generated::Result<std::optional<std::vector<model::CommX*>>> queryResolver::Failures(
    const generated::Context& ctx, const std::string& id) {
  failAtOnce();
}

generated::Result<std::optional<std::vector<model::CommX*>>> queryResolver::Replacements(
    const generated::Context& ctx, const std::string& id) {
  failAtOnce();
}

generated::Result<model::TestResponse*> queryResolver::Test(const generated::Context& ctx) {
  // Fails like the others; its message reads "not implemented: Test - test".
  failAtOnce(__func__);
}

generated::Result<model::ProjectPage*> queryResolver::GetProjectsOfCompany(
    const generated::Context& ctx, const std::string& companyId, const std::string& realmName) {
  failAtOnce(__func__);
}

generated::Result<bool> mutationResolver::CreateOrUpdateAuditor(const generated::Context& ctx,
                                                                const model::AuditorInput& auditor,
                                                                const std::string& realmName) {
  // The four auditor mutations throw before any store access, so a call changes nothing.
  failAtOnce(__func__);
}

generated::Result<bool> mutationResolver::SoftDeleteAuditor(const generated::Context& ctx,
                                                            const std::string& auditorId,
                                                            const std::string& realmName) {
  failAtOnce(__func__);
}

generated::Result<bool> mutationResolver::RestoreAuditor(const generated::Context& ctx,
                                                         const std::string& auditorId,
                                                         const std::string& realmName) {
  failAtOnce(__func__);
}

generated::Result<bool> mutationResolver::DeleteAuditor(const generated::Context& ctx,
                                                        const std::string& auditorId,
                                                        const std::string& realmName) {
  failAtOnce(__func__);
}

generated::Result<std::vector<model::Company*>> mutationResolver::CreateOrUpdateCompanies(
    const generated::Context& ctx, const std::vector<model::UpdateCompany>& companies,
    const std::string& realmName) {
  // Throws for any list, empty or not.
  failAtOnce(__func__);
}

generated::Result<model::ExecutionResultResource*> mutationResolver::DeleteCompanyByName(
    const generated::Context& ctx, const std::string& name, const std::string& realmName) {
  // The name-based delete, soft delete and restore of companies all throw at once.
  failAtOnce(__func__);
}

generated::Result<model::ExecutionResultResource*> mutationResolver::SoftDeleteCompanyByName(
    const generated::Context& ctx, const std::string& name, const std::string& realmName) {
  failAtOnce(__func__);
}

generated::Result<model::ExecutionResultResource*> mutationResolver::RestoreCompany(
    const generated::Context& ctx, const std::string& name, const std::string& realmName) {
  failAtOnce(__func__);
}

}  // namespace graph
