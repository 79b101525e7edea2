/*
 * Turns the version service's address into its request URL and its answer into a version number,
 * using the default when the trimmed body has one character or none.
 */
#include "graph/resolver/softwareVersion.h"

#include "conversation/numbers.h"
#include "support/log.h"
#include "support/paths.h"

namespace graph {

namespace {
constexpr int kNotFound = 404;

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // A non-space character exists at `first`, so find_last_not_of cannot give npos here.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}
}  // namespace

std::string versionRequestUrl(const std::string& versionServerUrl) {
  auto joined = support::paths::joinUrl(versionServerUrl, {"version", "VESPRANE"});
  // Falls back to plain concatenation when joinUrl gives no value.
  return joined ? *joined : versionServerUrl + "/version/VESPRANE";
}

double currentSoftwareVersion(const http::TextAnswer& answer) {
  if (answer.status == kNotFound) support::log::warn(kNoVersionFound);
  std::string_view body = trimmed(answer.body);
  if (body.size() <= 1) return kDefaultSoftwareVersion;
  return conversation::StringToFloat64(body);
}

}  // namespace graph
