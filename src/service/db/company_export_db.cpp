// The leak detector's customer-data file: chosen companies with their buildings and places and
// chosen descriptions, as "customer-data.zip".
#include "conversation/company_export.h"
#include "service/db/db.h"
#include "service/db/download_link.h"
#include "service/db/import_gate.h"
#include "service/file/export_archives.h"
#include "support/log.h"

namespace db {
namespace {

constexpr std::string_view kNotExported = "company could not be exported: ";
constexpr std::string_view kNotConverted = "company could not converted: ";
constexpr std::string_view kNotZipped = "data could not be zipped for file content: ";
constexpr const char* kLinkFailed = "error in joining download url";

// A list as the log shows it: its elements separated by blanks inside square brackets.
std::string listed(const std::vector<std::string>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? " " : "") + ids[i];
  return text + "]";
}

ExportLink failed(std::string_view message, const std::string& subject, const support::Error& error) {
  support::log::error(std::string(message) + subject, {{"error", error}});
  return ExportLink{"", false};
}

}  // namespace

ExportLink DB::CompanyExportByIds(const model::ExportCompany& exportData, support::SharedDeadline* gateWait) const {
  const std::string companies = listed(exportData.CompanyIDs);
  // The companies and the descriptions are two reads: writes wait until both are done. The
  // mutation's own pass does not keep it waiting.
  const auto moment = importGate().holdForExport(gateWait);
  if (!moment) return failed(kNotExported, companies, moment.error());
  auto rows = GetCompanies(false, exportData.CompanyIDs, false);
  if (!rows) return failed(kNotExported, companies, rows.error());
  auto descriptions = LeakageDescriptionFields(std::nullopt);
  if (!descriptions) return failed(kNotExported, companies, descriptions.error());

  // Flags the client leaves out export nothing of their kind.
  const conversation::CompanyExportChoice choice{exportData.CompanyIDs,        exportData.ReplacementIDs,
                                                 exportData.FailureIDs,        exportData.MeasureIDs,
                                                 exportData.ExportLocations.value_or(false),
                                                 exportData.ExportBuildings.value_or(false)};
  auto xml = conversation::ConvertExportCompanyDataToXML(*rows, *descriptions, choice);
  if (!xml) return failed(kNotConverted, companies, xml.error());
  if (support::Status zipped = file::ExportCompanyZip(*xml); !zipped) return failed(kNotZipped, *xml, zipped.error());
  return ExportLink{temporaryFileUrl(file::kCustomerDataArchiveName, kLinkFailed), true};
}

}  // namespace db
