// Internal state of an open workbook, shared by the files that implement Workbook.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <pugixml.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "xlsx/package.h"
#include "xlsx/workbook.h"

namespace xlsx {

namespace ns {
inline constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* kContentTypes = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr const char* kRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* kPackageRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr const char* kDrawing = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
inline constexpr const char* kDrawingMain = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr const char* kChart = "http://schemas.openxmlformats.org/drawingml/2006/chart";
inline constexpr const char* kChartEx = "http://schemas.microsoft.com/office/drawing/2014/chartex";
// Formulas of the extension lists (data validations, conditional formats, sparklines).
inline constexpr const char* kExcelMain = "http://schemas.microsoft.com/office/excel/2006/main";
inline constexpr const char* kExtendedProperties =
    "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
inline constexpr const char* kPropertyTypes = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
inline constexpr const char* kXml = "http://www.w3.org/XML/1998/namespace";
}  // namespace ns

namespace reltype {
inline constexpr const char* kOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr const char* kSharedStrings =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
inline constexpr const char* kStyles = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr const char* kCalcChain = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain";
inline constexpr const char* kDrawing = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";
inline constexpr const char* kImage = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
inline constexpr const char* kTable = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/table";
inline constexpr const char* kExtendedProperties =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";
}  // namespace reltype

// One XML part, parsed on first use; re-serialised on writing only when changed. Its names are
// read by namespace and new elements take the spelling of their parent (ChildName), so that a
// part keeps the prefixes and declarations it came with.
struct XmlPart {
  std::string name;
  pugi::xml_document doc;
  bool dirty = false;
  pugi::xml_node Root() const { return doc.document_element(); }
};

struct ColumnSpan {
  std::uint32_t min = 0, max = 0;
  double pixels = 0;
};

struct CellRange {
  CellPosition first, last;
};

struct TableState {
  XmlPart* part = nullptr;
  CellRange range;
  bool has_header = true;
};

// The cell found last on a sheet, where the next search starts.
struct CellCursor {
  pugi::xml_node cell;
  std::uint32_t row = 0, column = 0;
};

struct SheetState {
  XmlPart* part = nullptr;
  pugi::xml_node sheet_data;
  // When the rows, the cells and what the cells hold are all spelled with the sheet data's
  // prefix and declare no namespace (as good as every sheet is), they are told by their names
  // alone. What is added later is spelled so too.
  bool uniform_names = false;
  std::string prefix;  // of the sheet data's name, with its colon
  // Whether an element below the sheet data (a row, a child of a row or of a cell) is `local`
  // of SpreadsheetML, and the first such child of one.
  bool Is(pugi::xml_node node, const char* local) const;
  pugi::xml_node Child(pugi::xml_node parent, const char* local) const;
  bool IsCell(pugi::xml_node node) const { return Is(node, "c"); }
  std::map<std::uint32_t, pugi::xml_node> rows;
  CellCursor cursor;
  // Geometry, read when a picture is placed.
  bool geometry_loaded = false;
  std::vector<ColumnSpan> columns;
  double default_column_pixels = 64;
  double default_row_points = 15;
  std::vector<CellRange> merges;
  // Tables (list objects) on the sheet, read when a value is first written.
  bool tables_loaded = false;
  std::vector<TableState> tables;
};

struct SheetEntry {
  int id = 0;
  std::string name;
  std::string opened_name;   // as the workbook named it when it was opened, for messages
  std::string relationship;  // the id of the sheet's relationship in the workbook part
  std::string part_name;     // "" when the relationship names no part
  pugi::xml_node node;       // <sheet> in the workbook part
};

struct SharedStrings {
  XmlPart* part = nullptr;
  std::vector<std::string> texts;
  boost::unordered_flat_map<std::string, std::uint32_t> index;  // the first of equal texts
  bool index_stale = false;                               // made again before its next use
  std::vector<pugi::xml_node> items;  // the <si> of each text
  std::uint64_t count = 0;            // references to the table, as it records them
  bool added = false;                 // texts were added
  // The index of the text, added when new, for one more cell that refers to it.
  std::uint32_t Reference(const std::string& text);
  void Reindex();
};

struct Drawing {
  XmlPart* part = nullptr;
  std::uint32_t next_shape_id = 1;
};

struct Workbook::Impl {
  Package package;
  std::unordered_map<std::string, std::unique_ptr<XmlPart>> parts;
  XmlPart* workbook = nullptr;
  XmlPart* content_types = nullptr;
  std::vector<SheetEntry> sheets;
  std::unordered_map<std::string, std::unique_ptr<SheetState>> sheet_states;  // by part name
  std::optional<SharedStrings> strings;
  std::optional<std::size_t> style_count;
  std::unordered_map<std::string, Drawing> drawings;  // by sheet part name
  int next_media_number = 1;  // no media part has a lower free number
  struct {
    std::string name;
    SheetState* state = nullptr;
  } last_sheet;  // the sheet last found by name; forgotten when a sheet is renamed
  bool values_changed = false;
  bool formula_removed = false;

