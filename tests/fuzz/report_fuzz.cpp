// A report request as the client posts it (the excelReport mutation's JSON), filled into a
// template with every kind of placeholder: single values, conditions, object lists, a row
// template, pictures and translated sheet names.
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "sheetwright/service/excelService.h"

namespace {

namespace fs = std::filesystem;

// Every part of the template begins with this XML declaration.
constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// The shared strings, which cells name by index. Index 6 opens the leakages row block and index 8
// closes it, so the row template spans rows 1 and 2 of the second sheet; index 9 names the first
// sheet in brackets for the translated sheet names.
const std::vector<std::string> kTexts = {
    "Customer: {{name}}",
    "{{energyCost}}",
    "{{#if showCo2}}{{co2PerYear}}{{/if}}",
    "{{#totalCosts}}{{text}}{{/totalCosts}}",
    "{{#totalSumsForLeakage}}{{savedAmount.text}}{{/totalSumsForLeakage}}",
    "{{IMAGE_logo}}",
    "[[-leakages]]{{leakTag}}",
    "{{IMAGE_photo}}",
    "{{comment}}[[/leakages]]",
    "footer {{name}} [[Summary]]",
};

// A cell of type "s" whose value is an index into kTexts through the shared strings; cell("B1", 1)
// shows "{{energyCost}}".
std::string cell(const char* ref, int text) {
  return std::string("<c r=\"") + ref + "\" t=\"s\"><v>" + std::to_string(text) + "</v></c>";
}

// The eight parts of a small workbook: the first sheet ("Summary") holds kTexts 0 to 5, the second
// ("Leaks") holds 6 to 9, with its row 3 left out so the row block is followed by a gap.
std::vector<std::pair<std::string, std::string>> templateParts() {
  std::string strings = std::string(kXmlHead) + "<sst xmlns=\"" + kMainNs + "\">";
  for (const auto& text : kTexts) strings += "<si><t>" + text + "</t></si>";
  strings += "</sst>";
  const std::string sheet1 = std::string(kXmlHead) + "<worksheet xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs +
                             "\"><sheetData><row r=\"1\">" + cell("A1", 0) + cell("B1", 1) + "</row><row r=\"2\">" +
                             cell("A2", 2) + cell("B2", 3) + cell("C2", 4) + "</row><row r=\"3\">" + cell("A3", 5) +
                             "</row></sheetData></worksheet>";
  const std::string sheet2 = std::string(kXmlHead) + "<worksheet xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs +
                             "\"><sheetData><row r=\"1\">" + cell("A1", 6) + cell("B1", 7) + "</row><row r=\"2\">" +
                             cell("A2", 8) + "</row><row r=\"4\">" + cell("A4", 9) + "</row></sheetData></worksheet>";
  const std::string types =
      std::string(kXmlHead) +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
      "<Override PartName=\"/xl/sharedStrings.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet2.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>";
  const std::string rels = std::string(kXmlHead) + "<Relationships xmlns=\"" + kPackageRelNs +
                           "\"><Relationship Id=\"rId1\" "
                           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                           "Target=\"xl/workbook.xml\"/></Relationships>";
  // The sheets' r:id values name the relationships in workbookRels, which map rId1 and rId2 to the
  // two sheet files.
  const std::string workbook = std::string(kXmlHead) + "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs +
                               "\"><sheets><sheet name=\"Summary\" sheetId=\"1\" r:id=\"rId1\"/>"
                               "<sheet name=\"Leaks\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>";
  const std::string workbookRels =
      std::string(kXmlHead) + "<Relationships xmlns=\"" + kPackageRelNs +
      "\"><Relationship Id=\"rId1\" Type=\"" + kRelNs + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"" + kRelNs + "/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"" + kRelNs + "/styles\" Target=\"styles.xml\"/>"
      "<Relationship Id=\"rId4\" Type=\"" + kRelNs + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
  // One record of each kind, so that style index 0 resolves.
  const std::string styles = std::string(kXmlHead) + "<styleSheet xmlns=\"" + kMainNs +
                             "\"><fonts count=\"1\"><font/></fonts><fills count=\"1\"><fill/></fills>"
                             "<borders count=\"1\"><border/></borders><cellStyleXfs count=\"1\"><xf/></cellStyleXfs>"
                             "<cellXfs count=\"1\"><xf/></cellXfs></styleSheet>";
  return {{"[Content_Types].xml", types},          {"_rels/.rels", rels},
          {"xl/workbook.xml", workbook},           {"xl/_rels/workbook.xml.rels", workbookRels},
          {"xl/styles.xml", styles},               {"xl/sharedStrings.xml", strings},
          {"xl/worksheets/sheet1.xml", sheet1},    {"xl/worksheets/sheet2.xml", sheet2}};
}

// The template and the report's folder, made once per process.
const sheetwright::service::ReportDestination& destination() {
  // The lambda runs once, on the first call; later calls return the same destination.
  static const sheetwright::service::ReportDestination made = [] {
    // The folder is named after the process ID, so processes fuzzing at once each get their own.
    const fs::path folder = fs::temp_directory_path() / ("fuzz-report-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path templatePath = folder / "template.xlsx";
    const auto parts = templateParts();
    int error = 0;
    // ZIP_TRUNCATE replaces any template already at the path. The buffers are added without being
    // freed by libzip and are read when zip_close writes the archive, so parts must live until
    // then, which it does as a local of this lambda.
    zip_t* archive = zip_open(templatePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto& [name, content] : parts)
      zip_file_add(archive, name.c_str(), zip_source_buffer(archive, content.data(), content.size(), 0), 0);
    // Every run needs the template, so failing to write it aborts the process.
    if (!archive || zip_close(archive) != 0) {
      std::cerr << "cannot write the report template\n";
      std::abort();
    }
    // The handler cannot capture, so it builds the folder's path again from the process ID.
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("fuzz-report-" + std::to_string(::getpid()))); });
    // The template, the folder the report is written into, and the URL base for its link.
    return sheetwright::service::ReportDestination{templatePath.string(), folder.string(), "http://localhost/static/temp"};
  }();
  return made;
}

}  // namespace

// The whole input is the mutation's JSON. The result is ignored: only crashes, sanitizer reports
// and hangs count.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  (void)sheetwright::service::ExcelReport(request, destination());
  return 0;
}
