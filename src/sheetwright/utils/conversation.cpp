/*
 * Converts cell text to a 64-bit real or integer through the numtext readers. Each success is
 * logged at level info and each failure at level error. Any failure returns 0, so a failed read
 * and the text 0 give the same result. Both conversions pass failures to LogFailure, which quotes
 * the text as JSON and appends the reader's description of the error.
 */
#include <limits>

#include "sheetwright/utils/utils.h"
#include "support/json.h"
#include "support/log.h"
#include "support/numtext.h"

namespace sheetwright::utils {

namespace log = support::log;
namespace numtext = support::numtext;

namespace {

void LogFailure(std::string_view message, std::string_view text, numtext::ReadError error) {
  log::error(message, {{"error", "parsing " + support::json::quote(text) + ": " + std::string(numtext::describe(error))}});
}

}  // namespace

double StringToFloat(std::string_view text) {
  numtext::RealRead read = numtext::readReal(text);
  if (!read.ok()) {
    // The message carries what the failed parse gave: 0, or an infinity beyond the range.
    double given = read.error == numtext::ReadError::Range ? read.value : 0;
    LogFailure("failed to convert to float: " + numtext::shortest(given), text, read.error);
    return 0;
  }
  log::info("convert value: " + std::string(text) + " to float: " + numtext::shortest(read.value));
  return read.value;
}

std::int64_t StringToInt(std::string_view text) {
  numtext::IntRead read = numtext::readInt(text);
  if (!read.ok()) {
    std::int64_t given = 0;
    // On overflow the message shows the limit the text passed, chosen by a leading '-':
    // "-99999999999999999999" shows the int64 minimum and any other text the maximum. Other errors
    // show 0.
    if (read.error == numtext::ReadError::Range)
      given = !text.empty() && text[0] == '-' ? std::numeric_limits<std::int64_t>::min()
                                              : std::numeric_limits<std::int64_t>::max();
    LogFailure("failed to convert to int: " + std::to_string(given), text, read.error);
    return 0;
  }
  log::info("convert value: " + std::string(text) + " to integer: " + std::to_string(read.value));
  return read.value;
}

}  // namespace sheetwright::utils
