#include "http/json_members.h"

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

namespace http {

namespace {

// A Boost.JSON parser handler that builds nothing: checking a body of hundreds of megabytes
// costs no memory. The limits and the parser's default options are those of boost::json::parse,
// so exactly the texts it reads are valid (nesting deeper than its 32 levels is not).
class JsonChecker {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return true; }
  bool on_object_end(std::size_t, boost::system::error_code&) { return true; }
  bool on_array_begin(boost::system::error_code&) { return true; }
  bool on_array_end(std::size_t, boost::system::error_code&) { return true; }
  bool on_key_part(boost::json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_key(boost::json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_string_part(boost::json::string_view part, std::size_t, boost::system::error_code&) { return keep(part); }
  bool on_string(boost::json::string_view part, std::size_t, boost::system::error_code&) { return keep(part); }
  bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t, boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_uint64(std::uint64_t, boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_double(double, boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_bool(bool, boost::system::error_code&) { return true; }
  bool on_null(boost::system::error_code&) { return true; }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

  // For a document that is a string: where its decoded text goes (nowhere when null).
  void keepStringsIn(std::string* text) { text_ = text; }

 private:
  bool keep(boost::json::string_view part) {
    if (text_) text_->append(part.data(), part.size());
    return true;
  }

  std::string* text_ = nullptr;
};

// Whether `json` is one complete JSON text; when it is a string, its text goes to `decoded`.
bool check(std::string_view json, std::string* decoded = nullptr) {
  boost::json::basic_parser<JsonChecker> parser(boost::json::parse_options{});
  parser.handler().keepStringsIn(decoded);
  boost::system::error_code error;
  const std::size_t used = parser.write_some(false, json.data(), json.size(), error);
  return !error && used == json.size();
}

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
  size_t at = skipSpace(json, 0);
  if (at == json.size() || json[at] != '{' || !isValidJson(json)) return std::nullopt;
  ++at;  // past '{'
  JsonMembers members;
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

bool isValidJson(std::string_view json) { return check(json); }

std::optional<std::string_view> findMember(const JsonMembers& members, std::string_view name) {
  for (const auto& [key, value] : members)
    if (key == name) return value;
  return std::nullopt;
}

std::optional<std::string> jsonStringValue(std::string_view json) {
  const size_t start = skipSpace(json, 0);
  if (start == json.size() || json[start] != '"') return std::nullopt;
  std::string text;
  text.reserve(json.size() - start);  // escapes only ever shorten the text
  if (!check(json, &text)) return std::nullopt;
  return text;
}

std::string jsonQuote(std::string_view text) { return boost::json::serialize(boost::json::string_view(text)); }

std::string errorResponseJson(std::string_view message) {
  return R"({"errors":[{"message":)" + jsonQuote(message) + R"(}],"data":null})";
}

}  // namespace http
