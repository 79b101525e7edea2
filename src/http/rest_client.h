#pragma once
// Plain-text GET requests to other web services (the version service). Every request has a
// connect and a total time-out, so a service that accepts and never answers cannot hold a
// GraphQL request open; TLS certificates are verified.
#include <chrono>
#include <optional>
#include <string>

namespace http {

struct TextAnswer {
  std::optional<long> status;  // none when the request failed or timed out
  std::string body;
};

struct RestClientOptions {
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(5)};
  std::chrono::milliseconds totalTimeout{std::chrono::seconds(15)};
};

// One GET with its own connection handle; never throws.
TextAnswer getText(const std::string& url, const RestClientOptions& options = {});

}  // namespace http
