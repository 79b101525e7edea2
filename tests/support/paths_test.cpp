/*
 * Tests lexical path cleaning and joining, URL joining, and the checks for a plain file name and a
 * file extension. Each case gives an input and the exact expected output.
 */
#include "support/files.h"
#include "support/paths.h"

#include <gtest/gtest.h>

namespace {

namespace paths = support::paths;

TEST(Paths, CleanAndJoin) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Ellipses pass on a relative path but vanish at the root, so "/../a" is "/a" while "a/../.." is
  // "..". An empty path becomes ".".
  const Case cleaned[] = {{"", "."},        {"a//b/", "a/b"},   {"/a/./b/../c", "/a/c"}, {"../a/..", ".."},
                          {"/../a", "/a"},  {"a/../..", ".."},  {"/", "/"},              {"./", "."}};
  for (const Case& c : cleaned) EXPECT_EQ(paths::clean(c.in), c.out) << c.in;
  EXPECT_EQ(paths::join({"/home/u/", "Library", "x"}), "/home/u/Library/x");
  // Empty elements are skipped, and a join of only empty elements gives "".
  EXPECT_EQ(paths::join({"", "Library", "x"}), "Library/x");
  EXPECT_EQ(paths::join({"", ""}), "");
}

TEST(Paths, JoinUrl) {
  struct Case {
    const char* base;
    std::initializer_list<std::string_view> elements;
    const char* out;
  };
  // Elements are cleaned onto the URL path, a trailing slash on the last element stays, a path
  // cannot climb above the host, and the query stays after the path.
  const Case cases[] = {
      {"http://localhost:8081/", {"static"}, "http://localhost:8081/static"},
      {"http://localhost:8081/static", {"temp"}, "http://localhost:8081/static/temp"},
      {"https://h/api/", {"version", "X"}, "https://h/api/version/X"},
      {"https://h/a", {"../../b/"}, "https://h/b/"},
      {"https://h/a?q=1", {"b"}, "https://h/a/b?q=1"},
  };
  for (const Case& c : cases) {
    auto url = paths::joinUrl(c.base, c.elements);
    ASSERT_TRUE(url.ok()) << c.base << ": " << url.message();
    EXPECT_EQ(*url, c.out);
  }
  EXPECT_FALSE(paths::joinUrl("http://localhost:80 80/", {"static"}).ok());
  EXPECT_FALSE(paths::joinUrl("http://localhost:abc/", {"static"}).ok());
}

TEST(Paths, PlainFileNamesAndExtensions) {
  for (std::string_view name : {"a.png", "uuid", ".hidden", "a b.jpeg", "..."})
    EXPECT_TRUE(support::files::isPlainFileName(name)) << name;
  using namespace std::string_view_literals;
  // The sv literals keep the embedded NUL, which a C string would cut. Separators of either kind,
  // a colon, NUL, "." and ".." are all refused.
  for (std::string_view name : {""sv, "."sv, ".."sv, "a/b"sv, "/a"sv, "a\\b"sv, "c:x"sv, "a\0b"sv})
    EXPECT_FALSE(support::files::isPlainFileName(name)) << name;
  struct Case {
    const char* path;
    const char* extension;
  };
  // Only the last element counts, so a dot in a folder name gives "" with either separator.
  const Case cases[] = {{"a.png", ".png"}, {"x.tar.gz", ".gz"}, {"a.b/c", ""}, {"a.b\\c", ""}, {"noext", ""}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(paths::extension(c.path), c.extension) << c.path;
}

}  // namespace
