// The README's section "Using the service" as a new user runs it: every example, in order, in
// one bash session against the running service started with the example report template; then
// the report it downloaded, read as the report tests read theirs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "running_service.h"
#include "xlsx/workbook.h"
#include "xlsx/xlsx_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string readText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The shell examples (```sh blocks) of one "## " section of a Markdown text, in order.
std::vector<std::string> shellExamples(const std::string& markdown, const std::string& section) {
  // The heading is matched with a newline on both sides. A longer heading that starts with the
  // same words does not match, and a heading on the very first line of the text is not found.
  const size_t start = markdown.find("\n## " + section + "\n");
  if (start == std::string::npos) return {};
  // The section runs to the next second-level heading or to the end of the text. "### "
  // subheadings do not end it, because the search needs a space right after two hashes.
  const size_t end = markdown.find("\n## ", start + 1);
  const std::string text = markdown.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::vector<std::string> blocks;
  const std::string open = "\n```sh\n", close = "\n```\n";
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    const size_t body = at + open.size();
    const size_t finish = text.find(close, body);
    if (finish == std::string::npos) break;
    blocks.push_back(text.substr(body, finish - body));
    // With close.size() of 5, this points at the closing fence's final newline. That newline can
    // then serve as the leading newline of an opening fence that follows directly.
    at = finish + close.size() - 1;
  }
  return blocks;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text. If the service's port were 8081 itself, the
  // replacement would contain `from`, and searching from `at` would replace it forever.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string withoutBlanks(std::string text) {
  // Dropping every whitespace character lets the answers match whether or not the output was
  // pretty-printed. It is also why the expected comment reads "Couplinghisses,tobereplaced".
  std::erase_if(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  return text;
}

// Each test gets its own temporary folder. The members are built in declaration order before the
// constructor body runs, so the service is started with the template path before the script below
// has written the template. The session runs in the `session` subfolder.
class ReadmeExamplesTest : public ::testing::Test {
 protected:
  ReadmeExamplesTest() {
    fs::create_directories(work);
    // Both paths are wrapped in single quotes so that folders with spaces reach python3 as one
    // argument each.
    const std::string make = "python3 '" + std::string(SOURCE_FOLDER) + "/scripts/example-report-template.py' '" +
                             templateFile.string() + "'";
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a constructor. A
    // failure is recorded and the test body still runs.
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
  }

  // Runs the examples as one bash script in the work folder; its exit status.
  int runExamples(const std::vector<std::string>& examples) {
    // With these options, the session stops at the first failing command, unset variable or
    // failing pipe stage. A nonzero status then belongs to the first example that went wrong, and
    // err.txt holds its message.
    std::string script = "set -euo pipefail\n";
    for (const auto& example : examples) script += example + "\n";
    // The README speaks of the default port.
    replaceAll(script, "localhost:8081", "localhost:" + std::to_string(service.port()));
    // The temporary stream is flushed and closed at the end of this statement, before bash reads
    // the script.
    std::ofstream(work / "session.sh") << script;
    const std::string command = "cd '" + work.string() + "' && bash session.sh >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    // A shell ended by a signal gives -1, which never equals the expected 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  xlsx_fixture::TempFolder folder;
  fs::path work = folder / "session";
  fs::path templateFile = folder / "report-template.xlsx";
  RunningService service{{"-excelPath=" + templateFile.string()}};
};

TEST_F(ReadmeExamplesTest, EveryExampleRunsAndTheReportIsFilled) {
  const auto examples = shellExamples(readText(fs::path(SOURCE_FOLDER) / "README.md"), "Using the service");
  // A renamed heading or changed fences yield too few blocks. This guard tells that apart from
  // examples that merely failed.
  ASSERT_GE(examples.size(), 6u) << "the section and its examples are where the test looks";
  ASSERT_EQ(runExamples(examples), 0) << readText(work / "err.txt") << "\nservice log:\n" << service.log();

  // Each step answered what the README says it does.
  const std::string answers = withoutBlanks(readText(work / "out.txt"));
  for (const char* answer : {R"({"importCompanies":{"success":true}})", R"({"importProject":{"success":true}})",
                             R"({"importDatabase":{"success":true}})", R"({"clearDatabase":{"success":true}})",
                             R"({"factoryReset":{"success":true}})", R"("comment":"Couplinghisses,tobereplaced")"})
    EXPECT_THAT(answers, HasSubstr(answer));
  // Both archives the session downloaded must hold the database dump under that entry name.
  for (const char* archive : {"backup.zip", "spring-audit.zip"})
    EXPECT_TRUE(xlsx_fixture::ReadZip(work / archive).contains("database/database.json")) << archive;

  auto report = xlsx::Workbook::Open((work / "report.xlsx").string());
  ASSERT_TRUE(report) << report.message();
  auto& workbook = *report.value();
  EXPECT_EQ(workbook.SheetMap(), (std::map<int, std::string>{{1, "Summary"}, {2, "Leakages"}}));
  const auto summary = workbook.GetRows("Summary").value();
  ASSERT_GE(summary.size(), 11u);
  EXPECT_THAT(summary[2], ElementsAre("Customer", "Acme"));
  EXPECT_THAT(summary[5], ElementsAre("Leakages found", "2"));
  EXPECT_THAT(summary[6], ElementsAre("Energy cost per kWh", "0.21"));
  EXPECT_THAT(summary[7], ElementsAre("CO2 per year", "1.3 t"));
  EXPECT_THAT(summary[8], ElementsAre("Loss costs per year", "470,40 €"));
  EXPECT_THAT(workbook.GetRows("Leakages").value(),
              ElementsAre(ElementsAre("Tag", "Building", "Place", "Loss costs", "Comment", "Picture"),
                          ElementsAre("1", "Hall 1", "Compressor room", "350.4", "Coupling hisses"),
                          ElementsAre("2", "Hall 1", "Compressor room", "120", "Hose cracked")));
  // The logo and the first leakage's picture; no placeholder is left.
  const auto parts = xlsx_fixture::ReadZip(work / "report.xlsx");
  EXPECT_EQ(std::count_if(parts.begin(), parts.end(), [](const auto& part) { return part.first.starts_with("xl/media/"); }),
            2);
  // "{{" opens a template placeholder. Every part, XML or media, is searched for one.
  for (const auto& [name, content] : parts) EXPECT_EQ(content.find("{{"), std::string::npos) << name;
}

}  // namespace
}  // namespace e2e
