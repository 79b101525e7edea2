#pragma once
// The settings as start-up logs them, secrets masked.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "configs/env_config.h"

namespace server {

constexpr const char* kSecretMask = "xxxxx";

// The connection URI with the password of its user information and the values of options
// that carry secrets replaced by the mask; everything else as it is.
std::string maskMongoUri(std::string_view uri);

// The settings log, one message per setting in the logged order: the label, a blank, the value.
std::vector<std::string> settingsLogMessages(const configs::EnvironmentVariablesStruct& settings);

// Writes the messages at level info.
void logSettings(const configs::EnvironmentVariablesStruct& settings);

}  // namespace server
