/*
 * Provides lexical helpers for '/'-separated paths and URLs that never touch the file system.
 * clean resolves ".", ".." and repeated slashes, and join and joinUrl rely on it. extension takes
 * the suffix after the last dot in the final path element. joinUrl parses the URL with Boost.URL
 * and rejects non-digit ports itself. It then cleans the joined path, keeps relative paths
 * relative and carries over a trailing slash, and writes the path back into the URL.
 */
#include "support/paths.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <optional>
#include <vector>

namespace support::paths {

std::string clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // Uses <= so the element after the last slash is visited as well; a trailing slash yields an
  // empty element, which is skipped.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == ".") {
      // nothing
    } else if (element == "..") {
      // In a rooted path, a ".." at the top is dropped ("/../a" becomes "/a"). In a relative path
      // it is kept: "a/../../b" becomes [..] then [.., b], giving "../b".
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!rooted)
        kept.push_back(element);
    } else {
      kept.push_back(element);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  // A path that cleans to nothing returns ".": "a/.." gives ".", while "/" stays "/".
  return out.empty() ? "." : out;
}

// Empty elements are skipped, so join({"a", "", "../b"}) cleans "a/../b" to "b". If every element
// is empty the result is "" rather than ".".
std::string join(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += element;
  }
  return joined.empty() ? std::string() : clean(joined);
}

std::string extension(std::string_view path) {
  std::size_t separator = path.find_last_of("/\\");
  std::size_t point = path.rfind('.');
  // A dot before the last '/' or '\\' does not count: "dir.d/file" gives "", and "a/b.tar.gz"
  // gives ".gz".
  if (point == std::string_view::npos || (separator != std::string_view::npos && point < separator)) return "";
  return std::string(path.substr(point));
}

namespace {
// The port of the URL's authority when it holds anything but digits. Checked by hand because
// the URL parser reads a malformed port such as ":abc" as the start of the path.
std::optional<std::string> invalidPort(std::string_view url) {
  std::size_t start = url.find("://");
  // Without "://" there is no authority, so no port is checked.
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view authority = url.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Skips a bracketed IPv6 host so the colons inside it are not read as a port; without a closing
  // ']' the whole authority is dropped.
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    authority.remove_prefix(close == std::string_view::npos ? authority.size() : close + 1);
  }
  std::size_t colon = authority.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view port = authority.substr(colon + 1);
  // An empty port such as "host:" has no non-digit character, so it passes this check.
  if (port.find_first_not_of("0123456789") == std::string_view::npos) return std::nullopt;
  return std::string(port);
}
}  // namespace

Result<std::string> joinUrl(std::string_view url, std::initializer_list<std::string_view> elements) {
  auto parsed = boost::urls::parse_uri_reference(boost::core::string_view(url.data(), url.size()));
  if (!parsed) return makeError("parse \"" + std::string(url) + "\": " + parsed.error().message());
  if (auto port = invalidPort(url)) return makeError("parse \"" + std::string(url) + "\": invalid port \":" + *port + "\" after host");
  boost::urls::url result(*parsed);
  std::string base(result.encoded_path());
  // A relative base is given a leading '/' only while cleaning, so ".." cannot climb above it. For
  // example, base "a/b" with {"../../.."} cleans to "/", which becomes "".
  const bool relative = base.empty() || base.front() != '/';
  std::string joined = relative ? "/" + base : base;
  for (std::string_view element : elements) {
    joined += '/';
    joined += element;
  }
  std::string path = clean(joined);
  if (relative) path.erase(0, 1);  // a relative URL stays relative, without climbing above it
  // The trailing slash comes from the last element, or from the base when no elements are given:
  // "/api/" with {"v1/"} gives "/api/v1/".
  std::string_view last = elements.size() ? *(elements.end() - 1) : std::string_view(base);
  if (!last.empty() && last.back() == '/' && (path.empty() || path.back() != '/')) path += '/';
  // A path the URL cannot hold makes set_encoded_path throw; the exception is returned as an error
  // instead.
  try {
    result.set_encoded_path(path);
  } catch (const std::exception& e) {
    return makeError("join \"" + std::string(url) + "\": " + e.what());
  }
  // Returns the full URL text, keeping the original scheme, host, query and fragment.
  return std::string(result.buffer());
}

}  // namespace support::paths
