#pragma once
// The top-level members of a JSON object with each value's exact text, so that variables
// reach the GraphQL layer with their numbers as the client wrote them.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using JsonMembers = std::vector<std::pair<std::string, std::string_view>>;

// Nothing when `json` is not valid JSON or not an object. The views point into `json`.
std::optional<JsonMembers> jsonObjectMembers(std::string_view json);

// Valid as Boost.JSON reads it by default: nesting at most 32 levels deep, no comments, UTF-8.
// Checked without building anything, so a body of any size costs no memory here.
bool isValidJson(std::string_view json);

// The member's value, if present.
std::optional<std::string_view> findMember(const JsonMembers& members, std::string_view name);

// The text of a JSON string value, nothing for any other value.
std::optional<std::string> jsonStringValue(std::string_view json);

// `text` as a JSON string literal.
std::string jsonQuote(std::string_view text);

// {"errors":[{"message":...}],"data":null}
std::string errorResponseJson(std::string_view message);

}  // namespace http
