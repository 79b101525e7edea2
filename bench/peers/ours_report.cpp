// The leakage report: template, picture and request written for the other report maker, and
// our engine timed on them, from opening the template to the written workbook.
#include <sstream>
#include <stdexcept>

#include "ours.h"
#include "report/leakage_report.h"
#include "sheetwright/service/excelService.h"
#include "support/log.h"

namespace peers {

void writeReportInputs(const fs::path& folder) {
  writeFile(folder / "request.json", leakage_report::WriteInputs(folder).request_json);
}

void runReport(const fs::path& folder, const Runs& runs) {
  auto request = sheetwright::model::DecodeReportRequest(readFile(folder / "request.json"));
  if (!request) throw std::runtime_error("request: " + request.message());
  support::log::setLevel(support::log::Level::Warn);  // the number conversions log every value at info
  std::string report;
  measure(runs, [&] {
    auto workbook = sheetwright::service::GenerateXlsx(request.value());
    if (!workbook) throw std::runtime_error("report: " + workbook.message());
    std::ostringstream out;
    if (xlsx::Status written = workbook.value()->Write(out); !written)
      throw std::runtime_error("writing the report: " + written.message());
    report = std::move(out).str();
  });
  writeFile(runs.output, report);
}

}  // namespace peers
