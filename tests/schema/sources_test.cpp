#include "schema/sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The embedded texts must be the files byte for byte, every file present, in name order,
// since the loader's type and field order follows the source order.
TEST(SchemaSources, EmbedEveryFileVerbatimInNameOrder) {
  const std::string prefix = "../schema/";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(OV_SCHEMA_DIR))
    if (entry.path().extension() == ".graphqls") files.push_back(entry.path());
  std::sort(files.begin(), files.end());

  auto sources = schema::sources();
  ASSERT_EQ(sources.size(), files.size());
  ASSERT_EQ(sources.size(), 27u);
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(sources[i].name, prefix + files[i].filename().string());
    EXPECT_EQ(sources[i].text, readFile(files[i])) << sources[i].name;
  }
}

}  // namespace
