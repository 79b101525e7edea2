/*
 * Fills an .xlsx template from one report request. GenerateXlsx opens the template and hands it to
 * FillWorkbook, which renames each sheet with identifier 1 to 4 to its translation and fills it
 * through FillSheet. FillSheet first expands the sheet's row template, then rereads the rows and
 * replaces every cell holding "{{": replaceValue gives the new text, convertValue and
 * writeCellValue store it as number or text, and replaceImageMarker inserts pictures. One
 * PicturesAhead serves every sheet, so pictures decode on the pool while cells are filled; its
 * destruction at the end of FillWorkbook waits for decodings still running.
 */
#include "sheetwright/service/excelService.h"

#include <iostream>
#include <set>

#include "sheetwright/service/patterns.h"
#include "sheetwright/utils/utils.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/text.h"

namespace sheetwright::service {
namespace {

namespace log = support::log;
using support::Error;

constexpr const char* kMissingParams = "error: request missing valid params";
constexpr const char* kUnreadableTemplate = "unable to find or read the file: ";
constexpr const char* kFillFailed = "failed to fill the report template";
constexpr const char* kImagePrefix = "IMAGE";
// The placeholder delimiters for the left-to-right scan in replaceValue and for FillSheet's quick
// skip of cells without placeholders.
constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

// Cells whose template text is exactly one of these receive numbers.
const std::set<std::string, std::less<>>& NumericPlaceholders() {
  // The transparent comparator lets lookups use other string types. Matching is exact:
  // "{{energyCost}}" matches, but "{{energyCost}} €" stays text.
  static const std::set<std::string, std::less<>> placeholders{
      "{{co2EmissionsPowerGeneration}}", "{{energyCost}}", "{{energyPerYear}}", "{{volumePerYear}}", "{{resLeakage}}",
      "{{nLeakages}}", "{{leakTag}}", "{{lossCostsValue}}", "{{co2PerYear}}"};
  return placeholders;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Whole matches, braces included, in order: "{{#if a}}{{b}}" gives "{{#if a}}" and "{{b}}".
std::vector<std::string> Placeholders(std::string_view text) {
  std::vector<std::string> found;
  re2::StringPiece input(text.data(), text.size());
  std::string whole, inner;
  while (RE2::FindAndConsume(&input, Patterns().placeholder, &whole, &inner)) found.push_back(whole);
  return found;
}

// The first capture group of the first match anywhere in the text.
std::optional<std::string> FirstGroup(const std::string& text, const RE2& pattern) {
  std::string group;
  if (!RE2::PartialMatch(text, pattern, &group)) return std::nullopt;
  return group;
}

// A conditional or object-list cell is replaced as a whole; nullopt when the cell is neither.
support::Result<std::optional<std::string>> replaceHandleBars(const Values& values, const std::string& text,
                                                             const model::ReportRequestBody& request) {
  // Both kinds open with a placeholder holding "#"; most cells hold none.
  if (text.find('#') == std::string::npos) return std::optional<std::string>();
  // For example "{{#if showCo2}}{{co2PerYear}}{{/if}}" yields three placeholders, the first naming
  // the flag and the second the value.
  std::vector<std::string> placeholders = Placeholders(text);
  if (placeholders.empty()) return std::optional<std::string>();
  const std::string& first = placeholders[0];
  if (first.find("#if") != std::string::npos) {
    auto flag = FirstGroup(first, Patterns().if_flag);
    if (!flag) return std::optional<std::string>();
    if (placeholders.size() < 2) return Error{"template error: the conditional " + first + " has no value placeholder"};
    auto name = FirstGroup(placeholders[1], Patterns().name);
    // For "{{co2PerYear}}" the name is "co2PerYear". A one-character name makes the cell an
    // ordinary one.
    if (!name || name->size() == 1) return std::optional<std::string>();
    const std::string* flag_value = values.Find(*flag);
    const std::string* value = values.Find(*name);
    // The whole cell becomes the value only when the flag is present and non-empty and the value
    // exists; otherwise it becomes "". Text outside the placeholders is dropped.
    return std::optional<std::string>(flag_value && !flag_value->empty() && value ? *value : "");
  }
  // Only a cell that opens with a list placeholder is an object-list cell; several plain
  // placeholders are replaced one by one.
  if (placeholders.size() >= 3 && StartsWith(first, "{{#")) {
    // For "{{#totalCosts}}{{energy.value}}{{/totalCosts}}" the list is "totalCosts" and the
    // property "energy.value".
    auto list = FirstGroup(first, Patterns().list_name);
    auto property = FirstGroup(placeholders[1], Patterns().name);
    if (!list || !property) return Error{"template error: unreadable list placeholder in " + text};
    auto result = getObjArrayProperty(request, *list, *property);
    if (!result) return result.error();
    return std::optional<std::string>(std::move(result.value()));
  }
  return std::optional<std::string>();
}

// The member of a figure's JSON form as text ("" when it has none).
std::string MemberText(const support::json::Value& object, const std::string& name) {
  // A figure that is not an object, or a null member, gives "".
  const support::json::Value* member = object.isObject() ? object.find(name) : nullptr;
  return member && !member->isNull() ? member->text() : "";
}

// Surrounding white space is any Unicode white space: spreadsheets and number formatting put
// no-break spaces around figures.
CellValue ConvertNumber(const std::string& new_text) {
  std::string trimmed(support::text::trimSpace(new_text));
  std::replace(trimmed.begin(), trimmed.end(), ',', '.');
  // Commas became dots first, so " 1,5 " turns into 1.5 and "12" into 12. "007" fails the
  // whole-number pattern but reads as the real 7.0.
  if (RE2::FullMatch(trimmed, Patterns().whole_number)) return utils::StringToInt(trimmed);
  if (!trimmed.empty() && RE2::FullMatch(trimmed, Patterns().real_number)) return utils::StringToFloat(trimmed);
  // Text that is no number, such as "1,234.5" (now "1.234.5"), is kept as given, untrimmed.
  return new_text;
}

// A sheet that cannot be read ends the report; its error is also written to standard output,
// as it is and without a line break.
Error UnreadableSheet(const std::string& message) {
  std::cout << message << std::flush;
  return Error{message};
}

support::Status FillSheet(xlsx::Workbook& workbook, const std::string& sheet, const model::ReportRequestBody& request,
                          PicturesAhead& pictures) {
  // Row templates are expanded first, so that the rows read next include the copies, whose
  // remaining single-value placeholders this pass fills.
  if (support::Status s = replaceArrayTemplates(*request.MultiValueMap, sheet, workbook, request, &pictures); !s) return s;
  MapValues values(*request.ValueMap);
  auto rows = workbook.GetRows(sheet);
  if (!rows) return UnreadableSheet(rows.message());
  for (std::size_t r = 0; r < rows->size(); ++r) {
    const auto& cells = rows.value()[r];
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::string& text = cells[c];
      if (text.find(kOpen) == std::string::npos) continue;
      auto replaced = replaceValue(values, text, request);
      if (!replaced) return replaced.error();
      // Columns and rows are 1-based, so c = 0 and r = 0 give "A1". A reference that cannot be
      // formed skips only that cell.
      auto reference = xlsx::CellReference(static_cast<std::uint32_t>(c + 1), static_cast<std::uint32_t>(r + 1));
      if (!reference) {
        log::info(reference.message());
        continue;
      }
      // The template text, not the new one, decides whether the cell becomes a number.
      writeCellValue(workbook, sheet, reference.value(), convertValue(text, replaced.value()));
      // replaceValue leaves IMAGE keys in place, so "{{IMAGElogo}}" still reaches the picture
      // step.
      if (support::Status s = replaceImageMarker(values, reference.value(), replaced.value(), sheet, workbook, &pictures); !s)
        return s;
    }
  }
  return {};
}

std::map<int, std::string> SheetTranslations(const model::ReportTranslation& translations) {
  // Only identifiers 1 to 4 have translations.
  return {{1, translations.Sheet1}, {2, translations.Sheet2}, {3, translations.Sheet3}, {4, translations.Sheet4}};
}

support::Status FillWorkbook(xlsx::Workbook& workbook, const model::ReportRequestBody& request) {
  // Constructed before any sheet is filled, so decodings of every picture value in the request
  // start at once.
  PicturesAhead pictures(request);
  std::map<int, std::string> translations = SheetTranslations(request.Translations);
  // In ascending identifier order, so that the outcome never depends on map iteration.
  for (const auto& [id, name] : workbook.SheetMap()) {
    auto translation = translations.find(id);
    if (translation == translations.end()) continue;  // untranslated sheets stay as they are
    // A refused name leaves no sheet under the translation to read.
    if (xlsx::Status renamed = workbook.RenameSheet(name, translation->second); !renamed)
      return UnreadableSheet("cannot rename sheet " + name + " to \"" + translation->second + "\": " + renamed.message());
    // The sheet is filled under its new name.
    if (support::Status filled = FillSheet(workbook, translation->second, request, pictures); !filled) return filled;
  }
  return {};
}

}  // namespace

support::Result<std::string> replaceValue(const model::ValueMap& values, const std::string& cell_text,
                                          const model::ReportRequestBody& request) {
  // Wraps the map for the lookup-based overload; the map is read in place.
  return replaceValue(MapValues(values), cell_text, request);
}

support::Result<std::string> replaceValue(const Values& values, const std::string& cell_text,
                                          const model::ReportRequestBody& request) {
  auto handled = replaceHandleBars(values, cell_text, request);
  if (!handled) return handled.error();
  // A conditional or object-list result replaces the whole cell, skipping the plain pass.
  if (handled.value()) return std::move(*handled.value());
  // One pass from left to right: a value that itself holds a placeholder stays as it is.
  std::string out;
  out.reserve(cell_text.size());
  for (std::size_t i = 0; i < cell_text.size();) {
    // With energyCost = "12", "Cost: {{energyCost}} €" becomes "Cost: 12 €". An unknown key or an
    // unclosed "{{" is copied character by character as it stands.
    if (cell_text.compare(i, kOpen.size(), kOpen) == 0) {
      std::size_t close = cell_text.find(kClose, i + kOpen.size());
      if (close != std::string::npos) {
        std::string key = cell_text.substr(i + kOpen.size(), close - i - kOpen.size());
        const std::string* value = StartsWith(key, kImagePrefix) ? nullptr : values.Find(key);
        if (value) {
          out += *value;
          i = close + kClose.size();
          continue;
        }
      }
    }
    out += cell_text[i++];
  }
  return out;
}

support::Result<std::string> getObjArrayProperty(const model::ReportRequestBody& request, const std::string& list_name,
                                                 const std::string& property) {
  using support::json::Value;
  std::vector<Value> elements;
  // Only these three summary lists exist; any other name is a template error.
  if (list_name == "totalCosts" || list_name == "savedCosts") {
    for (const auto& calc : list_name == "totalCosts" ? request.TotalCosts : request.SavedCosts)
      elements.push_back(model::ToJson(calc));
  } else if (list_name == "totalSumsForLeakage") {
    for (const auto& sums : request.TotalSumsForLeakage) elements.push_back(model::ToJson(sums));
  } else {
    return Error{"template error: there is no summary list named " + list_name};
  }
  // An empty or missing list leaves the cell empty rather than failing the whole report.
  if (elements.empty()) return std::string();
  const Value& first = elements.front();
  auto dot = property.find('.');
  // Without a dot, the property is a member of the first figure.
  if (dot == std::string::npos) return MemberText(first, property);
  std::string outer = property.substr(0, dot);
  std::string inner = property.substr(dot + 1);
  // Only the segment after the first dot counts: "energy.value.x" reads member "value" of member
  // "energy".
  inner = inner.substr(0, inner.find('.'));
  const Value* figure = first.find(outer);
  return figure ? MemberText(*figure, inner) : std::string();
}

CellValue convertValue(const std::string& template_text, const std::string& new_text) {
  // Numbers only for cells whose template text is exactly a numeric placeholder.
  if (!NumericPlaceholders().count(template_text)) return new_text;
  return ConvertNumber(new_text);
}

bool writeCellValue(xlsx::Workbook& workbook, const std::string& sheet, const std::string& cell, const CellValue& value) {
  xlsx::Status written;
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    written = workbook.SetCellInt(sheet, cell, *number);
  } else if (const auto* real = std::get_if<double>(&value)) {
    written = workbook.SetCellFloat(sheet, cell, *real);
  } else {
    written = workbook.SetCellText(sheet, cell, std::get<std::string>(value));
  }
  // The result lets row-template filling restore a copied cell whose write failed.
  if (!written) log::info(written.message(), {{"cell", cell}, {"sheet", sheet}});
  return written.ok();
}

