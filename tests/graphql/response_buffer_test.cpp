#include "graphql/response_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "graphql/json_writer.h"

namespace graphql {
namespace {

// A text long enough to fill several chunks, different at every position.
std::string sample(std::size_t size, char first) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + i % 23);
  return text;
}

TEST(ResponseBuffer, RollsBackAcrossChunksAndKeepsWriting) {
  ResponseBuffer out;
  const std::string head = sample(300, 'a');
  out.append(head);
  out.addError(Error{"kept"});
  const ResponseBuffer::Mark mark = out.mark();
  out.append(sample(200'000, 'A'));  // many chunks past the mark
  out.addError(Error{"dropped"});
  out.rollback(mark);
  EXPECT_EQ(out.size(), head.size());
  ASSERT_EQ(out.errors().size(), 1u);
  EXPECT_EQ(out.errors()[0].message, "kept");
  out.append(",tail");
  EXPECT_EQ(out.str(), head + ",tail");
}

// Parts written apart are joined in order, short ones copied and long ones handed over, with their
// errors; what follows goes after the last part, and rolling back into a handed-over part works.
TEST(ResponseBuffer, JoinsPartsInOrderWithTheirErrors) {
  for (const std::size_t partSize : {std::size_t{0}, std::size_t{40}, std::size_t{5'000}, std::size_t{150'000}}) {
    ResponseBuffer out;
    out.push('[');
    std::string expected = "[";
    for (char part = 'a'; part < 'd'; ++part) {
      ResponseBuffer written;
      written.append(sample(partSize, part));
      written.addError(Error{std::string(1, part)});
      out.append(std::move(written));
      EXPECT_TRUE(written.empty());
      expected += sample(partSize, part);
    }
    const ResponseBuffer::Mark mark = out.mark();
    out.append("]");
    EXPECT_EQ(out.str(), expected + "]") << partSize;
    ASSERT_EQ(out.errors().size(), 3u);
    EXPECT_EQ(out.errors()[2].message, "c");
    out.rollback({mark.size - partSize / 2, 1});
    out.push('}');
    EXPECT_EQ(out.str(), expected.substr(0, expected.size() - partSize / 2) + "}") << partSize;
    EXPECT_EQ(out.errors().size(), 1u);
  }
}

// The escaping of a character that needs it, at every offset from a word boundary, in texts
// shorter than a word, a little longer, and longer than the slices that the writers escape at a
// time (a UTF-8 sequence may straddle one), gives the same JSON written into a string and into
// a response buffer.
TEST(ResponseBuffer, EscapesStringsAsTheStringWriterDoes) {
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\x1f", "\\u001F"}, {"\x7f", "\x7f"},
      {"\xC3\xA9", "\xC3\xA9"}, {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, {"\xFF", "\\ufffd"},
  };
  for (const std::size_t length : {std::size_t{4}, std::size_t{5}, std::size_t{8}, std::size_t{9}, std::size_t{17},
                                   std::size_t{1'100}, std::size_t{5'000}})
    for (const auto& [special, escaped] : specials)
      for (std::size_t at = 0; at < 17; ++at) {
        std::string text = sample(length, 'a'), json = "\"" + text + "\"";
        const std::size_t offset =
            std::min(at == 16 ? length : at + (length > 17 ? 1'020 : 0), length - special.size());
        text.replace(offset, special.size(), special);
        json.replace(offset + 1, special.size(), escaped);
        ASSERT_EQ(jsonString(text), json) << length << " " << at;
        ResponseBuffer out;
        appendJsonString(out, text);
        ASSERT_EQ(out.str(), json) << length << " " << at;
      }
}

}  // namespace
}  // namespace graphql
