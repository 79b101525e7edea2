/*
 * Tests the configuration defaults. They cover the built-in values of Env() against a data folder
 * derived from HOME, and the relative data folder used when HOME is unset. They also check that
 * applyStaticFileUrls rebuilds the three static file URLs from GqlPort, and that staticFileUrls
 * returns empty URLs with a logged warning for an unusable port.
 */
#include "configs/env_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/log_capture.h"

namespace {

TEST(Settings, DefaultsHoldTheBuiltInValues) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // With HOME=/home/u this gives /home/u/Library/Application Support/data-vp-v2-ov-development;
  // with no HOME the path stays relative.
  const std::string data = (home.empty() ? "" : home + "/") + "Library/Application Support/data-vp-v2-ov-development";
  const configs::EnvironmentVariablesStruct s = configs::Env();
  struct Case {
    const char* field;
    std::string actual, expected;
  };
  // A table so each mismatch names its field. VersionServerUrl is checked only for its https
  // scheme, and the last row checks that EnvironmentVariables() matches Env().
  const Case cases[] = {
      {"MongoUri", s.MongoUri, "mongodb://localhost/ov?retryWrites=true&w=majority"},
      {"GqlPort", s.GqlPort, "8081"},
      {"data folder", configs::dataFolder(), data},
      {"DbPath", s.DbPath, data + "/database"},
      {"ImagePath", s.ImagePath, data + "/images"},
      {"TempPath", s.TempPath, data + "/temp"},
      {"NeDbPath", s.NeDbPath, data},
      {"StaticFileServerPath", s.StaticFileServerPath, data},
      {"StaticFileServerUrl", s.StaticFileServerUrl, "http://localhost:8081/static"},
      {"StaticFileServerTempUrl", s.StaticFileServerTempUrl, "http://localhost:8081/static/temp"},
      {"StaticFileServerImagesUrl", s.StaticFileServerImagesUrl, "http://localhost:8081/static/images"},
      {"DataBaseName", s.DataBaseName, "ovRxGqlElectron"},
      {"CollectionNameLeakage", s.CollectionNameLeakage, "leakage"},
      {"CollectionNameMigration", s.CollectionNameMigration, "migration"},
      {"CollectionNameMetaData", s.CollectionNameMetaData, "metaData"},
      {"VersionServerUrl scheme", s.VersionServerUrl.substr(0, 8), "https://"},
      {"ExcelPath", s.ExcelPath, ""},
      {"process record", configs::EnvironmentVariables().StaticFileServerTempUrl, s.StaticFileServerTempUrl},
  };
  // EXPECT rather than ASSERT, so every wrong field is reported in one run.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.field;
  EXPECT_EQ(s.LogLevel, 5);
  EXPECT_EQ(s.NeDBs, (std::vector<std::string>{"leakage.db", "project.db", "contact.db", "company.db", "building.db",
                                               "address.db", "failure.db", "replacement.db", "measure.db", "user.db",
                                               "updateinfo.db"}));
}

TEST(Settings, DataFolderIsRelativeWithoutHome) {
  const char* saved = std::getenv("HOME");
  std::string restore = saved ? saved : "";
  // Changes the process environment. Because the checks below only EXPECT, the restore at the end
  // still runs when they fail.
  unsetenv("HOME");
  EXPECT_EQ(configs::dataFolder(), "Library/Application Support/data-vp-v2-ov-development");
  EXPECT_EQ(configs::Env().ImagePath, "Library/Application Support/data-vp-v2-ov-development/images");
  // HOME is set again only if it existed before, leaving an originally unset HOME unset.
  if (saved) setenv("HOME", restore.c_str(), 1);
}

TEST(Settings, StaticFileUrlsFollowThePort) {
  struct Case {
    const char* port;
    const char* base;
  };
  const Case cases[] = {{"8081", "http://localhost:8081/static"}, {"9000", "http://localhost:9000/static"}};
  for (const Case& c : cases) {
    configs::EnvironmentVariablesStruct s = configs::Env();
    s.GqlPort = c.port;
    configs::applyStaticFileUrls(s);
    EXPECT_EQ(s.StaticFileServerUrl, c.base) << c.port;
    EXPECT_EQ(s.StaticFileServerTempUrl, std::string(c.base) + "/temp") << c.port;
    EXPECT_EQ(s.StaticFileServerImagesUrl, std::string(c.base) + "/images") << c.port;
  }
}

TEST(Settings, AnUnusablePortLeavesTheUrlsEmptyWithAWarning) {
  testlog::LogCapture log;
  // A port with a space is expected to make URL generation fail, giving all three URLs empty.
  configs::StaticFileUrls urls = configs::staticFileUrls("80 80");
  EXPECT_EQ(urls.base, "");
  EXPECT_EQ(urls.temp, "");
  EXPECT_EQ(urls.images, "");
  // Matches the prefix of the logfmt warning line; the whole captured log is printed on failure.
  EXPECT_TRUE(log.contains("level=warning msg=\"error with generate defaultStaticFileServerUrl\" error="))
      << log.text();
}

}  // namespace
