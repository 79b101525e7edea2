// Where errors point, and documents built to make a validator loop, recurse or explode: each
// must finish with the errors it deserves.
#include <gtest/gtest.h>

#include "common/documents.h"
#include "validation_helpers.h"

namespace graphql {
namespace {

using testing::validationMessages;

const Schema& schema() {
  static const auto loaded = loadSchema({{"test.graphqls", R"GRAPHQL(
type Dog { name: String barkVolume: Int owner: Human friend: Dog }
type Human { name: String pets: [Dog] }
type Query { dog: Dog human: Human count(step: Int): Int }
)GRAPHQL"}});
  return *loaded;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> positionsOf(const Error& error) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> positions;
  for (Position at : error.locations) positions.emplace_back(at.line, at.column);
  return positions;
}

using Positions = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct LocationCase {
  const char* query;
  Positions expected;
};

TEST(ValidationLocations, ErrorsPointAtTheNodesTheyNameInOrder) {
  const LocationCase cases[] = {
      // the field
      {"{\n  dog { nope }\n}", {{2, 9}}},
      // usage first, then the operation
      {"query Q {\n  count(step: $s)\n}", {{2, 15}, {1, 1}}},
      // the spreads that form the cycle
      {"{ dog { ...A } }\nfragment A on Dog { ...B }\nfragment B on Dog { ...A }", {{2, 21}, {3, 21}}},
      // both conflicting fields
      {"{ dog {\n  x: name\n  x: barkVolume\n} }", {{2, 3}, {3, 3}}},
      // nested conflict: the outer field, then the inner one, for each side
      {"{\n  dog { name }\n  dog { name: barkVolume }\n}", {{2, 3}, {2, 9}, {3, 3}, {3, 9}}},
      // the type condition, not the fragment keyword or the spread
      {"{ dog { ...F } }\nfragment F on Dgo { name }", {{2, 15}}},
      {"{ dog { ...F } }\nfragment F on\n  String { name }", {{3, 3}}},
      {"{ dog {\n  ... on Dgo { name }\n} }", {{2, 10}}},
      {"{ dog {\n  ... on Int { name }\n} }", {{2, 10}}},
  };
  for (const auto& c : cases) {
    const Document document = parseQuery(c.query);
    const ErrorList errors = validate(schema(), document);
    ASSERT_FALSE(errors.empty()) << c.query;
    EXPECT_EQ(positionsOf(errors.front()), c.expected) << c.query << "\n" << errors.front().message;
  }
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(ValidationRobustness, ALongChainOfFragmentsNeedsNoDeepRecursion) {
  constexpr int kFragments = 20000;
  std::string query = "{ dog { ...F0 } }\n";
  for (int i = 0; i < kFragments; ++i)
    query += "fragment F" + std::to_string(i) + " on Dog { name " +
             (i + 1 < kFragments ? "...F" + std::to_string(i + 1) : std::string("...F0")) + " }\n";
  const auto messages = validationMessages(schema(), query);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages.front().starts_with("Cannot spread fragment \"F0\" within itself via \"F1\", \"F2\","));
}

TEST(ValidationRobustness, CyclesThroughFieldsEndWithTheirErrors) {
  const auto messages = validationMessages(schema(),
                                           "{ dog { ...A ...B } }\n"
                                           "fragment A on Dog { friend { ...A ...B } name }\n"
                                           "fragment B on Dog { friend { ...B ...A } name: barkVolume }");
  EXPECT_EQ(messages, testing::sorted({
                          "Cannot spread fragment \"A\" within itself.",
                          "Cannot spread fragment \"A\" within itself via \"B\".",
                          "Cannot spread fragment \"B\" within itself.",
                      }));
}

// Each fragment selects the next one twice under the same key: expanded naively, the document
// holds 2^40 copies of the innermost field.
TEST(ValidationRobustness, FragmentsDoublingAtEveryLevelAreComparedOnce) {
  constexpr int kLevels = 40;
  std::string fragments = "fragment L0 on Dog { name }\n";
  for (int i = 1; i <= kLevels; ++i) {
    const std::string inner = "...L" + std::to_string(i - 1);
    fragments += "fragment L" + std::to_string(i) + " on Dog { friend { " + inner + " } friend { " + inner + " } }\n";
  }
  const std::string top = "...L" + std::to_string(kLevels);
  EXPECT_TRUE(validationMessages(schema(), "{ dog { " + top + " } }\n" + fragments).empty());
  const auto messages =
      validationMessages(schema(), "{ dog { " + top + " friend { friend: barkVolume } } }\n" + fragments);
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(messages.front().starts_with("Fields \"friend\" conflict because subfields \"friend\" conflict because"))
      << messages.front();
}

// Every fragment of a chain holds the same key, so each level compares against all below it.
std::string chainOfFragments(int length) {
  std::string query = "{ dog { ...F0 } }\n";
  for (int i = 0; i < length; ++i)
    query += "fragment F" + std::to_string(i) + " on Dog { name " +
             (i + 1 < length ? "...F" + std::to_string(i + 1) : std::string()) + " }\n";
  return query;
}

TEST(ValidationRobustness, ComparisonsThatWouldNotEndInTimeAreRefused) {
  EXPECT_TRUE(validationMessages(schema(), chainOfFragments(500)).empty());
  EXPECT_EQ(validationMessages(schema(), chainOfFragments(20000)),
            std::vector<std::string>{
                "The document is too complex to check that fields of the same response name can be merged."});
}

TEST(ValidationRobustness, AChainOfAHundredThousandSpreadsIsValid) {
  const std::string query = testcommon::fragmentChain(100000, "Dog", "name", "{ dog { ...F0 } }");
  EXPECT_TRUE(validationMessages(schema(), query).empty());
}

// Each spread fragment is walked once for the keys it holds, not compared with every other:
// ten thousand of them would make fifty million pairs.
TEST(ValidationRobustness, ThousandsOfFragmentsSpreadSideBySideAreCheckedOnceEach) {
  constexpr int kFragments = 10000;
  std::string spreads, fragments;
  for (int i = 0; i < kFragments; ++i) {
    spreads += " ...F" + std::to_string(i);
    fragments += " fragment F" + std::to_string(i) + " on Dog { name owner { name } }";
  }
  EXPECT_TRUE(validationMessages(schema(), "{ dog {" + spreads + " } }" + fragments).empty());
  EXPECT_EQ(validationMessages(schema(), "{ dog {" + spreads + " ...X } }" + fragments +
                                             " fragment X on Dog { owner { name: pets { name } } }"),
            std::vector<std::string>{"Fields \"owner\" conflict because subfields \"name\" conflict because \"name\" "
                                     "and \"pets\" are different fields. Use different aliases on the fields to fetch "
                                     "both if this was intentional."});
}

TEST(ValidationRobustness, ManyFieldsUnderOneKeyAreComparedAgainstOne) {
  const std::string query = "{ dog { " + repeat("name ", 50000) + "x: barkVolume x: name } }";
  const auto messages = validationMessages(schema(), query);
  EXPECT_EQ(messages,
            std::vector<std::string>{"Fields \"x\" conflict because \"barkVolume\" and \"name\" are different "
                                     "fields. Use different aliases on the fields to fetch both if this was "
                                     "intentional."});
}

TEST(ValidationRobustness, ErrorsStopAtTheLimit) {
  std::string query = "{ dog { ";
  for (int i = 0; i < 150; ++i) query += "unknown" + std::to_string(i) + " ";
  const ErrorList errors = validate(schema(), parseQuery(query + "} }"));
  ASSERT_EQ(errors.size(), 101u);
  EXPECT_EQ(errors.back().message, "Too many validation errors, error limit reached. Validation aborted.");
  EXPECT_EQ(errors[99].message, "Cannot query field \"unknown99\" on type \"Dog\".");
}

// Each fragment nests one field deeper than the one before: the answer over a type that refers
// to itself would nest as deep as the chain is long.
std::string fragmentsNestingFields(int levels) {
  std::string query = "{ dog { ...F0 } }\n";
  for (int i = 0; i < levels; ++i)
    query += "fragment F" + std::to_string(i) + " on Dog { friend { " +
             (i + 1 < levels ? "...F" + std::to_string(i + 1) : std::string("name")) + " } }\n";
  return query;
}

TEST(ValidationRobustness, FieldsNestedThroughFragmentsStopAtTheDepthLimit) {
  const std::string tooDeep = "The operation nests its fields more than 128 levels deep, fragments included.";
  EXPECT_TRUE(validationMessages(schema(), fragmentsNestingFields(126)).empty());  // dog + 126 + name
  EXPECT_EQ(validationMessages(schema(), fragmentsNestingFields(127)), std::vector<std::string>{tooDeep});
  EXPECT_EQ(validationMessages(schema(), fragmentsNestingFields(50000)), std::vector<std::string>{tooDeep});
  // a fragment spread on many levels of one operation is measured once
  EXPECT_TRUE(validationMessages(schema(), "{ dog { ...A friend { ...A friend { ...A } } } }\n"
                                           "fragment A on Dog { friend { name } }")
                  .empty());
}

TEST(ValidationRobustness, NestingUpToTheParserLimitIsWalked) {
  std::string query = "{ dog { " + repeat("friend { ", 120) + "nope" + repeat(" }", 120) + " } }";
  EXPECT_EQ(validationMessages(schema(), query),
            std::vector<std::string>{"Cannot query field \"nope\" on type \"Dog\". Did you mean \"name\"?"});
}

}  // namespace
}  // namespace graphql
