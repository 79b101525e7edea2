#include "http/json_members.h"

#include <boost/json.hpp>

namespace http {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view text, size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

// The end of the string literal that opens at `at` (the text is known to be valid JSON).
size_t stringEnd(std::string_view text, size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') ++at;
    else if (text[at] == '"') return at + 1;
  }
  return text.size();
}

// The end of the value that starts at `at`.
size_t valueEnd(std::string_view text, size_t at) {
  if (text[at] == '"') return stringEnd(text, at);
  if (text[at] != '{' && text[at] != '[') {
    while (at < text.size() && !isSpace(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
    return at;
  }
  int depth = 0;
  while (at < text.size()) {
    char c = text[at];
    if (c == '"') {
      at = stringEnd(text, at);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return at + 1;
    ++at;
  }
  return at;
}

}  // namespace

std::optional<JsonMembers> jsonObjectMembers(std::string_view json) {
  boost::system::error_code error;
  auto parsed = boost::json::parse(json, error);
  if (error || !parsed.is_object()) return std::nullopt;
  JsonMembers members;
  size_t at = skipSpace(json, 0) + 1;  // past '{'
  while (true) {
    at = skipSpace(json, at);
    if (json[at] == '}') break;
    if (json[at] == ',') at = skipSpace(json, at + 1);
    size_t keyEnd = stringEnd(json, at);
    auto key = jsonStringValue(json.substr(at, keyEnd - at));
    at = skipSpace(json, skipSpace(json, keyEnd) + 1);  // past ':'
    size_t end = valueEnd(json, at);
    members.emplace_back(key.value_or(""), json.substr(at, end - at));
    at = end;
  }
  return members;
}

bool isValidJson(std::string_view json) {
  boost::system::error_code error;
  boost::json::parse(json, error);
  return !error;
}

std::optional<std::string_view> findMember(const JsonMembers& members, std::string_view name) {
  for (const auto& [key, value] : members)
    if (key == name) return value;
  return std::nullopt;
}

std::optional<std::string> jsonStringValue(std::string_view json) {
  boost::system::error_code error;
  auto parsed = boost::json::parse(json, error);
  if (error || !parsed.is_string()) return std::nullopt;
  return std::string(parsed.as_string());
}

std::string jsonQuote(std::string_view text) { return boost::json::serialize(boost::json::string_view(text)); }

std::string errorResponseJson(std::string_view message) {
  return R"({"errors":[{"message":)" + jsonQuote(message) + R"(}],"data":null})";
}

}  // namespace http
