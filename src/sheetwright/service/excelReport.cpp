#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sheetwright/service/excelService.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"

namespace sheetwright::service {
namespace {

// Clears away a report that could not be finished; the write's own error is the one reported.
void RemovePartial(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::remove(path, error) && error)
    support::log::warn("cannot remove an unfinished report", {{"error", error.message()}, {"path", path}});
}

}  // namespace

support::Result<std::string> ExcelReport(std::string_view input_json, const ReportDestination& destination) {
  auto request = model::DecodeReportRequest(input_json);
  if (!request) {
    support::log::error("marshal failed" + request.message());
    return request.error();
  }
  request->TemplateFile = destination.template_path;
  auto workbook = GenerateXlsx(std::move(request.value()));
  if (!workbook) return support::Error{kGenerationFailed};

  // Written beside the final name and then moved over it, so that a download never sees a
  // half-written report.
  std::string final_path = support::paths::join({destination.temp_path, kReportFileName});
  std::string partial_path = support::files::unfinishedName(final_path);
  {
    std::ofstream out(partial_path, std::ios::binary | std::ios::trunc);
    if (!out) return support::Error{"open " + final_path + ": cannot create file"};
    if (xlsx::Status written = workbook.value()->Write(out); !written) {
      out.close();
      RemovePartial(partial_path);
      return support::Error{written.message()};
    }
    out.close();
    if (!out) {
      RemovePartial(partial_path);
      return support::Error{"write " + final_path + ": cannot write file"};
    }
  }
  std::error_code renamed;
  std::filesystem::rename(partial_path, final_path, renamed);
  if (renamed) {
    RemovePartial(partial_path);
    return support::Error{"write " + final_path + ": " + renamed.message()};
  }
  return support::paths::joinUrl(destination.temp_url, {kReportFileName});
}

}  // namespace sheetwright::service
