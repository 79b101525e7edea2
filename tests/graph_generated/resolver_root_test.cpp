/*
 * Runs every resolver-root operation that has no behaviour through the test harness and checks how
 * it fails. The client sees "internal system error" among the errors, and standard error gets a
 * "panic:" line that names the operation. Each case pairs a query with the text expected on that
 * line.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "executor_harness.h"
#include "graph/resolver/resolver.h"

namespace {

// The operations without behaviour fail at once: the client gets "internal system error" at the
// field, and standard error names the operation.
TEST(ResolverRoot, OperationsWithoutBehaviourFailAtOnce) {
  const struct {
    // The whole document sent, mutation or query, with the arguments its field requires.
    std::string query;
    // What must follow "panic: " and end the line. For example, "not implemented: Test - test"
    // must appear as "panic: not implemented: Test - test\n".
    std::string text;
  } cases[] = {
      {R"(mutation { createOrUpdateAuditor(auditor: {display_name: "d", company: "c"}, realmName: "r") })",
       "not implemented: CreateOrUpdateAuditor - createOrUpdateAuditor"},
      {R"(mutation { softDeleteAuditor(auditor_id: "1", realmName: "r") })",
       "not implemented: SoftDeleteAuditor - softDeleteAuditor"},
      {R"(mutation { restoreAuditor(auditor_id: "1", realmName: "r") })", "not implemented: RestoreAuditor - restoreAuditor"},
      {R"(mutation { deleteAuditor(auditor_id: "1", realmName: "r") })", "not implemented: DeleteAuditor - deleteAuditor"},
      {R"({ getAuditors(realmName: "r") { id } })", "not implemented: GetAuditors - getAuditors"},
      {R"({ getDeletedAuditors(realmName: "r") { id } })", "not implemented: GetDeletedAuditors - getDeletedAuditors"},
      {R"({ getAuditor(auditor_id: "1", realmName: "r") { id } })", "not implemented: GetAuditor - getAuditor"},
      {R"(mutation { createOrUpdateCompanies(companies: [{company: "c"}], realmName: "r") { id } })",
       "not implemented: CreateOrUpdateCompanies - createOrUpdateCompanies"},
      {R"(mutation { deleteCompanyByName(name: "n", realmName: "r") { success } })",
       "not implemented: DeleteCompanyByName - deleteCompanyByName"},
      {R"(mutation { softDeleteCompanyByName(name: "n", realmName: "r") { success } })",
       "not implemented: SoftDeleteCompanyByName - softDeleteCompanyByName"},
      {R"(mutation { restoreCompany(name: "n", realmName: "r") { success } })",
       "not implemented: RestoreCompany - restoreCompany"},
      {R"({ leakage(id: "1", realmName: "r") { id } })", "not implemented: Leakage - leakage"},
      {R"({ leakagesOfProjectWithImages(projectId: "1", realmName: "r") { pageInfo { size } } })",
       "not implemented: LeakagesOfProjectWithImages - leakagesOfProjectWithImages"},
      {R"({ measures(id: "1") { id } })", "not implemented"},
      {R"({ failures(id: "1") { id } })", "not implemented"},
      {R"({ replacements(id: "1") { id } })", "not implemented"},
      {R"({ test { success } })", "not implemented: Test - test"},
      {R"({ getProjectsOfCompany(companyId: "1", realmName: "r") { meta { canAdd } } })",
       "not implemented: GetProjectsOfCompany - getProjectsOfCompany"},
  };
  graph::Resolver resolver;
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    const auto outcome = testing_resolver::run(resolver, c.query);
    // Capture starts and ends inside each case, so the text holds only this case's output.
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    // Only a substring is checked, so the error's path and any other errors are not compared.
    EXPECT_THAT(outcome.errors, ::testing::HasSubstr(R"("message":"internal system error")")) << c.query;
    // The appended newline makes the text end the line. So "panic: not implemented\n", expected
    // for measures, failures and replacements, would not match a message that adds an operation
    // name after it.
    EXPECT_THAT(stderrText, ::testing::HasSubstr("panic: " + c.text + "\n")) << c.query;
  }
}

}  // namespace
