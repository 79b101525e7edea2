// Workbooks that spell their XML names in the ways other writers do: namespaces declared on each
// element that uses them, under other prefixes, as the default namespace beside prefixed
// elements, or on inner elements. What a name means is its namespace and local name; elements
// of another namespace with the same local name are no part of the workbook.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <functional>

#include "xlsx/workbook.h"
#include "xlsx_fixture.h"

namespace {

using namespace xlsx_fixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Package declares this or the relationships namespace on the part's own root, under the
// spelling's package prefix.
constexpr const char* kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr const char* kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Relationship appends the short type, such as worksheet or styles, to this base to form the Type
// attribute.
constexpr const char* kOfficeRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Elements of another vocabulary that share local names with SpreadsheetML.
constexpr const char* kForeign = " xmlns:o=\"urn:example:other\"";

// Where a declaration goes: on the root element, on each child of the root (Top), or on each
// element that uses it (RelId).
enum class Where { kRoot, kInner, kEach };

// How the parts spell their names: the prefix of each namespace ("" is the default namespace)
// and where it is declared.
struct Spelling {
  const char* what;
  std::string root;          // SpreadsheetML on the root elements, declared there
  std::string body;          // SpreadsheetML below the root
  Where body_declared;       // on the root, or on every child of the root
  std::string rels;          // the prefix of r:id
  Where rels_declared;       // on the root, on the children of the root, or on each element that uses it
  std::string package;       // content types and relationships parts
  bool absolute_targets;     // relationship targets from the package root ("/xl/...")
};

// Returns one declaration with a leading space, ready to append inside a tag: prefix "r" gives
// xmlns:r="uri", an empty prefix declares the default namespace.
std::string Declare(const std::string& prefix, const char* uri) {
  return " xmlns" + (prefix.empty() ? "" : ":" + prefix) + "=\"" + uri + "\"";
}

std::string Qualified(const std::string& prefix, const std::string& local) {
  return prefix.empty() ? local : prefix + ":" + local;
}

// Builds the markup of each part from a Spelling, and All assembles the parts, so every spelling
// yields a workbook with the same contents.
class Parts {
 public:
  explicit Parts(const Spelling& s) : s_(s) {}

  // An element below the root; `content` "" makes it empty.
  std::string El(const std::string& local, const std::string& attributes, const std::string& content = "") const {
    std::string name = Qualified(s_.body, local);
    // Empty content self-closes the tag, so an element with empty text cannot be written through
    // El.
    return "<" + name + attributes + (content.empty() ? "/>" : ">" + content + "</" + name + ">");
  }
  // A child of the root, which carries the declarations made on inner elements.
  std::string Top(const std::string& local, const std::string& attributes, const std::string& content = "",
                  bool uses_rels = false) const {
    // Only kInner declarations land here: each child of the root rebinds SpreadsheetML under the
    // body prefix, and the elements El builds inside it inherit that binding.
    std::string declarations = s_.body_declared == Where::kInner ? Declare(s_.body, kMainNs) : "";
    // The relationships namespace goes on a child only when callers pass uses_rels, that is when
    // its subtree holds an r:id.
    if (uses_rels && s_.rels_declared == Where::kInner) declarations += Declare(s_.rels, kRelNs);
    return El(local, declarations + attributes, content);
  }
  std::string RelId(const std::string& id) const {
    // With kEach the declaration sits on the element carrying the id, giving xmlns:r="uri"
    // r:id="rId1" on a sheet; otherwise an ancestor must already bind the prefix.
    return (s_.rels_declared == Where::kEach ? Declare(s_.rels, kRelNs) : "") + " " + s_.rels + ":id=\"" + id + "\"";
  }
  std::string Root(const std::string& local, const std::string& attributes, const std::string& content,
                   bool uses_rels = false) const {
    std::string declarations = Declare(s_.root, kMainNs);
    // The body prefix is declared separately only when it differs from the root's: root "" with
    // body "x" binds SpreadsheetML twice, as default and as x; root and body both "x" bind it
    // once.
    if (s_.body_declared == Where::kRoot && s_.body != s_.root) declarations += Declare(s_.body, kMainNs);
    if (uses_rels && s_.rels_declared == Where::kRoot) declarations += Declare(s_.rels, kRelNs);
    std::string name = Qualified(s_.root, local);
    return std::string(kXmlHead) + "<" + name + declarations + attributes + ">" + content + "</" + name + ">";
  }
  std::string Package(const std::string& local, const char* uri, const std::string& content) const {
    std::string name = Qualified(s_.package, local);
    // The namespace is declared on the part's root alone, so the children built by PackageEl rely
    // on it being in scope.
    return std::string(kXmlHead) + "<" + name + Declare(s_.package, uri) + ">" + content + "</" + name + ">";
  }
  std::string PackageEl(const std::string& local, const std::string& attributes) const {
    return "<" + Qualified(s_.package, local) + attributes + "/>";
  }
  std::string Relationship(const std::string& id, const std::string& type, const std::string& target,
                           const std::string& folder) const {
    // With absolute targets the folder is put in front: worksheets/sheet1.xml in folder xl/
    // becomes /xl/worksheets/sheet1.xml; otherwise the target stays relative to the folder of the
    // part that owns the rels.
    return PackageEl("Relationship", " Id=\"" + id + "\" Type=\"" + kOfficeRelType + type + "\" Target=\"" +
                                         (s_.absolute_targets ? "/" + folder : "") + target + "\"");
  }
  std::string Override(const std::string& part, const std::string& type) const {
    return PackageEl("Override", " PartName=\"/" + part + "\" ContentType=\"application/vnd.openxmlformats-officedocument." +
                                     type + "+xml\"");
  }
  // Shared-string items are children of the sst root, so they go through Top and take its inner
  // declarations.
  std::string SharedString(const std::string& content) const { return Top("si", "", content); }
  std::string Text(const std::string& text) const { return El("t", "", text); }
  std::string Cell(const std::string& reference, const std::string& type, const std::string& content) const {
    // An empty type leaves out the t attribute, as for the plain number in B2.
    return El("c", " r=\"" + reference + "\"" + (type.empty() ? "" : " t=\"" + type + "\""), content);
  }

