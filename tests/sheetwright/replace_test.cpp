/*
 * Exercises the two per-cell steps of filling a template. replaceValue fills the placeholders in
 * one cell's text from the single values and from the request's summary lists. convertValue
 * decides from the template text whether the filled text is stored as a whole number, a decimal or
 * text. Figures supplies the summary lists that every replaceValue case reads. The tables below
 * pin down each rule case by case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sheetwright/log_capture.h"
#include "sheetwright/service/excelService.h"

namespace {

using namespace sheetwright;
using service::CellValue;
using ::testing::HasSubstr;

// Decodes through DecodeReportRequest so the lists hold what a real request holds: two totalCosts
// entries, a null savedCosts and a sumAmount without a savedAmount.
model::ReportRequestBody Figures() {
  auto request = model::DecodeReportRequest(R"({
    "totalCosts": [{"result": 0, "text": "Total", "unitAsLabel": "EUR"}, {"text": "second"}],
    "savedCosts": null,
    "totalSumsForLeakage": [{"sumAmount": {"result": 1.25, "text": "sum"}, "savedAmount": null}]})");
  EXPECT_TRUE(request) << request.message();
  return request.value();
}

TEST(ReplaceValueTest, FillsEveryPlaceholderForm) {
  model::ValueMap values{{"name", "ACME"},        {"co2PerYear", "12"}, {"showCo2", "yes"}, {"hidden", ""},
                         {"x", "X"},              {"a", "1"},           {"b", "2"},         {"c", "3"},
                         {"loop", "{{name}}"},    {"IMAGE_logo", "p"}};
  struct Case {
    const char* cell;
    const char* expected;
  };
  // A conditional replaces the whole cell with its inner value, so "before" and "after" are
  // dropped; an empty, absent or unknown value gives "". Unknown placeholders stay as written and
  // IMAGE_ placeholders are left untouched. Spaces inside the braces are trimmed. A list section
  // reads only the first entry, so "second" never shows, and that entry's zero result prints as
  // "". A dotted path longer than two names uses the first two.
  for (const Case& c : {
           Case{"Customer: {{name}}, {{name}}", "Customer: ACME, ACME"},
           Case{"{{missing}} and {{name}}", "{{missing}} and ACME"},
           Case{"before {{#if showCo2}}{{co2PerYear}}{{/if}} after", "12"},
           Case{"{{#if hidden}}{{co2PerYear}}{{/if}}", ""},
           Case{"{{#if absent}}{{co2PerYear}}{{/if}}", ""},
           Case{"{{#if showCo2}}{{unknown}}{{/if}}", ""},
           // A one-character name is no conditional: the single values are replaced.
           Case{"{{#if showCo2}}{{x}}{{/if}}", "{{#if showCo2}}X{{/if}}"},
           // Several plain placeholders are single values, however many there are.
           Case{"{{a}}-{{b}}-{{c}}", "1-2-3"},
           Case{"{{a}}{{b}}{{c}}{{a}}", "1231"},
           // One pass: a value holding a placeholder is not replaced again.
           Case{"{{loop}} {{name}}", "{{name}} ACME"},
           Case{"{{IMAGE_logo}}", "{{IMAGE_logo}}"},
           Case{"{{{name}}}", "{ACME}"},
           Case{"{{#totalCosts}}{{text}}{{/totalCosts}}", "Total"},
           Case{"{{#totalCosts}}{{result}}{{/totalCosts}}", ""},
           Case{"{{#totalCosts}}{{ unitAsLabel }}{{/totalCosts}}", "EUR"},
           Case{"{{#totalSumsForLeakage}}{{sumAmount.result}}{{/totalSumsForLeakage}}", "1.25"},
           Case{"{{#totalSumsForLeakage}}{{savedAmount.text}}{{/totalSumsForLeakage}}", ""},
           Case{"{{#totalSumsForLeakage}}{{sumAmount.text.more}}{{/totalSumsForLeakage}}", "sum"},
           // An empty or missing summary list leaves the cell empty.
           Case{"{{#savedCosts}}{{text}}{{/savedCosts}}", ""},
       }) {
    auto result = service::replaceValue(values, c.cell, Figures());
    ASSERT_TRUE(result) << c.cell << ": " << result.message();
    EXPECT_EQ(result.value(), c.expected) << c.cell;
  }
}

// An "{{#if" without "{{/if}}" and a list name the request does not know both make replaceValue
// fail rather than leave the text as it is.
TEST(ReplaceValueTest, RefusesBrokenTemplates) {
  for (const char* cell : {"{{#if flag}}", "{{#unknownList}}{{text}}{{/unknownList}}"}) {
    EXPECT_FALSE(service::replaceValue({{"flag", "1"}}, cell, Figures())) << cell;
  }
}

// Only a cell that is exactly one of the numeric placeholders below becomes a number. "12,5" reads
// the comma as the decimal point, white space around the figure is trimmed, and "" gives 0.
// "1.234,5" stays text, since a thousands separator is not read. Extra text or a block marker in
// the template keeps the result as text.
TEST(ConvertValueTest, GivesNumbersOnlyForNumericPlaceholders) {
  struct Case {
    const char* template_text;
    const char* new_text;
    CellValue expected;
  };
  // " 42 " and "-3" give int64 values, while "1e3", "." and "007" give doubles. A no-break space
  // inside a figure, as in the last case, keeps it text.
  for (const Case& c : {Case{"{{energyCost}}", "12,5", 12.5}, Case{"{{energyCost}}", " 42 ", std::int64_t{42}},
                        Case{"{{energyCost}}", "", std::int64_t{0}}, Case{"{{energyCost}}", "1.234,5", "1.234,5"},
                        Case{"{{energyCost}}", "n/a", "n/a"}, Case{"{{nLeakages}}", "-3", std::int64_t{-3}},
                        Case{"{{co2PerYear}}", "1e3", 1000.0}, Case{"{{co2PerYear}}", ".", 0.0},
                        Case{"{{leakTag}}", "007", 7.0}, Case{"Cost: {{energyCost}}", "Cost: 12", "Cost: 12"},
                        Case{"[[-leakages]]{{leakTag}}", "5", "5"},
                        // Unicode white space around the figure: no-break, narrow no-break, ideographic
                        Case{"{{energyCost}}", "12,5\xc2\xa0", 12.5},
                        Case{"{{volumePerYear}}", "\xe2\x80\xaf" "42" "\xe3\x80\x80", std::int64_t{42}},
                        Case{"{{volumePerYear}}", "1\xc2\xa0" "000", "1\xc2\xa0" "000"}}) {
    // The capture takes whatever convertValue logs for each case.
    LogCapture quiet;
    EXPECT_EQ(service::convertValue(c.template_text, c.new_text), c.expected) << c.template_text << " " << c.new_text;
  }
}

}  // namespace
