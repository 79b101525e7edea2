// The softwareVersion query against a stub version service on loopback, and the currentTime
// producer.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/devmongo_fixture.h"
#include "configs/env_config.h"
#include "graph/generated/executable_schema.h"
#include "graph/resolver/currentTime.h"
#include "graph/resolver/resolver.h"
#include "graph/resolver/softwareVersion.h"
#include "graphql/server.h"
#include "graphql/validation/validate.h"
#include "http/rest_client.h"
#include "http/router.h"
#include "http/server.h"
#include "support/clock.h"
#include "support/log.h"

namespace graph {
namespace {

using namespace std::chrono_literals;

// Answers GET /api/version/VESPRANE with the status and body the test sets, after holding
// each request as the test says (or until the stub ends).
class StubVersionService {
 public:
  StubVersionService() {
    router_.handle("/api/version/VESPRANE", [this](const http::Request&) {
      std::unique_lock lock(mutex_);
      ++arrived_;
      const http::Response response = http::textResponse(status_, body_);
      // Requests wait side by side.
      changed_.wait_for(lock, delay_, [&] { return ending_; });
      return response;
    });
    http::ServerOptions options;
    options.addresses = {"127.0.0.1"};
    options.port = "0";
    options.ioThreads = 40;  // a thread for every request that waits, from the start
    server_ = std::make_unique<http::Server>(router_, options);
    if (server_->listen()) throw std::runtime_error("stub version service cannot listen");
    server_->start();
  }
  ~StubVersionService() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    server_.reset();
  }
  // Each answer after `delay`.
  void answer(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    delay_ = delay;
    arrived_ = 0;
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(server_->port()) + "/api"; }
  // The requests that arrived since the answer was last set.
  int arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int status_ = 200;
  std::string body_;
  std::chrono::milliseconds delay_{0};
  int arrived_ = 0;
  bool ending_ = false;
  http::Router router_;
  std::unique_ptr<http::Server> server_;
};

// The shape of the store's device rows.
struct DeviceRow {
  std::optional<int64_t> SerialNumber;
  std::optional<double> SoftwareVersion;
};
DeviceRow device(int64_t serial, double version) { return {serial, version}; }

struct Outcome {
  double current;
  std::optional<std::vector<std::tuple<int64_t, double, bool>>> devices;
};

class SoftwareVersionTest : public ::testing::Test {
 protected:
  // With a client that waits for the answer long enough on a busy machine too, or only as
  // long as `patience` says.
  Outcome query(const std::string& url, std::vector<DeviceRow> rows, http::RestClientOptions patience = {10s, 30s}) {
    generated::Context ctx{arena, {}};
    RestClient client = [patience](const std::string& u) { return http::getText(u, patience); };
    auto result = SoftwareVersion<DeviceRow>(ctx, client, url, [&](auto& target) {
      target = rows;
      return support::Status();
    });
    EXPECT_TRUE(result.ok());
    Outcome outcome{*(*result)->CurrentSoftwareVersion, std::nullopt};
    if ((*result)->DeviceVersions) {
      outcome.devices.emplace();
      for (auto* d : *(*result)->DeviceVersions) outcome.devices->emplace_back(*d->Serialnumber, *d->SoftwareVersion, *d->IsUpdateable);
    }
    return outcome;
  }

