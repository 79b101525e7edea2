/*
 * Implements the header, response and request-target helpers declared alongside. splitTarget cuts
 * a target at its first '?' and decodes only the path; queryParameter later decodes each key and
 * value of the raw query as form data, with '+' as a blank. Header lists keep their order, so
 * lookups return the first match.
 */
#include "http/message.h"

#include <algorithm>
#include <cctype>

namespace http {

namespace {
// The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values,
// which it does not accept.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // The size check comes first because std::equal with three iterators reads as many characters of
  // b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string_view> findHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (equalsIgnoreCase(key, name)) return std::string_view(value);
  return std::nullopt;
}

void Response::setHeader(std::string_view name, std::string value) {
  // Removing every earlier copy first leaves at most one header of this name, and the new one goes
  // to the end of the list.
  std::erase_if(headers, [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

namespace {
Response typedResponse(int status, std::string body, const char* contentType) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  response.setHeader("Content-Type", contentType);
  return response;
}
}  // namespace

Response textResponse(int status, std::string body) {
  return typedResponse(status, std::move(body), "text/plain; charset=utf-8");
}

Response jsonResponse(int status, std::string body) { return typedResponse(status, std::move(body), "application/json"); }

std::optional<std::string> percentDecode(std::string_view text, bool plusAsSpace) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plusAsSpace) {
      decoded += ' ';
    } else if (c != '%') {
      decoded += c;
    } else {
      // A '%' needs two more characters: for "a%4", i is 1 and i + 2 is 3, equal to the size, so
      // the whole decode fails.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // For example "%2F" gives 2 * 16 + 15 = 47, the character '/'.
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return decoded;
}

std::optional<std::string> queryParameter(std::string_view query, std::string_view name) {
  size_t start = 0;
  // Using <= lets an empty query or a trailing '&' still yield one empty pair.
  while (start <= query.size()) {
    size_t end = std::min(query.find('&', start), query.size());
    std::string_view pair = query.substr(start, end - start);
    start = end + 1;
    size_t equals = pair.find('=');
    auto key = percentDecode(pair.substr(0, equals), true);
    // A key with a broken escape is skipped rather than fatal; for "a=1&b=2" and name "b" the
    // first pair is passed over.
    if (!key || *key != name) continue;
    // A bare key such as "flag" counts as present with an empty value.
    if (equals == std::string_view::npos) return std::string();
    if (auto value = percentDecode(pair.substr(equals + 1), true)) return value;
  }
  return std::nullopt;
}

bool splitTarget(std::string_view target, std::string& path, std::string& query) {
  auto mark = target.find('?');
  query = mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
  auto decoded = percentDecode(target.substr(0, mark), false);
  if (!decoded) return false;
  path = std::move(*decoded);
  return true;
}

}  // namespace http
