/*
 * Builds workbook templates with the xlsx fixture, fills them through GenerateXlsx or ExcelReport,
 * and reads the written report back to check rows, sheet names, styles, row heights, drawings and
 * raw parts. ReportTest's SetUp writes a four-sheet template and a request holding single values,
 * summary lists, translations and two item maps. A test may change either before calling Generate,
 * which writes the report, reopens it and keeps its zip parts. Other tests fill templates written
 * by LibreOffice and openpyxl, check pictures through addBase64Image, or run reports on several
 * threads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sheetwright/log_capture.h"
#include "sheetwright/service/excelService.h"
#include "support/base64.h"
#include "xlsx/xlsx_fixture.h"

namespace {

using namespace sheetwright;
using namespace xlsx_fixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Wraps plain text as a shared-string item; the rich-text item is written out in full instead.
std::string Si(const std::string& text) { return "<t>" + text + "</t>"; }

// Cells refer to shared strings by index; these are the template's texts in that order.
const std::vector<std::string> kStrings = {
    "Customer: {{name}}, {{name}}",                                          // 0
    "{{energyCost}}",                                                        // 1
    "Cost: {{energyCost}}",                                                  // 2
    "{{#if showCo2}}{{co2PerYear}}{{/if}}",                                  // 3
    "{{#totalCosts}}{{text}}{{/totalCosts}}",                                // 4
    "{{#totalSumsForLeakage}}{{savedAmount.text}}{{/totalSumsForLeakage}}",  // 5
    "{{a}}-{{b}}-{{c}}",                                                     // 6
    "{{IMAGE_logo}} caption",                                                // 7
    "{{missing}}",                                                           // 8
    "Tag",                                                                   // 9
    "[[-leakages]]{{leakTag}}",                                              // 10
    "{{place}}",                                                             // 11
    "{{IMAGE_photo}}",                                                       // 12
    "{{comment}}[[/leakages]]",                                              // 13
    "{{nLeakages}}",                                                         // 14
    "below",                                                                 // 15
    "footer {{name}}",                                                       // 16
    "[[-rooms]]{{room}}",                                                    // 17
    "{{area}}[[/rooms]]",                                                    // 18
    "{{name}}",                                                              // 19
    "{{#savedCosts}}{{text}}{{/savedCosts}}",                                // 20
};

// Builds a shared-string cell from a reference such as "B2" and an index into the shared strings,
// adding a style attribute only when style is non-zero: S("A2", 10, 1) gives <c r="A2" s="1"
// t="s"><v>10</v></c>.
std::string S(const char* ref, int index, int style = 0) {
  return std::string("<c r=\"") + ref + "\"" + (style ? " s=\"" + std::to_string(style) + "\"" : "") + " t=\"s\"><v>" +
         std::to_string(index) + "</v></c>";
}

// Sheet identifiers differ from positions: "Summary" (2) comes first, "Leaks" (1) second.
Template ReportTemplate() {
  Template t;
  for (const auto& s : kStrings) t.shared_strings.push_back(Si(s));
  // The placeholder is split across two runs, the second one bold, so it appears only when the
  // runs' texts are joined; it fills as "Rich ACME".
  t.shared_strings.push_back("<r><t>Rich {{na</t></r><r><rPr><b/></rPr><t>me}}</t></r>");  // 21
  // These markers stand beside a placeholder in a cell to the right of the Rooms block's end cell;
  // the check of which markers go is in RepeatsTheRowTemplateOncePerItem.
  t.shared_strings.push_back(Si("{{area}} [[Übersicht]][[Größe]] [[/x2]]"));                // 22
  // In Summary, the formula and boolean cells of row 8 are there to show untouched cells, and the
  // merge A6:B7 gives the logo its area.
  t.sheets.push_back(
      {2, "Summary",
       "<sheetFormatPr defaultRowHeight=\"15\"/><cols><col min=\"1\" max=\"2\" width=\"10\" customWidth=\"1\"/></cols>"
       "<sheetData>"
       "<row r=\"1\">" + S("A1", 0) + "</row>"
       "<row r=\"2\">" + S("A2", 1) + S("B2", 2) + S("C2", 14) + "</row>"
       "<row r=\"3\">" + S("A3", 3) + "</row>"
       "<row r=\"4\">" + S("A4", 4) + S("B4", 5) + S("C4", 20) + "</row>"
       "<row r=\"5\">" + S("A5", 6) + S("B5", 8) + "</row>"
       "<row r=\"6\">" + S("A6", 7) + "<c r=\"C6\" t=\"inlineStr\"><is><t>{{name}} inline</t></is></c>" + S("D6", 21) +
           "</row>"
       "<row r=\"8\"><c r=\"A8\"><f>1+1</f><v>2</v></c><c r=\"B8\" t=\"b\"><v>1</v></c></row>"
       "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A6:B7\"/></mergeCells>"});
  // In Leaks, rows 2 and 3 form the leakages block, with the start marker in A2 and the end marker
  // in A3, and carry height 25 and styles 1 and 2 to be copied. Row 4 is where the first copy
  // lands, row 8 lies below every copy, and the sheet's existing drawing already holds a picture.
  t.sheets.push_back({1, "Leaks",
                      "<sheetData>"
                      "<row r=\"1\">" + S("A1", 9) + "</row>"
                      "<row r=\"2\" ht=\"25\" customHeight=\"1\">" + S("A2", 10, 1) + S("B2", 11, 2) + S("C2", 12) + "</row>"
                      "<row r=\"3\">" + S("A3", 13, 1) + S("B3", 14) + "</row>"
                      "<row r=\"4\">" + S("A4", 15) + S("E4", 15) + "</row>"
                      "<row r=\"8\">" + S("A8", 16) + "</row>"
                      "</sheetData><drawing r:id=\"rId1\"/>",
                      ExistingDrawing()});
  // Rooms holds a one-row block, with the start marker in A1 and the end marker in B1.
  t.sheets.push_back({3, "Rooms", "<sheetData><row r=\"1\">" + S("A1", 17) + S("B1", 18) + S("C1", 22) + "</row></sheetData>"});
  // Translations has slots for identifiers 1 to 4 only, so sheet 5 keeps its name and its
  // placeholders.
  t.sheets.push_back({5, "Untouched", "<sheetData><row r=\"1\">" + S("A1", 19) + "</row></sheetData>"});
  // A defined name on Leaks, so renaming can be seen to rewrite references to the sheet.
  t.defined_names = "<definedName name=\"Leaks\">Leaks!$A$1:$C$3</definedName>";
  return t;
}

// A readable 20x10 PNG as a data URI, the form in which single values and item fields carry
// pictures.
std::string PngDataUri() { return "data:image/png;base64," + support::base64::encode(MakePng(20, 10)); }

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTemplate(template_, ReportTemplate());
    // A JPEG on disk, named by its path as the second leakage item's photo.
    WriteBytes(folder_ / "photo.jpg", MakeJpeg(30, 30));
    request_.TemplateFile = template_.string();
    // energyCost and nLeakages are numeric placeholders and become numbers. showCo2 is non-empty,
    // so its conditional shows co2PerYear.
    request_.ValueMap = model::ValueMap{{"name", "ACME"},        {"energyCost", "12,5"}, {"showCo2", "x"},
                                        {"co2PerYear", "12"},    {"a", "1"},             {"b", "2"},
                                        {"c", "3"},              {"nLeakages", "3"},     {"IMAGE_logo", PngDataUri()}};
    // Decoded from JSON so the summary entries are built the way a request builds them.
    auto figures = model::DecodeReportRequest(
        R"({"totalCosts":[{"text":"Total costs"}],"totalSumsForLeakage":[{"sumAmount":{"text":"s"}}]})");
    request_.TotalCosts = figures->TotalCosts;
    request_.TotalSumsForLeakage = figures->TotalSumsForLeakage;
    // Sheet1 to Sheet4 name sheets by identifier: Leaks (1) becomes Leckagen, Summary (2) becomes
    // Übersicht and Rooms (3) becomes Räume. There is no sheet 4, so its empty slot is never
    // applied.
    request_.Translations = {"Leckagen", "Übersicht", "Räume", ""};
    // There are three leakages items. comment holds only two values, and the three photos are a
    // data URI, a file path and "" for none. rooms has four items, so its block is copied three
    // times.
    request_.MultiValueMap = model::MultiValueMap{
        {"leakages",
         {{"leakTag", {{"1"}, {"2"}, {"3"}}},
          {"place", {{"Hall"}, {"Yard"}, {"Roof"}}},
          {"comment", {{"c1"}, {"c2"}}},  // shorter: the third item reads ""
          {"IMAGE_photo", {{PngDataUri()}, {(folder_ / "photo.jpg").string()}, {""}}}}},
        {"rooms", {{"room", {{"R1"}, {"R2"}, {"R3"}, {"R4"}}}, {"area", {{"10"}, {"20"}, {"30"}, {"40"}}}}}};
  }

  // Fills the template and writes the report; its parts are then at hand for checks.
  void Generate() {
    LogCapture quiet;
    auto workbook = service::GenerateXlsx(request_);
    ASSERT_TRUE(workbook) << workbook.message();
    // The report goes through a real file and Workbook::Open, so the checks see what a reader of
    // the written bytes sees; ReadZip keeps the raw parts for text checks.
    std::ofstream out(report_, std::ios::binary);
    ASSERT_TRUE(workbook.value()->Write(out));
    out.close();
    auto reopened = xlsx::Workbook::Open(report_.string());
    ASSERT_TRUE(reopened) << reopened.message();
    result_ = std::move(reopened.value());
    parts_ = ReadZip(report_);
  }
  std::vector<std::vector<std::string>> Rows(const std::string& sheet) { return result_->GetRows(sheet).value(); }

  // Each test gets its own folder for the template, the photo and the report.
  TempFolder folder_;
  fs::path template_ = folder_ / "report-template.xlsx";
  fs::path report_ = folder_ / "report.xlsx";
  model::ReportRequestBody request_;
  std::unique_ptr<xlsx::Workbook> result_;
  std::map<std::string, std::string> parts_;
};

TEST_F(ReportTest, FillsSingleValuesAndRenamesSheets) {
  Generate();
  // The sheet map is keyed by identifier, so renaming keeps the identifiers; the defined name now
  // refers to the new name, quoted.
  EXPECT_EQ(result_->SheetMap(),
            (std::map<int, std::string>{{1, "Leckagen"}, {2, "Übersicht"}, {3, "Räume"}, {5, "Untouched"}}));
  EXPECT_THAT(parts_.at("xl/workbook.xml"), HasSubstr("'Leckagen'!$A$1:$C$3"));
  // A2 becomes the number 12.5, while B2, which has text around its placeholder, keeps "12,5". A6
  // loses its picture placeholder, C6 is filled as an inline string, and D6 is filled across its
  // split runs. B4 and C4 come out empty and do not show in their row.
  EXPECT_THAT(Rows("Übersicht"),
              ElementsAre(ElementsAre("Customer: ACME, ACME"), ElementsAre("12.5", "Cost: 12,5", "3"), ElementsAre("12"),
                          ElementsAre("Total costs"), ElementsAre("1-2-3", "{{missing}}"),
                          ElementsAre("", "", "ACME inline", "Rich ACME"), ElementsAre(), ElementsAre("2", "TRUE")));
  const std::string& summary = parts_.at("xl/worksheets/sheet1.xml");
  EXPECT_THAT(summary, HasSubstr("<c r=\"A2\"><v>12.5</v></c>"));  // numeric placeholders become numbers
  EXPECT_THAT(summary, HasSubstr("<c r=\"C2\"><v>3</v></c>"));
  EXPECT_THAT(summary, HasSubstr("<f>1+1</f>"));  // untouched cells keep what they are
  // A sheet without a translation keeps its name and its placeholders.
  EXPECT_THAT(Rows("Untouched"), ElementsAre(ElementsAre("{{name}}")));
}

TEST_F(ReportTest, RenamesSheetsInAscendingIdentifierOrder) {
  // Sheet 1 ("Leaks") stands second in the workbook, yet is renamed first, which frees its name
  // for sheet 2; the other way round the report would fail.
  request_.Translations = {"Leckagen", "Leaks", "Räume", ""};
  Generate();
  EXPECT_EQ(result_->SheetMap(),
            (std::map<int, std::string>{{1, "Leckagen"}, {2, "Leaks"}, {3, "Räume"}, {5, "Untouched"}}));
}

TEST_F(ReportTest, RepeatsTheRowTemplateOncePerItem) {
  Generate();
  // Three items: rows 4-5 and 6-7 are copies of rows 2-3 and overwrite what stood there; the
  // third item has no comment; the footer below is only filled.
  EXPECT_THAT(Rows("Leckagen"),
              ElementsAre(ElementsAre("Tag"), ElementsAre("1", "Hall"), ElementsAre("c1", "3"),
                          ElementsAre("2", "Yard", "", "", "below"), ElementsAre("c2", "3"), ElementsAre("3", "Roof"),
                          ElementsAre("", "3"),
                          ElementsAre("footer ACME")));
  // Row 2's custom height is given to each copy of it, in rows 4 and 6.
  for (std::uint32_t row : {2u, 4u, 6u}) EXPECT_EQ(result_->GetRowHeight("Leckagen", row).value(), 25) << row;
  // Styles follow their template cell: A4 and A7 copy A2 and A3 (style 1), and B6 copies B2 (style
  // 2).
  EXPECT_EQ(result_->GetCellStyle("Leckagen", "A4").value(), 1);
  EXPECT_EQ(result_->GetCellStyle("Leckagen", "B6").value(), 2);
  EXPECT_EQ(result_->GetCellStyle("Leckagen", "A7").value(), 1);
  const std::string& leaks = parts_.at("xl/worksheets/sheet2.xml");
  // B5 copies B3, which had no style, so the copy carries s="0"; its value is still converted to a
  // number.
  EXPECT_THAT(leaks, HasSubstr("<c r=\"B5\" s=\"0\"><v>3</v></c>"));  // {{nLeakages}} a number in every copy
  // One-row block with four items: three copies below. Markers go, unless a digit or another
  // character they cannot hold shows they are none.
  EXPECT_THAT(Rows("Räume"),
              ElementsAre(ElementsAre("R1", "10", "10 [[Größe]] [[/x2]]"), ElementsAre("R2", "20", "20 [[Größe]] [[/x2]]"),
                          ElementsAre("R3", "30", "30 [[Größe]] [[/x2]]"), ElementsAre("R4", "40", "40 [[Größe]] [[/x2]]")));
}

TEST_F(ReportTest, PlacesPicturesFromSingleValuesAndItems) {
  Generate();
  // The logo fills the merged A6:B7 of the summary; the item photos join the existing drawing.
  const std::string& summary_drawing = parts_.at("xl/drawings/drawing1.xml");
  // Anchors are named "image-" plus the cell. The from anchor counts rows and columns from zero,
  // so column 0, row 5 is A6.
  EXPECT_THAT(summary_drawing, HasSubstr("name=\"image-A6\""));
  EXPECT_THAT(summary_drawing, HasSubstr("<xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>5</xdr:row>"));
  const std::string& leaks_drawing = parts_.at("xl/drawings/drawing2.xml");
  EXPECT_THAT(leaks_drawing, HasSubstr("name=\"Logo\""));
  EXPECT_THAT(leaks_drawing, HasSubstr("name=\"image-C2\""));
  EXPECT_THAT(leaks_drawing, HasSubstr("name=\"Picture 4\""));  // the photo file of item 2, at C4
  // Row index 5 is row 6, where item 3 would have its photo if its value were not "".
  EXPECT_THAT(leaks_drawing, Not(HasSubstr("<xdr:row>5</xdr:row>")));  // item 3 has no photo
  // The file photo is stored with its bytes unchanged.
  EXPECT_EQ(parts_.at("xl/media/image3.jpg"), MakeJpeg(30, 30));
  // Picture cells lose their placeholder and caption.
  EXPECT_EQ(Rows("Übersicht")[5][0], "");
  EXPECT_EQ(Rows("Leckagen")[1].size(), 2u);
}

TEST_F(ReportTest, SkipsPicturesThatCannotBeRead) {
  (*request_.ValueMap)["IMAGE_logo"] = "data:image/png;base64," + support::base64::encode(MakeJpeg(4, 4));
  // Each item's picture fails differently: a short WebP data URI, a path to no file, and a base64
  // body that does not decode.
  request_.MultiValueMap->at("leakages")["IMAGE_photo"] = {{"data:image/webp;base64,UklGRg=="},
                                                     {(folder_ / "missing.png").string()},
                                                     {"data:image/gif;base64,!!!"}};
  // These messages are read from standard error, outside the structured log that Generate
  // captures.
  testing::internal::CaptureStderr();
  Generate();
  std::string plain_log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(plain_log, HasSubstr("png: invalid format"));
  EXPECT_THAT(plain_log, HasSubstr("missing.png"));
  // No picture is placed, so the summary never gets a drawing and the existing drawing gains no
  // image- shape; A6 still loses its placeholder.
  EXPECT_FALSE(parts_.count("xl/drawings/drawing1.xml"));
  EXPECT_THAT(parts_.at("xl/drawings/drawing2.xml"), Not(HasSubstr("image-")));
  EXPECT_EQ(Rows("Übersicht")[5][0], "");
}

// The signature and header of a PNG of the given size, without any picture data.
std::string PngHeader(std::uint32_t width, std::uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // Width, then height, each written as four bytes with the most significant first: 10000 becomes
  // 00 00 27 10.
  for (std::uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((value >> shift) & 0xFF);
  png += std::string("\x08\x02\0\0\0", 5);  // 8 bits, RGB, no interlace
  return png + std::string(4, '\0');  // its checksum, which readers of the header skip
}

// Each case reopens the template, so an accepted picture is stored as image1 and placed in
// drawing1.
TEST(Base64PictureTest, DecodesByTheDeclaredTypeAndStoresTheRightExtension) {
  TempFolder folder;
  Template t;
  t.sheets.push_back({1, "Pictures", "<sheetData/>"});
  WriteTemplate(folder / "pictures.xlsx", t);
  auto uri = [](const char* type, const std::string& bytes) {
    return std::string("data:image/") + type + ";base64," + support::base64::encode(bytes);
  };
  std::string gif = MakeGif(8, 8);
  struct Case {
    std::string data_uri;
    const char* stored_as;  // nullptr: refused
  };
  // A declared png must hold PNG bytes, while a declared jpg or webp may hold another readable
  // format and is stored under that format's extension. jpeg and jpg keep the declared spelling
  // when the bytes match. A WebP header without a picture, and truncated GIF and JPEG data, are
  // refused. 10000 by 10000 is exactly 100,000,000 pixels and passes; 10001 by 10000 is
  // 100,010,000 pixels and is refused, although the header holds no picture data.
  std::vector<Case> cases = {
      {uri("png", MakePng(8, 8)), ".png"},
      {uri("jpeg", MakeJpeg(8, 8)), ".jpeg"},
      {uri("gif", gif), ".gif"},
      {uri("jpg", MakeJpeg(8, 8)), ".jpg"},
      {uri("jpg", gif), ".gif"},  // declared jpg, stored as what it is
      {uri("webp", MakeJpeg(8, 8)), ".jpeg"},
      {uri("webp", "RIFF....WEBPVP8 "), nullptr},
      {uri("png", MakeJpeg(8, 8)), nullptr},
      {uri("gif", gif.substr(0, 8)), nullptr},
      {uri("jpeg", MakeJpeg(8, 8).substr(0, 40)), nullptr},
      // The header decides: at most 100 million pixels.
      {uri("png", PngHeader(10000, 10000)), ".png"},
      {uri("png", PngHeader(10001, 10000)), nullptr},
      {"data:image/png;base64,!!!!", nullptr},
  };
  for (const auto& c : cases) {
    auto workbook = std::move(xlsx::Workbook::Open((folder / "pictures.xlsx").string()).value());
    support::Status added = service::addBase64Image(*workbook, "Pictures", "B2", c.data_uri);
    EXPECT_EQ(added.ok(), c.stored_as != nullptr) << c.data_uri.substr(0, 30) << " " << added.message();
    // The workbook is written even after a refusal, to show that a refused picture leaves no
    // drawing behind.
    std::ofstream out(folder / "out.xlsx", std::ios::binary);
    ASSERT_TRUE(workbook->Write(out));
    out.close();
    auto parts = ReadZip(folder / "out.xlsx");
    if (c.stored_as) {
      EXPECT_TRUE(parts.count(std::string("xl/media/image1") + c.stored_as)) << c.data_uri.substr(0, 30);
      EXPECT_THAT(parts.at("xl/drawings/drawing1.xml"), HasSubstr("name=\"image-B2\""));
    } else {
      EXPECT_FALSE(parts.count("xl/drawings/drawing1.xml")) << c.data_uri.substr(0, 30);
    }
  }
}

TEST_F(ReportTest, FillsABlockWithoutItemsOnceWithEmptyValues) {
  // Lists without elements, and an item map without any key: a project without leakages.
  for (const auto& no_items : {std::map<std::string, std::vector<model::StringOrNumber>>{
                                   {"leakTag", {}}, {"place", {}}, {"comment", {}}, {"IMAGE_photo", {}}},
                               std::map<std::string, std::vector<model::StringOrNumber>>{}}) {
    request_.MultiValueMap->at("leakages") = no_items;
    Generate();
    // With no items, the block is filled once with empty item values and is not copied. Row 4
    // therefore keeps "below" in A and E, and single values such as nLeakages still fill.
    EXPECT_THAT(Rows("Leckagen"), ElementsAre(ElementsAre("Tag"), ElementsAre(), ElementsAre("", "3"),
                                              ElementsAre("below", "", "", "", "below"), ElementsAre(), ElementsAre(),
                                              ElementsAre(), ElementsAre("footer ACME")))
        << no_items.size() << " keys";
  }
}

TEST_F(ReportTest, LeavesABlockWithoutItemMapForTheSingleValues) {
  // Without an item map of its name, the block keeps its markers and item placeholders; only
  // single values fill, here place from ValueMap.
  request_.MultiValueMap->erase("leakages");
  (*request_.ValueMap)["place"] = "Everywhere";
  Generate();
  EXPECT_THAT(Rows("Leckagen")[1], ElementsAre("[[-leakages]]{{leakTag}}", "Everywhere"));
  EXPECT_THAT(Rows("Leckagen")[2], ElementsAre("{{comment}}[[/leakages]]", "3"));
}

// Each cell of a one-row block, from the start cell to the end cell, and what it becomes for
// each of three items: item fields, single values and markers in any mix, in the block's own
// row and in its copies.
TEST_F(ReportTest, FillsItemFieldsAndSingleValuesTogetherInEveryRowOfTheBlock) {
  struct Cell {
    const char* text;
    std::vector<std::string> filled;  // per item
  };
  // Six cells, A1 to F1, with the start marker in the first and the end marker in the last, all in
  // one row.
  const std::vector<Cell> cells = {
      {"[[-leakages]]{{leakTag}}", {"1", "2", "3"}},
      {"{{comment}} {{leakTag}}", {"Coupling 1", "Hose 2", "Valve 3"}},
      {"{{name}}", {"ACME", "ACME", "ACME"}},
      {"{{leakTag}}: {{name}}", {"1: ACME", "2: ACME", "3: ACME"}},
      {"{{missing}} {{comment}}", {"{{missing}} Coupling", "{{missing}} Hose", "{{missing}} Valve"}},
      {"{{comment}} ({{name}})[[/leakages]]", {"Coupling (ACME)", "Hose (ACME)", "Valve (ACME)"}},
  };
  Template t;
  std::string row;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    t.shared_strings.push_back(Si(cells[c].text));
    // Each cell is column c + 1 of row 1, and its text is shared string c.
    row += S(xlsx::CellReference(static_cast<std::uint32_t>(c + 1), 1).value().c_str(), static_cast<int>(c));
  }
  t.sheets.push_back({1, "Leaks", "<sheetData><row r=\"1\">" + row + "</row></sheetData>"});
  // This overwrites the file SetUp wrote, which request_.TemplateFile still names. Only sheet 1
  // exists here, so the other translations find no sheet.
  WriteTemplate(template_, t);
  // Replaces the whole item map, so leakages is its only list and rooms is gone.
  request_.MultiValueMap = model::MultiValueMap{
      {"leakages", {{"leakTag", {{"1"}, {"2"}, {"3"}}}, {"comment", {{"Coupling"}, {"Hose"}, {"Valve"}}}}}};
  Generate();
  const auto rows = Rows("Leckagen");
  // Three items in a one-row block give exactly three rows.
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t item = 0; item < rows.size(); ++item)
    for (std::size_t c = 0; c < cells.size(); ++c) {
      ASSERT_LT(c, rows[item].size()) << "row " << item + 1;
      EXPECT_EQ(rows[item][c], cells[c].filled[item]) << cells[c].text << ", row " << item + 1;
    }
}

TEST_F(ReportTest, RefusesRequestsAndTemplatesItCannotFill) {
  struct Case {
    const char* what;
    std::function<void(model::ReportRequestBody&, Template&)> change;
    const char* error;
    // A sheet that cannot be read is also written to standard output, without a line break.
    const char* printed = "";
    std::function<void(Entries&)> damage = {};  // done to the template's parts
  };
  // The parts of the summary sheet (identifier 2, translated "Übersicht"), the first one listed.
  const auto without = [](const std::string& part, const std::string& text) {
    // Removes the text from the named part. The ASSERT ends only this lambda when the text is not
    // found.
    return [part, text](Entries& entries) {
      for (auto& [name, bytes] : entries) {
        if (name != part) continue;
        auto at = bytes.find(text);
        ASSERT_NE(at, std::string::npos) << text;
        bytes.erase(at, text.size());
      }
    };
  };
  const auto missing = [](const std::string& part) {
    // Drops the named part from the archive entirely.
    return [part](Entries& entries) { std::erase_if(entries, [&](const auto& entry) { return entry.first == part; }); };
  };
  // The clash on "summary" comes from the rename order: sheets are renamed by ascending
  // identifier, so sheet 1 is renamed while sheet 2 still bears "Summary", and the clash is found
  // although the case differs.
  std::vector<Case> cases = {
      {"no item maps", [](auto& r, auto&) { r.MultiValueMap.reset(); }, "request missing valid params"},
      {"no single values", [](auto& r, auto&) { r.ValueMap.reset(); }, "request missing valid params"},
      {"a translation that another sheet bears", [](auto& r, auto&) { r.Translations.Sheet1 = "summary"; },
       "already exists", "cannot rename sheet Leaks to \"summary\": "},
      {"an empty translation", [](auto& r, auto&) { r.Translations.Sheet3 = ""; }, "blank", "cannot rename sheet Rooms"},
      // A sheet that cannot be read is named as the template names it, with the part looked for.
      {"a sheet without rows", [](auto&, auto& t) { t.sheets[0].body = "<sheetFormatPr defaultRowHeight=\"15\"/>"; },
       "no sheet data", "sheet Summary: xl/worksheets/sheet1.xml has no sheet data"},
      {"a sheet whose part is missing", [](auto&, auto&) {}, "missing part",
       "sheet Summary: missing part xl/worksheets/sheet1.xml", missing("xl/worksheets/sheet1.xml")},
      {"a sheet whose relationship is missing", [](auto&, auto&) {}, "missing part",
       "sheet Summary: missing part of relationship rIdSheet1 in xl/_rels/workbook.xml.rels",
       without("xl/_rels/workbook.xml.rels",
               "<Relationship Id=\"rIdSheet1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
               "worksheet\" Target=\"worksheets/sheet1.xml\"/>")},
      {"a sheet without a relationship", [](auto&, auto&) {}, "missing part",
       "sheet Summary: missing part: the sheet names no relationship",
       without("xl/workbook.xml", " r:id=\"rIdSheet1\"")},
      {"an unknown summary list", [](auto&, auto& t) { t.shared_strings[4] = Si("{{#costs}}{{text}}{{/costs}}"); },
       "no summary list named costs"},
      {"an unclosed picture placeholder", [](auto&, auto& t) { t.shared_strings[7] = Si("{{IMAGE_logo"); }, "not closed"},
      {"an end marker above the start", [](auto&, auto& t) { t.shared_strings[9] = Si("Tag]]"); }, "before its start"},
      {"a nameless start marker", [](auto&, auto& t) { t.shared_strings[10] = Si("[[-"); }, "template error"},
  };
  // Each case starts from a copy of the fixture's request and a fresh template, so no change
  // carries over to the next case.
  for (const auto& c : cases) {
    model::ReportRequestBody request = request_;
    Template t = ReportTemplate();
    c.change(request, t);
    Entries entries = TemplateEntries(t);
    if (c.damage) c.damage(entries);
    // The changed and damaged entries are zipped over the template path that the request names.
    WriteZip(template_, entries);
    LogCapture log;
    ::testing::internal::CaptureStdout();
    auto workbook = service::GenerateXlsx(request);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(workbook) << c.what;
    EXPECT_THAT(workbook.message(), HasSubstr(c.error)) << c.what;
    // Every refusal also leaves an entry in the structured log.
    EXPECT_THAT(log.text(), Not(IsEmpty())) << c.what;
    if (*c.printed) {
      EXPECT_EQ(printed, workbook.message()) << c.what;
      EXPECT_THAT(printed, ::testing::StartsWith(c.printed)) << c.what;
    } else {
      EXPECT_EQ(printed, "") << c.what;
    }
  }
}

TEST_F(ReportTest, AnUnreadableTemplateFailsTheReportOnly) {
  // Not a zip archive, while the other path does not exist at all.
  WriteBytes(folder_ / "broken.xlsx", "not a workbook");
  for (const fs::path& path : {folder_ / "missing.xlsx", folder_ / "broken.xlsx"}) {
    request_.TemplateFile = path.string();
    LogCapture log;
    EXPECT_FALSE(service::GenerateXlsx(request_));
    // Both the missing file and the unreadable one give this logged error and a failed result.
    EXPECT_THAT(log.text(), HasSubstr("level=error msg=\"unable to find or read the file: "));
  }
}

TEST_F(ReportTest, FilledReportConvertsWithLibreOffice) {
  Generate();
  fs::path csv = ConvertWithLibreOffice(report_, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
                                        folder_);
  // An empty path means the conversion failed; the conversion's log is read from lo.log for the
  // failure message.
  ASSERT_FALSE(csv.empty()) << ReadFile(folder_ / "lo.log");
  std::string all;
  // Every file in the output folder is read, so text from any sheet can match.
  for (const auto& entry : fs::directory_iterator(csv.parent_path())) all += ReadFile(entry.path()) + "\n";
  EXPECT_THAT(all, HasSubstr("Customer: ACME, ACME"));
  // A2 is a number and is written without quotes; B2 contains a comma and is quoted.
  EXPECT_THAT(all, HasSubstr("12.5,\"Cost: 12,5\",3"));
  EXPECT_THAT(all, HasSubstr("2,Yard"));
  EXPECT_THAT(all, HasSubstr("R4,40"));
}

TEST_F(ReportTest, FillsATemplateWrittenByASpreadsheetProgram) {
  // LibreOffice writes the template from a table of texts, with its own attributes and parts.
  WriteBytes(folder_ / "template.csv",
             "Customer: {{name}},{{energyCost}}\n[[-rows]]{{item}},{{value}}[[/rows]]\n,\n,\n,\nfooter {{name}},x\n");
  TempFolder made;
  fs::path written_by_program = ConvertWithLibreOffice(folder_ / "template.csv", "xlsx", made);
  ASSERT_FALSE(written_by_program.empty()) << ReadFile(made / "lo.log");
  request_.TemplateFile = written_by_program.string();
  // Three items give the block row plus two copies in rows 3 and 4, so row 5 stays empty.
  request_.MultiValueMap = model::MultiValueMap{{"rows", {{"item", {{"a"}, {"b"}, {"c"}}}, {"value", {{"1"}, {"2"}, {"3"}}}}}};
  // The converted workbook's single sheet has identifier 1, so Sheet1 renames it.
  request_.Translations = {"Bericht", "", "", ""};
  Generate();
  EXPECT_EQ(result_->SheetMap(), (std::map<int, std::string>{{1, "Bericht"}}));
  TempFolder read_back;
  fs::path csv = ConvertWithLibreOffice(report_, "csv", read_back);
  ASSERT_FALSE(csv.empty()) << ReadFile(read_back / "lo.log");
  // energyCost reads back as 12.5, a number, and the footer stays in row 6.
  EXPECT_EQ(ReadFile(csv), "Customer: ACME,12.5\na,1\nb,2\nc,3\n,\nfooter ACME,x\n");
}

TEST_F(ReportTest, FillsATemplateWrittenByOpenpyxl) {
  // The library declares the relationships namespace on each sheet of the workbook part, not on
  // its root, and none on the sheets; Debian's interpreter is the one its package serves.
  WriteBytes(folder_ / "make-template.py", R"(import sys, openpyxl
book = openpyxl.Workbook()
overview = book.active
overview.title = "Overview"
overview.append(["Customer: {{name}}", "{{energyCost}}"])
overview.append(["{{IMAGE_logo}}"])
overview.row_dimensions[2].height = 40
leaks = book.create_sheet("Leaks")
leaks.append(["Tag", "Place"])
leaks.append(["[[-leakages]]{{leakTag}}", "{{place}}[[/leakages]]"])
leaks["A6"] = "footer {{name}}"
book.save(sys.argv[1])
)");
  const fs::path made = folder_ / "openpyxl.xlsx";
  // The paths are single-quoted for the shell; a non-zero exit means the script did not produce
  // the template.
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + (folder_ / "make-template.py").string() + "' '" + made.string() + "'").c_str()), 0)
      << "python3-openpyxl is missing (scripts/install-deps.sh installs it)";
  request_.TemplateFile = made.string();
  request_.MultiValueMap =
      model::MultiValueMap{{"leakages", {{"leakTag", {{"1"}, {"2"}, {"3"}}}, {"place", {{"Hall"}, {"Yard"}, {"Roof"}}}}}};
  // The two sheets made by the script have identifiers 1 and 2, so Sheet1 and Sheet2 rename them.
  request_.Translations = {"Übersicht", "Leckagen", "", ""};
  Generate();
  EXPECT_EQ(result_->SheetMap(), (std::map<int, std::string>{{1, "Übersicht"}, {2, "Leckagen"}}));
  // Row 2 held only the picture placeholder, so the overview reads as one row of text.
  EXPECT_THAT(Rows("Übersicht"), ElementsAre(ElementsAre("Customer: ACME", "12.5")));
  // A one-row block in row 2: items go to rows 2 to 4, row 5 is empty, and the footer stays in row
  // 6.
  EXPECT_THAT(Rows("Leckagen"), ElementsAre(ElementsAre("Tag", "Place"), ElementsAre("1", "Hall"), ElementsAre("2", "Yard"),
                                            ElementsAre("3", "Roof"), IsEmpty(), ElementsAre("footer ACME")));
  TempFolder read_back;
  fs::path ods = ConvertWithLibreOffice(report_, "ods", read_back);
  ASSERT_FALSE(ods.empty()) << ReadFile(read_back / "lo.log");
  // Converted to ODS, the overview shows the placed logo as "<picture>" after its texts.
  EXPECT_EQ(SheetTexts(ReadZip(ods)["content.xml"]),
            (std::map<std::string, std::vector<std::string>>{
                {"Übersicht", {"Customer: ACME", "12.5", "<picture>"}},
                {"Leckagen", {"Tag", "Place", "1", "Hall", "2", "Yard", "3", "Roof", "footer ACME"}}}));
}

TEST_F(ReportTest, ExcelReportWritesTheReportForDownload) {
  service::ReportDestination destination{template_.string(), folder_.path().string(), "http://localhost:8080/static/temp"};
  // templateFile in the JSON points elsewhere and is not used: the destination's template_path
  // decides which template is filled.
  std::string json = R"({"templateFile":"/elsewhere/other.xlsx","valueMap":{"name":"First"},"multiValueMap":{},
                         "translations":{"sheet1":"A","sheet2":"B","sheet3":"C"}})";
  LogCapture log;
  auto url = service::ExcelReport(json, destination);
  ASSERT_TRUE(url) << url.message();
  // The link is the destination URL, then "/", then the fixed report file name.
  EXPECT_EQ(url.value(), "http://localhost:8080/static/temp/excel-report.xlsx");
  fs::path written = folder_ / service::kReportFileName;
  EXPECT_THAT(ReadZip(written).at("xl/sharedStrings.xml"), HasSubstr("Customer: First, First"));
  // A second report replaces the first.
  std::string second = json;
  second.replace(second.find("First"), 5, "Again");
  ASSERT_TRUE(service::ExcelReport(second, destination));
  EXPECT_THAT(ReadZip(written).at("xl/sharedStrings.xml"), HasSubstr("Customer: Again, Again"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 3);  // no leftovers beside template and photo

  // JSON that cannot be parsed fails before generation and logs "marshal failed".
  auto bad_json = service::ExcelReport("{", destination);
  ASSERT_FALSE(bad_json);
  EXPECT_THAT(log.text(), HasSubstr("level=error msg=\"marshal failed"));
  // A request without multiValueMap and a template path to no file both fail during generation,
  // and the caller gets only kGenerationFailed, not the cause.
  for (const auto& [json_text, template_path] :
       {std::pair<std::string, std::string>{R"({"valueMap":{}})", template_.string()},
        std::pair<std::string, std::string>{json, (folder_ / "missing.xlsx").string()}}) {
    service::ReportDestination elsewhere = destination;
    elsewhere.template_path = template_path;
    auto failed = service::ExcelReport(json_text, elsewhere);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.message(), service::kGenerationFailed);
  }
}

TEST_F(ReportTest, ReportsRunSideBySide) {
  LogCapture quiet;
  std::vector<std::thread> threads;
  std::atomic<int> made{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      if (service::GenerateXlsx(request_)) ++made;
    });
  for (auto& thread : threads) thread.join();
  // Every concurrent run must succeed.
  EXPECT_EQ(made.load(), 4);
}

}  // namespace
