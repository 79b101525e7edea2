// Tables (list objects): the header cells of a table and the names of its columns must agree,
// or spreadsheet programs repair the file when they open it. A value written into a header
// cell therefore renames its column.
#include <cstdio>

#include "xlsx/workbook_impl.h"

namespace xlsx {
namespace {

Result<CellRange> ParseRange(std::string_view reference) {
  auto colon = reference.find(':');
  auto first = ParseCellReference(reference.substr(0, colon));
  if (!first) return Error{first.message()};
  if (colon == std::string_view::npos) return CellRange{first.value(), first.value()};
  auto last = ParseCellReference(reference.substr(colon + 1));
  if (!last) return Error{last.message()};
  return CellRange{first.value(), last.value()};
}

bool IsColumn(pugi::xml_node node) { return IsElement(node, ns::kMain, "tableColumn"); }

pugi::xml_node NthColumn(pugi::xml_node columns, std::uint32_t index) {
  for (pugi::xml_node column : columns.children()) {
    if (!IsColumn(column)) continue;
    if (index-- == 0) return column;
  }
  return {};
}

// Column names keep line breaks and other control characters escaped, as _x000A_.
std::string ColumnName(const std::string& text) {
  std::string name;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "_x%04X_", static_cast<unsigned>(c));
      name += escaped;
    } else {
      name += c;
    }
  }
  return name;
}

bool NameTaken(pugi::xml_node columns, pugi::xml_node except, const std::string& name) {
  std::string folded = FoldCase(name);
  for (pugi::xml_node column : columns.children())
    if (column != except && IsColumn(column) && FoldCase(column.attribute("name").value()) == folded)
      return true;
  return false;
}

}  // namespace

void Workbook::Impl::LoadTables(SheetState& sheet) {
  if (sheet.tables_loaded) return;
  sheet.tables_loaded = true;
  for (const std::string& target : TargetsOfType(sheet.part->name, reltype::kTable)) {
    auto part = Part(target);
    if (!part) continue;  // a table that cannot be read is copied through as it is
    pugi::xml_node root = part.value()->Root();
    if (!IsElement(root, ns::kMain, "table")) continue;
    auto range = ParseRange(root.attribute("ref").value());
    if (!range) continue;
    // A header row is present unless the table says it has none.
    bool has_header = !root.attribute("headerRowCount") || root.attribute("headerRowCount").as_uint() != 0;
    sheet.tables.push_back({part.value(), range.value(), has_header});
  }
}

void Workbook::Impl::NameTableColumn(SheetState& sheet, CellPosition at, const std::string& text) {
  LoadTables(sheet);
  for (const TableState& table : sheet.tables) {
    if (!table.has_header || at.row != table.range.first.row || at.column < table.range.first.column ||
        at.column > table.range.last.column)
      continue;
    std::uint32_t index = at.column - table.range.first.column;
    pugi::xml_node columns = Child(table.part->Root(), ns::kMain, "tableColumns");
    pugi::xml_node column = NthColumn(columns, index);
    if (!column) continue;
    // Column names are never empty and unique within the table, as spreadsheet programs
    // make them when a header is cleared or repeated.
    std::string name = text.empty() ? "Column" + std::to_string(index + 1) : ColumnName(text);
    std::string unique = name;
    for (int n = 2; NameTaken(columns, column, unique); ++n) unique = name + std::to_string(n);
    pugi::xml_attribute attribute = column.attribute("name") ? column.attribute("name") : column.append_attribute("name");
    if (unique == attribute.value()) continue;
    attribute.set_value(unique.c_str());
    table.part->dirty = true;
  }
}

Result<pugi::xml_node> Workbook::Impl::CellForValue(SheetState& sheet, const std::string& reference,
                                                    const std::string& text) {
  auto position = ParseCellReference(reference);
  if (!position) return Error{position.message()};
  pugi::xml_node node = Cell(sheet, position.value());
  ClearCellValue(sheet, node);
  NameTableColumn(sheet, position.value(), text);
  return node;
}

}  // namespace xlsx
