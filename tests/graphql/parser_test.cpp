/*
 * Tests parseQuery and parseSchema from the outside: which documents are accepted, the message and
 * line:column of the SyntaxError for each malformed one, the Document model that gets built, how
 * string and block-string literals are decoded, and the depth and token bounds set through
 * ParseLimits. Table-driven tests pair each input with a label that is streamed into every failure
 * message, so a failing row can be found. Schema parsing is checked for the definitions it keeps
 * and for the position at which it refuses query text and bad directive locations.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphql/parser.h"

namespace graphql {
namespace {

// One accepted document; name is only a label for failure output.
struct ValidCase {
  const char* name;
  const char* text;
};

TEST(ParseQuery, AcceptsTheWholeExecutableLanguage) {
  const ValidCase cases[] = {
      {"shorthand", "{ a }"},
      {"named query with variables and defaults",
       "query Q($id: ID!, $n: Int = 3, $l: [String!] = [\"a\"], $o: In = {a: 1, b: [true, null]}) { f(id: $id) }"},
      {"mutation and subscription", "mutation M { m } subscription S { s }"},
      {"aliases, arguments and directives", "{ x: f(a: 1, b: -2.5e3, c: ENUM, d: \"s\") @skip(if: false) @include(if: $v) }"},
      {"fragments and inline fragments", "{ ...F ... on T { a } ... @include(if: true) { b } } fragment F on T { c }"},
      {"block string, unicode escapes, comments and commas", "{ f(a: \"\"\"\n  x\n  y\"\"\", b: \"\\u00e9\\u{1F600}\\ud83d\\ude00\") # c\n ,,, }"},
      {"variable directives", "query ($a: Int @deprecated) { f }"},
      {"byte order mark", "\xEF\xBB\xBF{ a }"},
  };
  for (const auto& c : cases) EXPECT_NO_THROW(parseQuery(c.text)) << c.name;
}

struct InvalidCase {
  const char* name;
  const char* text;
  // Expected 1-based line and column of the fault. For "{ a" the columns are brace 1, space 2, a
  // 3, so end of input is reported at column 4.
  Position at;
  const char* message;
};

TEST(ParseQuery, RefusesMalformedDocumentsWithPosition) {
  const InvalidCase cases[] = {
      {"empty", "", {1, 1}, "Unexpected <EOF>"},
      {"unclosed selection", "{ a", {1, 4}, "Expected Name, found <EOF>"},
      {"empty selection", "{ }", {1, 3}, "Expected Name, found \"}\""},
      {"leading zero", "{ f(a: 01) }", {1, 9}, "Invalid number, unexpected digit after 0: \"1\""},
      {"number followed by name", "{ f(a: 1x) }", {1, 9}, "Invalid number, expected digit but got \"x\""},
      {"unterminated string", "{ f(a: \"abc) }", {1, 8}, "Unterminated string"},
      {"string across lines", "{ f(a: \"a\nb\") }", {1, 8}, "Unterminated string"},
      {"bad escape", "{ f(a: \"\\x\") }", {1, 9}, "Invalid character escape sequence"},
      {"lone surrogate", "{ f(a: \"\\ud800\") }", {1, 9}, "Invalid Unicode escape sequence"},
      {"control character", "{ a\x01 }", {1, 4}, "Unexpected character U+0001"},
      {"fragment named on", "fragment on on T { a }", {1, 10}, "Unexpected Name \"on\""},
      {"variable in default", "query ($a: Int = $b) { f }", {1, 18}, "Unexpected \"$\""},
      {"single dot", "{ .a }", {1, 3}, "Unexpected \".\"; did you mean \"...\"?"},
      {"second line position", "{\n  a(b: ) }", {2, 8}, "Unexpected \")\""},
      // Columns count characters, not bytes; CR LF, CR and LF each end one line.
      {"character of a comment", "# comment with \xC3\xA9\n{ a ? }", {2, 5}, "Unexpected character \"?\""},
      {"line terminators", "{ a\r\n b\r c\n ? }", {4, 2}, "Unexpected character \"?\""},
      {"leading byte order mark", "\xEF\xBB\xBF{ ? }", {1, 3}, "Unexpected character \"?\""},
      {"byte order mark inside", "{ a \xEF\xBB\xBF ? }", {1, 7}, "Unexpected character \"?\""},
      {"lines of a block string", "{ f(a: \"\"\"x\r\n \xC3\xA9\"\"\") ? }", {2, 8}, "Unexpected character \"?\""},
      {"escape and character of a string", "{ f(a: \"\\u00e9 \xC3\xA9\") ? }", {1, 20}, "Unexpected character \"?\""},
      // Of two faults the first in the document is reported, whichever kind it is.
      {"syntax error before a malformed token", "{ a(b: ) } \x01", {1, 8}, "Unexpected \")\""},
      {"malformed token before a syntax error", "{ a \x01 (b: ) }", {1, 5}, "Unexpected character U+0001"},
  };
  // Only SyntaxError is caught, so any other exception escapes and fails the whole test rather
  // than one row; a document that parses is reported as a failure of its row.
  for (const auto& c : cases) {
    try {
      parseQuery(c.text);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const SyntaxError& error) {
      EXPECT_EQ(error.message(), c.message) << c.name;
      // Prints the actual line:column so that a position mismatch can be read straight from the
      // failure output.
      EXPECT_EQ(error.position(), c.at) << c.name << " at " << error.position().line << ":" << error.position().column;
    }
  }
}

// A type definition inside a query document is not refused; it is kept in foreignDefinitions with
// its keyword, name and position. It starts the third line, hence {3, 1}.
TEST(ParseQuery, BuildsTheDocumentModel) {
  const Document document = parseQuery(
      "query Q($v: [Int!]! = [1]) { a: f(x: $v, y: {k: \"s\"}) @skip(if: true) { ...F } }\n"
      "fragment F on T { ... on U { g } }\n"
      "type X { y: Int }");
  ASSERT_EQ(document.operations.size(), 1u);
  const auto& operation = document.operations[0];
  EXPECT_EQ(operation.name, "Q");
  EXPECT_EQ(operation.variableDefinitions[0].type.toString(), "[Int!]!");
  // printValue writes a literal back in source syntax, which is how the default list and the
  // object argument are compared below.
  EXPECT_EQ(printValue(*operation.variableDefinitions[0].defaultValue), "[1]");
  const Selection& field = operation.selectionSet[0];
  // The response key is the alias when one is given, while name keeps the field's own name f.
  EXPECT_EQ(field.responseKey(), "a");
  EXPECT_EQ(field.name, "f");
  EXPECT_EQ(field.arguments[0].value.kind, ValueKind::Variable);
  EXPECT_EQ(printValue(field.arguments[1].value), "{k: \"s\"}");
  EXPECT_EQ(field.directives[0].name, "skip");
  EXPECT_EQ(field.selectionSet[0].kind, SelectionKind::FragmentSpread);
  EXPECT_EQ(document.fragments[0].selectionSet[0].typeCondition, "U");
  ASSERT_EQ(document.foreignDefinitions.size(), 1u);
  EXPECT_EQ(document.foreignDefinitions[0].kind, "type");
  EXPECT_EQ(document.foreignDefinitions[0].name, "X");
  EXPECT_EQ(document.foreignDefinitions[0].position, (Position{3, 1}));
}

TEST(ParseQuery, StringValuesOutliveTheTokensAfterThem) {
  const Document document =
      parseQuery("{ f(a: \"x\\ty\", b: \"\"\" block \"\"\", c: \"\\u00e9\", d: \"plain\", e: \"\\\"\") }");
  const std::vector<std::string> expected = {"x\ty", " block ", "\xC3\xA9", "plain", "\""};
  const auto& arguments = document.operations[0].selectionSet[0].arguments;
  ASSERT_EQ(arguments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(arguments[i].value.text, expected[i]) << arguments[i].name;
}

// The lines are an empty one, four spaces then first, six spaces then second, four spaces then an
// escaped triple quote, and two spaces. The common indentation of the lines after the first is 4,
// so each loses four spaces; the leading empty line and the trailing line of spaces are dropped,
// and the escape becomes a plain triple quote.
TEST(ParseQuery, BlockStringsLoseTheirCommonIndentation) {
  const Document document = parseQuery("{ f(a: \"\"\"\n    first\n      second\n    \\\"\"\"\n  \"\"\") }");
  EXPECT_EQ(document.operations[0].selectionSet[0].arguments[0].value.text, "first\n  second\n\"\"\"");
}

// 100,000 unclosed selection sets, or list brackets inside an argument, must end in SyntaxError
// rather than in unbounded recursion. Then 51 nested selection sets pass under the default limit
// but fail with maxDepth 50.
TEST(ParseQuery, DeepNestingIsASyntaxErrorNotACrash) {
  for (const auto& [open, close] : {std::pair{"{a", "}"}, std::pair{"[", "]"}}) {
    // Brackets are only read as a list value inside an argument, so that case first opens a field
    // with an argument.
    std::string text = std::string(open) == "[" ? "{ f(a: " : "";
    for (int i = 0; i < 100000; ++i) text += open;
    EXPECT_THROW(parseQuery(text), SyntaxError) << open;
  }
  std::string nested = "{ a";
  for (int i = 0; i < 50; ++i) nested += " { a";
  for (int i = 0; i < 51; ++i) nested += " }";
  EXPECT_NO_THROW(parseQuery(nested));
  EXPECT_THROW(parseQuery(nested, ParseLimits{.maxDepth = 50}), SyntaxError);
}

// The text is an opening brace, 1,000 names and a closing brace, 1,002 tokens in all, so a limit
// of 1,002 accepts it and 1,001 refuses it: the limit counts every token and is inclusive.
TEST(ParseQuery, TokenLimitBoundsTheWork) {
  std::string many = "{";
  for (int i = 0; i < 1000; ++i) many += " a";
  many += " }";
  EXPECT_NO_THROW(parseQuery(many, ParseLimits{.maxTokens = 1002}));
  try {
    parseQuery(many, ParseLimits{.maxTokens = 1001});
    ADD_FAILURE() << "accepted";
  } catch (const SyntaxError& error) {
    EXPECT_EQ(error.message(), "Document has too many tokens");
  }
}

TEST(ParseSchema, AcceptsTheSchemaLanguage) {
  const SchemaDocument document = parseSchema(R"(
    """
    A described type.
    """
    type A implements B & C @d(x: 1) { "f" f(a: Int = 1 @deprecated, b: [In!]): [A]! @deprecated(reason: "r") }
    interface B { f: Int }
    union U = | A | Z
    enum E { "one" ONE TWO @deprecated }
    input In { a: Int = 2, b: String! }
    scalar Date @specifiedBy(url: "u")
    directive @d(x: Int) repeatable on OBJECT | FIELD_DEFINITION
    schema { query: A mutation: M }
    extend type A { g: Int }
    extend schema @d
  )");
  // Seven entries: A, B, U, E, In, Date and the extension of A, which is kept as its own entry
  // with extension set rather than being merged into A at parse time. The triple-quoted
  // description loses its surrounding newlines and indentation.
  ASSERT_EQ(document.types.size(), 7u);
  EXPECT_EQ(document.types[0].description, "A described type.");
  EXPECT_EQ(document.types[0].interfaces, (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(document.types[0].fields[0].arguments[1].type.toString(), "[In!]");
  EXPECT_EQ(document.types[2].unionMembers, (std::vector<std::string>{"A", "Z"}));
  EXPECT_TRUE(document.types[6].extension);
  EXPECT_TRUE(document.directives[0].repeatable);
  // schema and extend schema each give one entry.
  EXPECT_EQ(document.schemas.size(), 2u);
}

TEST(ParseSchema, RefusesExecutableDefinitionsAndBadLocations) {
  // Rows pair a text with the position of the refusal; messages are not compared. In "directive @d
  // on NOWHERE" the unknown location starts at column 17. In "enum E { true }" the value true
  // starts at column 10, and in the last row the extend keyword after a description starts at
  // column 5.
  const std::pair<const char*, Position> cases[] = {
      {"type A { f: Int }\nquery { a }", {2, 1}},
      {"{ a }", {1, 1}},
      {"directive @d on NOWHERE", {1, 17}},
      {"type A { f: Int", {1, 16}},
      {"enum E { true }", {1, 10}},
      {"\"d\" extend type A { f: Int }", {1, 5}},
  };
  for (const auto& [text, at] : cases) {
    try {
      parseSchema(text);
      ADD_FAILURE() << text << ": accepted";
    } catch (const SyntaxError& error) {
      EXPECT_EQ(error.position(), at) << text << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace graphql
