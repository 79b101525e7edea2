#include "configs/env_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "support/log.h"

namespace {

TEST(Settings, DefaultsHoldTheBuiltInValues) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const std::string data = (home.empty() ? "" : home + "/") + "Library/Application Support/data-vp-v2-ov-development";
  const configs::EnvironmentVariablesStruct s = configs::Env();
  EXPECT_EQ(s.MongoUri, "mongodb://localhost/ov?retryWrites=true&w=majority");
  EXPECT_EQ(s.GqlPort, "8081");
  EXPECT_EQ(configs::dataFolder(), data);
  EXPECT_EQ(s.DbPath, data + "/database");
  EXPECT_EQ(s.ImagePath, data + "/images");
  EXPECT_EQ(s.TempPath, data + "/temp");
  EXPECT_EQ(s.NeDbPath, data);
  EXPECT_EQ(s.StaticFileServerPath, data);
  EXPECT_EQ(s.StaticFileServerUrl, "http://localhost:8081/static");
  EXPECT_EQ(s.StaticFileServerTempUrl, "http://localhost:8081/static/temp");
  EXPECT_EQ(s.StaticFileServerImagesUrl, "http://localhost:8081/static/images");
  EXPECT_EQ(s.DataBaseName, "ovRxGqlElectron");
  EXPECT_EQ(s.CollectionNameLeakage, "leakage");
  EXPECT_EQ(s.CollectionNameMigration, "migration");
  EXPECT_EQ(s.CollectionNameMetaData, "metaData");
  EXPECT_EQ(s.VersionServerUrl.rfind("https://", 0), 0u);
  EXPECT_EQ(s.ExcelPath, "");
  EXPECT_EQ(s.LogLevel, 5);
  EXPECT_EQ(s.NeDBs, (std::vector<std::string>{"leakage.db", "project.db", "contact.db", "company.db", "building.db",
                                               "address.db", "failure.db", "replacement.db", "measure.db", "user.db",
                                               "updateinfo.db"}));
  EXPECT_EQ(configs::EnvironmentVariables().StaticFileServerTempUrl, s.StaticFileServerTempUrl);
}

TEST(Settings, DataFolderIsRelativeWithoutHome) {
  const char* saved = std::getenv("HOME");
  std::string restore = saved ? saved : "";
  unsetenv("HOME");
  EXPECT_EQ(configs::dataFolder(), "Library/Application Support/data-vp-v2-ov-development");
  EXPECT_EQ(configs::Env().ImagePath, "Library/Application Support/data-vp-v2-ov-development/images");
  if (saved) setenv("HOME", restore.c_str(), 1);
}

TEST(Settings, StaticFileUrlsFollowThePort) {
  configs::EnvironmentVariablesStruct s = configs::Env();
  s.GqlPort = "9000";
  s.DbPath = "/elsewhere";
  configs::applyStaticFileUrls(s);
  EXPECT_EQ(s.StaticFileServerUrl, "http://localhost:9000/static");
  EXPECT_EQ(s.StaticFileServerTempUrl, "http://localhost:9000/static/temp");
  EXPECT_EQ(s.StaticFileServerImagesUrl, "http://localhost:9000/static/images");
}

TEST(Settings, AnUnusablePortLeavesTheUrlsEmptyWithAWarning) {
  std::ostringstream out;
  support::log::setOutput(&out);
  configs::StaticFileUrls urls = configs::staticFileUrls("80 80");
  support::log::setOutput(nullptr);
  EXPECT_EQ(urls.base, "");
  EXPECT_EQ(urls.temp, "");
  EXPECT_EQ(urls.images, "");
  EXPECT_NE(out.str().find("level=warning msg=\"error with generate defaultStaticFileServerUrl\" error="),
            std::string::npos)
      << out.str();
}

}  // namespace
