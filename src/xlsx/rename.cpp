// Renaming a sheet, and carrying every reference to it along: defined names, cell formulas,
// conditional formats and data validations, chart series, links within the workbook, the
// sources of pivot caches and the sheet titles of the document properties. A reference left
// on the old name would read as a link to another workbook, or break the chart, the link or
// the pivot table, when the file is next opened.
#include <algorithm>
#include <cctype>
#include <iterator>

#include "xlsx/workbook_impl.h"

namespace xlsx {
namespace {

constexpr const char* kForbiddenSheetNameCharacters = ":\\/?*[]";
// Elements whose text is a formula that may name a sheet: in cells, conditional formats and
// data validations, in their extension lists, and in chart series.
struct ElementName {
  const char* uri;
  std::string_view local;
};
constexpr ElementName kFormulaElements[] = {
    {ns::kMain, "f"},       {ns::kMain, "formula"}, {ns::kMain, "formula1"}, {ns::kMain, "formula2"},
    {ns::kExcelMain, "f"},  {ns::kChart, "f"},      {ns::kChartEx, "f"},
};

bool IsFormula(pugi::xml_node node) {
  return std::any_of(std::begin(kFormulaElements), std::end(kFormulaElements),
                     [&](const ElementName& name) { return IsElement(node, name.uri, name.local); });
}
// Parts that hold such formulas or links.
constexpr std::string_view kReferencingFolders[] = {"xl/worksheets/", "xl/charts/", "xl/pivotCache/"};

Status CheckSheetName(const std::string& name) {
  bool blank = name.find_first_not_of(' ') == std::string::npos;
  if (blank) return Error{"the sheet name can not be blank"};
  if (CountCharacters(name) > kMaxSheetNameLength) return Error{"the sheet name length exceeds the 31 characters limit"};
  if (name.front() == '\'' || name.back() == '\'') return Error{"the sheet name can not start or end with a single quote"};
  if (name.find_first_of(kForbiddenSheetNameCharacters) != std::string::npos)
    return Error{"the sheet name can not contain any of the characters :\\/?*[]"};
  return Status::Ok();
}

std::string QuotedSheetName(const std::string& name) {
  std::string quoted = "'";
  for (char c : name) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

bool IsNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// Rewrites the sheet references of a formula ('Old name'!A1, Old!A1) to the new name; text
// inside string literals and references into other workbooks ([1]Old!A1) stay.
std::string RenameInFormula(const std::string& formula, const std::string& old_name, const std::string& new_name) {
  std::string out;
  std::string folded_old = FoldCase(old_name);
  for (std::size_t i = 0; i < formula.size();) {
    char c = formula[i];
    if (c == '"') {
      std::size_t end = formula.find('"', i + 1);
      while (end != std::string::npos && end + 1 < formula.size() && formula[end + 1] == '"') end = formula.find('"', end + 2);
      end = end == std::string::npos ? formula.size() : end + 1;
      out.append(formula, i, end - i);
      i = end;
    } else if (c == '\'') {
      std::string name;
      std::size_t j = i + 1;
      for (; j < formula.size(); ++j) {
        if (formula[j] == '\'') {
          if (j + 1 < formula.size() && formula[j + 1] == '\'') {
            name += '\'';
            ++j;
            continue;
          }
          break;
        }
        name += formula[j];
      }
      bool sheet_reference = j + 1 < formula.size() && formula[j + 1] == '!';
      if (sheet_reference && FoldCase(name) == folded_old) {
        out += QuotedSheetName(new_name);
      } else {
        out.append(formula, i, std::min(j + 1, formula.size()) - i);
      }
      i = std::min(j + 1, formula.size());
    } else if (IsNameCharacter(c) && (i == 0 || !IsNameCharacter(formula[i - 1]))) {
      std::size_t j = i;
      while (j < formula.size() && IsNameCharacter(formula[j])) ++j;
      std::string word = formula.substr(i, j - i);
      bool other_workbook = i > 0 && formula[i - 1] == ']';
      if (!other_workbook && j < formula.size() && formula[j] == '!' && FoldCase(word) == folded_old) {
        out += QuotedSheetName(new_name);
      } else {
        out += word;
      }
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Renames within the element text or attribute value; reports whether it changed.
template <class Holder>
bool Rename(Holder holder, const std::string& old_name, const std::string& new_name) {
  std::string before = holder.get();
  if (before.find('!') == std::string::npos) return false;
  std::string after = RenameInFormula(before, old_name, new_name);
  if (after == before) return false;
  holder.set(after.c_str());
  return true;
}

struct AttributeValue {
  pugi::xml_attribute attribute;
  const char* get() const { return attribute.value(); }
  void set(const char* value) { attribute.set_value(value); }
};

// Walks a part without recursion, so that deep nesting cannot exhaust the stack.
class ReferenceRenamer : public pugi::xml_tree_walker {
 public:
  ReferenceRenamer(const std::string& old_name, const std::string& new_name) : old_name_(old_name), new_name_(new_name) {}
  bool for_each(pugi::xml_node& node) override {
    if (node.type() != pugi::node_element) return true;
    if (IsFormula(node)) {
      changed |= Rename(node.text(), old_name_, new_name_);
    } else if (IsElement(node, ns::kMain, "hyperlink")) {
      if (pugi::xml_attribute location = node.attribute("location"))
        changed |= Rename(AttributeValue{location}, old_name_, new_name_);
    } else if (IsElement(node, ns::kMain, "worksheetSource")) {
      pugi::xml_attribute sheet = node.attribute("sheet");
      if (sheet && FoldCase(sheet.value()) == FoldCase(old_name_)) {
        sheet.set_value(new_name_.c_str());
        changed = true;
      }
    }
    return true;
  }
  bool changed = false;

 private:
  const std::string& old_name_;
  const std::string& new_name_;
};

bool InReferencingFolder(const std::string& part) {
  if (part.size() < 4 || part.compare(part.size() - 4, 4, ".xml") != 0 || part.find("/_rels/") != std::string::npos)
    return false;
  return std::any_of(std::begin(kReferencingFolders), std::end(kReferencingFolders),
                     [&](std::string_view folder) { return part.compare(0, folder.size(), folder) == 0; });
}

}  // namespace

void Workbook::Impl::RenameReferences(const std::string& old_name, const std::string& new_name) {
  for (pugi::xml_node defined : Child(workbook->Root(), ns::kMain, "definedNames").children())
    if (IsElement(defined, ns::kMain, "definedName")) Rename(defined.text(), old_name, new_name);
  for (const std::string& name : package.Names()) {
    if (!InReferencingFolder(name)) continue;
    // A part never parsed that holds neither a "!" nor the name cannot refer to the sheet;
    // it stays unparsed.
    const std::string* bytes = package.Find(name);
    if (!parts.count(name) && bytes->find('!') == std::string::npos && bytes->find("sheet=\"") == std::string::npos)
      continue;
    auto part = Part(name);
    if (!part) continue;  // a damaged part is reported when it is used, not here
    ReferenceRenamer renamer(old_name, new_name);
    part.value()->doc.traverse(renamer);
    part.value()->dirty |= renamer.changed;
  }
  // The document properties list the sheets by name ("Titles of parts").
  auto properties_name = TargetOfType("", reltype::kExtendedProperties);
  if (!properties_name || !package.Contains(*properties_name)) return;
  auto properties = Part(*properties_name);
  if (!properties) return;
  bool changed = false;
  pugi::xml_node titles = Child(Child(properties.value()->Root(), ns::kExtendedProperties, "TitlesOfParts"),
                                ns::kPropertyTypes, "vector");
  for (pugi::xml_node title : titles.children()) {
    if (!IsElement(title, ns::kPropertyTypes, "lpstr")) continue;
    pugi::xml_text text = title.text();
    if (FoldCase(text.get()) == FoldCase(old_name)) {
      text.set(new_name.c_str());
      changed = true;
    } else {
      changed |= Rename(text, old_name, new_name);
    }
  }
  properties.value()->dirty |= changed;
}

Status Workbook::RenameSheet(const std::string& current_name, const std::string& new_name) {
  if (Status valid = CheckSheetName(new_name); !valid) return valid;
  SheetEntry* entry = impl_->FindSheet(current_name);
  if (!entry) return Error{"sheet " + current_name + " does not exist"};
  if (FoldCase(entry->name) == FoldCase(new_name)) return Status::Ok();
  if (impl_->FindSheet(new_name)) return Error{"a sheet named " + new_name + " already exists"};
  impl_->RenameReferences(entry->name, new_name);
  entry->node.attribute("name").set_value(new_name.c_str());
  entry->name = new_name;
  impl_->last_sheet = {};
  impl_->workbook->dirty = true;
  return Status::Ok();
}

}  // namespace xlsx
