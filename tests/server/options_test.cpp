// Command-line options and the settings log.
#include <gtest/gtest.h>

#include <sstream>

#include "server/options.h"
#include "server/settings_log.h"

namespace server {
namespace {

using Settings = configs::EnvironmentVariablesStruct;

TEST(ParseOptions, AcceptsEveryWayOfWritingAnOption) {
  struct Case {
    std::vector<std::string> args;
    std::string port, temp;
  } cases[] = {
      {{"-gqlPort=9000"}, "9000", "T"},
      {{"--gqlPort=9000"}, "9000", "T"},
      {{"-gqlPort", "9000"}, "9000", "T"},
      {{"--gqlPort", "9000", "-tempPath", "/t"}, "9000", "/t"},
      {{"-gqlPort=", "-tempPath=a=b"}, "", "a=b"},
      {{"-gqlPort", "-tempPath"}, "-tempPath", "T"},  // the next argument is the value, whatever it looks like
      {{"-gqlPort=1", "-gqlPort=2"}, "2", "T"},
      {{"-gqlPort=1", "rest", "-tempPath=/t"}, "1", "T"},  // stops at the first non-option
      {{"-gqlPort=1", "--", "-tempPath=/t"}, "1", "T"},
      {{"-gqlPort=1", "-", "-tempPath=/t"}, "1", "T"},
      {{}, "P", "T"},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.GqlPort = "P";
    settings.TempPath = "T";
    auto result = parseOptions(c.args, settings);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(result.outcome, ParseOutcome::Parsed) << joined << result.error;
    EXPECT_EQ(settings.GqlPort, c.port) << joined;
    EXPECT_EQ(settings.TempPath, c.temp) << joined;
  }
}

TEST(ParseOptions, SetsEachOptionsOwnField) {
  for (const auto& spec : optionSpecs()) {
    Settings settings;
    ASSERT_EQ(parseOptions({"-" + std::string(spec.name) + "=7"}, settings).outcome, ParseOutcome::Parsed);
    EXPECT_EQ(settings.*(spec.field), "7") << spec.name;
    for (const auto& other : optionSpecs()) {
      if (other.field != spec.field) {
        EXPECT_EQ(settings.*(other.field), "") << spec.name << " also set " << other.name;
      }
    }
  }
}

TEST(ParseOptions, ReportsHelpAndErrors) {
  struct Case {
    std::vector<std::string> args;
    ParseOutcome outcome;
    std::string error;
  } cases[] = {
      {{"-h"}, ParseOutcome::HelpRequested, ""},
      {{"--help"}, ParseOutcome::HelpRequested, ""},
      {{"-gqlPort=1", "-help=x"}, ParseOutcome::HelpRequested, ""},
      {{"-nope"}, ParseOutcome::Failed, "flag provided but not defined: -nope"},
      {{"-GqlPort=1"}, ParseOutcome::Failed, "flag provided but not defined: -GqlPort"},
      {{"-gqlPort"}, ParseOutcome::Failed, "flag needs an argument: -gqlPort"},
      {{"---gqlPort=1"}, ParseOutcome::Failed, "bad flag syntax: ---gqlPort=1"},
      {{"-=1"}, ParseOutcome::Failed, "bad flag syntax: -=1"},
      {{"-maxRequestBodyMB=0"}, ParseOutcome::Failed,
       "invalid value \"0\" for flag -maxRequestBodyMB: a whole number of megabytes from 1 is expected"},
      {{"-maxRequestBodyMB", "1.5"}, ParseOutcome::Failed,
       "invalid value \"1.5\" for flag -maxRequestBodyMB: a whole number of megabytes from 1 is expected"},
  };
  for (const auto& c : cases) {
    Settings settings;
    auto result = parseOptions(c.args, settings);
    EXPECT_EQ(result.outcome, c.outcome) << c.args[0];
    EXPECT_EQ(result.error, c.error) << c.args[0];
  }
}

TEST(Usage, ListsEveryOptionWithHelpAndDefault) {
  Settings defaults;
  defaults.GqlPort = "8081";
  std::string usage = usageText("server", defaults);
  EXPECT_EQ(usage.rfind("Usage of server:\n", 0), 0u);
  EXPECT_NE(usage.find("  -gqlPort string\n    \tgraphql port (default \"8081\")\n"), std::string::npos);
  for (const auto& spec : optionSpecs()) EXPECT_NE(usage.find(std::string("-") + spec.name + " string\n    \t" + spec.help), std::string::npos);
}

TEST(MaskMongoUri, HidesPasswordsAndSecretOptionsOnly) {
  struct Case {
    std::string uri, logged;
  } cases[] = {
      {"mongodb://localhost/ov?retryWrites=true&w=majority", "mongodb://localhost/ov?retryWrites=true&w=majority"},
      {"mongodb://user:pw@host:27017/db", "mongodb://user:xxxxx@host:27017/db"},
      {"mongodb://user@host/db", "mongodb://user@host/db"},
      {"mongodb+srv://user:p%40ss@cluster.example/db?authSource=admin", "mongodb+srv://user:xxxxx@cluster.example/db?authSource=admin"},
      {"mongodb://user:p@ss@h1,h2/db", "mongodb://user:xxxxx@h1,h2/db"},
      {"mongodb://user:pw@host", "mongodb://user:xxxxx@host"},
      {"mongodb://h/?tls=true&tlsCertificateKeyFilePassword=secret&w=1", "mongodb://h/?tls=true&tlsCertificateKeyFilePassword=xxxxx&w=1"},
      {"mongodb://h/?TLSCERTIFICATEKEYFILEPASSWORD=secret", "mongodb://h/?TLSCERTIFICATEKEYFILEPASSWORD=xxxxx"},
      {"mongodb://h/?sslClientCertificateKeyPassword=s;w=1", "mongodb://h/?sslClientCertificateKeyPassword=xxxxx;w=1"},
      {"mongodb://k:s@h/?authMechanism=MONGODB-AWS&authMechanismProperties=AWS_SESSION_TOKEN:tok,SERVICE_NAME:x",
       "mongodb://k:xxxxx@h/?authMechanism=MONGODB-AWS&authMechanismProperties=AWS_SESSION_TOKEN:xxxxx,SERVICE_NAME:x"},
      {"not a uri", "not a uri"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(maskMongoUri(c.uri), c.logged) << c.uri;
}

TEST(SettingsLog, ListsTheSettingsInOrderWithTwoBlanksAfterTheLabel) {
  Settings settings = configs::Env();
  settings.MongoUri = "mongodb://me:pw@localhost/ov";
  settings.GqlPort = "9090";
  configs::applyStaticFileUrls(settings);
  auto messages = settingsLogMessages(settings);
  ASSERT_EQ(messages.size(), 15u);
  EXPECT_EQ(messages[0], "MongoUri:  mongodb://me:xxxxx@localhost/ov");
  EXPECT_EQ(messages[1], "GqlPort:  9090");
  EXPECT_EQ(messages[7], "StaticFileServerUrl:  http://localhost:9090/static");
  EXPECT_EQ(messages[8], "StaticFileServerTempUrl:  http://localhost:9090/static/temp");
  EXPECT_EQ(messages[9], "StaticFileServerImagesUrl:  http://localhost:9090/static/images");
  EXPECT_EQ(messages[10], "DataBaseName:  ovRxGqlElectron");
  EXPECT_EQ(messages[14], "ExcelPath:  ");
  for (const auto& message : messages) EXPECT_EQ(message.find("versions"), std::string::npos) << message;
}

}  // namespace
}  // namespace server
