#include "http/origin.h"

#include <algorithm>

#include "http/host.h"

namespace http {

bool originAccepted(const Request& request, const OriginPolicy& policy) {
  auto fetchSite = request.header("Sec-Fetch-Site");
  if (fetchSite && equalsIgnoreCase(*fetchSite, "cross-site")) return false;
  auto origin = request.header("Origin");
  if (!origin) return true;
  if (std::find(policy.allowedOrigins.begin(), policy.allowedOrigins.end(), *origin) != policy.allowedOrigins.end())
    return true;
  return std::any_of(kLoopbackHosts.begin(), kLoopbackHosts.end(), [&](const std::string& host) {
    return *origin == "http://" + host + ":" + policy.ownPort;
  });
}

}  // namespace http
