// Request parsing helpers: targets, query strings, raw JSON members and multipart forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>

#include "http/graphql_server.h"
#include "http/json_members.h"
#include "http/message.h"
#include "http/multipart.h"

namespace http {
namespace {

// Percent escapes in the path are decoded, "%2e%2e" to ".." included, so refusing such paths falls
// to the route. "+" stays a plus in a path, and a truncated or non-hex escape fails the whole
// target.
TEST(SplitTarget, DecodesThePathAndKeepsTheQueryEncoded) {
  struct Case {
    std::string target, path, query;
    bool ok;
  } cases[] = {
      {"/query?query=%7Bx%7D", "/query", "query=%7Bx%7D", true},
      {"/static/a%20b.zip", "/static/a b.zip", "", true},
      {"/static/%2e%2e/x", "/static/../x", "", true},
      {"/static/a+b", "/static/a+b", "", true},
      {"/bad%2", "", "", false},
      {"/bad%zz", "", "", false},
  };
  for (const auto& c : cases) {
    std::string path, query;
    EXPECT_EQ(splitTarget(c.target, path, query), c.ok) << c.target;
    // On failure the outputs are not checked.
    if (!c.ok) continue;
    EXPECT_EQ(path, c.path) << c.target;
    EXPECT_EQ(query, c.query) << c.target;
  }
}

TEST(QueryParameter, DecodesFormEncoding) {
  // In a query string "+" decodes to a space and escapes are decoded. "1.50" keeps its text. A
  // name with no "=" gives an empty value, and an absent name gives nullopt.
  std::string query = "query=%7B+a+%7D&variables=%7B%22n%22%3A1.50%7D&empty&operationName=A";
  EXPECT_EQ(queryParameter(query, "query"), "{ a }");
  EXPECT_EQ(queryParameter(query, "variables"), R"({"n":1.50})");
  EXPECT_EQ(queryParameter(query, "empty"), "");
  EXPECT_EQ(queryParameter(query, "operationName"), "A");
  EXPECT_EQ(queryParameter(query, "missing"), std::nullopt);
}

TEST(JsonObjectMembers, KeepsTheExactTextOfEveryValue) {
  std::string json = R"( { "query" : "{ a }", "variables":{"n":1.50,"s":"}\"{","l":[1e2, {"x":[]}]} ,"e\u0078t":null } )";
  auto members = jsonObjectMembers(json);
  ASSERT_TRUE(members);
  // Three members: query, variables and the escaped key.
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ(findMember(*members, "query"), R"("{ a }")");
  // Value text is kept as written: 1.50 stays 1.50 rather than 1.5, 1e2 stays 1e2, and inner
  // spaces remain.
  EXPECT_EQ(findMember(*members, "variables"), R"({"n":1.50,"s":"}\"{","l":[1e2, {"x":[]}]})");
  EXPECT_EQ(findMember(*members, "ext"), "null");
}

TEST(JsonObjectMembers, RefusesWhatIsNotAnObject) {
  // Empty text, an array, a string, an unclosed object, a trailing comma, trailing text and null
  // are refused; the empty object passes.
  for (const char* json : {"", "[]", "\"x\"", "{", "{\"a\":1,}", "{\"a\":1} x", "null"})
    EXPECT_FALSE(jsonObjectMembers(json)) << json;
  EXPECT_TRUE(jsonObjectMembers("{}"));
}

// For example nested("[", "]", 3) gives "[[[]]]".
std::string nested(std::string_view open, std::string_view close, size_t levels) {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += open;
  for (size_t i = 0; i < levels; ++i) text += close;
  return text;
}

// The checks read the text without building it, and must judge every text exactly as
// boost::json::parse does (which built a whole tree for them): its nesting limit, its refusals,
// its decoding of strings.
TEST(JsonChecks, JudgeEveryTextAsBoostJsonParseDoes) {
  // One MiB of 'b', used for a long string alone, inside an object, and without its closing quote.
  const std::string big(1 << 20, 'b');
  // Whitespace, out-of-range and malformed numbers, escapes with a surrogate pair and a lone
  // surrogate, raw and broken UTF-8, a NUL and a raw newline inside strings, comments, trailing
  // commas, duplicate keys, and nesting around 32 levels, boost::json's default depth limit, up to
  // 100000. The NUL case needs its explicit length of 5, because the literal would otherwise end
  // at the NUL.
  const std::string texts[] = {
      "", "   ", "{}", " {\"a\" : [1, -0.5e3, true, null, \"x\"]} ", "[]", "1", "1e999", "-", "01", "NaN",
      "null", "\"x\"", "  \"x\"  ", "\"x\" y", "\"a\\u00e9\\ud83d\\ude00\\n\\\"\"", "\"\\ud800\"", "\"\\x\"",
      "\"\xc3\xa9\"", "\"\xff\"", "\"\xc3\"", std::string("\"a\0b\"", 5), "\"a\nb\"", "{\"a\":1,}", "[1,]",
      "/*c*/{}", "{} // c", "{\"a\":1}{\"b\":2}", "{\"a\" 1}", "{1:2}", "{\"a\":1,\"a\":2}",
      nested("[", "]", 31), nested("[", "]", 32), nested("[", "]", 33), nested("[", "]", 100000),
      "{\"d\":" + nested("{\"e\":", "1}", 30) + "}", "{\"d\":" + nested("{\"e\":", "1}", 31) + "}",
      nested("[", "", 100000), "\"" + big + "\"", "{\"v\":\"" + big + "\"}", "\"" + big,
  };
  for (const std::string& text : texts) {
    boost::system::error_code error;
    // parse's error decides what each check must say about the same text.
    const boost::json::value parsed = boost::json::parse(text, error);
    // Only the first 80 characters are shown, so a failure on a 1 MiB text stays readable.
    const std::string shown = text.substr(0, 80);
    EXPECT_EQ(isValidJson(text), !error) << shown;
    EXPECT_EQ(jsonObjectMembers(text).has_value(), !error && parsed.is_object()) << shown;
    const std::optional<std::string> string = jsonStringValue(text);
    // ASSERT stops the loop before *string is read when the two disagree.
    ASSERT_EQ(string.has_value(), !error && parsed.is_string()) << shown;
    if (string) {
      // The decoded value must match boost's byte for byte, escapes and surrogate pairs included.
      EXPECT_EQ(*string, std::string(parsed.as_string().data(), parsed.as_string().size())) << shown;
    }
  }
}

