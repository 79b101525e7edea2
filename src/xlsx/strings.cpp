// The shared string table: texts that cells refer to by their index. Texts are added as cells
// receive them; when the workbook is written, the texts that no cell refers to any more (the
// template's placeholders, once filled) are left out and the references renumbered.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "xlsx/workbook_impl.h"

namespace xlsx {
namespace {

constexpr const char* kSharedStringsPart = "xl/sharedStrings.xml";
constexpr const char* kSharedStringsType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
constexpr const char* kSharedStringsXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"0\" uniqueCount=\"0\"/>";
// Revision logs of a shared workbook refer to shared strings as well; we never read them.
constexpr std::string_view kRevisionsFolder = "xl/revisions/";

// Readers may collapse white space in a text unless told to keep it: at its ends, in runs and
// any but the plain space. Other texts go without the mark, as spreadsheet programs write them.
bool NeedsPreservedSpace(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  if (text.empty()) return false;
  if (space(text.front()) || space(text.back())) return true;
  return text.find_first_of("\t\n\r") != std::string_view::npos || text.find("  ") != std::string_view::npos;
}

void SetNumber(pugi::xml_node node, const char* name, std::uint64_t value) {
  (node.attribute(name) ? node.attribute(name) : node.append_attribute(name)) = static_cast<unsigned long long>(value);
}

struct Reference {
  pugi::xml_node value;  // the <v> of a cell of type "s"
  std::uint32_t index;
  SheetState* sheet;
};

}  // namespace

std::string StringItemText(pugi::xml_node item) {
  std::string text;
  for (pugi::xml_node child : item.children()) {
    if (IsChildElement(child, ns::kMain, "t")) {
      text += child.text().get();
    } else if (IsChildElement(child, ns::kMain, "r")) {
      text += ChildOfElementIn(child, ns::kMain, "t").text().get();
    }
  }
  return DecodeXmlText(text);
}

std::uint32_t SharedStrings::Reference(const std::string& text) {
  if (index_stale) Reindex();
  auto [it, added_now] = index.try_emplace(text, static_cast<std::uint32_t>(texts.size()));
  if (added_now) {
    texts.push_back(text);
    pugi::xml_node item = part->Root().append_child(ChildName(part->Root(), "si").c_str());
    pugi::xml_node t = item.append_child(ChildName(item, "t").c_str());
    if (NeedsPreservedSpace(text)) t.append_attribute("xml:space") = "preserve";
    t.text() = EncodeXmlText(text).c_str();
    items.push_back(item);
    added = true;
  }
  ++count;
  part->dirty = true;
  return it->second;
}

void SharedStrings::Reindex() {
  index.clear();
  for (std::size_t i = 0; i < texts.size(); ++i) index.try_emplace(texts[i], static_cast<std::uint32_t>(i));
  index_stale = false;
}

Result<SharedStrings*> Workbook::Impl::Strings(bool create) {
  if (strings) return &*strings;
  auto target = TargetOfType(workbook->name, reltype::kSharedStrings);
  XmlPart* part = nullptr;
  if (target && package.Contains(*target)) {
    auto loaded = Part(*target);
    if (!loaded) return Error{loaded.message()};
    part = loaded.value();
  } else {
    if (!create) return Error{"the workbook has no shared strings"};
    std::string name = package.Contains(kSharedStringsPart) ? UnusedPartName("xl/sharedStrings", ".xml") : kSharedStringsPart;
    RemoveRelationshipsOfType(workbook->name, reltype::kSharedStrings);
    auto id = AddRelationship(workbook->name, reltype::kSharedStrings, name);
    if (!id) return Error{id.message()};
    part = CreatePart(name, kSharedStringsXml, kSharedStringsType);
  }
  SharedStrings& table = strings.emplace();
  table.part = part;
  table.count = part->Root().attribute("count").as_ullong();
  for (pugi::xml_node item : part->Root().children()) {
    if (!IsElement(item, ns::kMain, "si")) continue;
    table.texts.push_back(StringItemText(item));
    table.index.emplace(table.texts.back(), static_cast<std::uint32_t>(table.texts.size() - 1));
    table.items.push_back(item);
  }
  return &table;
}

void Workbook::Impl::FinishStrings() {
  if (!strings || !strings->part->dirty) return;
  DropUnreferencedStrings();
  pugi::xml_node root = strings->part->Root();
  SetNumber(root, "count", strings->count);
  if (strings->added) SetNumber(root, "uniqueCount", strings->texts.size());
}

// Only when every reference is known: every sheet read, no revision log, no reference that
// points nowhere. Otherwise the table stays as it is, which is never wrong.
void Workbook::Impl::DropUnreferencedStrings() {
  SharedStrings& table = *strings;
  for (const std::string& name : package.Names())
    if (name.compare(0, kRevisionsFolder.size(), kRevisionsFolder) == 0) return;
  std::vector<Reference> references;
  std::vector<bool> used(table.texts.size(), false);
  for (const SheetEntry& entry : sheets) {
    auto sheet = SheetOf(entry);
    if (!sheet) {
      // Chart sheets hold no cells; anything else that cannot be read might refer to texts.
      auto part = Part(entry.part_name);
      if (part && IsElement(part.value()->Root(), ns::kMain, "chartsheet")) continue;
      return;
    }
    for (auto& [number, row] : sheet.value()->rows) {
      for (pugi::xml_node cell : row.children()) {
        if (!sheet.value()->IsCell(cell) || std::strcmp(cell.attribute("t").value(), "s") != 0) continue;
        pugi::xml_node value = sheet.value()->Child(cell, "v");
        const char* text = value.text().get();
        std::uint32_t index = 0;
        auto [end, ec] = std::from_chars(text, text + std::strlen(text), index);
        if (ec != std::errc() || *end != '\0' || index >= table.texts.size()) return;
        used[index] = true;
        references.push_back({value, index, sheet.value()});
      }
    }
  }
  table.count = references.size();
  if (std::find(used.begin(), used.end(), false) == used.end()) return;

  // Renumbered in the order of the table, so the texts kept keep their order.
  std::vector<std::uint32_t> renumbered(table.texts.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < table.texts.size(); ++i) {
    if (!used[i]) {
      table.part->Root().remove_child(table.items[i]);
      continue;
    }
    renumbered[i] = static_cast<std::uint32_t>(kept);
    table.texts[kept] = std::move(table.texts[i]);
    table.items[kept] = table.items[i];
    ++kept;
  }
  table.texts.resize(kept);
  table.items.resize(kept);
  table.index.clear();  // made again should a text be added after all
  table.index_stale = true;
  table.added = true;
  for (const auto& reference : references) {
    if (renumbered[reference.index] == reference.index) continue;
    reference.value.text() = renumbered[reference.index];
    reference.sheet->part->dirty = true;
  }
}

}  // namespace xlsx
