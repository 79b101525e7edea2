#pragma once
// The download URL of a file written to the temporary folder: the temporary folder's base URL
// under the static route joined with the file name.
#include <string>

#include "configs/env_config.h"
#include "support/log.h"
#include "support/paths.h"

namespace db {

// "" after logging `failureMessage` (with the error) when the URL cannot be built.
inline std::string temporaryFileUrl(const std::string& fileName, const std::string& failureMessage) {
  auto url = support::paths::joinUrl(configs::EnvironmentVariables().StaticFileServerTempUrl, {fileName});
  if (url) return *url;
  support::log::error(failureMessage, {{"error", url.error()}});
  return "";
}

}  // namespace db
