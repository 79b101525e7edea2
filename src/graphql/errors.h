#pragma once
// GraphQL errors as the response carries them: {message, locations?, path?, extensions?}.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "graphql/ast.h"

namespace graphql {

// One step of a response path: a response key or a 0-based list index.
using PathSegment = std::variant<std::string, std::size_t>;
using Path = std::vector<PathSegment>;

// The path as JSON: ["getCompanies","data",0,"id"].
std::string pathJson(const Path& path);

struct Error {
  std::string message;
  std::vector<Position> locations;
  Path path;
  // Members of "extensions" as name -> JSON text (e.g. {"code", "\"PERSISTED_QUERY_NOT_FOUND\""}).
  std::vector<std::pair<std::string, std::string>> extensions;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  Error(std::string text, Position at) : message(std::move(text)) {
    if (at.known()) locations.push_back(at);
  }
};

using ErrorList = std::vector<Error>;

// {"message":...,"locations":[{"line":1,"column":2}],"path":[...],"extensions":{...}}; empty
// members are left out.
std::string errorJson(const Error& error);
// [ ... ] of errorJson.
std::string errorsJson(const ErrorList& errors);

// A syntax error of the lexer or parser. what() is "line:column: message"; the message
// alone and the position are kept for the response's error entry.
class SyntaxError : public std::runtime_error {
 public:
  SyntaxError(std::string message, Position at);
  const std::string& message() const { return message_; }
  Position position() const { return position_; }

 private:
  std::string message_;
  Position position_;
};

}  // namespace graphql
