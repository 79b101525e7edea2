/*
 * Tests the query executor's building blocks directly, without a server: field collection, the
 * search of a selection for a field, argument and variable coercion, field paths and errors,
 * marshalers, the arena's budget, recovery from a throwing resolver and JSON string escaping.
 * Operation and BookQuery each parse a query against a small schema and fill an OperationContext
 * whose pointers lead back into that same object, and the tests call the executor's free functions
 * on it. Errors added through a Context land in the ResponseErrors it points to, so a test reads
 * them back from there.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "graphql/execution.h"
#include "graphql/json_writer.h"
#include "graphql/parser.h"
#include "graphql/variables.h"
#include "common/documents.h"
#include "stub_schema.h"
#include "support/json.h"

namespace graphql {
namespace {

// Holds a schema, a parsed document, the context and the error list; the context keeps raw
// pointers to this object's schema and document, so it is only valid while this Operation lives
// where it was built.
struct Operation {
  std::shared_ptr<const Schema> schema = loadSchema({{"stub.graphqls", testing::kStubSdl}});
  Document document;
  OperationContext context;
  ResponseErrors errors;

  // Only the first operation of the document is used; document.operations.at(0) throws if the
  // query text has none.
  explicit Operation(const char* query, Variables variables = {}) : document(parseQuery(query)) {
    context.schema = schema.get();
    context.document = &document;
    context.operation = &document.operations.at(0);
    context.variables = std::move(variables);
  }
  // A Context built with no field has no path, so errors added through it carry none.
  Context ctx(const FieldContext* field = nullptr) { return Context{&context, &errors, field}; }
  // The one-element array lists the type names that type conditions are matched against, so an
  // inline fragment on any other type (Item in the next test) is dropped.
  std::vector<CollectedField> collect(std::string_view type) {
    const std::array<std::string_view, 1> satisfies{type};
    return collectFields(context, context.operation->selectionSet, satisfies);
  }
};

// Response keys, alias if given, in the order collectFields returned them.
std::vector<std::string> keys(const std::vector<CollectedField>& fields) {
  std::vector<std::string> out;
  for (const auto& field : fields) out.push_back(field.responseKey());
  return out;
}

// Traced: b comes first; F adds a and merges a second b; the inline Query fragment adds c and
// merges a; the Item fragment is not satisfied; the @skip(if: $yes) fragment and d (its $absent is
// not given) are dropped; e passes both directives; the second ...F adds nothing new. That gives
// b, a, c, e.
TEST(CollectFields, FragmentsDirectivesAndMergingInFirstAppearanceOrder) {
  Variables variables;
  variables.emplace("yes", Value::ofBoolean(true));
  Operation op(R"(query ($yes: Boolean!, $absent: Boolean) {
      b
      ...F
      ... on Query { c a }
      ... on Item { notForQuery }
      ... @skip(if: $yes) { skipped }
      d @include(if: $absent)
      e @include(if: $yes) @skip(if: false)
      b { sub }
      ...F
    }
    fragment F on Query { a b { other } })",
               variables);
  const auto fields = op.collect("Query");
  EXPECT_EQ(keys(fields), (std::vector<std::string>{"b", "a", "c", "e"}));
  // Sub-selections of every occurrence of "b" are merged in order.
  ASSERT_EQ(fields[0].selections.size(), 2u);
  // "other" comes first because the first ...F is reached before the later plain b { sub }.
  EXPECT_EQ(fields[0].selections[0]->name, "other");
  EXPECT_EQ(fields[0].selections[1]->name, "sub");
}

// Each fragment selects a field of its own and spreads the next: collected in order, on a stack of
// the collector's own, in time proportional to the chain (a search through all fragments for each
// spread took minutes, one call per spread ran out of stack).
TEST(CollectFields, AChainOfAHundredThousandFragments) {
  // Fragment Fi selects fi and spreads F(i+1); the last one spreads nothing.
  constexpr int kLength = 100000;
  std::string text = "{ ...F0 a }";
  for (int i = 0; i < kLength; ++i)
    text += " fragment F" + std::to_string(i) + " on Query { f" + std::to_string(i) +
            (i + 1 < kLength ? " ...F" + std::to_string(i + 1) : std::string()) + " }";
  Operation op(text.c_str());
  const auto fields = op.collect("Query");
  // f0 through f99999 from the chain, then a, which follows the spread in the root selection.
  ASSERT_EQ(fields.size(), kLength + 1u);
  EXPECT_EQ(fields.front().responseKey(), "f0");
  EXPECT_EQ(fields[kLength - 1].responseKey(), "f" + std::to_string(kLength - 1));
  EXPECT_EQ(fields.back().responseKey(), "a");
}

TEST(CollectFields, OfFragmentsOfOneNameTheFirstCounts) {
  // Two fragments are named F; the first in document order wins, and g follows because ...F is
  // spread before ...G.
  Operation parsed("{ ...F ...G } fragment G on Query { g } fragment F on Query { first } fragment F on Query { second }");
  EXPECT_EQ(keys(parsed.collect("Query")), (std::vector<std::string>{"first", "g"}));
  // a document made by hand, without the index the parser makes
  Operation built("{ ...F }");
  // Both fragments are swapped in after parsing, so the lookup still has to find the first F,
  // "mine", without the parser's help.
  built.document.fragments = parseQuery("fragment F on Query { mine } fragment F on Query { not }").fragments;
  EXPECT_EQ(keys(built.collect("Query")), (std::vector<std::string>{"mine"}));
}

// A shelf of books whose covers are costly to fetch: whether a root field's selection asks for
// `Book.cover` anywhere below it.
TEST(SelectsBelow, FindsTheFieldThroughFragmentsAliasesAndDepthHonouringDirectives) {
  // Shelf also has a cover field, so a match must be Book.cover and not any field named cover; the
  // first case's a: root selects Shelf.cover only and counts false.
  const auto schema = loadSchema({{"shelf.graphqls", R"(
    type Query { shelf: Shelf! }
    type Shelf { books: [Book!]! next: Shelf cover: String }
    type Book { title: String cover: String }
  )"}});
  const struct {
    const char* query;
    bool first, second;  // Book.cover below the first and the second root field
  } cases[] = {
      {"{ a: shelf { books { title } cover } b: shelf { books { c: cover } } }", false, true},
      {"{ shelf { next { next { books { cover } } } } }", true, false},
      {"{ shelf { books { ...F } } } fragment F on Book { cover }", true, false},
      {"{ shelf { ...S } } fragment S on Shelf { books { ... on Book { cover } } }", true, false},
      {"{ shelf { books { cover @skip(if: true) } } }", false, false},
      {"query ($on: Boolean!) { shelf { books { cover @include(if: $on) } } }", false, false},
      {"query ($on: Boolean!) { shelf { books @skip(if: $on) { cover } } }", true, false},
  };
  for (const auto& c : cases) {
    Document document = parseQuery(c.query);
    OperationContext operation;
    operation.schema = schema.get();
    operation.document = &document;
    operation.operation = &document.operations.at(0);
    // Every case binds $on to false, so @include(if: $on) drops cover while @skip(if: $on) keeps
    // books.
    operation.variables.emplace("on", Value::ofBoolean(false));
    const std::array<std::string_view, 1> query{"Query"};
    const auto roots = collectFields(operation, operation.operation->selectionSet, query);
    const bool expected[] = {c.first, c.second};
    // The loop runs over the roots actually collected, so the second expectation is only checked
    // in the one case with two root fields.
    for (std::size_t i = 0; i < roots.size(); ++i)
      EXPECT_EQ(selectsBelow(operation, roots[i], "Shelf", "Book", "cover"), expected[i]) << c.query << " #" << i;
  }
}

// A query over one book: its root field, and whether that field selects a field of the book.
struct BookQuery {
  std::shared_ptr<const Schema> schema =
      loadSchema({{"book.graphqls", "type Query { book: Book } type Book { title: String cover: String }"}});
  Document document;
  OperationContext operation;
  std::vector<CollectedField> roots;

  // Root fields are collected once here with no variables bound; selects() then searches below the
  // first of them.
  explicit BookQuery(const std::string& text) : document(parseQuery(text)) {
    operation.schema = schema.get();
    operation.document = &document;
    operation.operation = &document.operations.at(0);
    const std::array<std::string_view, 1> query{"Query"};
    roots = collectFields(operation, operation.operation->selectionSet, query);
  }
  // roots.at(0) throws if the query has no root field; the root's own type is Book, so both type
  // arguments are Book.
  bool selects(std::string_view field) const { return selectsBelow(operation, roots.at(0), "Book", "Book", field); }
};

// Fragments that each spread the next twice: a walk that followed every spread would take 2^40
// steps; each fragment is walked once.
TEST(SelectsBelow, FragmentsSpreadManyTimesAreWalkedOnce) {
  // Each level spreads the next fragment twice, so the last level is reachable by 2^40 distinct
  // paths.
  std::string text = "{ book { ...F0 } }\n";
  constexpr int kLevels = 40;
  for (int level = 0; level < kLevels; ++level)
    text += "fragment F" + std::to_string(level) + " on Book { ...F" + std::to_string(level + 1) + " ...F" +
            std::to_string(level + 1) + " }\n";
  text += "fragment F" + std::to_string(kLevels) + " on Book { title }\n";
  const BookQuery query(text);
  // cover appears in no fragment, so a false answer requires reaching every fragment, each only
  // once.
  EXPECT_FALSE(query.selects("cover"));
  EXPECT_TRUE(query.selects("title"));
}

// The walk keeps a stack of its own: a call per spread ran out of stack.
TEST(SelectsBelow, AChainOfAHundredThousandFragments) {
  // The two expectations show that the chain selects cover somewhere along it and title nowhere.
  const BookQuery query(testcommon::fragmentChain(100000, "Book", "cover", "{ book { ...F0 } }"));
  EXPECT_TRUE(query.selects("cover"));
  EXPECT_FALSE(query.selects("title"));
}

TEST(ArgumentValues, VariablesDefaultsAndAbsence) {
  Variables variables;
  variables.emplace("n", Value::ofString("x"));
  // The variable $n is "x" and $missing is not given; the field names hello and items come from
  // the stub schema.
  Operation op("query ($n: String, $missing: Filter) { a: hello(name: $n) b: hello c: items(filter: $missing) d: items(filter: {tags: [$n, $missing], limit: $missing}) }",
               variables);
  const Type& query = *op.schema->queryType();
  const auto& selections = op.context.operation->selectionSet;
  EXPECT_EQ(argumentValues(op.context, query.field("hello"), selections[0]).at("name").text, "x");
  // hello is given no argument here, yet "world" is expected, which only the field's definition
  // can supply.
  EXPECT_EQ(argumentValues(op.context, query.field("hello"), selections[1]).at("name").text, "world");
  // An argument whose only value is an absent variable with no default is left out entirely, so
  // the map is empty.
  EXPECT_TRUE(argumentValues(op.context, query.field("items"), selections[2]).empty());
  const RawArguments d = argumentValues(op.context, query.field("items"), selections[3]);
  // Inside the list the absent variable becomes null, while the object field limit, given only the
  // absent variable, is dropped.
  EXPECT_EQ(printValue(d.at("filter")), "{tags: [\"x\", null]}");
}

TEST(FieldContext, PathsCarryAliasesAndIndexes) {
  Operation op("{ first: items { id } }");
  const auto fields = op.collect("Query");
  FieldContext root{nullptr, "Query"};
  // The path uses the response key, the alias "first", not the field name items.
  FieldContext field{&root, "Query", &fields[0]};
  FieldContext element{&field, "Item"};
  element.index = 2;
  // The element context adds its index 2 to its parent's path; the root context has no field and
  // so an empty path.
  EXPECT_EQ(pathJson(element.path()), R"(["first",2])");
  EXPECT_EQ(pathJson(root.path()), "[]");
  op.ctx(&element).addError("bad");
  EXPECT_TRUE(op.ctx(&element).hasError());
  // The error sits at ["first",2]; the parent field's own path is ["first"], and hasError reports
  // no error for it.
  EXPECT_FALSE(op.ctx(&field).hasError());
}

TEST(Marshalers, ScalarsListsAndTheDeferredFloatError) {
  Operation op("{ ratio }");
  const auto fields = op.collect("Query");
  FieldContext field{nullptr, "Query", &fields[0]};
  const Context ctx = op.ctx(&field);
  std::string out;
  marshalList(ctx, {marshalInt(ctx, -3), marshalFloat(ctx, 0.1), marshalFloat(ctx, 1e21), marshalBoolean(ctx, true),
                    marshalString(ctx, "q\"\n"), nullMarshaler()})
      ->marshal(out);
  // 1e21 is written in exponent form, and the string's quote and newline are escaped.
  EXPECT_EQ(out, R"([-3,0.1,1e+21,true,"q\"\n",null])");
  EXPECT_TRUE(op.errors.empty());

  // Plain digits for decimal exponents from -4 to 5, exponent form otherwise.
  const std::pair<double, std::string_view> floats[] = {
      {3, "3"},           {-2.5, "-2.5"},         {12.5, "12.5"},   {100000, "100000"},   {123456.5, "123456.5"},
      {1500000, "1.5e+06"}, {1234567, "1.234567e+06"}, {0.0001, "0.0001"}, {0.00001, "1e-05"}, {1e100, "1e+100"}};
  // Following the rule above, 123456.5 has exponent 5 and stays plain, 1500000 has exponent 6 and
  // becomes 1.5e+06, and 0.00001 has exponent -5 and becomes 1e-05.
  for (const auto& [value, text] : floats) {
    out.clear();
    marshalFloat(ctx, value)->marshal(out);
    EXPECT_EQ(out, text) << value;
  }

  const Marshaler* nan = marshalFloat(ctx, std::nan(""));
  EXPECT_TRUE(op.errors.empty()) << "the error belongs to writing the response";
  out.clear();
  // Writing the NaN marshaler outputs null and only now records the error, at the path of the
  // field "ratio".
  nan->marshal(out);
  EXPECT_EQ(out, "null");
  EXPECT_EQ(errorsJson(op.errors.take()), R"([{"message":"cannot marshal infinite no NaN float values","path":["ratio"]}])");
}

TEST(Marshalers, FieldSetWritesInOrderWhateverOrderBodiesFinish) {
  Operation op("{ a: hello b: hello c: hello }");
  // With the shared pool the deferred bodies can run at the same time instead of one after
  // another.
  op.context.fanOut = sharedPoolFanOut();
  FieldSet set(op.collect("Query"));
  // Body i sleeps 30, 20 and 10 ms for i = 0, 1, 2, so c usually finishes first and a last.
  for (std::size_t i = 0; i < set.size(); ++i)
    set.defer(i, [&, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * (3 - i)));
      return marshalInt(op.ctx(), static_cast<std::int64_t>(i));
    });
  // dispatch has to run every deferred body before marshal is called; marshal then writes the
  // results in field order.
  set.dispatch(op.ctx());
  std::string out;
  set.marshal(out);
  EXPECT_EQ(out, R"({"a":0,"b":1,"c":2})");
}

TEST(Arena, ValuesMadeOnManyThreadsStayIntactUntilTheArenaEnds) {
  Operation op("{ items { id } }");
  // Each element is built on a pool thread through parallelFor, and the outer list is marshaled
  // only after parallelFor returns, so every value must outlive the thread that made it.
  op.context.parallelFor = sharedPoolParallelFor();
  constexpr std::size_t kElements = 2000;
  std::vector<const Marshaler*> elements(kElements);
  op.context.parallelFor(kElements, [&](std::size_t i) {
    elements[i] = marshalList(op.ctx(), {marshalString(op.ctx(), "element " + std::to_string(i) + std::string(40, 'x')),
                                         marshalInt(op.ctx(), static_cast<std::int64_t>(i))});
  });
  std::string out;
  marshalList(op.ctx(), elements)->marshal(out);
  std::string expected = "[";
  for (std::size_t i = 0; i < kElements; ++i)
    expected += (i ? "," : "") + std::string("[\"element ") + std::to_string(i) + std::string(40, 'x') + "\"," +
                std::to_string(i) + "]";
  EXPECT_EQ(out, expected + "]");
}

// What a request gives back counts no more, also when it is given back a little at a time (each
// thread passes its small returns on together): values made up to the budget after it fit.
TEST(Arena, WhatIsGivenBackInSmallPartsCountsNoMore) {
  for (const bool givenBack : {true, false}) {
    // Budget of 1,100; the twenty holds of 10 count 200 against it.
    Arena arena(1'100);
    for (int i = 0; i < 20; ++i) arena.hold(10);
    if (givenBack)
      for (int i = 0; i < 20; ++i) arena.release(10);
    // Traced: with the 200 still held, the 1,024 new values make 1,224 and pass the 1,100 budget,
    // so ResponseTooLarge is thrown; once the twenty small releases give the 200 back, the same
    // 1,024 values fit.
    const auto makeValues = [&] {
      for (int i = 0; i < 1'024; ++i) (void)arena.make<int>(0);
    };
    if (givenBack)
      EXPECT_NO_THROW(makeValues());
    else
      EXPECT_THROW(makeValues(), ResponseTooLarge);
  }
}

TEST(Recover, FailureBecomesInternalSystemErrorAtThePath) {
  Operation op("{ fail }");
  const auto fields = op.collect("Query");
  FieldContext field{nullptr, "Query", &fields[0]};
  ::testing::internal::CaptureStderr();
  // The thrown message goes to stderr along with the field path; the response gets only a generic
  // message and a null value.
  const Marshaler* value = recoverInto(op.ctx(&field), []() -> const Marshaler* { throw std::runtime_error("not implemented: Fail"); });
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(value, nullMarshaler());
  EXPECT_EQ(errorsJson(op.errors.take()), R"([{"message":"internal system error","path":["fail"]}])");
  EXPECT_NE(stderrText.find("not implemented: Fail"), std::string::npos);
  EXPECT_NE(stderrText.find("[\"fail\"]"), std::string::npos);
}

TEST(JsonWriter, EscapesForValidJson) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"\t\n\r", R"("\t\n\r")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\x7f\""},
      {"\xC3\xA9 \xF0\x9F\x98\x80", "\"\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"bad \xC3 \xFF \xED\xA0\x80", R"("bad \ufffd \ufffd \ufffd\ufffd\ufffd")"},
      {"</script>", R"("</script>")"},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(jsonString(text), json) << text;
}

struct VariableCase {
  const char* name;
  const char* definitions;
  const char* variables;
  // Each expected error is the path's JSON, a colon and the message; all errors are listed before
  // any values.
  const char* coerced;  // printValue of each variable, "name=value;" in name order; or the error
};

TEST(CoerceVariables, StrictShapeLenientScalars) {
  // Shape is strict (null, missing, unknown fields, lists against objects), but numbers and text
  // are taken as each other's scalars and keep their source text, such as 12.50; NaN and infinite
  // values are still refused for Float.
  const VariableCase cases[] = {
      {"number for String keeps its text", "$s: String", R"({"s": 12.50})", "s=12.50;"},
      {"number for ID", "$s: ID!", R"({"s": 7})", "s=7;"},
      {"text for Int", "$i: Int", R"({"i": "12"})", R"(i="12";)"},
      {"text for Float", "$f: Float", R"({"f": "1.5"})", R"(f="1.5";)"},
      {"NaN text for Float", "$f: Float", R"({"f": "NaN"})", R"(["variable","f"]: cannot use NaN as Float: not a finite number)"},
      {"infinite text for Float", "$f: Float", R"({"f": "-Infinity"})", R"(["variable","f"]: cannot use -Infinity as Float: not a finite number)"},
      {"overflowing number for Float", "$f: Float", R"({"f": 1e999})", R"(["variable","f"]: cannot use 1e999 as Float: not a finite number)"},
      {"overflowing text for Float", "$f: [Float]", R"({"f": ["1", "-1e999"]})", R"(["variable","f",1]: cannot use -1e999 as Float: not a finite number)"},
      {"text beyond a number for Float", "$f: Float", R"({"f": "1.5x"})", R"(f="1.5x";)"},
      {"any text for an enum", "$c: Color", R"({"c": "PURPLE"})", R"(c="PURPLE";)"},
      {"number for an enum", "$c: Color", R"({"c": 1})", R"(["variable","c"]: cannot use number as Color)"},
      {"any value for a custom scalar", "$d: Date", R"({"d": {"x": [1]}})", "d={x: [1]};"},
      {"bool for Int", "$i: Int", R"({"i": true})", R"(["variable","i"]: cannot use bool as Int)"},
      {"string for Boolean", "$b: Boolean", R"({"b": "true"})", R"(["variable","b"]: cannot use string as Boolean)"},
      {"missing non-null", "$i: Int!", "{}", R"(["variable","i"]: must be defined)"},
      {"null non-null", "$i: Int!", R"({"i": null})", R"(["variable","i"]: cannot be null)"},
      {"default used", "$i: Int = 3", "{}", "i=3;"},
      {"null overrides default", "$i: Int = 3", R"({"i": null})", "i=null;"},
      {"nullable absent", "$i: Int", "{}", ""},
      {"single value for a list", "$l: [String!]", R"({"l": "a"})", R"(l="a";)"},
      {"null element of non-null list", "$l: [String!]", R"({"l": ["a", null]})", R"(["variable","l",1]: cannot be null)"},
      {"input object with defaults and __typename", "$f: Filter", R"({"f": {"__typename": "Filter", "color": "RED"}})",
       R"(f={color: "RED", limit: 10};)"},
      {"unknown input field", "$f: Filter", R"({"f": {"colour": "RED"}})", R"(["variable","f","colour"]: unknown field)"},
      {"list for an input object", "$f: Filter", R"({"f": [1]})", R"(["variable","f"]: cannot use list as Filter)"},
      {"nested error path", "$f: [Filter]", R"({"f": [{}, {"tags": [1, true]}]})", R"(["variable","f",1,"tags",1]: cannot use bool as String)"},
  };
  const auto schema = loadSchema({{"stub.graphqls", testing::kStubSdl}});
  for (const auto& c : cases) {
    const Document document = parseQuery(std::string("query (") + c.definitions + ") { hello }");
    const auto json = support::json::parse(c.variables);
    ASSERT_TRUE(json.ok()) << c.name;
    // From a parsed JSON value and straight from the request's text.
    const CoercedVariables parsed = coerceVariables(*schema, document.operations[0], &*json);
    // readVariables also takes the response value budget and flags text it cannot read or that is
    // too large; neither happens for these small inputs.
    const ReadVariables read = readVariables(*schema, document.operations[0], c.variables, kDefaultMaxResponseValues);
    EXPECT_FALSE(read.unreadable || read.tooLarge) << c.name;
    for (const CoercedVariables* result : {&parsed, &read.coerced}) {
      std::string got;
      for (const auto& error : result->errors) got += pathJson(error.path) + ": " + error.message;
      for (const auto& [name, value] : result->values) got += name + "=" + printValue(value) + ";";
      EXPECT_EQ(got, c.coerced) << c.name << (result == &read.coerced ? " (from the text)" : "");
    }
  }
}

TEST(CoerceVariables, JsonNumbersStayNumberText) {
  const auto json = support::json::parse(R"({"a": 1.50, "b": [true, "x", null]})");
  const Value value = fromJson(*json);
  EXPECT_EQ(value.field("a")->kind, ValueKind::Number);
  // The number keeps its source text "1.50" instead of being normalised to 1.5.
  EXPECT_EQ(value.field("a")->text, "1.50");
  EXPECT_EQ(printValue(*value.field("b")), R"([true, "x", null])");
}

}  // namespace
}  // namespace graphql