support::Result<WorkbookPtr> GenerateXlsx(const model::ReportRequestBody& request) {
  // Both value maps are required even when the template uses only one kind.
  if (!request.ValueMap || !request.MultiValueMap) {
    log::info(kMissingParams);
    return Error{kMissingParams};
  }
  // An empty TemplateFile counts as absent, so the default template is used.
  std::string path = request.TemplateFile && !request.TemplateFile->empty()
                         ? *request.TemplateFile
                         : support::paths::join({utils::RootDir(), "templates", "report.xlsx"});
  xlsx::OpenOptions options;
  options.raw_cell_values = true;
  auto opened = xlsx::Workbook::Open(path, options);
  if (!opened) {
    // A missing or damaged template fails this report only; the service keeps serving.
    log::error(kUnreadableTemplate + opened.message());
    return Error{kUnreadableTemplate + opened.message()};
  }
  WorkbookPtr workbook = std::move(opened.value());
  support::Status filled = FillWorkbook(*workbook, request);
  // The workbook is closed before the fill result is checked, so it is closed on success and on
  // failure. A failed close is only logged and never fails the report.
  if (xlsx::Status closed = workbook->Close(); !closed) {
    std::cout << closed.message() << std::endl;
    log::info(closed.message());
  }
  if (!filled) {
    log::error(kFillFailed, {{"error", filled.message()}});
    return filled.error();
  }
  return workbook;
}

}  // namespace sheetwright::service
