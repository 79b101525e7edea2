/*
 * Wraps a request handler with CORS handling for cross-origin browser calls. Cors answers
 * preflight requests itself and never passes them on. Every other request goes to the next
 * handler, gains a Vary header and, for a listed origin, the allow-origin, expose and credentials
 * headers. Origins must match a list entry exactly, while methods and headers are compared with
 * equalsIgnoreCase. serviceCorsPolicy builds the fixed policy of this service, and corsMiddleware
 * turns any policy into a Middleware.
 */
#include "http/cors.h"

#include <algorithm>
#include <sstream>

namespace http {

namespace {

constexpr const char* kAllowedOrigins = "http://localhost:3002";

// Splits on separator, trims spaces and tabs from each item and drops empty ones: "a, ,b," gives
// {"a","b"} and empty text gives none. The <= bound lets the item after the last separator be
// read.
std::vector<std::string> splitList(std::string_view text, char separator) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) items.emplace_back(item);
    start = end + 1;
  }
  return items;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& v) { return equalsIgnoreCase(v, value); });
}

// Joins with ", ", the form HTTP list headers use.
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

class Cors {
 public:
  explicit Cors(CorsPolicy policy) : policy_(std::move(policy)) {}

  Response operator()(const Request& request, const Handler& next) const {
    // An OPTIONS without Access-Control-Request-Method is not a preflight and goes to the next
    // handler like any other request.
    if (request.method == "OPTIONS" && request.header("Access-Control-Request-Method")) return preflight(request);
    Response response = next(request);
    // Added whether or not the origin is allowed, because the same URL answers differently per
    // Origin and shared caches must keep those answers apart.
    response.addHeader("Vary", "Origin");
    auto origin = request.header("Origin");
    if (origin && originAllowed(*origin)) {
      // The request's own origin is echoed back rather than a wildcard, so the header names one
      // allowed origin.
      response.setHeader("Access-Control-Allow-Origin", std::string(*origin));
      if (!policy_.exposedHeaders.empty())
        response.setHeader("Access-Control-Expose-Headers", joined(policy_.exposedHeaders));
      if (policy_.allowCredentials) response.setHeader("Access-Control-Allow-Credentials", "true");
    }
    return response;
  }

 private:
  // Answered here and never passed on; the permission headers only when every part of
  // the request is allowed.
  Response preflight(const Request& request) const {
    Response response;
    response.status = 204;
    response.addHeader("Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    auto origin = request.header("Origin");
    std::string method(request.header("Access-Control-Request-Method").value_or(""));
    // Uppercased so the echoed Allow-Methods value is canonical, e.g. "post" becomes "POST".
    std::transform(method.begin(), method.end(), method.begin(), ::toupper);
    // An absent header gives an empty list, which all_of counts as allowed.
    auto requestedHeaders = splitList(request.header("Access-Control-Request-Headers").value_or(""), ',');
    bool headersAllowed = std::all_of(requestedHeaders.begin(), requestedHeaders.end(),
                                      [&](const std::string& h) { return contains(policy_.allowedHeaders, h); });
    // A refused preflight is still a 204, but with no Access-Control-Allow-* header, which
    // browsers read as denial.
    if (!origin || !originAllowed(*origin) || !contains(policy_.allowedMethods, method) || !headersAllowed)
      return response;
    response.addHeader("Access-Control-Allow-Origin", std::string(*origin));
    response.addHeader("Access-Control-Allow-Methods", method);
    // Echoes the requested names as sent, trimmed, not the whole allowed list.
    if (!requestedHeaders.empty()) response.addHeader("Access-Control-Allow-Headers", joined(requestedHeaders));
    if (policy_.allowCredentials) response.addHeader("Access-Control-Allow-Credentials", "true");
    if (policy_.maxAgeSeconds > 0) response.addHeader("Access-Control-Max-Age", std::to_string(policy_.maxAgeSeconds));
    return response;
  }

  // Exact and case-sensitive, unlike the checks on methods and headers.
  bool originAllowed(std::string_view origin) const {
    return std::find(policy_.allowedOrigins.begin(), policy_.allowedOrigins.end(), origin) != policy_.allowedOrigins.end();
  }

  CorsPolicy policy_;
};

}  // namespace

CorsPolicy serviceCorsPolicy() {
  CorsPolicy policy;
  // The origin list is kept as comma-separated text and split like a header value.
  policy.allowedOrigins = splitList(kAllowedOrigins, ',');
  policy.allowedMethods = {"GET", "POST", "PUT", "DELETE", "OPTIONS"};
  policy.allowedHeaders = {"Accept",
                           "Authorization",
                           "Content-Type",
                           "X-CSRF-Token",
                           "Access-Control-Allow-Origin",
                           "apollographql-client-name",
                           "apollographql-client-version"};
  policy.exposedHeaders = {"Link"};
  // Lets browsers reuse a preflight answer for 300 seconds.
  policy.maxAgeSeconds = 300;
  policy.allowCredentials = false;
  return policy;
}

Middleware corsMiddleware(CorsPolicy policy) { return Cors(std::move(policy)); }

}  // namespace http
