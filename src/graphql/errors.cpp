/*
 * Writes errors into the response's JSON by building strings by hand. errorsJson joins the output
 * of errorJson, and errorJson embeds pathJson for the path. Messages, keys and extension names are
 * quoted with appendJsonString, while extension values are pasted in as JSON text that is already
 * formed. SyntaxError's constructor is also here; it folds the position into what().
 */
#include "graphql/errors.h"

#include "graphql/json_writer.h"

namespace graphql {

std::string pathJson(const Path& path) {
  std::string out = "[";
  const char* separator = "";
  for (const auto& segment : path) {
    out += separator;
    // A string segment is a response key and is quoted; any other segment is a list index written
    // as a bare number. For example, the path {"a", 0, "b"} becomes ["a",0,"b"].
    if (const auto* key = std::get_if<std::string>(&segment))
      appendJsonString(out, *key);
    else
      out += std::to_string(std::get<std::size_t>(segment));
    separator = ",";
  }
  out += ']';
  return out;
}

std::string errorJson(const Error& error) {
  std::string out = "{\"message\":";
  appendJsonString(out, error.message);
  if (!error.locations.empty()) {
    out += ",\"locations\":[";
    const char* separator = "";
    for (const auto& at : error.locations) {
      out += separator;
      out += "{\"line\":" + std::to_string(at.line) + ",\"column\":" + std::to_string(at.column) + "}";
      separator = ",";
    }
    out += ']';
  }
  if (!error.path.empty()) {
    out += ",\"path\":";
    out += pathJson(error.path);
  }
  if (!error.extensions.empty()) {
    out += ",\"extensions\":{";
    const char* separator = "";
    for (const auto& [name, json] : error.extensions) {
      out += separator;
      appendJsonString(out, name);
      out += ':';
      // The stored text goes in verbatim, so it must already be valid JSON: a bare word such as
      // NOT_FOUND, written without quotes, would make the whole response invalid.
      out += json;
      separator = ",";
    }
    out += '}';
  }
  out += '}';
  return out;
}

std::string errorsJson(const ErrorList& errors) {
  std::string out = "[";
  const char* separator = "";
  for (const auto& error : errors) {
    out += separator;
    out += errorJson(error);
    separator = ",";
  }
  out += ']';
  return out;
}

SyntaxError::SyntaxError(std::string message, Position at)
    : std::runtime_error(std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + message),
      message_(std::move(message)),
      position_(at) {}

}  // namespace graphql
