/*
 * Builds the process's default settings record and the static-file URLs that follow from its port.
 * Env fills every field from the constants below, with every folder placed under dataFolder() and
 * the three URLs set by applyStaticFileUrls from the default port. EnvironmentVariables keeps a
 * single record, built by Env on its first call, and hands out a reference to it that callers may
 * write through. imageFilePath reads ImagePath from that shared record at call time, so it sees
 * whatever start-up has written over the default.
 */
#include "configs/env_config.h"

#include <cstdlib>

#include "support/files.h"
#include "support/json.h"
#include "support/log.h"
#include "support/paths.h"

namespace configs {
namespace {

constexpr std::string_view defaultMongoUri = "mongodb://localhost/ov?retryWrites=true&w=majority";
constexpr std::string_view defaultPort = "8081";
constexpr std::string_view defaultVersionServerUrl = "https://versions.leak-audit.example/api";
constexpr int defaultLogLevel = 5;  // debug

constexpr std::string_view dataFolderElements[] = {"Library", "Application Support", "data-vp-v2-ov-development"};

constexpr std::string_view staticElement = "static";

constexpr std::string_view baseUrlFailed = "error with generate defaultStaticFileServerUrl";
constexpr std::string_view tempUrlFailed = "error with generate defaultStaticFileServerTempUrl";
constexpr std::string_view imagesUrlFailed = "error with generate defaultStaticFileServerImagesUrl";

// Copied as they are into NeDBs by Env.
const std::vector<std::string> legacyFileNames = {"leakage.db",  "project.db", "contact.db",  "company.db",
                                                  "building.db", "address.db", "failure.db",  "replacement.db",
                                                  "measure.db",  "user.db",    "updateinfo.db"};

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  // With HOME unset the first path element is "", so dataFolder() starts with "Library" and comes
  // out relative.
  return home ? home : "";
}

// The URL, or "" with a warning when it could not be built.
std::string urlOrWarn(support::Result<std::string> url, std::string_view failureMessage) {
  // A built URL is returned unchanged; only a failure is logged.
  if (url) return *url;
  support::log::warn(failureMessage, {{"error", url.error()}});
  return "";
}

}  // namespace

std::string dataFolder() {
  return support::paths::join(
      {homeFolder(), dataFolderElements[0], dataFolderElements[1], dataFolderElements[2]});
}

StaticFileUrls staticFileUrls(std::string_view port) {
  StaticFileUrls urls;
  std::string root = "http://localhost:" + std::string(port) + "/";
  urls.base = urlOrWarn(support::paths::joinUrl(root, {staticElement}), baseUrlFailed);
  // When the base fails, temp and images stay "" and are not tried, so each failure logs one
  // warning only.
  if (urls.base.empty()) return urls;
  // Both sub-URLs are joined onto the base rather than the root, so each lies below the static
  // route.
  urls.temp = urlOrWarn(support::paths::joinUrl(urls.base, {kTempUrlElement}), tempUrlFailed);
  urls.images = urlOrWarn(support::paths::joinUrl(urls.base, {kImagesUrlElement}), imagesUrlFailed);
  return urls;
}

void applyStaticFileUrls(EnvironmentVariablesStruct& settings) {
  // The URLs follow whatever GqlPort holds now, so calling this again after the port is changed
  // brings them back in line.
  StaticFileUrls urls = staticFileUrls(settings.GqlPort);
  settings.StaticFileServerUrl = urls.base;
  settings.StaticFileServerTempUrl = urls.temp;
  settings.StaticFileServerImagesUrl = urls.images;
}

EnvironmentVariablesStruct Env() {
  const std::string data = dataFolder();
  EnvironmentVariablesStruct settings;
  settings.MongoUri = defaultMongoUri;
  settings.GqlPort = defaultPort;
  settings.DbPath = support::paths::join({data, "database"});
  settings.ImagePath = support::paths::join({data, "images"});
  settings.TempPath = support::paths::join({data, "temp"});
  settings.NeDbPath = data;
  settings.StaticFileServerPath = data;
  // The port is set just above, so the default URLs use the default port.
  applyStaticFileUrls(settings);
  settings.DataBaseName = "ovRxGqlElectron";
  settings.CollectionNameLeakage = "leakage";
  settings.CollectionNameMigration = "migration";
  settings.CollectionNameMetaData = "metaData";
  settings.VersionServerUrl = defaultVersionServerUrl;
  settings.ExcelPath = "";
  settings.MaxRequestBodyMB = "256";
  settings.LogLevel = defaultLogLevel;
  settings.NeDBs = legacyFileNames;
  return settings;
}

support::Result<std::string> imageFilePath(std::string_view name) {
  // The name is checked before the join, so a refused name never becomes part of a path.
  if (!support::files::isPlainFileName(name))
    return support::makeError("invalid image file name " + support::json::quote(name));
  return support::paths::join({EnvironmentVariables().ImagePath, name});
}

EnvironmentVariablesStruct& EnvironmentVariables() {
  // A function-local static, so it is built once, on the first call, and every caller shares it;
  // changes made through the reference persist for the rest of the process.
  static EnvironmentVariablesStruct settings = Env();
  return settings;
}

}  // namespace configs
