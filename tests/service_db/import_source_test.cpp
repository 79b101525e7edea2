// Reading the entries of an export file from disk piece by piece: what the record decoder
// would take from the whole document is what the tables' readers get, and what it would refuse
// is refused.
#include "service/db/import_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/exchange_folders.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every table as "number name: record|record|...", or "number name: failed".
class Collect final : public db::imports::TableVisitor {
 public:
  // Each table starts a fresh line, "number name:", and a new reader that appends every record
  // after a space, so "a.db" with two records becomes "0 a.db: {"x":1} {"x":2}". The returned
  // pointer points into reader_ and is replaced at the next open.
  db::TableRecordReader* open(std::size_t number, std::string_view name) override {
    line_ = std::to_string(number) + " " + std::string(name) + ":";
    reader_.emplace([this](std::string_view record) {
      line_ += " " + std::string(record);
      return support::Status();
    });
    return &*reader_;
  }
  // A failed read still keeps the records taken before the failure, so a table broken after its
  // first record shows as "0 a.db: {"x":1} failed".
  void close(std::size_t, support::Status read) override { tables.push_back(read ? line_ : line_ + " failed"); }
  std::vector<std::string> tables;

 private:
  std::string line_;
  // Held in the visitor rather than inside open, so the reader the caller gets outlives the open
  // call. Re-emplaced for each table.
  std::optional<db::TableRecordReader> reader_;
};

class ImportSourceTest : public ::testing::Test {
 protected:
  // Writes the text to database.json and reads it through ExportFileTables. An error for the whole
  // file is returned in place of the tables, while a failure inside one table only marks that
  // table's line.
  support::Result<std::vector<std::string>> read(const std::string& text) {
    const std::string path = work / "database.json";
    testfs::writeBytes(path, text);
    Collect collect;
    if (auto read = db::imports::ExportFileTables(path)->read(collect); !read) return read.error();
    return collect.tables;
  }
  testfs::TempFolder work;
};

TEST_F(ImportSourceTest, EntriesAsTheRecordDecoderReadsThem) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> tables;
  };
  // Each case gives a file and the lines Collect should produce from it. For "null for empty
  // values", a null or missing filename gives an empty name and missing contents give no records,
  // yet each entry still gets its own number.
  const Case cases[] = {
      {"as exported", R"({"entries":[{"filename":"a.db","contents":"{\"x\":1}\n{\"x\":2}"},{"filename":"b.db","contents":""}],"appVersion":"2"})",
       {R"(0 a.db: {"x":1} {"x":2})", "1 b.db:"}},
      {"contents before the name", R"({"entries":[{"contents":"{\"x\":1}","filename":"a.db"}]})", {R"(0 a.db: {"x":1})"}},
      {"names in any letter case, other members passed over",
       R"({"Entries":[{"other":[{"deep":[1,{"contents":"no"}]}],"FILENAME":"a.db","Contents":"{}"}],"more":{"entries":5},"APPVERSION":null})",
       {"0 a.db: {}"}},
      {"null for empty values", R"({"entries":[null,{"filename":null,"contents":null},{"filename":"a.db"}],"appVersion":"2"})",
       {"0 :", "1 :", "2 a.db:"}},
      {"no entries", R"({"entries":[],"appVersion":"2"})", {}},
      {"null entries", R"({"entries":null})", {}},
      {"escapes unescaped", R"({"entries":[{"filename":"a\u002edb","contents":"{\"t\":\"\\u00e9\"}\r\n{}"}]})",
       {"0 a.db: {\"t\":\"\\u00e9\"} {}"}},
      {"a broken table spoils no other",
       R"({"entries":[{"filename":"a.db","contents":"{\"x\":1}{"},{"filename":"b.db","contents":"{}"}]})",
       {R"(0 a.db: {"x":1} failed)", "1 b.db: {}"}},
  };
  for (const Case& c : cases) {
    auto tables = read(c.file);
    ASSERT_TRUE(tables) << c.what << ": " << tables.error().message;
    EXPECT_EQ(*tables, c.tables) << c.what;
  }
}

