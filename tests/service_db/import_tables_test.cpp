// Reading the tables of the line format: what the export writes comes back unchanged, and the
// legacy files' log semantics (repeated ids, deletion markers, CRLF) are honoured.
#include "service/db/import_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>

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

// The records of the contents read in pieces of `size` bytes.
support::Result<std::vector<db::CommX>> readInPieces(std::string_view contents, std::size_t size) {
  db::TableDecoder<db::CommX> decoder;
  db::TableRecordReader reader([&](std::string_view text) { return decoder.add(text); });
  for (std::size_t at = 0; at < contents.size(); at += size)
    if (auto fed = reader.feed(contents.substr(at, size)); !fed) return fed.error();
  if (auto done = reader.finish(); !done) return done.error();
  return decoder.take();
}

TEST(ImportTables, PiecesOfAnySizeReadAsTheWholeTable) {
  // Records spanning lines (a list of objects inside one), braces inside texts, CRLF, a comma
  // between records, a log's replacement and removal.
  const std::string contents =
      "{\"text\":\"a },{ b\",\"_id\":\"1\",\"list\":[{\"x\":1}\n{\"x\":2}]}\r\n"
      "{\"text\":\"q\\\"}\",\"_id\":\"2\"},{\"text\":\"c\",\"_id\":\"3\"}\n"
      "{\"text\":\"a2\",\"_id\":\"1\"}\n{\"$$deleted\":true,\"_id\":\"3\"}\n";
  std::vector<db::CommX> whole;
  ASSERT_TRUE(db::DecodeTable(contents, whole));
  ASSERT_THAT(names(whole), ElementsAre("1=a2", "2=q\"}"));
  for (std::size_t size : {1, 2, 3, 5, 16, 64}) {
    auto pieces = readInPieces(contents, size);
    ASSERT_TRUE(pieces) << size << ": " << pieces.error().message;
    EXPECT_EQ(names(*pieces), names(whole)) << size;
  }
  // A syntax error is found wherever the pieces split.
  for (std::size_t size : {1, 4, 64}) EXPECT_FALSE(readInPieces(R"({"text":"a"} {"text":"b"})", size)) << size;
}

TEST(ImportTables, ARecordTooLargeToHoldIsRefused) {
  const std::string longText = R"({"text":")" + std::string(db::kMaxTableRecordBytes, 'x') + R"("})";
  std::string manyValues = R"({"text":"a","list":[)";
  for (std::size_t n = 0; n < db::kMaxTableRecordValues; ++n) manyValues += n ? ",0" : "0";
  manyValues += "]}";
  for (const auto& [what, contents, problem] :
       {std::tuple{"bytes", longText, "larger than 16 MB"}, std::tuple{"values", manyValues, "more than 100000 values"}}) {
    std::vector<db::CommX> read;
    auto decoded = db::DecodeTable(contents, read);
    ASSERT_FALSE(decoded) << what;
    EXPECT_THAT(decoded.error().message, HasSubstr(problem)) << what;
  }
}

}  // namespace
