/*
 * Turns the settings into start-up log lines, one per table entry in table order, with only the
 * MongoDB URI rewritten to hide secrets: the password in its user information, the whole value of
 * listed query options, and listed keys inside authMechanismProperties. The query is split into
 * items, each item rewritten on its own, and the separators put back unchanged.
 */
#include "server/settings_log.h"

#include <algorithm>
#include <cctype>

#include "support/log.h"

namespace server {

namespace {

using Settings = configs::EnvironmentVariablesStruct;

struct LoggedSetting {
  const char* label;
  std::string Settings::*field;
};

// VersionServerUrl, LogLevel and NeDBs are left out on purpose.
constexpr LoggedSetting kLoggedSettings[] = {
    {"MongoUri: ", &Settings::MongoUri},
    {"GqlPort: ", &Settings::GqlPort},
    {"DbPath: ", &Settings::DbPath},
    {"ImagePath: ", &Settings::ImagePath},
    {"TempPath: ", &Settings::TempPath},
    {"NeDbPath: ", &Settings::NeDbPath},
    {"StaticFileServerPath: ", &Settings::StaticFileServerPath},
    {"StaticFileServerUrl: ", &Settings::StaticFileServerUrl},
    {"StaticFileServerTempUrl: ", &Settings::StaticFileServerTempUrl},
    {"StaticFileServerImagesUrl: ", &Settings::StaticFileServerImagesUrl},
    {"DataBaseName: ", &Settings::DataBaseName},
    {"CollectionNameLeakage: ", &Settings::CollectionNameLeakage},
    {"CollectionNameMigration: ", &Settings::CollectionNameMigration},
    {"CollectionNameMetaData: ", &Settings::CollectionNameMetaData},
    {"ExcelPath: ", &Settings::ExcelPath},
};

// URI options whose whole value is a secret, lower case.
constexpr std::string_view kSecretOptions[] = {"tlscertificatekeyfilepassword", "sslclientcertificatekeypassword",
                                               "sslpemkeypassword"};
// Keys inside authMechanismProperties whose value is a secret.
constexpr std::string_view kSecretProperties[] = {"AWS_SESSION_TOKEN"};

std::string lowered(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

bool isOneOf(std::string_view value, const auto& list) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// Applies `change` to every item of a list separated by any of `separators`, keeping them.
template <class Change>
std::string mapItems(std::string_view list, std::string_view separators, Change change) {
  std::string mapped;
  size_t start = 0;
  // Running while start is at most the size gives an empty item for an empty list or a trailing
  // separator: "a&b&" calls change with "a", "b" and "".
  while (start <= list.size()) {
    size_t end = std::min(list.find_first_of(separators, start), list.size());
    mapped += change(list.substr(start, end - start));
    if (end < list.size()) mapped += list[end];
    start = end + 1;
  }
  return mapped;
}

// "KEY:value,KEY:value" with the secret keys' values masked.
std::string maskProperties(std::string_view properties) {
  return mapItems(properties, ",", [](std::string_view property) {
    size_t colon = property.find(':');
    // The key is matched case-sensitively and ends at the first colon; "AWS_SESSION_TOKEN:abc"
    // becomes the key, the colon and the mask.
    if (colon != std::string_view::npos && isOneOf(property.substr(0, colon), kSecretProperties))
      return std::string(property.substr(0, colon + 1)) + kSecretMask;
    return std::string(property);
  });
}

std::string maskOptions(std::string_view options) {
  return mapItems(options, "&;", [](std::string_view option) {
    size_t equals = option.find('=');
    // An option without "=" is kept as written.
    if (equals == std::string_view::npos) return std::string(option);
    // Only the key is lowered for matching; the prefix written back keeps its original case.
    std::string key = lowered(option.substr(0, equals));
    std::string prefix(option.substr(0, equals + 1));
    if (isOneOf(key, kSecretOptions)) return prefix + kSecretMask;
    if (key == "authmechanismproperties") return prefix + maskProperties(option.substr(equals + 1));
    return std::string(option);
  });
}

}  // namespace

std::string maskMongoUri(std::string_view uri) {
  size_t schemeEnd = uri.find("://");
  // Text without a scheme separator is logged unchanged.
  if (schemeEnd == std::string_view::npos) return std::string(uri);
  size_t authority = schemeEnd + 3;
  size_t query = uri.find('?', authority);
  std::string_view beforeQuery = uri.substr(0, query);
  std::string masked;
  // The user information ends at the last "@" before the options, so that an unencoded "@"
  // in the password cannot leave part of it in the clear.
  size_t at = beforeQuery.rfind('@');
  // An "@" right after the scheme gives empty user information and leaves the text as it is.
  if (at != std::string_view::npos && at > authority) {
    std::string_view userInfo = uri.substr(authority, at - authority);
    size_t colon = userInfo.find(':');
    masked = std::string(uri.substr(0, authority));
    masked += colon == std::string_view::npos ? std::string(userInfo) : std::string(userInfo.substr(0, colon + 1)) + kSecretMask;
    masked += beforeQuery.substr(at);
  } else {
    masked = std::string(beforeQuery);
  }
  // The "?" dropped by the split is put back before the masked options.
  if (query != std::string_view::npos) masked += "?" + maskOptions(uri.substr(query + 1));
  return masked;
}

std::vector<std::string> settingsLogMessages(const Settings& settings) {
  std::vector<std::string> messages;
  for (const auto& setting : kLoggedSettings) {
    std::string value = settings.*(setting.field);
    // Only the MongoDB URI is masked; every other value is logged as stored.
    if (setting.field == &Settings::MongoUri) value = maskMongoUri(value);
    messages.push_back(std::string(setting.label) + " " + value);
  }
  return messages;
}

void logSettings(const Settings& settings) {
  for (const auto& message : settingsLogMessages(settings)) support::log::info(message);
}

}  // namespace server
