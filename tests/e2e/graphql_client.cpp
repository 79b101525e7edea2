/*
 * Sends one GraphQL operation at a time to the running service as a JSON POST to /query and parses
 * the answer into a JSON object. data and firstError both go through run and pick out data.<field>
 * or the first error message. Problems are recorded as non-fatal test failures, so a test goes on
 * to its next check. The free helpers build string literals, read JSON strings and supply one
 * embedded PNG, both as a data URI and as raw bytes.
 */
#include "graphql_client.h"

#include <gtest/gtest.h>

#include "loopback_client.h"

namespace e2e {
namespace {

// A 1x1 pixel picture.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

}  // namespace

// Each call opens a new client on the service's port. A status other than 200 is recorded but the
// body is still parsed, so callers can inspect error answers too.
boost::json::object GraphqlClient::run(const std::string& query, const boost::json::object& variables) const {
  http::testing::HttpClient client(service_.port());
  boost::json::object body{{"query", query}};
  // An empty variables object is left out of the body entirely rather than sent as {}.
  if (!variables.empty()) body["variables"] = variables;
  auto response =
      client.request("POST", "/query", {{"Content-Type", "application/json"}}, boost::json::serialize(body));
  EXPECT_EQ(response.status, 200) << query << "\n" << response.body;
  boost::system::error_code error;
  // Parsing uses an error code instead of throwing; on bad JSON an empty object is returned, so
  // data and firstError then report a missing member.
  boost::json::value parsed = boost::json::parse(response.body, error);
  if (error || !parsed.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << response.body;
    return {};
  }
  return parsed.as_object();
}

boost::json::value GraphqlClient::data(const std::string& query, const std::string& field,
                                       const boost::json::object& variables) const {
  boost::json::object answer = run(query, variables);
  // An "errors" member is only recorded as a failure; the field is still returned if present.
  EXPECT_FALSE(answer.contains("errors")) << query << "\n" << boost::json::serialize(answer);
  const boost::json::value* data = answer.if_contains("data");
  if (!data || !data->is_object() || !data->as_object().contains(field)) {
    ADD_FAILURE() << "no data." << field << " in " << boost::json::serialize(answer);
    // JSON null stands in for the missing field, so chained at() calls in a test fail on it.
    return nullptr;
  }
  return data->as_object().at(field);
}

std::string GraphqlClient::firstError(const std::string& query, const boost::json::object& variables) const {
  boost::json::object answer = run(query, variables);
  const boost::json::value* errors = answer.if_contains("errors");
  // Absent, non-array and empty "errors" all count as no error.
  if (!errors || !errors->is_array() || errors->as_array().empty()) {
    ADD_FAILURE() << "no error in " << boost::json::serialize(answer);
    return "";
  }
  return text(errors->as_array().front().as_object().at("message"));
}

// Serialising a JSON string gives quoted, escaped text, e.g. a"b becomes "a\"b", which is also a
// valid GraphQL string literal.
std::string literal(const std::string& value) { return boost::json::serialize(boost::json::value(value)); }

std::string text(const boost::json::value& value) {
  if (!value.is_string()) {
    ADD_FAILURE() << "not a string: " << boost::json::serialize(value);
    return "";
  }
  return std::string(value.as_string());
}

std::string pngDataUri() { return std::string("data:image/png;base64,") + kPngBase64; }

std::string pngBytes() {
  std::string bytes;
  // Decoded here to keep the fixture free of the service's own Base64 code.
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned buffer = 0;
  int bits = 0;
  // Reading stops at the first '=' padding or at the string's end.
  for (const char* c = kPngBase64; *c && *c != '='; ++c) {
    // Six bits are added per character and a byte is emitted whenever eight or more are pending.
    // Four characters give 24 bits: 12 give a byte with 4 left, then 10 give one with 2 left, then
    // 8 give one with 0 left, so three bytes. High bits shifted out of the unsigned are never
    // read, since the mask keeps only the byte being emitted.
    buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(*c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return bytes;
}

}  // namespace e2e
