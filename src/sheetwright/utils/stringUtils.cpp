/*
 * Gives a base64 data-URI test and a timestamped standard-error logger.
 */
#include <re2/re2.h>

#include <chrono>
#include <ctime>
#include <iostream>

#include "sheetwright/utils/utils.h"

namespace sheetwright::utils {

bool IsDataURI(std::string_view text) {
  static const RE2 data_uri(R"(^data:.+\/(.+);base64$)");
  // With no comma, find gives npos and the whole text is matched, so a bare
  // "data:image/png;base64" passes too.
  std::string_view head = text.substr(0, text.find(','));
  return RE2::PartialMatch(head, data_uri);
}

void PlainLog(std::string_view text) {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::cerr << stamp << ' ' << text << '\n';
}

}  // namespace sheetwright::utils