  StubVersionService service;
  model::Arena arena;
};

TEST_F(SoftwareVersionTest, ComparesStoredDevicesWithTheServiceVersion) {
  std::ostringstream log;
  support::log::setOutput(&log);
  struct Case {
    const char* what;
    int status;
    std::string body;
    double current;
    bool warned;
  } cases[] = {
      {"plain version", 200, "4.2", 4.2, false},
      {"white space around it", 200, " \n4.2\r\n", 4.2, false},
      {"decimal comma", 200, "4,5", 4.5, false},
      {"one character is too short", 200, "5", 4.01, false},
      {"empty body", 200, "", 4.01, false},
      {"not found without body", 404, "", 4.01, true},
      {"not found with a page", 404, "<html>not found</html>", 0, true},
      {"error status with a version", 500, "4.3", 4.3, false},
  };
  for (const auto& c : cases) {
    log.str("");
    service.answer(c.status, c.body);
    auto outcome = query(service.baseUrl(), {device(111, 4.1), device(222, 4.2)});
    EXPECT_DOUBLE_EQ(outcome.current, c.current) << c.what;
    ASSERT_TRUE(outcome.devices) << c.what;
    ASSERT_EQ(outcome.devices->size(), 2u);
    EXPECT_EQ((*outcome.devices)[0], std::make_tuple(int64_t{111}, 4.1, c.current > 4.1)) << c.what;
    EXPECT_EQ((*outcome.devices)[1], std::make_tuple(int64_t{222}, 4.2, c.current > 4.2)) << c.what;
    EXPECT_EQ(log.str().find("no version found") != std::string::npos, c.warned) << c.what;
  }
  support::log::setOutput(nullptr);
}

TEST_F(SoftwareVersionTest, ServiceThatIsDownOrHangsGivesTheDefault) {
  service.answer(200, "4.2", std::chrono::hours(1));
  EXPECT_DOUBLE_EQ(query(service.baseUrl(), {device(1, 4.0)}, {200ms, 500ms}).current, 4.01) << "hung service";
  EXPECT_DOUBLE_EQ(query("http://127.0.0.1:1/api", {device(1, 4.0)}).current, 4.01) << "nobody listening";
  EXPECT_DOUBLE_EQ(query("https://127.0.0.1:1/api", {}).current, 4.01) << "TLS to nobody";
}

TEST_F(SoftwareVersionTest, NoDevicesGivesNullAndStoreErrorsEndTheQuery) {
  service.answer(200, "4.2");
  EXPECT_FALSE(query(service.baseUrl(), {}).devices);
  generated::Context ctx{arena, {}};
  auto failed = SoftwareVersion<DeviceRow>(ctx, [](const std::string&) { return http::TextAnswer{200, "4.2"}; }, "http://x",
                                [](auto&) { return support::Status(support::makeError("store down")); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "store down");
}

// Aliases of the software version ask the same question: 32 of them that would each wait a
// second for the version service wait for one answer together, not in turns.
TEST(SoftwareVersionQuery, AliasesThatWaitOnTheVersionServiceShareOneRequest) {
  constexpr int kFields = 32;
  StubVersionService service;
  auto& settings = configs::EnvironmentVariables();
  const std::string configured = settings.VersionServerUrl;
  settings.VersionServerUrl = service.baseUrl();
  const db::DB store = db::ConnectDB(db::StoreSettings{testcommon::devmongoUri(), testcommon::uniqueDatabaseName("versions"),
                                                       "leakage", "metaData", "migration"});
  Resolver resolver(&store, [](const std::string& url) { return http::getText(url); });
  generated::loadSchemaOrExit();
  graphql::ServerOptions options;
  options.validator = graphql::validate;
  graphql::Server engine(generated::NewExecutableSchema(generated::Config{&resolver}), options);

  graphql::RawRequest request;
  std::string expected = R"({"data":{)";
  request.query = "{";
  for (int i = 0; i < kFields; ++i) {
    request.query += " v" + std::to_string(i) + ": softwareVersion { currentSoftwareVersion }";
    expected += (i ? "," : "") + std::string("\"v") + std::to_string(i) + R"(":{"currentSoftwareVersion":4.2})";
  }
  request.query += " }";
  // What the first query sets up once (the store's connections, the HTTP client, the query cache)
  // is not what is measured.
  service.answer(200, "4.2");
  EXPECT_EQ(engine.execute(request).json, expected + "}}");

  service.answer(200, "4.2", 1s);
  const graphql::Result result = engine.execute(request);
  settings.VersionServerUrl = configured;
  EXPECT_EQ(result.json, expected + "}}");
  EXPECT_EQ(service.arrived(), 1);
}

TEST(VersionRequestUrl, JoinsTheVersionPath) {
  EXPECT_EQ(versionRequestUrl("https://v.example/api"), "https://v.example/api/version/VESPRANE");
  EXPECT_EQ(versionRequestUrl("https://v.example/api/"), "https://v.example/api/version/VESPRANE");
}

class Lines {
 public:
  void add(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(CurrentTime, OffersOneTimePerTickUntilTheSubscriptionEnds) {
  auto stream = std::make_shared<generated::TimeStream>();
  std::stop_source subscription;
  auto lines = std::make_shared<Lines>();
  startTimeProducer(stream, subscription.get_token(), {20ms, [lines](std::string_view l) { lines->add(l); }});
  std::stop_source never;
  auto first = stream->receive(never.get_token());
  auto second = stream->receive(never.get_token());
  ASSERT_TRUE(first && second);
  for (const auto& time : {*first, *second}) {
    EXPECT_EQ(time.TimeStamp, support::clock::localRfc3339(static_cast<std::time_t>(time.UnixTime)));
    EXPECT_NEAR(static_cast<double>(time.UnixTime), static_cast<double>(std::time(nullptr)), 2);
  }
  // A subscriber that is slow to take a value delays the clock but does not stop it.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(stream->receive(never.get_token()));
  subscription.request_stop();
  for (int i = 0; i < 12'000 && (lines->get().empty() || lines->get().back() != kChannelClosedLine); ++i)
    std::this_thread::sleep_for(5ms);
  auto printed = lines->get();
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.back(), kChannelClosedLine);
  EXPECT_GE(std::count(printed.begin(), printed.end(), kTickLine), 3);
}

TEST(CurrentTime, ClosingTheStreamEndsTheProducer) {
  auto stream = std::make_shared<generated::TimeStream>();
  auto lines = std::make_shared<Lines>();
  startTimeProducer(stream, {}, {10ms, [lines](std::string_view l) { lines->add(l); }});
  stream->close();
  for (int i = 0; i < 12'000 && lines->get().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(lines->get(), std::vector<std::string>{kChannelClosedLine});
}

TEST(TimeAt, DescribesOneInstant) {
  auto instant = std::chrono::system_clock::from_time_t(1700000000) + 999ms;
  auto time = timeAt(instant);
  EXPECT_EQ(time.UnixTime, 1700000000);
  EXPECT_EQ(time.TimeStamp, support::clock::localRfc3339(std::time_t{1700000000}));
}

}  // namespace
}  // namespace graph
