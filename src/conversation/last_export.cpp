/*
 * Builds the API's last-export response from the stored RFC 3339 text: the text itself and the day
 * count that utils::CountDays gives for the parsed time.
 */
#include "conversation/last_export.h"

#include "support/log.h"
#include "utils/utls.h"

namespace conversation {

model::LastExportResponse ConvertMetaDataLastExportToModelLastExport(const std::string& type,
                                                                     const std::string& lastExport) {
  model::LastExportResponse response;
  if (lastExport.size() <= 1) return response;
  // Stays default-constructed when the text does not parse, and the days are then counted from it;
  // the response still carries the raw text.
  utils::Time time;
  if (auto parsed = utils::GetTimeFromRFC3339String(lastExport)) {
    time = *parsed;
  } else {
    support::log::error("error while converting time " + lastExport, {{"error", parsed.error()}});
  }
  response.LastExportTimestamp = lastExport;
  response.LastExportDays = utils::CountDays(time).value();
  return response;
}

}  // namespace conversation
