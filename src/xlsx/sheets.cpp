// Sheets, rows, cells, styles and row heights.
#include <charconv>
#include <cmath>
#include <cstring>

#include "xlsx/workbook_impl.h"

namespace xlsx {
namespace {

// The column of a cell of a loaded sheet. Loading made every reference whole, so its letters
// are all there is to read.
std::uint32_t ColumnOf(pugi::xml_node cell) {
  // Reads the raw "r" text of the cell. A cell without one gives an empty string, so the loop ends
  // at once and the column is 0.
  const char* reference = cell.attribute("r").value();
  // A single leading '$' of an absolute reference is skipped. Letters are read up to the first
  // character that is not one, so the row digits end the loop.
  if (*reference == '$') ++reference;
  std::uint32_t column = 0;
  for (;; ++reference) {
    char letter = *reference;
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return column;
    // Letters count in base 26 with A as 1: "AB" gives 1 * 26 + 2 = 28, and lower-case "ab" is
    // folded to the same.
    column = column * 26 + static_cast<std::uint32_t>(letter - 'A' + 1);
    // Past the last column the result is 0, which no real column has: "XFD" gives 16384, while
    // "XFE" gives 16385 and so 0. Checking inside the loop also keeps a long run of letters from
    // overflowing.
    if (column > kMaxColumn) return 0;
  }
}

std::string FormatReal(double value) {
  char buffer[32];
  // std::to_chars without a format writes the shortest text that reads back as the same double:
  // 0.1 gives "0.1" and 1e21 gives "1e+21".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

}  // namespace

bool SheetState::Is(pugi::xml_node node, const char* local) const {
  // Without uniform spelling the test goes through IsChildElement and the main namespace. With it,
  // the element's name is matched as plain text against the stored prefix followed by the local
  // name.
  if (!uniform_names) return IsChildElement(node, ns::kMain, local);
  const char* name = node.name();
  return node.type() == pugi::node_element && std::strncmp(name, prefix.data(), prefix.size()) == 0 &&
         std::strcmp(name + prefix.size(), local) == 0;
}

pugi::xml_node SheetState::Child(pugi::xml_node parent, const char* local) const {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
    if (Is(child, local)) return child;
  return {};
}

namespace {

// Whether the children of the element, and theirs down to `depth` levels, are all spelled as it is.
bool UniformNames(pugi::xml_node element, int depth) {
  for (pugi::xml_node child : element.children()) {
    // Text, comments and other non-element children are skipped; only elements must agree.
    if (child.type() != pugi::node_element) continue;
    // Recursion stops at depth 1, so a depth of 3 covers rows, their cells and the cells' own
    // children, and nothing deeper.
    if (!SharesParentSpelling(child) || (depth > 1 && !UniformNames(child, depth - 1))) return false;
  }
  return true;
}

// Rows, cells and what cells hold.
constexpr int kSheetDataDepth = 3;

}  // namespace

Status Workbook::Impl::LoadWorkbook() {
  // The workbook part is found through the package-level relationships (the empty source name) by
  // its relationship type.
  auto main = TargetOfType("", reltype::kOfficeDocument);
  if (!main) return Error{"the package has no workbook part"};
  auto part = Part(*main);
  if (!part) return Error{part.message()};
  workbook = part.value();
  for (pugi::xml_node node : Child(workbook->Root(), ns::kMain, "sheets").children()) {
    if (!IsElement(node, ns::kMain, "sheet")) continue;
    SheetEntry entry;
    // sheetId is what SheetMap keys on, not the sheet's position; a missing one reads as 0.
    entry.id = node.attribute("sheetId").as_int();
    entry.name = node.attribute("name").value();
    // opened_name keeps the name as loaded, for SheetOf's messages; name is the field lookups
    // compare.
    entry.opened_name = entry.name;
    entry.relationship = QualifiedAttribute(node, ns::kRelationships, "id").value();
    entry.node = node;
    // A sheet whose part cannot be found is reported when it is used: the others may still serve.
    if (auto target = RelationshipTarget(workbook->name, entry.relationship)) entry.part_name = *target;
    sheets.push_back(std::move(entry));
  }
  // Loading fails only when no sheet is listed; sheets whose part is missing still load.
  if (sheets.empty()) return Error{"the workbook has no sheets"};
  return Status::Ok();
}

SheetEntry* Workbook::Impl::FindSheet(const std::string& name) {
  // Both sides go through FoldCase, so names match without regard to case; the first matching
  // entry wins.
  std::string folded = FoldCase(name);
  for (auto& entry : sheets)
    if (FoldCase(entry.name) == folded) return &entry;
  return nullptr;
}

Result<SheetState*> Workbook::Impl::Sheet(const std::string& name) {
  // Callers write one sheet many times over; its name is compared as it was given.
  if (last_sheet.state && name == last_sheet.name) return last_sheet.state;
  auto found = FindSheetState(name);
  // Only a success is cached, so a failing name is looked up each time. A name differing only in
  // case misses the cache, then becomes the cached spelling. The pointer stays valid because
  // sheet_states owns the state through a unique_ptr.
  if (found) last_sheet = {name, found.value()};
  return found;
}

Result<SheetState*> Workbook::Impl::FindSheetState(const std::string& name) {
  SheetEntry* entry = FindSheet(name);
  if (!entry) return Error{"sheet " + name + " does not exist"};
  return SheetOf(*entry);
}

Result<SheetState*> Workbook::Impl::SheetOf(const SheetEntry& entry) {
  // Named as the workbook named it when opened: that is the name its author knows.
  const std::string sheet = "sheet " + entry.opened_name + ": ";
  // An empty part_name means LoadWorkbook could not resolve the relationship. The message tells a
  // sheet with no relationship id apart from one whose id points nowhere.
  if (entry.part_name.empty()) {
    if (entry.relationship.empty()) return Error{sheet + "missing part: the sheet names no relationship"};
    return Error{sheet + "missing part of relationship " + entry.relationship + " in " +
                 RelationshipsPartOf(workbook->name)};
  }
  // States are cached by part name, so each sheet part is read and renumbered once.
  if (auto it = sheet_states.find(entry.part_name); it != sheet_states.end()) return it->second.get();
  auto part = Part(entry.part_name);
  if (!part) return Error{sheet + part.message()};
  auto state = std::make_unique<SheetState>();
  state->part = part.value();
  // Errors return before anything is cached, so a bad part is reported again on the next call.
  if (!IsElement(state->part->Root(), ns::kMain, "worksheet")) return Error{sheet + entry.part_name + " is not a worksheet"};
  state->sheet_data = Child(state->part->Root(), ns::kMain, "sheetData");
  if (!state->sheet_data) return Error{sheet + entry.part_name + " has no sheet data"};
  // These two fields decide how Is compares names for this sheet from now on.
  state->uniform_names = UniformNames(state->sheet_data, kSheetDataDepth);
  state->prefix = ChildName(state->sheet_data, "");
  // Rows and cells may omit their references; give every one its position so that cells
  // can be found and inserted in order.
  std::uint32_t row_number = 0;
  for (pugi::xml_node row : state->sheet_data.children()) {
    if (!state->Is(row, "row")) continue;
    std::uint32_t given = row.attribute("r").as_uint();
    // Row numbers are forced to rise strictly: rows given r=2, none, then 2 again become 2, 3 and
    // 4. Only a number that differs is rewritten, and the rows map never sees a key twice.
    row_number = given > row_number ? given : row_number + 1;
    if (given != row_number) {
      (row.attribute("r") ? row.attribute("r") : row.append_attribute("r")) = row_number;
    }
    // Map order matches document order, which RowNode relies on when inserting a row before the
    // next higher one.
    state->rows.emplace(row_number, row);
    std::uint32_t column = 0;
    for (pugi::xml_node cell : row.children()) {
      if (!state->IsCell(cell)) continue;
      auto position = ParseCellReference(cell.attribute("r").value());
      // A cell without a readable reference counts as column 0 and so takes the column after the
      // previous cell.
      std::uint32_t at = position ? position->column : 0;
      // Same rule as rows: cells C, none, A in one row become C, D, E. Only the column is
      // compared, so a reference whose row part disagrees but whose column fits is kept as
      // written.
      column = at > column ? at : column + 1;
      if (at != column) {
        std::string ref = CellReference(column, row_number).value();
        (cell.attribute("r") ? cell.attribute("r") : cell.append_attribute("r")) = ref.c_str();
      }
    }
  }
  SheetState* raw = state.get();
  sheet_states.emplace(entry.part_name, std::move(state));
  return raw;
}

std::string Workbook::Impl::CellText(const SheetState& sheet, pugi::xml_node cell) {
  std::string_view type = cell.attribute("t").value();
  const char* value = sheet.Child(cell, "v").text().get();
  // A missing table, an index that does not parse, or one past the table's end gives "", as does a
  // cell without <v>. Strings(false) never creates the table just to read.
  if (type == "s") {
    auto table = Strings(false);
    std::size_t index = 0;
    auto [end, ec] = std::from_chars(value, value + std::strlen(value), index);
    if (!table || ec != std::errc() || index >= table.value()->texts.size()) return {};
    return table.value()->texts[index];
  }
  if (type == "inlineStr") return StringItemText(sheet.Child(cell, "is"));
  // Only a stored "1" is TRUE; any other text, an empty one included, reads as FALSE.
  if (type == "b") return std::string_view(value) == "1" ? "TRUE" : "FALSE";
  if (type == "str") return DecodeXmlText(value);
  // Numbers and untyped cells give the <v> text as stored, or "" without a <v>.
  return value;
}

pugi::xml_node Workbook::Impl::RowNode(SheetState& sheet, std::uint32_t row) {
  // lower_bound finds either the row itself or the first row above it. A new row goes before that
  // one, or at the end when none is above, keeping the document in row order.
  auto it = sheet.rows.lower_bound(row);
  if (it != sheet.rows.end() && it->first == row) return it->second;
  std::string tag = ChildName(sheet.sheet_data, "row");
  pugi::xml_node node = it == sheet.rows.end() ? sheet.sheet_data.append_child(tag.c_str())
                                               : sheet.sheet_data.insert_child_before(tag.c_str(), it->second);
  node.append_attribute("r") = row;
  sheet.rows.emplace_hint(it, row, node);
  return node;
}

Result<pugi::xml_node> Workbook::Impl::Cell(SheetState& sheet, const std::string& reference) {
  auto position = ParseCellReference(reference);
  if (!position) return Error{position.message()};
  return Cell(sheet, position.value());
}

pugi::xml_node Workbook::Impl::Cell(SheetState& sheet, CellPosition position) {
  pugi::xml_node row = RowNode(sheet, position.row);
  // Cells are mostly written left to right: the search starts from the cell found last when it
  // lies in this row, at or left of the one wanted.
  CellCursor& cursor = sheet.cursor;
  // The cursor belongs to the sheet state, so each sheet has its own; an exact hit returns without
  // walking the row.
  if (cursor.cell && cursor.row == position.row && cursor.column == position.column) return cursor.cell;
  // Only a cursor left of the wanted column can start the walk, so writing A5, B5, C5 in turn
  // never rereads earlier cells. A column left of the cursor walks the row from its start.
  bool from_cursor = cursor.cell && cursor.row == position.row && cursor.column < position.column;
  pugi::xml_node left = from_cursor ? cursor.cell : pugi::xml_node();
  pugi::xml_node right;
  for (pugi::xml_node cell = from_cursor ? cursor.cell.next_sibling() : row.first_child(); cell; cell = cell.next_sibling()) {
    if (!sheet.IsCell(cell)) continue;
    std::uint32_t column = ColumnOf(cell);
    if (column == position.column) {
      cursor = {cell, position.row, column};
      return cell;
    }
    if (column > position.column) {
      right = cell;
      break;
    }
    // left ends as the last cell before the wanted column and right as the first after it;
    // together they fix where a new cell goes.
    left = cell;
  }
  std::string tag = ChildName(row, "c");
  // In a row with no cells, the new cell still goes before an extLst, so the extension list stays
  // after the cells.
  if (!left && !right) right = sheet.Child(row, "extLst");
  pugi::xml_node cell = left    ? row.insert_child_after(tag.c_str(), left)
                        : right ? row.insert_child_before(tag.c_str(), right)
                                : row.append_child(tag.c_str());
  std::string canonical = CellReference(position.column, position.row).value();
  cell.append_attribute("r") = canonical.c_str();
  // A new cell takes the row's style when the row carries one, as spreadsheet programs do.
  if (row.attribute("customFormat").as_bool() && row.attribute("s")) cell.append_attribute("s") = row.attribute("s").value();
  // The new cell becomes the cursor, so the next write to its right starts from it.
  cursor = {cell, position.row, position.column};
  return cell;
}

void Workbook::Impl::ClearCellValue(SheetState& sheet, pugi::xml_node cell) {
  // next is taken before any removal, so the walk survives removing the current child.
  for (pugi::xml_node child = cell.first_child(); child;) {
    pugi::xml_node next = child.next_sibling();
    bool formula = sheet.Is(child, "f");
    if (formula) {
      // This workbook-wide flag makes FinishSheet drop the calculation chain.
      formula_removed = true;
      // The cell that holds a shared formula's text is its master; the cells that share it
      // cannot stand without it, so they keep their cached values as plain values.
      if (std::string_view(child.attribute("t").value()) == "shared" && child.attribute("ref"))
        DropSharedFormula(sheet, child.attribute("si").value());
    }
    // Only the formula, the value and an inline string go. Other children, such as extLst, and the
    // style attribute stay.
    if (formula || sheet.Is(child, "v") || sheet.Is(child, "is")) cell.remove_child(child);
    child = next;
  }
  // Without t the cell reads as a number, so setters add t only for other types.
  cell.remove_attribute("t");
  sheet.part->dirty = true;
  // This flag makes FinishSheet ask for a full recalculation on load.
  values_changed = true;
}

void Workbook::Impl::DropSharedFormula(SheetState& sheet, const std::string& shared_index) {
  // Every row is walked because sharing cells may lie anywhere. Only shared <f> elements with the
  // same si are removed, and their cells keep their <v>.
  for (auto& [number, row] : sheet.rows) {
    for (pugi::xml_node cell : row.children()) {
      pugi::xml_node formula = sheet.Child(cell, "f");
      if (formula && std::string_view(formula.attribute("t").value()) == "shared" &&
          shared_index == formula.attribute("si").value())
        cell.remove_child(formula);
    }
  }
}

pugi::xml_node Workbook::Impl::NewValue(SheetState& sheet, pugi::xml_node cell) {
  // Like a new cell, the new <v> must precede an extLst when the cell has one.
  std::string tag = ChildName(cell, "v");
  pugi::xml_node extensions = sheet.Child(cell, "extLst");
  return extensions ? cell.insert_child_before(tag.c_str(), extensions) : cell.append_child(tag.c_str());
}

Result<std::size_t> Workbook::Impl::StyleCount() {
  // The count is cached after the first success; a failure to load the styles part is not cached.
  if (style_count) return *style_count;
  auto target = TargetOfType(workbook->name, reltype::kStyles);
  std::size_t count = 0;
  // Without a styles part the count is 0, and SetCellStyle still allows style 0.
  if (target) {
    auto part = Part(*target);
    if (!part) return Error{part.message()};
    for (pugi::xml_node xf : Child(part.value()->Root(), ns::kMain, "cellXfs").children())
      if (IsElement(xf, ns::kMain, "xf")) ++count;
  }
  style_count = count;
  return count;
}

void Workbook::Impl::FinishSheet(SheetState& sheet) {
  // 0 marks "not seen yet" for the minimums, since real columns and rows start at 1.
  std::uint32_t min_column = 0, max_column = 0, min_row = 0, max_row = 0;
  for (auto& [number, row] : sheet.rows) {
    row.remove_attribute("spans");  // a hint only; stale spans confuse some readers
    for (pugi::xml_node cell : row.children()) {
      if (!sheet.IsCell(cell)) continue;
      std::uint32_t column = ColumnOf(cell);
      min_column = min_column == 0 ? column : std::min(min_column, column);
      max_column = std::max(max_column, column);
      // Rows come in ascending order, so the first row with a cell is the lowest and the last seen
      // is the highest. Rows without cells leave the range alone.
      min_row = min_row == 0 ? number : min_row;
      max_row = number;
    }
  }
  pugi::xml_node dimension = Child(sheet.part->Root(), ns::kMain, "dimension");
  // Only an existing dimension element is updated, and only when the sheet has a cell: cells at B2
  // and D5 give "B2:D5".
  if (dimension && min_column > 0) {
    std::string ref = CellReference(min_column, min_row).value() + ":" + CellReference(max_column, max_row).value();
    (dimension.attribute("ref") ? dimension.attribute("ref") : dimension.append_attribute("ref")) = ref.c_str();
  }
  if (formula_removed) {
    // The calculation chain lists formula cells; one that lost its formula makes Excel repair
    // the file, so the chain goes and is rebuilt by the spreadsheet program.
    if (auto chain = TargetOfType(workbook->name, reltype::kCalcChain)) {
      package.Remove(*chain);
      // The chain is dropped from the package, the loaded parts and the content-type overrides,
      // then from the workbook's relationships below.
      parts.erase(*chain);
      RemoveOverrideType(*chain);
    }
    RemoveRelationshipsOfType(workbook->name, reltype::kCalcChain);
  }
  if (values_changed) {
    // Formulas over the changed cells hold stale cached results; ask for a recalculation.
    pugi::xml_node calc = Child(workbook->Root(), ns::kMain, "calcPr");
    // Without a calcPr element nothing is added and the workbook part stays unchanged.
    if (calc) {
      (calc.attribute("fullCalcOnLoad") ? calc.attribute("fullCalcOnLoad") : calc.append_attribute("fullCalcOnLoad")) = "1";
      workbook->dirty = true;
    }
  }
}

std::map<int, std::string> Workbook::SheetMap() const {
  std::map<int, std::string> map;
  // Entries sharing an id keep only the first, as emplace does not overwrite.
  for (const auto& entry : impl_->sheets) map.emplace(entry.id, entry.name);
  return map;
}

Result<std::vector<std::vector<std::string>>> Workbook::GetRows(const std::string& sheet_name) {
  auto sheet = impl_->Sheet(sheet_name);
  if (!sheet) return Error{sheet.message()};
  std::vector<std::vector<std::string>> rows;
  // Row numbers index the result, so gaps become empty rows: A1 = "x" and C3 = "y" give {{"x"},
  // {}, {"", "", "y"}}.
  for (auto& [number, row] : sheet.value()->rows) {
    std::vector<std::string> cells;
    for (pugi::xml_node cell : row.children()) {
      if (!sheet.value()->IsCell(cell)) continue;
      std::string text = impl_->CellText(*sheet.value(), cell);
      // Cells with empty text add nothing, so a row of only such cells is left out like a missing
      // row.
      if (text.empty()) continue;
      std::uint32_t column = ColumnOf(cell);
      if (cells.size() < column) cells.resize(column);
      cells[column - 1] = std::move(text);
    }
    if (cells.empty()) continue;
    if (rows.size() < number) rows.resize(number);
    rows[number - 1] = std::move(cells);
  }
  return rows;
}

Status Workbook::SetCellInt(const std::string& sheet, const std::string& cell, std::int64_t value) {
  auto state = impl_->Sheet(sheet);
  if (!state) return state.status();
  // CellForValue first clears the old value and formula, so the <v> added next is the only value.
  // The decimal text also renames a table column when the cell is a header.
  auto node = impl_->CellForValue(*state.value(), cell, std::to_string(value));
  if (!node) return node.status();
  impl_->NewValue(*state.value(), node.value()).text() = static_cast<long long>(value);
  return Status::Ok();
}

Status Workbook::SetCellFloat(const std::string& sheet, const std::string& cell, double value) {
  // Infinities and NaN are refused before the sheet is looked up, so nothing changes.
  if (!std::isfinite(value)) return Error{"a cell cannot hold the number " + FormatReal(value)};
  auto state = impl_->Sheet(sheet);
  if (!state) return state.status();
  std::string text = FormatReal(value);
  auto node = impl_->CellForValue(*state.value(), cell, text);
  if (!node) return node.status();
  impl_->NewValue(*state.value(), node.value()).text() = text.c_str();
  return Status::Ok();
}

Status Workbook::SetCellText(const std::string& sheet, const std::string& cell, const std::string& value) {
  if (CountCharacters(value) > kMaxCellTextLength) return Error{"cell text exceeds the 32767 characters limit"};
  auto state = impl_->Sheet(sheet);
  if (!state) return state.status();
  auto node = impl_->CellForValue(*state.value(), cell, value);
  if (!node) return node.status();
  // The cell is already cleared, and a header cell has renamed its table column.
  if (value.empty()) return Status::Ok();  // an empty text is a cell without value
  auto table = impl_->Strings(true);
  if (!table) return table.status();
  // Reference returns the index of an equal text already in the table, or appends a new item;
  // Strings(true) created the table if it was absent.
  std::uint32_t index = table.value()->Reference(value);
  // ClearCellValue removed any earlier t, so this is the only one.
  node.value().append_attribute("t") = "s";
  impl_->NewValue(*state.value(), node.value()).text() = index;
  return Status::Ok();
}

Status Workbook::SetRowTexts(const std::string& sheet, const std::string& first_cell,
                             const std::vector<std::string>& values) {
  auto start = ParseCellReference(first_cell);
  if (!start) return start.status();
  // Cells are written one by one, so on a failure the cells before it keep their new texts.
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto ref = CellReference(start->column + static_cast<std::uint32_t>(i), start->row);
    if (!ref) return ref.status();
    if (Status s = SetCellText(sheet, ref.value(), values[i]); !s) return s;
  }
  return Status::Ok();
}

Result<int> Workbook::GetCellStyle(const std::string& sheet, const std::string& cell) {
  auto state = impl_->Sheet(sheet);
  if (!state) return Error{state.message()};
  auto position = ParseCellReference(cell);
  if (!position) return Error{position.message()};
  auto row = state.value()->rows.find(position->row);
  // Reading never creates rows or cells, unlike Cell. A missing row, a missing cell or a cell
  // without s gives style 0.
  if (row == state.value()->rows.end()) return 0;
  for (pugi::xml_node c : row->second.children())
    if (state.value()->IsCell(c) && ColumnOf(c) == position->column)
      return c.attribute("s").as_int();
  return 0;
}

Status Workbook::SetCellStyle(const std::string& sheet, const std::string& from_cell, const std::string& to_cell,
                              int style) {
  auto count = impl_->StyleCount();
  if (!count) return count.status();
  // With max(count, 1), style 0 passes even when the workbook has no cellXfs entries; any other
  // style must index one.
  if (style < 0 || static_cast<std::size_t>(style) >= std::max<std::size_t>(count.value(), 1))
    return Error{"invalid style ID " + std::to_string(style)};
  auto state = impl_->Sheet(sheet);
  if (!state) return state.status();
  auto from = ParseCellReference(from_cell);
  auto to = from_cell == to_cell ? from : ParseCellReference(to_cell);
  if (!from) return from.status();
  if (!to) return to.status();
  // Corners may come in any order: "C3" to "A1" covers A1 through C3, creating cells that do not
  // yet exist.
  for (std::uint32_t row = std::min(from->row, to->row); row <= std::max(from->row, to->row); ++row) {
    for (std::uint32_t column = std::min(from->column, to->column); column <= std::max(from->column, to->column); ++column) {
      pugi::xml_node node = impl_->Cell(*state.value(), CellPosition{column, row});
      (node.attribute("s") ? node.attribute("s") : node.append_attribute("s")) = style;
    }
  }
  // Cell may have created rows and cells, so the part is marked for rewriting.
  state.value()->part->dirty = true;
  return Status::Ok();
}

Result<double> Workbook::GetRowHeight(const std::string& sheet, std::uint32_t row) {
  if (row < 1 || row > kMaxRow) return Error{"invalid row number " + std::to_string(row)};
  auto state = impl_->Sheet(sheet);
  if (!state) return Error{state.message()};
  // LoadGeometry runs before default_row_points is read; a row with no ht gives that default.
  impl_->LoadGeometry(*state.value());
  auto it = state.value()->rows.find(row);
  if (it != state.value()->rows.end() && it->second.attribute("ht")) return it->second.attribute("ht").as_double();
  return state.value()->default_row_points;
}

Status Workbook::SetRowHeight(const std::string& sheet, std::uint32_t row, double height) {
  if (row < 1 || row > kMaxRow) return Error{"invalid row number " + std::to_string(row)};
  // The negated range test also refuses NaN, for which both comparisons are false.
  if (!(height >= 0 && height <= kMaxRowHeight)) return Error{"the height of the row must be between 0 and 409 points"};
  auto state = impl_->Sheet(sheet);
  if (!state) return state.status();
  pugi::xml_node node = impl_->RowNode(*state.value(), row);
  (node.attribute("ht") ? node.attribute("ht") : node.append_attribute("ht")) = FormatReal(height).c_str();
  (node.attribute("customHeight") ? node.attribute("customHeight") : node.append_attribute("customHeight")) = "1";
  state.value()->part->dirty = true;
  return Status::Ok();
}

}  // namespace xlsx
