// Reading the tables of the line format: what the export writes comes back unchanged, and the
// legacy files' log semantics (repeated ids, deletion markers, CRLF) are honoured.
#include "service/db/import_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/db/export_format.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> names(const std::vector<db::CommX>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) out.push_back(record.ShortId + "=" + record.Text);
  return out;
}

TEST(ImportTables, WhatTheExportWritesReadsBackUnchanged) {
  db::Leakage first;
  first.ShortId = "l1";
  first.Comment = "braces },{ and }\n{ inside a text";
  first.Images = std::vector<db::Image>{{"a.png", true, false, ""}, {"b.png", false, true, ""}};
  db::Leakage second;
  second.ShortId = "l2";
  const std::string contents = db::transformJsonContentsForNeDb(db::EncodeJsonArray(std::vector{first, second}));
  ASSERT_THAT(contents, HasSubstr("}\n{\"src\":\"b.png\""));

  std::vector<db::Leakage> read;
  ASSERT_TRUE(db::DecodeTable(contents, read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].Comment, first.Comment);
  ASSERT_TRUE(read[0].Images);
  ASSERT_EQ(read[0].Images->size(), 2u);
  EXPECT_EQ((*read[0].Images)[1].Src, "b.png");
  EXPECT_TRUE((*read[0].Images)[1].OriginalImage);
  EXPECT_EQ(read[1].ShortId, "l2");
}

TEST(ImportTables, LegacyFilesAreLogsOfRecords) {
  struct Case {
    const char* contents;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {}},
      {R"({"text":"a","_id":"1"})"
       "\n"
       R"({"text":"b","_id":"2"})"
       "\n",
       {"1=a", "2=b"}},
      // a later record of an id replaces the earlier one in its place; a marker removes one
      {R"({"text":"a","_id":"1"})"
       "\n"
       R"({"text":"b","_id":"2"})"
       "\n"
       R"({"text":"a2","_id":"1"})"
       "\n"
       R"({"$$deleted":true,"_id":"2"})"
       "\n",
       {"1=a2"}},
      // CRLF line ends and blank lines
      {"{\"text\":\"a\",\"_id\":\"1\"}\r\n\r\n{\"text\":\"b\",\"_id\":\"2\"}\r\n", {"1=a", "2=b"}},
      // records without an id are all kept
      {"{\"text\":\"a\"}\n{\"text\":\"b\"}", {"=a", "=b"}},
  };
  for (const Case& c : cases) {
    std::vector<db::CommX> read;
    ASSERT_TRUE(db::DecodeTable(c.contents, read)) << c.contents;
    EXPECT_EQ(names(read), c.records) << c.contents;
  }
}

TEST(ImportTables, ABrokenTableFailsWholeAndLeavesTheRecordsAsTheyWere) {
  const char* broken[] = {
      R"({"text":"a","_id":"1"}{"text":"b","_id":"2"})",   // no line break between records
      R"({"text":"a","_id":"1"})" "\n" R"({"text":5})",   // a member of the wrong type
      R"({"text":"a"})" "\n" "[1]",                       // not a record
      R"({"text":"a")",                                   // cut off
      R"({"text":"a"},)",                                 // nothing after the comma
  };
  for (const char* contents : broken) {
    std::vector<db::CommX> read{{"kept", "0"}};
    EXPECT_FALSE(db::DecodeTable(contents, read)) << contents;
    EXPECT_THAT(names(read), ElementsAre("0=kept")) << contents;
  }
}

}  // namespace