// A request's variables reach the engine as a view of the body, not as a copy; a request kept
// beyond the body (a websocket operation's task) holds its own copy.
TEST(RawRequestFromJson, BorrowsTheMembersAndACopyOwnsThem) {
  // The 1 MiB picture makes a copy of the variables costly, and the pointer check below shows none
  // was made.
  std::string body = R"({"query":"{ a }","variables":{"picture":")" + std::string(1 << 20, 'p') +
                     R"("},"extensions":{"e":1}})";
  auto request = rawRequestFromJson(body, graphql::Transport::Post);
  ASSERT_TRUE(request);
  const std::string_view variables = request->variablesJson.text();
  // The view points into body itself, at the start of the variables object.
  EXPECT_EQ(variables.data(), body.data() + body.find(R"({"picture")"));
  const std::string expected(variables);
  // Both copy construction and copy assignment are checked.
  graphql::RawRequest kept = *request;
  graphql::RawRequest assigned;
  assigned = *request;
  // Overwriting the body would change any view still pointing into it; the copies must keep the
  // original text.
  std::fill(body.begin(), body.end(), 'x');
  for (const graphql::RawRequest* copy : {&kept, &assigned}) {
    EXPECT_EQ(copy->query, "{ a }");
    EXPECT_TRUE(copy->variablesJson == expected);
    EXPECT_EQ(copy->extensionsJson, R"({"e":1})");
  }
}

TEST(MultipartForm, ReadsFieldsAndFiles) {
  // Three parts after the boundary XyZ: two plain fields and one file with its own Content-Type.
  std::string body =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"operations\"\r\n\r\n"
      "{\"query\":\"{a}\"}\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"map\"\r\n\r\n"
      "{\"0\":[\"variables.file\"]}\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"0\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\n"
      "line one\r\nline two\r\n"
      "--XyZ--\r\n";
  auto form = parseMultipartForm("multipart/form-data; boundary=XyZ", body);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->field("operations"), "{\"query\":\"{a}\"}");
  EXPECT_EQ(form->field("map"), "{\"0\":[\"variables.file\"]}");
  EXPECT_TRUE(form->hasFile("0"));
  // The CRLF before the next delimiter belongs to the delimiter, so only the inner CRLF stays in
  // the content.
  EXPECT_EQ(form->parts[2].content, "line one\r\nline two");
  // A part with a filename is a file, so field() does not return it.
  EXPECT_FALSE(form->field("0"));
}

TEST(MultipartForm, RefusesBrokenBodies) {
  struct Case {
    const char* contentType;
    const char* body;
  } cases[] = {
      {"multipart/form-data", "--a\r\n\r\nx\r\n--a--"},
      {"multipart/form-data; boundary=a", "no delimiter"},
      {"multipart/form-data; boundary=a", "--a\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nunterminated"},
      {"multipart/form-data; boundary=a", "--a\r\nNo-Disposition: x\r\n\r\nv\r\n--a--"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parseMultipartForm(c.contentType, c.body)) << c.body;
}

}  // namespace
}  // namespace http

namespace http {
namespace {

// Every cut-off version of valid input must be refused or read, never read out of bounds.
TEST(Parsers, SurviveEveryTruncationOfValidInput) {
  // Holds escaped quotes and braces in a string, a nested string containing "]}", a null and an
  // exponent, so cuts land inside strings, escapes and numbers.
  const std::string json = R"({"query":"q \"x\" {}","variables":{"a":[1,{"b":"]}"}],"c":null},"e":-1.5e3})";
  const std::string form =
      "--B\r\nContent-Disposition: form-data; name=\"operations\"\r\n\r\n{\"query\":\"{a}\"}\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"0\"; filename=\"f\r\n\r\nxx\r\n--B--\r\n";
  // Lengths from 0 to the full size; only the full text yields members.
  for (size_t length = 0; length <= json.size(); ++length) {
    auto members = jsonObjectMembers(json.substr(0, length));
    EXPECT_EQ(members.has_value(), length == json.size()) << length;
  }
  for (size_t length = 0; length <= form.size(); ++length) {
    // Results are not checked: the test passes when parsing returns. The second content type
    // leaves its quoted boundary unclosed, and the file part's filename quote is never closed.
    parseMultipartForm("multipart/form-data; boundary=B", form.substr(0, length));
    parseMultipartForm("multipart/form-data; boundary=\"B", form.substr(0, length));
  }
  // Escapes cut off at the end of a path or a query, and a bare "?".
  for (const char* target : {"%", "%4", "/%41%", "?", "/?%", "/a?query=%"}) {
    std::string path, query;
    splitTarget(target, path, query);
    queryParameter(query, "query");
  }
}

}  // namespace
}  // namespace http
