// The report engine: fills an .xlsx template from one report request.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "sheetwright/model/excelRequestModel.h"
#include "support/result.h"
#include "xlsx/workbook.h"

namespace sheetwright::service {

using WorkbookPtr = std::unique_ptr<xlsx::Workbook>;

// Opens the template (`TemplateFile`, or templates/report.xlsx under the engine's root
// folder), renames the sheets from the translations in ascending sheet-identifier order,
// expands each sheet's row template, replaces the placeholders, writes numeric placeholders as
// numbers and inserts pictures. Gives the closed workbook, ready to be written, or the reason
// the report could not be made (which is also logged).
support::Result<WorkbookPtr> GenerateXlsx(const model::ReportRequestBody& request);

// What the excelReport mutation does apart from the GraphQL plumbing: decodes the request,
// fills the configured template and writes "excel-report.xlsx" into the temporary folder.
struct ReportDestination {
  std::string template_path;  // the configured template; whatever the client names is ignored
  std::string temp_path;      // folder of the written report
  std::string temp_url;       // base URL of that folder under the static route
};
inline constexpr const char* kReportFileName = "excel-report.xlsx";
inline constexpr const char* kReportMimeType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
inline constexpr const char* kReportExtension = ".xlsx";
inline constexpr const char* kGenerationFailed = "excel generation failed";
// Gives the download URL of the report.
support::Result<std::string> ExcelReport(std::string_view input_json, const ReportDestination& destination);

// ----- steps, exposed for their tests --------------------------------------------------------

// Values by key for the placeholders of a cell: the request's single values, or the values of
// one item of a row template (read in place, never copied: they may be pictures of many
// kilobytes).
class Values {
 public:
  virtual const std::string* Find(const std::string& key) const = 0;

 protected:
  ~Values() = default;
};

class MapValues final : public Values {
 public:
  explicit MapValues(const model::ValueMap& map) : map_(map) {}
  const std::string* Find(const std::string& key) const override {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }

 private:
  const model::ValueMap& map_;
};

// A picture given as a data URI, decoded, or a picture file, read: its bytes and the extension
// it is stored under.
struct DecodedPicture {
  std::string bytes;
  std::string extension;
};
// Decodes the data and checks the picture by the type the data URI declares.
support::Result<DecodedPicture> decodeDataURI(std::string_view data_uri);
// Reads a picture file with the workbook's checks (its extension, a regular file, its size).
support::Result<DecodedPicture> readPictureFile(const std::string& path);

// The picture values of a request, data URIs decoded and files read side by side on the shared
// pool while the workbook is filled, where one after another they would hold the filling up.
// The request must outlive it.
class PicturesAhead {
 public:
  explicit PicturesAhead(const model::ReportRequestBody& request);
  // Waits for the decodings still running; those not started yet are dropped.
  ~PicturesAhead();
  PicturesAhead(const PicturesAhead&) = delete;
  PicturesAhead& operator=(const PicturesAhead&) = delete;
  // The decoding of this very text of the request (by its address), once; nullopt for any other.
  std::optional<support::Result<DecodedPicture>> Take(const std::string& value);

 private:
  void Start(const std::string& value);
  std::shared_ptr<std::atomic<bool>> dropped_ = std::make_shared<std::atomic<bool>>(false);
  std::unordered_map<const std::string*, std::future<support::Result<DecodedPicture>>> decodings_;
};

// The cell's new text: a conditional or object-list cell as a whole, else every {{key}} of
// the values (keys beginning with "IMAGE" excepted) replaced in one left-to-right pass.
// Fails on a template or request error.
support::Result<std::string> replaceValue(const Values& values, const std::string& cell_text,
                                          const model::ReportRequestBody& request);
support::Result<std::string> replaceValue(const model::ValueMap& values, const std::string& cell_text,
                                          const model::ReportRequestBody& request);
// A property of the first figure of a summary list ("" when the list is empty or missing).
support::Result<std::string> getObjArrayProperty(const model::ReportRequestBody& request, const std::string& list_name,
                                                 const std::string& property);

using CellValue = std::variant<std::int64_t, double, std::string>;
// A cell whose template text is exactly a numeric placeholder gets a number when its new text
// reads as one; everything else is text.
CellValue convertValue(const std::string& template_text, const std::string& new_text);

// Writes the value into the cell; a failure is logged at level info and leaves the cell. Whether
// the value was written.
bool writeCellValue(xlsx::Workbook& workbook, const std::string& sheet, const std::string& cell, const CellValue& value);

// Expands and fills the sheet's row template; `pictures` (optional) holds data URIs decoded ahead.
support::Status replaceArrayTemplates(const model::MultiValueMap& items, const std::string& sheet, xlsx::Workbook& workbook,
                                      const model::ReportRequestBody& request, PicturesAhead* pictures = nullptr);

// The picture step for one cell: a text beginning with "{{IMAGE" is cleared and, when the
// values hold its key, replaced by the picture. Picture failures are logged and skipped; a
// placeholder without closing braces fails the report.
support::Status replaceImageMarker(const Values& values, const std::string& cell, const std::string& cell_text,
                                   const std::string& sheet, xlsx::Workbook& workbook, PicturesAhead* pictures = nullptr);
support::Status addBase64Image(xlsx::Workbook& workbook, const std::string& sheet, const std::string& cell,
                               std::string_view data_uri);
support::Status addImageFromUrl(xlsx::Workbook& workbook, const std::string& sheet, const std::string& cell,
                                const std::string& path);

}  // namespace sheetwright::service
