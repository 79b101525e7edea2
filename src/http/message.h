#pragma once
// The HTTP request and response as the router and its handlers see them. Kept free of
// Beast so that handlers and their tests need none of its headers.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive comparison of header names and tokens.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// The value of the first header with this name, if any.
std::optional<std::string_view> findHeader(const HeaderList& headers, std::string_view name);

struct Request {
  std::string method;  // as sent, upper case for the standard methods
  std::string target;  // the request target as sent
  std::string path;    // the target's path, percent-decoded
  std::string query;   // the target's query string, still encoded
  HeaderList headers;
  std::string body;
  // While the handler runs: true once the connection to the client has broken (it will read no
  // answer); a client that has only closed its sending side still waits for the answer. Unset
  // where the server cannot tell.
  std::function<bool()> clientGone = {};

  std::optional<std::string_view> header(std::string_view name) const {
    return findHeader(headers, name);
  }
};

struct Response {
  int status = 200;
  HeaderList headers;
  std::string body;
  // When set, the body is this file's content, streamed by the server.
  std::string filePath;

  // Sets a header, replacing every earlier value of it.
  void setHeader(std::string_view name, std::string value);
  void addHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
  std::optional<std::string_view> header(std::string_view name) const {
    return findHeader(headers, name);
  }
};

Response textResponse(int status, std::string body);
Response jsonResponse(int status, std::string body);

// Decodes %XX escapes (and '+' as a blank in form data); nothing for a broken escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusAsSpace);

// The decoded value of the first parameter `name` of a query string.
std::optional<std::string> queryParameter(std::string_view query, std::string_view name);

// Splits a request target into its percent-decoded path and its raw query string.
// Returns false for a target whose path cannot be decoded.
bool splitTarget(std::string_view target, std::string& path, std::string& query);

}  // namespace http
