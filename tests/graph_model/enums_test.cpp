/*
 * Checks the enum wrappers Unit, Priority, Role and MigrationStatus. Reading a value from input
 * keeps the text even when it is refused, and reports an error that names the type. Every declared
 * value is valid and the empty text is not. Writing a value produces escaped JSON whatever text it
 * holds.
 */
#include "graph/model/enums.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct UnmarshalCase {
  std::optional<std::string_view> input;  // nullopt: a value that is not a text
  std::optional<std::string> error;
  std::string kept;  // the text the target holds afterwards
};

template <class E>
void expectUnmarshal(const UnmarshalCase& c) {
  // Seeded with "previous", so each case shows whether the text was replaced; only a value that is
  // not a text leaves it as it was.
  E target{"previous"};
  const auto error = target.UnmarshalGQL(c.input);
  EXPECT_EQ(error, c.error) << (c.input ? *c.input : "<not a text>");
  EXPECT_EQ(target.String(), c.kept);
}

TEST(Enums, UnmarshalAcceptsExactNamesAndKeepsRefusedText) {
  // Matching is exact: lower-case "nm3" and "NM3 " with a trailing space are refused. The empty
  // text gives a message starting with a space, because the error is the text followed by " is not
  // a valid Unit".
  const UnmarshalCase units[] = {
      {"KHW_CF", std::nullopt, "KHW_CF"},
      {"KWH_CF", std::nullopt, "KWH_CF"},
      {"CFM", std::nullopt, "CFM"},
      {"nm3", "nm3 is not a valid Unit", "nm3"},
      {"NM3 ", "NM3  is not a valid Unit", "NM3 "},
      {"", " is not a valid Unit", ""},
      {std::nullopt, "enums must be strings", "previous"},
  };
  for (const auto& c : units) expectUnmarshal<model::Unit>(c);

  expectUnmarshal<model::Priority>({"MEDIUM", std::nullopt, "MEDIUM"});
  expectUnmarshal<model::Priority>({"high", "high is not a valid Priority", "high"});
  expectUnmarshal<model::Role>({"CUSTOMER", std::nullopt, "CUSTOMER"});
  expectUnmarshal<model::Role>({"ADMIN", "ADMIN is not a valid Role", "ADMIN"});
  expectUnmarshal<model::MigrationStatus>({"NOT_STARTED", std::nullopt, "NOT_STARTED"});
  expectUnmarshal<model::MigrationStatus>(
      {"DONE", "DONE is not a valid MigrationStatus", "DONE"});
}

TEST(Enums, EveryDeclaredValueIsValidAndEmptyTextIsNot) {
  // The argument only names the enum type; its value is unused.
  auto check = [](auto tag) {
    using E = decltype(tag);
    for (auto value : E::values()) EXPECT_TRUE(E{std::string(value)}.IsValid()) << value;
    EXPECT_FALSE(E{""}.IsValid()) << E::typeName();
  };
  check(model::Unit{});
  check(model::Priority{});
  check(model::Role{});
  check(model::MigrationStatus{});
  EXPECT_EQ(model::Unit::values().size(), 17u);
  EXPECT_NE(model::UnitKhwCf, model::UnitKwhCf);
}

// Enum texts come from stored rows and are written unchecked, so the writer must keep the
// response valid JSON whatever they hold.
TEST(Enums, MarshalWritesValidJsonForAnyText) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"NM3", R"("NM3")"},
      {"not a unit", R"("not a unit")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\nbell\a", R"("tab\tnl\nbell\u0007")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFF", R"("bad\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    model::Unit{c.text}.MarshalGQL(out);
    EXPECT_EQ(out, c.json);
  }
}

}  // namespace
