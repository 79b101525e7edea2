#include "http/origin.h"

#include <algorithm>

namespace http {

namespace {
constexpr const char* kOwnHosts[] = {"localhost", "127.0.0.1", "[::1]"};
}

bool originAccepted(const Request& request, const OriginPolicy& policy) {
  auto fetchSite = request.header("Sec-Fetch-Site");
  if (fetchSite && equalsIgnoreCase(*fetchSite, "cross-site")) return false;
  auto origin = request.header("Origin");
  if (!origin) return true;
  if (std::find(policy.allowedOrigins.begin(), policy.allowedOrigins.end(), *origin) != policy.allowedOrigins.end())
    return true;
  return std::any_of(std::begin(kOwnHosts), std::end(kOwnHosts), [&](const char* host) {
    return *origin == "http://" + std::string(host) + ":" + policy.ownPort;
  });
}

}  // namespace http
