#pragma once
// The time of the last export as the API shows it.
#include <string>

#include "graph/model/models_gen.h"

namespace conversation {

// Both fields null when no export was recorded (a stored time of at most one character);
// otherwise the stored text and the whole days since then. A time that does not read is
// logged and counts as the zero time.
model::LastExportResponse ConvertMetaDataLastExportToModelLastExport(const std::string& type,
                                                                     const std::string& lastExport);

}  // namespace conversation
