#pragma once
// Which pages may talk to the GraphQL routes. The service has no authentication, so a page
// from another site must not be able to run operations in the user's browser: CORS alone
// lets simple cross-site posts and GETs through.
#include <string>
#include <vector>

#include "http/message.h"

namespace http {

struct OriginPolicy {
  std::vector<std::string> allowedOrigins;  // the front end's origins
  std::string ownPort;                      // the service's own pages (the playground)
};

// True when the request has no Origin header, or one of the allowed or own origins, and
// the browser does not mark it as cross-site.
bool originAccepted(const Request& request, const OriginPolicy& policy);

}  // namespace http