  Entries All() const {
    const std::string sheet_type = "spreadsheetml.worksheet";
    // Eight parts: a workbook with two sheets plus a sheet element of the foreign namespace, sheet
    // 1 with two rows plus a foreign row 3, sheet 2 with one cell, three shared strings (the
    // second in two runs, one bold), and styles whose cellXfs hold indices 0 and 1.
    return {
        {"[Content_Types].xml",
         Package("Types", kContentTypesNs,
                 PackageEl("Default", " Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"") +
                     PackageEl("Default", " Extension=\"xml\" ContentType=\"application/xml\"") +
                     Override("xl/workbook.xml", "spreadsheetml.sheet.main") +
                     Override("xl/worksheets/sheet1.xml", sheet_type) + Override("xl/worksheets/sheet2.xml", sheet_type) +
                     Override("xl/sharedStrings.xml", "spreadsheetml.sharedStrings") +
                     Override("xl/styles.xml", "spreadsheetml.styles"))},
        {"_rels/.rels", Package("Relationships", kPackageRelNs, Relationship("rId1", "officeDocument", "xl/workbook.xml", ""))},
        {"xl/workbook.xml",
         Root("workbook", "",
              Top("sheets", "",
                  El("sheet", " name=\"Overview\" sheetId=\"1\"" + RelId("rId1")) +
                      El("sheet", " name=\"Leaks\" sheetId=\"2\"" + RelId("rId2")) +
                      "<o:sheet" + kForeign + " name=\"Ghost\" sheetId=\"9\"/>",
                  true) +
                  Top("calcPr", " calcId=\"191029\""),
              true)},
        {"xl/_rels/workbook.xml.rels",
         Package("Relationships", kPackageRelNs,
                 Relationship("rId1", "worksheet", "worksheets/sheet1.xml", "xl/") +
                     Relationship("rId2", "worksheet", "worksheets/sheet2.xml", "xl/") +
                     Relationship("rId3", "sharedStrings", "sharedStrings.xml", "xl/") +
                     Relationship("rId4", "styles", "styles.xml", "xl/"))},
        {"xl/worksheets/sheet1.xml",
         Root("worksheet", "",
              Top("sheetFormatPr", " defaultRowHeight=\"15\"") +
                  Top("sheetData", "",
                      El("row", " r=\"1\"",
                         Cell("A1", "s", El("v", "", "0")) + Cell("B1", "inlineStr", El("is", "", Text("inline")))) +
                          El("row", " r=\"2\"", Cell("A2", "s", El("v", "", "1")) + Cell("B2", "", El("v", "", "12.5"))) +
                          "<o:row" + kForeign + " r=\"3\"><o:c r=\"A3\"><o:v>99</o:v></o:c></o:row>"))},
        {"xl/worksheets/sheet2.xml",
         Root("worksheet", "",
              Top("sheetFormatPr", " defaultRowHeight=\"15\"") +
                  Top("sheetData", "", El("row", " r=\"1\"", Cell("A1", "s", El("v", "", "2"))))),
         },
        {"xl/sharedStrings.xml",
         Root("sst", " count=\"3\" uniqueCount=\"3\"",
              SharedString(Text("Customer: {{name}}")) +
                  SharedString(El("r", "", Text("Rich ")) + El("r", "", El("rPr", "", El("b", "")) + Text("text"))) +
                  SharedString(Text("Leaks list")))},
        {"xl/styles.xml",
         Root("styleSheet", "",
              Top("fonts", " count=\"1\"", El("font", "", El("sz", " val=\"11\""))) +
                  Top("fills", " count=\"1\"", El("fill", "", El("patternFill", " patternType=\"none\""))) +
                  Top("borders", " count=\"1\"", El("border", "", El("left", "") + El("right", "") + El("top", "") + El("bottom", ""))) +
                  Top("cellStyleXfs", " count=\"1\"", El("xf", " numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"")) +
                  Top("cellXfs", " count=\"2\"",
                      El("xf", " numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"") +
                          El("xf", " numFmtId=\"10\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"")))},
    };
  }

 private:
  // Held by reference, so the Spelling must outlive the Parts, as it does for the temporaries made
  // in the test.
  const Spelling& s_;
};

// The prefixes an XML text uses that no declaration in scope binds: each is a name no
// namespace-aware reader can make sense of.
std::vector<std::string> UndeclaredPrefixes(const std::string& xml) {
  pugi::xml_document doc;
  // Text that does not parse returns a marker entry, so an IsEmpty check fails on it too.
  if (!doc.load_string(xml.c_str())) return {"<not well-formed>"};
  std::vector<std::string> undeclared;
  // Scope is passed by value, so a declaration counts only within its element's subtree and never
  // for its siblings.
  std::function<void(pugi::xml_node, std::map<std::string, std::string>)> walk = [&](pugi::xml_node node,
                                                                                     std::map<std::string, std::string> scope) {
    for (pugi::xml_attribute a : node.attributes()) {
      std::string name = a.name();
      // Only prefixed declarations are recorded; unprefixed names have no colon and are never
      // checked.
      if (name.rfind("xmlns:", 0) == 0) scope[name.substr(6)] = a.value();
    }
    auto check = [&](const std::string& name) {
      auto colon = name.find(':');
      if (colon == std::string::npos) return;
      std::string prefix = name.substr(0, colon);
      // The xml prefix is bound by the XML specification itself, and xmlns attributes are
      // declarations, not uses.
      if (prefix != "xmlns" && prefix != "xml" && scope[prefix].empty()) undeclared.push_back(name);
    };
    check(node.name());
    for (pugi::xml_attribute a : node.attributes()) check(a.name());
    for (pugi::xml_node child : node.children())
      if (child.type() == pugi::node_element) walk(child, scope);
  };
  walk(doc.document_element(), {});
  return undeclared;
}

// Fields in order: what, root, body, body_declared, rels, rels_declared, package,
// absolute_targets; the rows cover the default namespace throughout, prefixes throughout, default
// and prefixed SpreadsheetML side by side, and declarations pushed to the root's children.
const Spelling kSpellings[] = {
    // The way a widely used Python library writes workbooks.
    {"relationships declared on each sheet element", "", "", Where::kRoot, "r", Where::kEach, "", true},
    {"other prefixes", "x", "x", Where::kRoot, "ns1", Where::kRoot, "pr", false},
    {"a default namespace on the root with prefixed elements", "", "x", Where::kRoot, "r", Where::kRoot, "", false},
    {"declarations on inner elements", "x", "", Where::kInner, "rel", Where::kInner, "", false},
};

TEST(NamespacesTest, WorkbooksReadAndChangeTheSameHoweverTheyAreSpelled) {
  TempFolder folder;
  std::vector<fs::path> written;
  for (const Spelling& spelling : kSpellings) {
    SCOPED_TRACE(spelling.what);
    // Both paths use the count before the push, so spelling i reads template-i and writes
    // written-i.
    const fs::path source = folder / ("template-" + std::to_string(written.size()) + ".xlsx");
    written.push_back(folder / ("written-" + std::to_string(written.size()) + ".xlsx"));
    WriteZip(source, Parts(spelling).All());
    auto opened = xlsx::Workbook::Open(source.string());
    ASSERT_TRUE(opened) << opened.message();
    xlsx::Workbook& book = *opened.value();
    // The Ghost element is named sheet but is in the foreign namespace, so it must not appear.
    EXPECT_EQ(book.SheetMap(), (std::map<int, std::string>{{1, "Overview"}, {2, "Leaks"}}));
    auto rows = book.GetRows("Overview");
    ASSERT_TRUE(rows) << rows.message();
    // Row 1 joins shared string 0 with the inline string, row 2 joins the runs of shared string 1
    // and keeps 12.5 as written, and the foreign row 3 is skipped.
    EXPECT_THAT(rows.value(), ElementsAre(ElementsAre("Customer: {{name}}", "inline"), ElementsAre("Rich text", "12.5")));

    ASSERT_TRUE(book.RenameSheet("Overview", "Übersicht"));
    ASSERT_TRUE(book.SetCellText("Übersicht", "A1", "Customer: ACME"));
    // C2 goes into the existing row 2 after B2, and A4 needs a new row 4 past the absent row 3.
    ASSERT_TRUE(book.SetCellText("Übersicht", "C2", "added"));
    ASSERT_TRUE(book.SetCellInt("Übersicht", "A4", 42));
    ASSERT_TRUE(book.SetCellStyle("Übersicht", "A4", "A4", 1));  // a percentage
    // Index 2 is out of range, since cellXfs holds only indices 0 and 1.
    EXPECT_FALSE(book.SetCellStyle("Übersicht", "A4", "A4", 2));  // the styles hold two formats
    auto picture = book.AddPictureFromBytes("Leaks", "B2", ".png", MakePng(20, 10), {true, true, "image-B2"});
    ASSERT_TRUE(picture) << picture.message();
    {
      // The block closes the stream, so the archive is complete on disk before it is read back.
      std::ofstream out(written.back(), std::ios::binary);
      ASSERT_TRUE(book.Write(out));
    }

    for (const auto& [name, bytes] : ReadZip(written.back())) {
      // Every XML and relationships part written, including those the edits and the picture added,
      // must bind each prefix it uses.
      if (name.ends_with(".xml") || name.ends_with(".rels")) {
        EXPECT_THAT(UndeclaredPrefixes(bytes), IsEmpty()) << name;
      }
    }
    auto reopened = xlsx::Workbook::Open(written.back().string());
    ASSERT_TRUE(reopened) << reopened.message();
    EXPECT_EQ(reopened.value()->SheetMap(), (std::map<int, std::string>{{1, "Übersicht"}, {2, "Leaks"}}));
    // Row 3 was never written, so it reads back empty between row 2 and the new row 4.
    EXPECT_THAT(reopened.value()->GetRows("Übersicht").value(),
                ElementsAre(ElementsAre("Customer: ACME", "inline"), ElementsAre("Rich text", "12.5", "added"), IsEmpty(),
                            ElementsAre("42")));
    EXPECT_EQ(reopened.value()->GetCellStyle("Übersicht", "A4").value(), 1);
    EXPECT_THAT(reopened.value()->GetRows("Leaks").value(), ElementsAre(ElementsAre("Leaks list")));
  }

  // A spreadsheet program reads the names, the values, the style and the picture (one run for all).
  auto converted = ConvertAllWithLibreOffice(written, "ods", ".ods", folder);
  // All files convert in one run; on a count mismatch the converter's log is printed.
  ASSERT_EQ(converted.size(), written.size()) << ReadFile(folder / "lo.log");
  for (std::size_t i = 0; i < converted.size(); ++i) {
    SCOPED_TRACE(kSpellings[i].what);
    // Result i is traced under spelling i; the Overview sheet, renamed, must show A4 as 4200.00%,
    // 42 under style 1, and the Leaks sheet its picture after its text.
    EXPECT_EQ(SheetTexts(ReadZip(converted[i])["content.xml"]),
              (std::map<std::string, std::vector<std::string>>{
                  {"Übersicht", {"Customer: ACME", "inline", "Rich text", "12.5", "added", "4200.00%"}},
                  {"Leaks", {"Leaks list", "<picture>"}}}));
  }
}

}  // namespace
