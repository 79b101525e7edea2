#pragma once
// Cross-origin resource sharing: answers preflight requests itself and marks the answers
// to allowed origins.
#include <string>
#include <vector>

#include "http/router.h"

namespace http {

struct CorsPolicy {
  std::vector<std::string> allowedOrigins;
  std::vector<std::string> allowedMethods;
  std::vector<std::string> allowedHeaders;
  std::vector<std::string> exposedHeaders;
  int maxAgeSeconds = 0;
  bool allowCredentials = false;
};

// The service's policy: its desktop front end is the one allowed origin.
CorsPolicy serviceCorsPolicy();

Middleware corsMiddleware(CorsPolicy policy);

}  // namespace http
