#include "http/host.h"

#include <algorithm>

namespace http {

bool hostAllowed(std::optional<std::string_view> host, const std::vector<std::string>& names, unsigned short port) {
  if (!host) return false;
  std::string_view name = *host;
  const std::string portSuffix = ":" + std::to_string(port);
  // A bracketed IPv6 address holds colons of its own: only a colon after the bracket starts a port.
  size_t colon = name.find(':', name.starts_with('[') ? name.find(']') : 0);
  if (colon != std::string_view::npos) {
    if (name.substr(colon) != portSuffix) return false;
    name = name.substr(0, colon);
  }
  return std::any_of(names.begin(), names.end(), [&](const std::string& allowed) { return equalsIgnoreCase(name, allowed); });
}

Response hostRefusal() { return textResponse(403, "403 Forbidden: this service answers only to localhost\n"); }

}  // namespace http
