// Row templates: a block of rows between a start cell "[[-name]]..." and an end cell "...]]",
// repeated once per item of the request's list under that name and filled item by item.
#include <re2/re2.h>

#include <algorithm>

#include "sheetwright/service/excelService.h"
#include "sheetwright/service/patterns.h"
#include "support/log.h"

namespace sheetwright::service {
namespace {

namespace log = support::log;
using support::Error;

constexpr std::string_view kStartMarker = "[[-";
constexpr std::string_view kEndMarker = "]]";
constexpr const char* kRowsError = "error getting rows ";

bool IsStartCell(const std::string& text) { return text.size() > 2 && text.compare(0, kStartMarker.size(), kStartMarker) == 0; }
bool IsEndCell(const std::string& text) {
  return text.size() > 1 && text.compare(text.size() - kEndMarker.size(), kEndMarker.size(), kEndMarker) == 0;
}

using Rows = std::vector<std::vector<std::string>>;

struct Block {
  std::string name;
  std::uint32_t start = 0, end = 0;  // 1-based rows
};

// The first block of the sheet; nullopt when the sheet has none (or it never ends).
support::Result<std::optional<Block>> FindBlock(const Rows& rows) {
  Block block;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& cells = rows[r];
    const std::string* last_start = nullptr;
    bool ends = false;
    for (const auto& text : cells) {
      if (IsStartCell(text)) last_start = &text;
      if (IsEndCell(text)) ends = true;
    }
    if (block.name.empty() && last_start) {
      // From the fourth character up to the last one, cut before its first "]]".
      std::string name = last_start->substr(3, last_start->size() - 4);
      name = name.substr(0, name.find(kEndMarker));
      if (name.empty()) return Error{"template error: the row template start " + *last_start + " has no name"};
      block.name = name;
      block.start = static_cast<std::uint32_t>(r + 1);
    }
    if (!ends) continue;
    if (block.name.empty()) return Error{"template error: row template end in row " + std::to_string(r + 1) + " before its start"};
    block.end = static_cast<std::uint32_t>(r + 1);
    return std::optional<Block>(block);
  }
  return std::optional<Block>();
}

// Every list of the request, and the number of items: the longest list decides, so that lists of
// unequal length lose nothing; missing elements read as "".
struct Items {
  using List = std::vector<model::StringOrNumber>;
  std::map<std::string, const List*> lists;  // into the request
  std::size_t count = 0;
};

// The values of one item, read from the request's lists; an item beyond a list reads "".
class ItemValues final : public Values {
 public:
  ItemValues() = default;  // before the first item: no values
  ItemValues(const Items& items, std::size_t index) : items_(&items), index_(index) {}
  const std::string* Find(const std::string& key) const override {
    static const std::string kMissing;
    if (!items_) return nullptr;
    auto it = items_->lists.find(key);
    if (it == items_->lists.end()) return nullptr;
    return index_ < it->second->size() ? &(*it->second)[index_].text : &kMissing;
  }

 private:
  const Items* items_ = nullptr;
  std::size_t index_ = 0;
};

Items ReadItems(const std::map<std::string, Items::List>& item_map) {
  Items items;
  for (const auto& [key, list] : item_map) {
    items.lists[key] = &list;
    items.count = std::max(items.count, list.size());
  }
  return items;
}

const Items::List kNoItems;

// An item map without keys carries no items, like one whose lists are empty (a client that
// gathers the keys from the items sends it for a project without leakages): every placeholder
// of the block that is no single value then reads "", so that the block is filled once, empty.
void AddBlockPlaceholders(Items& items, const Rows& rows, const Block& block, const model::ValueMap& single_values) {
  for (std::uint32_t row = block.start; row <= block.end && row - 1 < rows.size(); ++row) {
    for (const auto& text : rows[row - 1]) {
      re2::StringPiece input(text);
      std::string key;
      while (RE2::FindAndConsume(&input, Patterns().placeholder, nullptr, &key))
        if (!single_values.count(key)) items.lists.try_emplace(key, &kNoItems);
    }
  }
}

struct TemplateRow {
  std::vector<std::string> texts;
  double height = 0;
  std::vector<int> styles;
};

TemplateRow RecordRow(xlsx::Workbook& workbook, const std::string& sheet, const Rows& rows, std::uint32_t row) {
  TemplateRow recorded;
  if (row - 1 < rows.size()) recorded.texts = rows[row - 1];
  auto height = workbook.GetRowHeight(sheet, row);
  if (!height) log::info(height.message());
  recorded.height = height ? height.value() : 0;
  for (std::uint32_t column = 1; column <= recorded.texts.size(); ++column) {
    auto style = workbook.GetCellStyle(sheet, xlsx::CellReference(column, row).value());
    if (!style) log::info(style.message());
    recorded.styles.push_back(style ? style.value() : 0);
  }
  return recorded;
}

// A copy of a template row: its height and styles, and its cells without value where the template
// row has none. The texts of the other cells are written as they are filled.
void WriteCopy(xlsx::Workbook& workbook, const std::string& sheet, const TemplateRow& source, std::uint32_t row) {
  for (std::uint32_t column = 1; column <= source.texts.size(); ++column)
    if (source.texts[column - 1].empty())
      if (xlsx::Status s = workbook.SetCellText(sheet, xlsx::CellReference(column, row).value(), ""); !s)
        log::info(s.message());
  if (xlsx::Status s = workbook.SetRowHeight(sheet, row, source.height); !s) log::info(s.message());
  for (std::uint32_t column = 1; column <= source.styles.size(); ++column) {
    std::string cell = xlsx::CellReference(column, row).value();
    if (xlsx::Status s = workbook.SetCellStyle(sheet, cell, cell, source.styles[column - 1]); !s) log::info(s.message());
  }
}

support::Result<std::string> replaceValueInMultiTemplate(const Values& values, const std::string& cell_text,
                                                         const model::ReportRequestBody& request) {
  auto replaced = replaceValue(values, cell_text, request);
  if (!replaced) return replaced;
  // Every marker holds "[["; most cells hold none.
  if (replaced->find("[[") != std::string::npos) RE2::GlobalReplace(&replaced.value(), Patterns().marker, "");
  return replaced;
}

// The rows of the block and of its copies as the filling reads them.
class FilledRows {
 public:
  FilledRows(const Rows& before, const Block& block, const std::vector<TemplateRow>& templates)
      : before_(before), block_(block), templates_(templates) {}

