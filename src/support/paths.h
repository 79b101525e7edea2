#pragma once
// Lexical path handling with "/" as the separator, used for URL paths and for file paths alike.
#include <initializer_list>
#include <string>
#include <string_view>

#include "support/result.h"

namespace support::paths {

// The shortest equivalent path: repeated separators collapsed, "." elements removed, ".."
// elements resolved against what precedes them, no trailing separator; "" gives ".".
std::string clean(std::string_view path);

// The non-empty elements joined with "/" and cleaned; "" when every element is empty.
std::string join(std::initializer_list<std::string_view> elements);

// The text from the last "." after the last "/" or "\", or "" when there is none (a.b/c
// gives "", x.tar.gz gives ".gz").
std::string extension(std::string_view path);

// The URL with the elements appended to its path and the path cleaned; a final element that
// ends in "/" keeps one trailing "/". Fails when the URL does not parse.
Result<std::string> joinUrl(std::string_view url, std::initializer_list<std::string_view> elements);

}  // namespace support::paths