  // Parts.
  Result<XmlPart*> Part(const std::string& name);
  XmlPart* CreatePart(const std::string& name, const std::string& xml, const std::string& content_type);
  std::string UnusedPartName(const std::string& stem, const std::string& extension) const;
  // Relationships of a part.
  Result<XmlPart*> Relationships(const std::string& source, bool create);
  std::optional<std::string> RelationshipTarget(const std::string& source, const std::string& id);
  std::optional<std::string> TargetOfType(const std::string& source, const std::string& type);
  std::vector<std::string> TargetsOfType(const std::string& source, const std::string& type);
  Result<std::string> AddRelationship(const std::string& source, const std::string& type, const std::string& target);
  void RemoveRelationshipsOfType(const std::string& source, const std::string& type);
  // Content types.
  void EnsureDefaultType(const std::string& extension, const std::string& content_type);
  void SetOverrideType(const std::string& part, const std::string& content_type);
  void RemoveOverrideType(const std::string& part);

  // Sheets, rows and cells.
  Status LoadWorkbook();
  SheetEntry* FindSheet(const std::string& name);
  // Formulas, links and document titles that name a sheet follow its new name.
  void RenameReferences(const std::string& old_name, const std::string& new_name);
  Result<SheetState*> Sheet(const std::string& name);
  Result<SheetState*> FindSheetState(const std::string& name);
  Result<SheetState*> SheetOf(const SheetEntry& entry);
  Result<SharedStrings*> Strings(bool create);
  // Before writing: the counts of the table, and the texts no cell refers to left out.
  void FinishStrings();
  void DropUnreferencedStrings();
  Result<pugi::xml_node> Cell(SheetState& sheet, const std::string& reference);
  pugi::xml_node Cell(SheetState& sheet, CellPosition position);
  pugi::xml_node RowNode(SheetState& sheet, std::uint32_t row);
  std::string CellText(const SheetState& sheet, pugi::xml_node cell);
  void ClearCellValue(SheetState& sheet, pugi::xml_node cell);
  // The cell, cleared for a new value whose text is `text`; a table whose header holds the cell
  // takes that text as the column's name.
  Result<pugi::xml_node> CellForValue(SheetState& sheet, const std::string& reference, const std::string& text);
  void LoadTables(SheetState& sheet);
  void NameTableColumn(SheetState& sheet, CellPosition at, const std::string& text);
  void DropSharedFormula(SheetState& sheet, const std::string& shared_index);
  // An empty <v> in its schema place (before any extension list).
  pugi::xml_node NewValue(SheetState& sheet, pugi::xml_node cell);
  Result<std::size_t> StyleCount();
  void LoadGeometry(SheetState& sheet);
  double ColumnPixels(const SheetState& sheet, std::uint32_t column) const;
  double RowPixels(const SheetState& sheet, std::uint32_t row) const;

  // Writing.
  void FinishSheet(SheetState& sheet);
  Status Serialise();
};

// Names by namespace (names.cpp): an element or attribute is its namespace URI in scope and its
// local name, whatever its prefix and wherever the namespace is declared.
bool IsElement(pugi::xml_node node, std::string_view uri, std::string_view local);
// The first child element of that name.
pugi::xml_node Child(pugi::xml_node parent, std::string_view uri, std::string_view local);
// The same for a child of an element that is itself in `uri`, as the rows and cells of a sheet
// are: a child spelled with its parent's prefix that declares no namespace shares the parent's
// namespace, which spares resolving it for each of the millions of cells a sheet may hold.
bool IsChildElement(pugi::xml_node child, std::string_view uri, std::string_view local);
pugi::xml_node ChildOfElementIn(pugi::xml_node parent, std::string_view uri, std::string_view local);
// Whether an element is spelled with its parent's prefix and declares no namespace, so that its
// name is in its parent's namespace.
bool SharesParentSpelling(pugi::xml_node element);
// An attribute in a namespace (such as r:id); attributes without a prefix are in none.
pugi::xml_attribute QualifiedAttribute(pugi::xml_node element, std::string_view uri, std::string_view local);
// The name of a new child element in the parent's namespace, spelled as the parent's name is.
std::string ChildName(pugi::xml_node parent, std::string_view local);
// A prefix standing for the namespace at a new element: one already bound, else `preferred` (or
// a variant of it) declared on the element.
std::string DeclareNamespace(pugi::xml_node element, std::string_view uri, const std::string& preferred);
// The relationships part of a part ("_rels/.rels" for the package, "" as source).
std::string RelationshipsPartOf(const std::string& source);
// SpreadsheetML escapes characters that XML cannot hold as _xHHHH_.
std::string EncodeXmlText(std::string_view text);
std::string DecodeXmlText(std::string_view text);
std::string FoldCase(std::string_view text);
// Text of a <si> or <is> element: its plain text or its runs, without phonetic hints.
std::string StringItemText(pugi::xml_node item);
std::size_t CountCharacters(std::string_view utf8);

}  // namespace xlsx