TEST_F(ImportSourceTest, WhatTheRecordDecoderRefusesIsRefused) {
  // Each refused file is paired with a piece of its error message. Repeated members and values of
  // the wrong type are refused rather than one of them being picked.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"entries":5})", "cannot decode number into field entries"},
      {R"({"entries":[5]})", "cannot decode number into field entries"},
      {R"({"entries":[{"filename":5}]})", "cannot decode number into field entries.filename"},
      {R"({"entries":[{"contents":{}}]})", "cannot decode object into field entries.contents"},
      {R"({"entries":[],"appVersion":2})", "cannot decode number into field appVersion"},
      {R"({"entries":[]} x)", "invalid JSON"},
      {R"({"entries":[{"filename":"a.db","contents":"{}")", "invalid JSON"},
      {R"({"entries":[],"entries":[]})", "more than one list of entries"},
      {R"({"entries":[{"filename":"a.db","contents":"","filename":"b.db"}]})", "names two tables"},
      {R"({"entries":[{"filename":"a.db","contents":"","contents":""}]})", "contents twice"},
  };
  for (const auto& [file, problem] : cases) {
    auto tables = read(file);
    ASSERT_FALSE(tables) << file;
    EXPECT_THAT(tables.error().message, HasSubstr(problem)) << file;
  }
  // Nesting one level beyond support::json::maxDepth, inside a member that is otherwise passed
  // over, must still refuse the file.
  std::string deep = R"({"entries":[],"x":)";
  deep += std::string(support::json::maxDepth + 1, '[') + std::string(support::json::maxDepth + 1, ']') + "}";
  EXPECT_FALSE(read(deep));
}

TEST_F(ImportSourceTest, ContentsLargerThanAPieceComeWhole) {
  // More than the pieces the file is read in, with escapes at every place a piece can end.
  std::string contents, expected = "0 big.db:";
  // Each record holds an escaped quote, so after appendQuoted the contents carry escapes
  // throughout. ElementsAre then requires a single table whose 60,000 records arrive whole and in
  // order.
  for (int n = 0; n < 60'000; ++n) {
    const std::string record = R"({"n":)" + std::to_string(n) + R"(,"t":"a\"b"})";
    contents += (n ? "\n" : "") + record;
    expected += " " + record;
  }
  std::string escaped;
  support::json::appendQuoted(escaped, contents);
  auto tables = read(R"({"entries":[{"filename":"big.db","contents":)" + escaped + "}]}");
  ASSERT_TRUE(tables);
  EXPECT_THAT(*tables, ElementsAre(expected));
}

// Every event of reading a file's root members, as "name[" for a member holding a list, "name="
// for one that does not, and each value's text.
class Members final : public db::imports::MemberVisitor {
 public:
  // A member holding a list is followed by one value per element, and any other member by a single
  // value. An empty status lets the reading go on.
  support::Status member(std::string_view name, bool list) override {
    events.push_back(std::string(name) + (list ? "[" : "="));
    return {};
  }
  support::Status value(std::string_view text) override {
    events.emplace_back(text);
    return {};
  }
  std::vector<std::string> events;
};

TEST_F(ImportSourceTest, TheRootMembersOfAFileComeElementByElement) {
  struct Case {
    std::string file;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {R"({"companies": [ {"company": "A]}\",[", "x": [1, {"y": []}]} , {}], "empty":[], "user": {"a": "}"}, "n": null})",
       {"companies[", R"({"company": "A]}\",[", "x": [1, {"y": []}]})", "{}", "empty[", "user=", R"({"a": "}"})", "n=", "null"}},
      {R"({"\u0061b": 5, "list": [ "s" , 2.5e1 ]})", {"ab=", "5", "list[", R"("s")", "2.5e1"}},
      {"{}", {}},
  };
  for (const Case& c : cases) {
    testfs::writeBytes(work / "v1.json", c.file);
    Members members;
    ASSERT_TRUE(db::imports::ReadObjectMembers(work / "v1.json", members)) << c.file;
    EXPECT_EQ(members.events, c.events) << c.file;
  }
  // Refused are a root that is a list, a trailing comma, text after the root, a cut-off value and
  // an empty file.
  for (const char* refused : {R"([{"a": 1}])", R"({"a": [1,]})", R"({"a": 1} 2)", R"({"a": )", ""}) {
    testfs::writeBytes(work / "v1.json", refused);
    Members members;
    EXPECT_FALSE(db::imports::ReadObjectMembers(work / "v1.json", members)) << refused;
  }
}

}  // namespace