  // The template row that the row copies; null for a row of the block itself.
  const TemplateRow* CopyOf(std::uint32_t row) const {
    if (row <= block_.end) return nullptr;
    return &templates_[(row - block_.end - 1) % templates_.size()];
  }
  // A copy holds the template's texts over the columns the template row spans, and what stood
  // in the row before beyond them.
  std::size_t Width(std::uint32_t row) const {
    const TemplateRow* copy = CopyOf(row);
    return std::max(copy ? copy->texts.size() : 0, row - 1 < before_.size() ? before_[row - 1].size() : 0);
  }
  const std::string& Text(std::uint32_t row, std::size_t column) const {
    static const std::string kNone;
    const TemplateRow* copy = CopyOf(row);
    if (copy && column < copy->texts.size()) return copy->texts[column];
    if (row - 1 < before_.size() && column < before_[row - 1].size()) return before_[row - 1][column];
    return kNone;
  }

 private:
  const Rows& before_;
  const Block& block_;
  const std::vector<TemplateRow>& templates_;
};

support::Status fillTemplateValues(const std::string& sheet, const Items& items, const FilledRows& rows,
                                   std::uint32_t first_row, std::uint32_t last_row, xlsx::Workbook& workbook,
                                   const model::ReportRequestBody& request, PicturesAhead* pictures) {
  ItemValues current;
  std::string anchor;
  std::size_t item = 0;
  for (std::uint32_t row = first_row; row <= last_row; ++row) {
    const TemplateRow* copy = rows.CopyOf(row);
    for (std::size_t c = 0, width = rows.Width(row); c < width; ++c) {
      const std::string& text = rows.Text(row, c);
      if (text.empty()) continue;
      if (anchor.empty() && text.find("{{") != std::string::npos) {
        anchor = text;
        current = ItemValues(items, item);
      } else if (!anchor.empty() && text == anchor) {
        current = ItemValues(items, ++item);
      }
      auto replaced = replaceValueInMultiTemplate(current, text, request);
      if (!replaced) return replaced.error();
      auto reference = xlsx::CellReference(static_cast<std::uint32_t>(c + 1), row);
      if (!reference) {
        log::info(reference.message());
        continue;
      }
      // The item's values and the markers are written now; a placeholder still open belongs to
      // the single values, which the sheet's pass fills in the written text.
      bool written = writeCellValue(workbook, sheet, reference.value(), convertValue(text, replaced.value()));
      // A copied cell that is not filled keeps the template's text, as the block's own cells do.
      if (!written && copy && c < copy->texts.size())
        if (xlsx::Status s = workbook.SetCellText(sheet, reference.value(), text); !s) log::info(s.message());
      if (support::Status s = replaceImageMarker(current, reference.value(), text, sheet, workbook, pictures); !s)
        return s;
    }
  }
  return {};
}

}  // namespace

support::Status replaceArrayTemplates(const model::MultiValueMap& items, const std::string& sheet, xlsx::Workbook& workbook,
                                      const model::ReportRequestBody& request, PicturesAhead* pictures) {
  auto rows = workbook.GetRows(sheet);
  if (!rows) {
    log::info(kRowsError + rows.message());
    return {};
  }
  auto found = FindBlock(rows.value());
  if (!found) return found.error();
  if (!found.value()) return {};
  const Block& block = *found.value();
  auto item_map = items.find(block.name);
  if (item_map == items.end()) return {};  // the block stays, for the single values to fill
  Items values = ReadItems(item_map->second);
  if (values.lists.empty())
    AddBlockPlaceholders(values, rows.value(), block, request.ValueMap ? *request.ValueMap : model::ValueMap{});
  // A list without items (a project without leakages) still fills the block once, empty.
  std::size_t repetitions = std::max<std::size_t>(values.count, 1);
  std::uint32_t height = block.end - block.start + 1;
  if (block.end + (repetitions - 1) * height > xlsx::kMaxRow)
    return Error{"request error: " + std::to_string(repetitions) + " items of " + block.name + " do not fit the sheet"};
  std::vector<TemplateRow> template_rows;
  for (std::uint32_t row = block.start; row <= block.end; ++row) template_rows.push_back(RecordRow(workbook, sheet, rows.value(), row));
  for (std::size_t copy = 1; copy < repetitions; ++copy)
    for (std::uint32_t j = 0; j < height; ++j)
      WriteCopy(workbook, sheet, template_rows[j], block.end + static_cast<std::uint32_t>(copy - 1) * height + j + 1);
  std::uint32_t last_row = block.end + static_cast<std::uint32_t>(repetitions - 1) * height;
  return fillTemplateValues(sheet, values, FilledRows(rows.value(), block, template_rows), block.start, last_row,
                            workbook, request, pictures);
}

}  // namespace sheetwright::service
