/*
 * Exercises xlsx::Workbook end to end: opening and refusing packages, reading cells as text,
 * forming and parsing cell references, and renaming sheets with every reference to them rewritten.
 * It also covers writing numbers, texts, styles and row heights, and keeping shared strings,
 * tables, calculation chains and untouched parts consistent. Most tests build a package from a
 * Template with WriteTemplate, open it, change it, then call WriteAndReopen, so the checks run on
 * what a fresh reader sees, and inspect raw parts through ReadZip. LayerTemplate is the common
 * starting point, and ReferencingTemplate extends it with parts that name sheets.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "xlsx/workbook.h"
#include "xlsx_fixture.h"

namespace {

using namespace xlsx_fixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Sheets whose identifiers differ from their positions; shared, rich-text and inline
// strings, a number, a boolean, a formula with its cached value, styles, heights, a merge,
// defined names, a calculation chain and an existing drawing.
Template LayerTemplate() {
  Template t;
  // Shared string indices 0 to 3 are used by Report's A1, B1, A3 and C3. Index 1 has two runs,
  // which read back joined as Rich text.
  t.shared_strings = {"<t>Customer: {{name}}</t>", "<r><t>Rich </t></r><r><rPr><b/></rPr><t>text</t></r>",
                      "<t>{{IMAGE_logo}}</t>", "<t xml:space=\"preserve\"> spaced </t>"};
  // Sheet identifiers 3, 1 and 7 appear in this order, and the parts are numbered by position:
  // Report is sheet1.xml, Data is sheet2.xml and Other Sheet is sheet3.xml, as later tests rely
  // on. Report has no B3 and no row 4, and its row 5 holds only a styled cell with no value.
  t.sheets.push_back({3, "Report",
                      "<dimension ref=\"A1:C3\"/><sheetFormatPr defaultRowHeight=\"18\"/>"
                      "<cols><col min=\"1\" max=\"1\" width=\"20\" customWidth=\"1\"/>"
                      "<col min=\"2\" max=\"3\" width=\"10\" customWidth=\"1\"/></cols><sheetData>"
                      "<row r=\"1\" spans=\"1:3\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                      "<c r=\"C1\" t=\"inlineStr\"><is><t>inline</t></is></c></row>"
                      "<row r=\"2\"><c r=\"A2\"><v>12.5</v></c><c r=\"B2\" t=\"b\"><v>1</v></c>"
                      "<c r=\"C2\" s=\"2\"><f>A2*2</f><v>25</v></c></row>"
                      "<row r=\"3\" ht=\"30\" customHeight=\"1\"><c r=\"A3\" s=\"1\" t=\"s\"><v>2</v></c>"
                      "<c r=\"C3\" t=\"s\"><v>3</v></c></row>"
                      "<row r=\"5\"><c r=\"A5\" s=\"1\"/></row>"
                      "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"B4:C5\"/></mergeCells>"
                      "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
                      "footer=\"0.3\"/>"});
  // Data's first row and its cells carry no r attribute, so their positions come from their order.
  t.sheets.push_back({1, "Data",
                      "<sheetData><row><c t=\"inlineStr\"><is><t>first</t></is></c><c><v>2</v></c></row>"
                      "<row><c r=\"C2\"><v>3</v></c></row></sheetData><drawing r:id=\"rId1\"/>",
                      ExistingDrawing()});
  // B1 is the master of a shared formula over B1:B2, and B2 points to it only through si="0". C1
  // has an extLst child that must survive an overwrite.
  t.sheets.push_back({7, "Other Sheet",
                      "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:B2\" "
                      "si=\"0\">A1*2</f><v>2</v></c><c r=\"C1\"><v>1</v><extLst/></c></row>"
                      "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>4</v></c></row>"
                      "</sheetData>"});
  // Cust names Report in two letter cases. Lit holds a string literal and the look-alike name
  // Reports. Renaming must therefore match names regardless of case yet leave literals and other
  // sheets alone.
  t.defined_names =
      "<definedName name=\"Total\">'Other Sheet'!$A$1</definedName>"
      "<definedName name=\"Cust\">Report!$A$1:$B$2,report!$C$3</definedName>"
      "<definedName name=\"Lit\">\"Report!\"&amp;Reports!A1</definedName>";
  // The calculation chain lets tests see it dropped once a formula is replaced. app_titles
  // provides the docProps/app.xml titles in sheet order.
  t.calc_chain = true;
  t.app_titles = {"Report", "Data", "Other Sheet"};
  return t;
}

class WorkbookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTemplate(source_, LayerTemplate());
    auto opened = xlsx::Workbook::Open(source_.string());
    ASSERT_TRUE(opened) << opened.message();
    book_ = std::move(opened.value());
  }

  // Writes the workbook and opens the result again, so checks see what a reader sees.
  std::unique_ptr<xlsx::Workbook> WriteAndReopen() {
    std::ofstream out(written_, std::ios::binary);
    EXPECT_TRUE(book_->Write(out));
    out.close();
    auto reopened = xlsx::Workbook::Open(written_.string());
    EXPECT_TRUE(reopened) << reopened.message();
    return reopened ? std::move(reopened.value()) : nullptr;
  }

  TempFolder folder_;
  fs::path source_ = folder_ / "template.xlsx";
  fs::path written_ = folder_ / "written.xlsx";
  std::unique_ptr<xlsx::Workbook> book_;
};

// Column numbers are bijective base 26: 27 is AA (1*26 + 1). 16384 (XFD) and 1048576 are the upper
// bounds, so zero or one past either is refused. Parsing refuses empty input, letters or digits
// alone, row 0, column XFE, trailing letters and a sign.
TEST(CellReferenceTest, FormsAndParsesReferences) {
  struct Case {
    std::uint32_t column, row;
    const char* reference;
  };
  for (const Case& c : {Case{1, 1, "A1"}, Case{26, 9, "Z9"}, Case{27, 12, "AA12"}, Case{16384, 1048576, "XFD1048576"}}) {
    EXPECT_EQ(xlsx::CellReference(c.column, c.row).value(), c.reference);
    auto parsed = xlsx::ParseCellReference(c.reference);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->column, c.column);
    EXPECT_EQ(parsed->row, c.row);
  }
  EXPECT_FALSE(xlsx::CellReference(0, 1));
  EXPECT_FALSE(xlsx::CellReference(16385, 1));
  EXPECT_FALSE(xlsx::CellReference(1, 1048577));
  for (const char* bad : {"", "A", "12", "A0", "XFE1", "A1B", "A-1"}) EXPECT_FALSE(xlsx::ParseCellReference(bad)) << bad;
}

// SheetMap is keyed by sheet identifier, not by position, so Data (id 1) comes first although it
// is the second sheet.
TEST_F(WorkbookTest, MapsSheetIdentifiersToNames) {
  EXPECT_EQ(book_->SheetMap(), (std::map<int, std::string>{{1, "Data"}, {3, "Report"}, {7, "Other Sheet"}}));
}

// Every stored kind reads as text: the boolean 1 becomes TRUE, the formula cell gives its cached
// 25 rather than A2*2, and the missing B3 becomes an empty string. Rows 4 and 5 are absent from
// the result, so trailing rows without values are dropped.
TEST_F(WorkbookTest, ReadsEveryKindOfStoredValueAsText) {
  auto rows = book_->GetRows("report");  // sheets are found without regard to case
  ASSERT_TRUE(rows) << rows.message();
  EXPECT_THAT(rows.value(), ElementsAre(ElementsAre("Customer: {{name}}", "Rich text", "inline"),
                                        ElementsAre("12.5", "TRUE", "25"), ElementsAre("{{IMAGE_logo}}", "", " spaced ")));
  // Rows and cells without references take the next position.
  auto data = book_->GetRows("Data");
  ASSERT_TRUE(data);
  EXPECT_THAT(data.value(), ElementsAre(ElementsAre("first", "2"), ElementsAre("", "", "3")));
  EXPECT_FALSE(book_->GetRows("Missing"));
}

TEST(WorkbookOpenTest, RefusesWhatIsNoWorkbook) {
  TempFolder folder;
  // Rebuilds the full template with one part's bytes replaced. A part name that matches no entry,
  // as for ok.xlsx, leaves a valid package.
  auto broken = [&](const std::string& name, const std::string& part, const std::string& content) {
    Entries entries = TemplateEntries(LayerTemplate());
    for (auto& [entry, bytes] : entries)
      if (entry == part) bytes = content;
    WriteZip(folder / name, entries);
    return folder / name;
  };
  WriteBytes(folder / "text.xlsx", "not a zip");
  WriteZip(folder / "empty.xlsx", {{"readme.txt", "hello"}});
  // Open must fail on each of these: a missing file, bytes that are no zip, a zip without workbook
  // parts, and an unparsable workbook, root relationships part or content types part.
  for (const fs::path& path : {folder / "missing.xlsx", folder / "text.xlsx", folder / "empty.xlsx",
                               broken("workbook.xlsx", "xl/workbook.xml", "<workbook"),
                               broken("rels.xlsx", "_rels/.rels", "<Relationships/>"),
                               broken("types.xlsx", "[Content_Types].xml", "\x01garbage")}) {
    auto opened = xlsx::Workbook::Open(path.string());
    EXPECT_FALSE(opened) << path;
  }
  // A damaged sheet is reported when it is used, not when the workbook opens.
  auto opened = xlsx::Workbook::Open(broken("sheet.xlsx", "xl/worksheets/sheet1.xml", "<worksheet><sheetData>").string());
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened.value()->GetRows("Report"));
  // Sheet1 is Report, so writing to it fails as well, while Data's part is intact.
  EXPECT_FALSE(opened.value()->SetCellText("Report", "A1", "x"));
  EXPECT_TRUE(opened.value()->GetRows("Data"));
  // An intact package is still refused when a password is supplied or when formatted cell values
  // are requested; with the default options it opens.
  xlsx::OpenOptions encrypted;
  encrypted.password = "secret";
  EXPECT_FALSE(xlsx::Workbook::Open(broken("ok.xlsx", "", "").string(), encrypted));
  xlsx::OpenOptions formatted;
  formatted.raw_cell_values = false;
  EXPECT_FALSE(xlsx::Workbook::Open((folder / "ok.xlsx").string(), formatted));
  EXPECT_TRUE(xlsx::Workbook::Open((folder / "ok.xlsx").string()));
}

TEST(WorkbookOpenTest, RefusesArchivesBeyondTheUnpackingLimit) {
  TempFolder folder;
  WriteTemplate(folder / "big.xlsx", LayerTemplate());
  xlsx::OpenOptions tight;
  // With 100 bytes as the unpacked limit per part, the template's parts exceed it and the error
  // message must say so.
  tight.max_part_unpacked_bytes = 100;
  auto opened = xlsx::Workbook::Open((folder / "big.xlsx").string(), tight);
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.message(), HasSubstr("limit"));
}

TEST_F(WorkbookTest, RenameRefusesInvalidNames) {
  for (const std::string& name :
       {std::string(""), std::string("   "), std::string(32, 'x'), std::string("'quoted"), std::string("quoted'"),
        std::string("a:b"), std::string("a\\b"), std::string("a/b"), std::string("a?b"), std::string("a*b"),
        std::string("a[b"), std::string("a]b"), std::string("DATA")}) {
    EXPECT_FALSE(book_->RenameSheet("Report", name)) << name;
  }
  EXPECT_FALSE(book_->RenameSheet("Missing", "Fine"));
  EXPECT_EQ(book_->SheetMap().at(3), "Report");
  // Equal but for case: nothing changes.
  EXPECT_TRUE(book_->RenameSheet("Report", "REPORT"));
  EXPECT_EQ(book_->SheetMap().at(3), "Report");
  EXPECT_TRUE(book_->RenameSheet("Report", std::string(31, 'y')));
}

// Case folding covers Latin letters with diacritics, Cyrillic and Greek, but diacritics are not
// stripped, so Lodz Ubersicht finds nothing. The final rename succeeds because its suffix makes
// the name distinct.
TEST_F(WorkbookTest, ComparesSheetNamesWithoutRegardToCaseInEveryScript) {
  ASSERT_TRUE(book_->RenameSheet("Data", "Łódź Übersicht"));
  ASSERT_TRUE(book_->RenameSheet("Other Sheet", "Отчёт Σύνοψη"));
  for (const char* other_case : {"ŁÓDŹ ÜBERSICHT", "łódź übersicht", "ОТЧЁТ ΣΎΝΟΨΗ", "отчёт σύνοψη"}) {
    EXPECT_TRUE(book_->GetRows(other_case)) << other_case;
    EXPECT_FALSE(book_->RenameSheet("Report", other_case)) << other_case;  // would be a second sheet of that name
  }
  EXPECT_FALSE(book_->GetRows("Lodz Ubersicht"));
  EXPECT_TRUE(book_->RenameSheet("Report", "Отчёт Σύνοψη 2"));
}

// Formulas, conditional formats, links, chart series, pivot sources and document titles that
// name a renamed sheet follow it; string literals and references into other workbooks stay.
Template ReferencingTemplate() {
  Template t = LayerTemplate();
  // t.sheets[1] is Data. Its D2 formula names Report and Other Sheet, and it also holds the
  // literal "Report!A1" and the external reference [1]Report!A1, which must stay. The conditional
  // format spells the name REPORT, and the hyperlink uses the quoted 'Report'.
  t.sheets[1].body =
      "<sheetData><row><c t=\"inlineStr\"><is><t>first</t></is></c><c><v>2</v></c></row>"
      "<row><c r=\"C2\"><v>3</v></c><c r=\"D2\"><f>SUM(Report!A2,'Other Sheet'!A1)&amp;\"Report!A1\"&amp;[1]Report!A1"
      "</f><v>13.5</v></c></row></sheetData>"
      "<conditionalFormatting sqref=\"A1\"><cfRule type=\"expression\" priority=\"1\"><formula>REPORT!$A$2&gt;1"
      "</formula></cfRule></conditionalFormatting>"
      "<hyperlinks><hyperlink ref=\"A1\" location=\"'Report'!C3\" display=\"go\"/></hyperlinks>"
      "<drawing r:id=\"rId1\"/>";
  // The chart series and the pivot cache name Report in their own syntax: a formula in c:f and a
  // bare sheet attribute.
  t.extra_parts = {{"xl/charts/chart1.xml",
                    std::string(kXmlHead) +
                        "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart>"
                        "<c:plotArea><c:barChart><c:ser><c:val><c:numRef><c:f>Report!$A$2:$A$3</c:f></c:numRef>"
                        "</c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>"},
                   {"xl/pivotCache/pivotCacheDefinition1.xml",
                    std::string(kXmlHead) + "<pivotCacheDefinition xmlns=\"" + kMainNs +
                        "\"><cacheSource type=\"worksheet\"><worksheetSource ref=\"A1:C3\" sheet=\"Report\"/>"
                        "</cacheSource></pivotCacheDefinition>"}};
  return t;
}

TEST_F(WorkbookTest, RenameCarriesEveryReferenceAlong) {
  WriteTemplate(source_, ReferencingTemplate());
  book_ = std::move(xlsx::Workbook::Open(source_.string()).value());
  // The new name contains a space, a non-ASCII letter and an apostrophe. In formulas it is quoted
  // with the apostrophe doubled, as 'Bericht Ä''1', while the pivot attribute and the app titles
  // take it raw. Summe is written quoted as well.
  ASSERT_TRUE(book_->RenameSheet("report", "Bericht Ä'1"));
  ASSERT_TRUE(book_->RenameSheet("Other Sheet", "Summe"));
  EXPECT_EQ(book_->SheetMap().at(3), "Bericht Ä'1");
  EXPECT_TRUE(book_->GetRows("bericht ä'1"));
  auto reopened = WriteAndReopen();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->SheetMap(), (std::map<int, std::string>{{1, "Data"}, {3, "Bericht Ä'1"}, {7, "Summe"}}));
  auto parts = ReadZip(written_);
  const std::string& workbook = parts.at("xl/workbook.xml");
  EXPECT_THAT(workbook, HasSubstr("<definedName name=\"Total\">'Summe'!$A$1</definedName>"));
  EXPECT_THAT(workbook, HasSubstr("'Bericht Ä''1'!$A$1:$B$2,'Bericht Ä''1'!$C$3"));
  // A string literal and another sheet's name are left alone.
  EXPECT_THAT(workbook, HasSubstr("\"Report!\"&amp;Reports!A1"));
  const std::string& data = parts.at("xl/worksheets/sheet2.xml");
  EXPECT_THAT(data, HasSubstr("<f>SUM('Bericht Ä''1'!A2,'Summe'!A1)&amp;\"Report!A1\"&amp;[1]Report!A1</f>"));
  EXPECT_THAT(data, HasSubstr("<formula>'Bericht Ä''1'!$A$2&gt;1</formula>"));
  EXPECT_THAT(data, HasSubstr("location=\"'Bericht Ä''1'!C3\""));
  EXPECT_THAT(parts.at("xl/charts/chart1.xml"), HasSubstr("<c:f>'Bericht Ä''1'!$A$2:$A$3</c:f>"));
  EXPECT_THAT(parts.at("xl/pivotCache/pivotCacheDefinition1.xml"), HasSubstr("sheet=\"Bericht Ä'1\""));
  // The titles keep the sheet order Report, Data, Other Sheet, carrying the new names.
  EXPECT_THAT(parts.at("docProps/app.xml"),
              HasSubstr("<vt:lpstr>Bericht Ä'1</vt:lpstr><vt:lpstr>Data</vt:lpstr><vt:lpstr>Summe</vt:lpstr>"));
  // Parts without a reference to a renamed sheet are not rewritten.
  EXPECT_EQ(parts.at("xl/worksheets/sheet3.xml"), ReadZip(source_).at("xl/worksheets/sheet3.xml"));
}

TEST_F(WorkbookTest, SetsNumbersAndTextsAndReadsThemBack) {
  // Set: an integer in A2, a float in B2, text over C2's formula, a new row 7 beyond empty rows 4
  // to 6, a control character, a literal _x0041_ that must not be decoded, and a run of texts from
  // Data!B4. Refused: infinity, 32768 characters, the malformed reference 1A and an unknown sheet.
  ASSERT_TRUE(book_->SetCellInt("Report", "A2", -42));
  ASSERT_TRUE(book_->SetCellFloat("Report", "B2", 0.1));
  ASSERT_TRUE(book_->SetCellText("Report", "C2", "replaced formula"));
  ASSERT_TRUE(book_->SetCellText("Report", "E7", "new row\x01with control"));
  ASSERT_TRUE(book_->SetCellText("Report", "D7", "_x0041_ literal"));
  ASSERT_TRUE(book_->SetRowTexts("Data", "B4", {"x", "", "Customer: {{name}}"}));
  // Clearing C1 ends row 1 after B1, which is why the reopened first row has only two values.
  ASSERT_TRUE(book_->SetCellText("Report", "C1", ""));
  EXPECT_FALSE(book_->SetCellFloat("Report", "A1", std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(book_->SetCellText("Report", "A1", std::string(32768, 'x')));
  EXPECT_FALSE(book_->SetCellInt("Report", "1A", 1));
  EXPECT_FALSE(book_->SetCellInt("Nope", "A1", 1));

  auto reopened = WriteAndReopen();
  ASSERT_TRUE(reopened);
  // Rows 4 to 6 come back as empty rows because row 7 has values after them.
  EXPECT_THAT(reopened->GetRows("Report").value(),
              ElementsAre(ElementsAre("Customer: {{name}}", "Rich text"), ElementsAre("-42", "0.1", "replaced formula"),
                          ElementsAre("{{IMAGE_logo}}", "", " spaced "), ElementsAre(), ElementsAre(), ElementsAre(),
                          ElementsAre("", "", "", "_x0041_ literal", "new row\x01with control")));
  EXPECT_THAT(reopened->GetRows("Data").value(),
              ElementsAre(ElementsAre("first", "2"), ElementsAre("", "", "3"), ElementsAre(),
                          ElementsAre("", "x", "", "Customer: {{name}}")));
  auto parts = ReadZip(written_);
  const std::string& sheet = parts.at("xl/worksheets/sheet1.xml");
  EXPECT_THAT(sheet, HasSubstr("<c r=\"A2\"><v>-42</v></c>"));
  EXPECT_THAT(sheet, HasSubstr("<c r=\"C2\" s=\"2\" t=\"s\">"));  // the style stays with the cell
  // The dimension grows from A1:C3 to cover E7.
  EXPECT_THAT(sheet, HasSubstr("<dimension ref=\"A1:E7\"/>"));
  EXPECT_THAT(sheet, Not(HasSubstr("<f>")));
  // Existing shared strings are reused, never rewritten.
  EXPECT_THAT(parts.at("xl/sharedStrings.xml"), HasSubstr("<si><t>Customer: {{name}}</t></si><si><r>"));
  // 8 = the four template texts, all still referenced, plus replaced formula, the row 7 text,
  // _x0041_ literal and x; the reused Customer text adds no entry.
  EXPECT_THAT(parts.at("xl/sharedStrings.xml"), HasSubstr("uniqueCount=\"8\""));
  // The formula went, so the calculation chain goes and the workbook recalculates on load.
  EXPECT_FALSE(parts.count("xl/calcChain.xml"));
  EXPECT_THAT(parts.at("xl/_rels/workbook.xml.rels"), Not(HasSubstr("calcChain")));
  EXPECT_THAT(parts.at("[Content_Types].xml"), Not(HasSubstr("calcChain")));
  EXPECT_THAT(parts.at("xl/workbook.xml"), HasSubstr("fullCalcOnLoad=\"1\""));
}

TEST_F(WorkbookTest, OverwritingASharedFormulaLeavesNoOrphans) {
  // Overwriting B1, the master of the shared formula, also strips the dependent formula in B2,
  // which keeps its cached 4. Overwriting C1 replaces only its value and keeps its extLst child.
  ASSERT_TRUE(book_->SetCellInt("Other Sheet", "B1", 5));
  ASSERT_TRUE(book_->SetCellInt("Other Sheet", "C1", 7));
  auto reopened = WriteAndReopen();
  EXPECT_THAT(reopened->GetRows("Other Sheet").value(), ElementsAre(ElementsAre("1", "5", "7"), ElementsAre("2", "4")));
  const std::string sheet = ReadZip(written_).at("xl/worksheets/sheet3.xml");
  EXPECT_THAT(sheet, HasSubstr("<c r=\"B2\"><v>4</v></c>"));  // keeps its value, loses the shared formula
  EXPECT_THAT(sheet, HasSubstr("<c r=\"C1\"><v>7</v><extLst/></c>"));
}

TEST_F(WorkbookTest, HeaderCellsOfATableNameItsColumns) {
  // Header cells B2:F2 start as placeholders equal to their column names, except D2, whose column
  // is named Cost. Setting a header cell renames its column. C2's cost clashes with the
  // still-present Cost regardless of case and becomes cost2, the number gives 2024, the line break
  // is escaped as _x000A_, and an empty header becomes Column plus its position, 5. Cells below or
  // to the left of the header change nothing.
  Template t;
  std::string header;
  for (const char* cell : {"B2", "C2", "D2", "E2", "F2"})
    header += std::string("<c r=\"") + cell + "\" t=\"inlineStr\"><is><t>{{" + cell + "}}</t></is></c>";
  t.sheets.push_back({1, "Leaks",
                      "<sheetData><row r=\"2\">" + header + "</row></sheetData>"
                      "<tableParts count=\"1\"><tablePart r:id=\"rId1\"/></tableParts>"});
  t.extra_parts = {
      {"xl/worksheets/_rels/sheet1.xml.rels",
       std::string(kXmlHead) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/table\" "
           "Target=\"../tables/table1.xml\"/></Relationships>"},
      {"xl/tables/table1.xml",
       std::string(kXmlHead) + "<table xmlns=\"" + kMainNs +
           "\" id=\"1\" name=\"Leaks\" displayName=\"Leaks\" ref=\"B2:F4\"><autoFilter ref=\"B2:F4\"/>"
           "<tableColumns count=\"5\"><tableColumn id=\"1\" name=\"{{B2}}\"/><tableColumn id=\"2\" name=\"{{C2}}\"/>"
           "<tableColumn id=\"3\" name=\"Cost\"/><tableColumn id=\"4\" name=\"{{E2}}\"/>"
           "<tableColumn id=\"5\" name=\"{{F2}}\"/></tableColumns></table>"}};
  t.extra_content_types =
      "<Override PartName=\"/xl/tables/table1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml\"/>";
  WriteTemplate(source_, t);
  book_ = std::move(xlsx::Workbook::Open(source_.string()).value());
  ASSERT_TRUE(book_->SetCellText("Leaks", "B2", "Tag"));
  ASSERT_TRUE(book_->SetCellText("Leaks", "C2", "cost"));  // "Cost" is taken until D2 changes
  ASSERT_TRUE(book_->SetCellInt("Leaks", "D2", 2024));
  ASSERT_TRUE(book_->SetCellText("Leaks", "E2", "Two\nlines"));
  ASSERT_TRUE(book_->SetCellText("Leaks", "F2", ""));
  ASSERT_TRUE(book_->SetCellText("Leaks", "B3", "below the header"));
  ASSERT_TRUE(book_->SetCellText("Leaks", "A2", "left of the table"));
  WriteAndReopen();
  EXPECT_THAT(ReadZip(written_).at("xl/tables/table1.xml"),
              HasSubstr("<tableColumn id=\"1\" name=\"Tag\"/><tableColumn id=\"2\" name=\"cost2\"/>"
                        "<tableColumn id=\"3\" name=\"2024\"/><tableColumn id=\"4\" name=\"Two_x000A_lines\"/>"
                        "<tableColumn id=\"5\" name=\"Column5\"/>"));
}

// Unreferenced texts are left out only when every reference to shared strings is known. Template
// indices are 0 {{a}}, 1 keep and 2 {{b}}. After A1 gets filled and C1 reuses keep, nothing refers
// to {{a}}. In the first case Second still uses {{b}}, giving 4 references (filled, keep, keep,
// {{b}}) over 3 unique texts. A revision part, or a reference to index 9 (which does not exist),
// makes the writer keep every text.
TEST(SharedStringsTest, LeavesOutTextsNoCellRefersToWhenEveryReferenceIsKnown) {
  struct Case {
    const char* what;
    std::string other_sheet;  // sheetData of the second sheet
    Entries extra_parts;
    bool stale_left_out;
  };
  const std::string refers_to_b = "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>2</v></c></row></sheetData>";
  const std::vector<Case> cases = {
      {"every reference known", refers_to_b, {}, true},
      // A revision log refers to texts as well, and is never read.
      {"revision log", refers_to_b, {{"xl/revisions/revisionHeaders.xml", "<headers/>"}}, false},
      // A reference that points nowhere: the table may not be what it seems.
      {"dangling reference", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>9</v></c></row></sheetData>", {}, false},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    Template t;
    t.shared_strings = {"<t>{{a}}</t>", "<t>keep</t>", "<t>{{b}}</t>"};
    t.sheets.push_back({1, "First",
                        "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                        "<c r=\"C1\" t=\"s\"><v>2</v></c></row></sheetData>"});
    t.sheets.push_back({2, "Second", c.other_sheet});
    t.extra_parts = c.extra_parts;
    WriteTemplate(folder / "template.xlsx", t);
    auto book = std::move(xlsx::Workbook::Open((folder / "template.xlsx").string()).value());
    ASSERT_TRUE(book->SetCellText("First", "A1", "filled"));  // {{a}} is no longer referred to
    ASSERT_TRUE(book->SetCellText("First", "C1", "keep"));    // {{b}} is, from the second sheet
    {
      std::ofstream out(folder / "written.xlsx", std::ios::binary);
      ASSERT_TRUE(book->Write(out));
    }
    const std::string strings = ReadZip(folder / "written.xlsx").at("xl/sharedStrings.xml");
    EXPECT_EQ(strings.find("{{a}}") == std::string::npos, c.stale_left_out) << c.what;
    EXPECT_THAT(strings, HasSubstr("{{b}}")) << c.what;
    auto reopened = std::move(xlsx::Workbook::Open((folder / "written.xlsx").string()).value());
    EXPECT_THAT(reopened->GetRows("First").value(), ElementsAre(ElementsAre("filled", "keep", "keep"))) << c.what;
    if (c.stale_left_out) {
      EXPECT_THAT(reopened->GetRows("Second").value(), ElementsAre(ElementsAre("{{b}}")));
      EXPECT_THAT(strings, HasSubstr("count=\"4\" uniqueCount=\"3\""));
    }
  }
}

// Without a shared strings part, the first text creates one, together with its content-type entry
// and its workbook relationship.
TEST_F(WorkbookTest, CreatesSharedStringsWhenTheWorkbookHasNone) {
  Template t;
  t.sheets.push_back({1, "Only", "<sheetData/>"});
  WriteTemplate(source_, t);
  book_ = std::move(xlsx::Workbook::Open(source_.string()).value());
  ASSERT_TRUE(book_->SetCellText("Only", "B2", "hello"));
  auto reopened = WriteAndReopen();
  EXPECT_THAT(reopened->GetRows("Only").value(), ElementsAre(ElementsAre(), ElementsAre("", "hello")));
  auto parts = ReadZip(written_);
  EXPECT_THAT(parts.at("[Content_Types].xml"), HasSubstr("/xl/sharedStrings.xml"));
  EXPECT_THAT(parts.at("xl/_rels/workbook.xml.rels"), HasSubstr("Target=\"sharedStrings.xml\""));
}

TEST_F(WorkbookTest, ReadsAndSetsStylesAndRowHeights) {
  // A3 has style 1, while B3 and the absent Z99 fall back to 0. SetCellStyle accepts its corners
  // in either order, so C7 and B6 cover B6:C7. With three formats the valid indices are 0 to 2.
  // Heights come from row 3's custom 30, the sheet default 18, or 15 on Data, which records no
  // default; a height of 410 and row 0 are refused.
  EXPECT_EQ(book_->GetCellStyle("Report", "A3").value(), 1);
  EXPECT_EQ(book_->GetCellStyle("Report", "B3").value(), 0);
  EXPECT_EQ(book_->GetCellStyle("Report", "Z99").value(), 0);
  ASSERT_TRUE(book_->SetCellStyle("Report", "C7", "B6", 2));
  EXPECT_FALSE(book_->SetCellStyle("Report", "A1", "A1", 3));  // the template has three formats
  EXPECT_FALSE(book_->SetCellStyle("Report", "A1", "A1", -1));

  EXPECT_EQ(book_->GetRowHeight("Report", 3).value(), 30);
  EXPECT_EQ(book_->GetRowHeight("Report", 9).value(), 18);  // the sheet's default
  EXPECT_EQ(book_->GetRowHeight("Data", 1).value(), 15);    // no default recorded
  ASSERT_TRUE(book_->SetRowHeight("Report", 9, 42.5));
  EXPECT_FALSE(book_->SetRowHeight("Report", 9, 410));
  EXPECT_FALSE(book_->SetRowHeight("Report", 0, 10));

  auto reopened = WriteAndReopen();
  for (const char* cell : {"B6", "C6", "B7", "C7"}) EXPECT_EQ(reopened->GetCellStyle("Report", cell).value(), 2) << cell;
  EXPECT_EQ(reopened->GetRowHeight("Report", 9).value(), 42.5);
  EXPECT_EQ(reopened->GetRowHeight("Report", 3).value(), 30);
}

TEST_F(WorkbookTest, CopiesUntouchedPartsThroughUnchanged) {
  // Only Report changes, so every listed part must come out byte for byte as it was read. That
  // includes the calculation chain, since no formula was removed, and app.xml, since nothing was
  // renamed. Close returning true does not stop the later write.
  ASSERT_TRUE(book_->SetCellText("Report", "A1", "changed"));
  ASSERT_TRUE(book_->GetRows("Data"));  // read only
  ASSERT_TRUE(book_->Close());
  WriteAndReopen();
  auto before = ReadZip(source_);
  auto after = ReadZip(written_);
  for (const char* part : {"docProps/core.xml", "docProps/app.xml", "xl/styles.xml", "xl/worksheets/sheet2.xml",
                           "xl/worksheets/sheet3.xml", "xl/worksheets/_rels/sheet2.xml.rels", "xl/drawings/_rels/drawing2.xml.rels",
                           "xl/drawings/drawing2.xml", "xl/media/image1.png", "xl/calcChain.xml"})
    EXPECT_EQ(after.at(part), before.at(part)) << part;
}

TEST_F(WorkbookTest, WrittenWorkbookConvertsWithLibreOffice) {
  // Combines every kind of change and then converts the written file to CSV with the conversion
  // helper. An empty path means the conversion failed, and its log is printed.
  ASSERT_TRUE(book_->SetCellText("Report", "A1", "Customer: ACME"));
  ASSERT_TRUE(book_->SetCellFloat("Report", "A2", 2.25));
  ASSERT_TRUE(book_->SetCellInt("Report", "B6", 1234));
  ASSERT_TRUE(book_->SetCellStyle("Report", "B6", "B6", 1));
  ASSERT_TRUE(book_->SetRowHeight("Report", 6, 40));
  ASSERT_TRUE(book_->AddPictureFromBytes("Report", "B4", ".png", MakePng(40, 20), {true, true, "image-B4"}));
  ASSERT_TRUE(book_->RenameSheet("Report", "Bericht"));
  WriteAndReopen();
  fs::path csv = ConvertWithLibreOffice(written_, "csv", folder_);
  ASSERT_FALSE(csv.empty()) << ReadFile(folder_ / "lo.log");
  std::string text = ReadFile(csv);
  EXPECT_THAT(text, HasSubstr("Customer: ACME,Rich text"));
  EXPECT_THAT(text, HasSubstr("2.25,TRUE,"));
  EXPECT_THAT(text, HasSubstr(",1234"));
}

}  // namespace
