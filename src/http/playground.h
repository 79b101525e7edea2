#pragma once
// The page at "/": a small, self-contained client for trying operations by hand. It loads
// nothing from the internet, so it works on a machine without a connection.
#include <string>

#include "http/router.h"

namespace http {

// The page, sending its operations to `endpoint` (a path on this server).
std::string playgroundPage(const std::string& title, const std::string& endpoint);

Handler playgroundHandler(const std::string& title, const std::string& endpoint);

}  // namespace http
