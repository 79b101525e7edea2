/*
 * Checks how pictures are added to a worksheet. Each test opens a two-sheet template, adds
 * pictures through AddPicture or AddPictureFromBytes, writes the workbook and inspects the written
 * zip parts. PictureTemplate fixes column widths, the row height and a merged area, so anchor
 * positions can be worked out by hand. Its second sheet already carries a drawing with one
 * picture. Anchors turns a drawing part into plain structs, so tests can compare cell positions,
 * offsets and sizes in EMU, and PictureTest::Written writes the workbook, confirms the result
 * reopens and returns the package's parts by name.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "xlsx/workbook.h"
#include "xlsx_fixture.h"

namespace {

using namespace xlsx_fixture;
using ::testing::HasSubstr;

// Column A is 140 px wide, B and C 70 px, rows default to 18 pt (24 px); B4:C5 is merged.
Template PictureTemplate() {
  Template t;
  // The page margins close the sheet body, so the test can check that the added drawing element
  // lands directly after them.
  t.sheets.push_back({1, "Pictures",
                      "<sheetFormatPr defaultRowHeight=\"18\"/><cols><col min=\"1\" max=\"1\" width=\"20\" "
                      "customWidth=\"1\"/><col min=\"2\" max=\"3\" width=\"10\" customWidth=\"1\"/></cols>"
                      "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"
                      "<mergeCells count=\"1\"><mergeCell ref=\"B4:C5\"/></mergeCells>"
                      "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
                      "footer=\"0.3\"/>"});
  // ExistingDrawing supplies the drawing behind rId1; the tests expect it as drawing2.xml, holding
  // a picture named Logo whose image is image1.png.
  t.sheets.push_back({2, "Logo", "<sheetData/><drawing r:id=\"rId1\"/>", ExistingDrawing()});
  return t;
}

// Values read from one twoCellAnchor: the start cell, the end cell with its offsets in EMU, the
// picture extent, its name, the relationship id of its image, and whether the aspect ratio is
// locked. Start offsets are not read.
struct Anchor {
  int from_col, from_row, to_col, to_row;
  long long to_col_off, to_row_off, cx, cy;
  std::string name, embed;
  bool aspect_locked;
};

// pugixml matches prefixed element names literally, so the xdr: and a: prefixes must be the ones
// the writer uses. An absent element yields 0, an empty string or false rather than an error, and
// a part that fails to parse yields an empty list.
std::vector<Anchor> Anchors(const std::string& drawing_xml) {
  pugi::xml_document doc;
  doc.load_string(drawing_xml.c_str());
  std::vector<Anchor> anchors;
  for (auto node : doc.select_nodes("//xdr:twoCellAnchor")) {
    pugi::xml_node a = node.node();
    pugi::xml_node pic = a.child("xdr:pic");
    anchors.push_back({a.child("xdr:from").child("xdr:col").text().as_int(), a.child("xdr:from").child("xdr:row").text().as_int(),
                       a.child("xdr:to").child("xdr:col").text().as_int(), a.child("xdr:to").child("xdr:row").text().as_int(),
                       a.child("xdr:to").child("xdr:colOff").text().as_llong(),
                       a.child("xdr:to").child("xdr:rowOff").text().as_llong(),
                       pic.child("xdr:spPr").child("a:xfrm").child("a:ext").attribute("cx").as_llong(),
                       pic.child("xdr:spPr").child("a:xfrm").child("a:ext").attribute("cy").as_llong(),
                       pic.child("xdr:nvPicPr").child("xdr:cNvPr").attribute("name").value(),
                       pic.child("xdr:blipFill").child("a:blip").attribute("r:embed").value(),
                       pic.child("xdr:nvPicPr").child("xdr:cNvPicPr").child("a:picLocks").attribute("noChangeAspect").as_bool()});
  }
  return anchors;
}

// Each test gets a fresh temporary folder, and SetUp writes the template there and opens it, so
// every test starts from the unmodified template.
class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTemplate(source_, PictureTemplate());
    book_ = std::move(xlsx::Workbook::Open(source_.string()).value());
  }
  // The stream is closed before reopening so that the archive is complete. The reopen check makes
  // every test also assert that the written package can be read.
  std::map<std::string, std::string> Written() {
    std::ofstream out(written_, std::ios::binary);
    EXPECT_TRUE(book_->Write(out));
    out.close();
    EXPECT_TRUE(xlsx::Workbook::Open(written_.string()));
    return ReadZip(written_);
  }
  TempFolder folder_;
  fs::path source_ = folder_ / "template.xlsx";
  fs::path written_ = folder_ / "written.xlsx";
  std::unique_ptr<xlsx::Workbook> book_;
};

// Converts pixels to EMU: 914400 EMU per inch over 96 pixels per inch gives 9525, so 26 * kEmu is
// 26 pixels.
constexpr long long kEmu = 9525;

TEST_F(PictureTest, FitsPicturesOfEveryTypeIntoAMergedCellKeepingTheirShape) {
  struct Case {
    const char* extension;
    std::string bytes;
    const char* content_type;
  };
  // All three formats are 40 x 20 and all are placed at B4, so they share one expected anchor and
  // produce one anchor each.
  std::vector<Case> cases = {{".png", MakePng(40, 20), "image/png"},
                             {".jpeg", MakeJpeg(40, 20), "image/jpeg"},
                             {".gif", MakeGif(40, 20), "image/gif"}};
  for (const auto& c : cases)
    ASSERT_TRUE(book_->AddPictureFromBytes("Pictures", "B4", c.extension, c.bytes, {true, true, "image-B4"})) << c.extension;
  auto parts = Written();
  // The merged area is 140 x 48 px; a 40 x 20 picture scales by 2.4 to 96 x 48 px and ends
  // 26 px into column C (index 2) and at the bottom of row 5 (index 4).
  auto anchors = Anchors(parts.at("xl/drawings/drawing1.xml"));
  ASSERT_EQ(anchors.size(), 3u);
  for (const auto& a : anchors) {
    EXPECT_EQ(a.from_col, 1);
    EXPECT_EQ(a.from_row, 3);
    EXPECT_EQ(a.to_col, 2);
    EXPECT_EQ(a.to_col_off, 26 * kEmu);
    EXPECT_EQ(a.to_row, 4);
    // The end offset equals the full 24 px height of row 5; it does not roll over to offset 0 in
    // row 6.
    EXPECT_EQ(a.to_row_off, 24 * kEmu);
    EXPECT_EQ(a.cx, 96 * kEmu);
    EXPECT_EQ(a.cy, 48 * kEmu);
    EXPECT_EQ(a.name, "image-B4");
    EXPECT_TRUE(a.aspect_locked);
  }
  const std::string& rels = parts.at("xl/drawings/_rels/drawing1.xml.rels");
  // Media numbers follow the order of adding: the png becomes image2, the jpeg image3 and the gif
  // image4, and each is linked through the relationship id its anchor embeds.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // image1.png belongs to the other sheet's existing drawing.
    std::string media = "xl/media/image" + std::to_string(i + 2) + cases[i].extension;
    EXPECT_EQ(parts.at(media), cases[i].bytes);
    EXPECT_THAT(rels, HasSubstr("Id=\"" + anchors[i].embed + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
                                "2006/relationships/image\" Target=\"../media/image" + std::to_string(i + 2) +
                                cases[i].extension + "\""));
    // cases[i].extension + 1 skips the leading dot, because content-type defaults are keyed by the
    // bare extension.
    EXPECT_THAT(parts.at("[Content_Types].xml"),
                HasSubstr(std::string("Extension=\"") + (cases[i].extension + 1) + "\" ContentType=\"" +
                          cases[i].content_type + "\""));
  }
  EXPECT_THAT(parts.at("[Content_Types].xml"), HasSubstr("PartName=\"/xl/drawings/drawing1.xml\""));
  EXPECT_THAT(parts.at("xl/drawings/drawing1.xml"), HasSubstr("<xdr:twoCellAnchor editAs=\"oneCell\"><xdr:from>"));
  EXPECT_THAT(parts.at("xl/worksheets/_rels/sheet1.xml.rels"), HasSubstr("Target=\"../drawings/drawing1.xml\""));
  // <drawing> belongs after the page margins.
  EXPECT_THAT(parts.at("xl/worksheets/sheet1.xml"), HasSubstr("footer=\"0.3\"/><drawing r:id=\"rId1\"/></worksheet>"));
}

// An empty option set leaves the picture at its pixel size, with no aspect lock and a generated
// name. From A2 at offset 0, 150 px minus column A's 140 leaves 10 px in column B, and 30 px minus
// row 2's 24 leaves 6 px in row 3.
TEST_F(PictureTest, PlacesUnfittedPicturesAtTheirOwnSize) {
  ASSERT_TRUE(book_->AddPictureFromBytes("Pictures", "A2", ".png", MakePng(150, 30), {}));
  auto anchors = Anchors(Written().at("xl/drawings/drawing1.xml"));
  ASSERT_EQ(anchors.size(), 1u);
  EXPECT_EQ(anchors[0].to_col, 1);  // 10 px into column B
  EXPECT_EQ(anchors[0].to_col_off, 10 * kEmu);
  EXPECT_EQ(anchors[0].to_row, 2);  // 6 px into row 3
  EXPECT_EQ(anchors[0].to_row_off, 6 * kEmu);
  EXPECT_EQ(anchors[0].cx, 150 * kEmu);
  EXPECT_EQ(anchors[0].name, "Picture 1");
  EXPECT_FALSE(anchors[0].aspect_locked);
}

// The Logo sheet already has drawing2.xml, so the picture joins it and no drawing3.xml is created.
// Its relationship becomes rId2, its media becomes image2.jpg next to the existing image1.png, and
// the empty name falls back to Picture plus the object id.
TEST_F(PictureTest, AddsToAnExistingDrawing) {
  WriteBytes(folder_ / "leak.jpg", MakeJpeg(10, 10));
  ASSERT_TRUE(book_->AddPicture("Logo", "C3", (folder_ / "leak.jpg").string(), {true, true, ""}));
  auto parts = Written();
  EXPECT_FALSE(parts.count("xl/drawings/drawing3.xml"));
  const std::string& drawing = parts.at("xl/drawings/drawing2.xml");
  EXPECT_THAT(drawing, HasSubstr("name=\"Logo\""));
  EXPECT_THAT(drawing, HasSubstr("id=\"3\" name=\"Picture 3\""));
  EXPECT_THAT(drawing, HasSubstr("<xdr:twoCellAnchor editAs=\"oneCell\"><xdr:from>"));
  EXPECT_THAT(parts.at("xl/drawings/_rels/drawing2.xml.rels"), HasSubstr("Id=\"rId2\""));
  EXPECT_EQ(parts.at("xl/media/image2.jpg"), MakeJpeg(10, 10));
  EXPECT_EQ(parts.at("xl/media/image1.png"), TinyPng());
}

// The stored extension comes from the detected content. JPEG bytes read from a .png file become
// image2.jpg, GIF bytes declared as .jpeg become image3.gif, and a correct .jpeg claim keeps its
// spelling as image4.jpeg. Numbering starts at 2 because image1.png already exists.
TEST_F(PictureTest, StoresMisnamedPicturesAsWhatTheyAre) {
  WriteBytes(folder_ / "leak.png", MakeJpeg(6, 6));  // a JPEG saved under a PNG name
  ASSERT_TRUE(book_->AddPicture("Pictures", "A1", (folder_ / "leak.png").string(), {}));
  ASSERT_TRUE(book_->AddPictureFromBytes("Pictures", "A2", ".jpeg", MakeGif(6, 6), {}));
  ASSERT_TRUE(book_->AddPictureFromBytes("Pictures", "A3", ".jpeg", MakeJpeg(6, 6), {}));
  auto parts = Written();
  EXPECT_EQ(parts.at("xl/media/image2.jpg"), MakeJpeg(6, 6));
  EXPECT_EQ(parts.at("xl/media/image3.gif"), MakeGif(6, 6));
  EXPECT_EQ(parts.at("xl/media/image4.jpeg"), MakeJpeg(6, 6));  // the name given, when it is true
  EXPECT_FALSE(parts.count("xl/media/image2.png"));
  EXPECT_THAT(parts.at("[Content_Types].xml"), HasSubstr("Extension=\"gif\" ContentType=\"image/gif\""));
}

// Each call here must fail and leave the workbook unchanged: a missing file, an upper-case
// extension, an unsupported format, a device and a FIFO whose reads would block, truncated or
// empty image data, an unaccepted extension, an unknown sheet and the invalid cell A0.
TEST_F(PictureTest, RefusesWhatIsNoReadablePicture) {
  WriteBytes(folder_ / "LEAK.PNG", MakePng(4, 4));
  WriteBytes(folder_ / "leak.webp", "RIFF0000WEBP");
  fs::create_symlink("/dev/zero", folder_ / "endless.png");  // a device would never end
  ASSERT_EQ(::mkfifo((folder_ / "pipe.png").c_str(), 0600), 0);  // nor would a pipe nobody writes
  for (const std::string& path :
       {(folder_ / "missing.png").string(), (folder_ / "LEAK.PNG").string(), (folder_ / "leak.webp").string(),
        (folder_ / "endless.png").string(), (folder_ / "pipe.png").string()})
    EXPECT_FALSE(book_->AddPicture("Pictures", "A1", path, {})) << path;
  struct Case {
    const char* extension;
    std::string bytes;
  };
  // Each byte string is either empty or opens with its format's signature without being a complete
  // image, so a signature check alone is not enough to refuse it.
  for (const Case& c : {Case{".png", "\x89PNG\r\n\x1a\ngarbage"}, Case{".gif", "GIF89a"}, Case{".gif", ""},
                        Case{".jpeg", "\xFF\xD8\xFF"}, Case{".tiff", MakePng(4, 4)}})
    EXPECT_FALSE(book_->AddPictureFromBytes("Pictures", "A1", c.extension, c.bytes, {})) << c.extension;
  EXPECT_FALSE(book_->AddPictureFromBytes("Missing", "A1", ".png", MakePng(4, 4), {}));
  EXPECT_FALSE(book_->AddPictureFromBytes("Pictures", "A0", ".png", MakePng(4, 4), {}));
  // Nothing of the refused pictures reaches the package.
  auto parts = Written();
  EXPECT_FALSE(parts.count("xl/drawings/drawing3.xml"));
  EXPECT_FALSE(parts.count("xl/media/image2.png"));
}

}  // namespace
