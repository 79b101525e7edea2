// Small helpers of the report engine: number conversions for numeric cells, the engine's
// root folder, the data-URI test and the plain logger for picture failures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sheetwright::utils {

// Text to 64-bit real; a failure is logged at level error and gives 0.
double StringToFloat(std::string_view text);
// Decimal text with an optional sign to 64-bit integer; a failure is logged and gives 0.
std::int64_t StringToInt(std::string_view text);

// The folder holding the engine's model, utils and service folders, fixed at build time.
std::string RootDir();

// Whether the part before the first "," looks like data:<type>/<subtype>;base64.
bool IsDataURI(std::string_view text);

// One line on standard error: date, time and the text.
void PlainLog(std::string_view text);

}  // namespace sheetwright::utils
