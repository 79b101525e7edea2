// The running service over HTTP, the websocket and a browser.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <fstream>
#include <regex>
#include <thread>

#include "loopback_client.h"
#include "running_service.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using http::testing::HttpClient;
using http::testing::WsClient;

// Every test in the suite shares one service, started before the first test and deleted after the
// last, so tests see each other's effects on its log and folder.
class ServiceTest : public ::testing::Test {
 protected:
  // The constructor returns only once the port accepts connections, so each test begins against a
  // listening service.
  static void SetUpTestSuite() { service = new RunningService(); }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }

  // `headers` is taken by value, so adding Content-Type leaves the caller's list unchanged. Every
  // call uses a new client and posts to /query.
  static http::testing::ClientResponse post(const std::string& body, http::HeaderList headers = {}) {
    HttpClient client(service->port());
    headers.emplace_back("Content-Type", "application/json");
    return client.request("POST", "/query", headers, body);
  }

  // Chromium on a page of the service: its DOM once the scripts ran and the network settled.
  static std::string browserDom(const std::string& path) {
    // The profile sits in the service's folder, so it is removed along with that folder.
    auto profile = service->folder() / "chromium-profile";
    // The profile path and URL are single-quoted for the shell, and stderr is discarded, so only
    // the dumped DOM comes back; the whole run is cut off after 60 s.
    return commandOutput("/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
                         "--no-first-run --user-data-dir='" + profile.string() +
                             "' --virtual-time-budget=10000 --dump-dom '" + service->url(path) + "' 2>/dev/null",
                         60);
  }

  static RunningService* service;
};

// Stays null outside the suite's setup and teardown.
RunningService* ServiceTest::service = nullptr;

// Both routes must answer a plain HTTP POST identically, with the exact JSON body and a JSON
// content type.
TEST_F(ServiceTest, AnswersQueriesOnBothRoutes) {
  for (const char* route : {"/query", "/subscriptions"}) {
    HttpClient client(service->port());
    auto response = client.request("POST", route, {{"Content-Type", "application/json"}}, R"({"query":"{ __typename }"})");
    EXPECT_EQ(response.status, 200) << route;
    EXPECT_EQ(response.body, R"({"data":{"__typename":"Query"}})") << route;
    EXPECT_EQ(response.header("Content-Type"), "application/json");
  }
}

// A parse error gives 422 with error locations. A mutation sent over GET must neither succeed nor
// produce any data object.
TEST_F(ServiceTest, ParseErrorsAndMutationsOverGetAreRefusedBeforeExecution) {
  auto parse = post(R"({"query":"{ healthCheck { "})");
  EXPECT_EQ(parse.status, 422) << parse.body;
  EXPECT_NE(parse.body.find("\"locations\""), std::string::npos) << parse.body;
  HttpClient client(service->port());
  // The query parameter is the percent-encoded text mutation{factoryReset{success}}.
  auto mutation = client.request("GET", "/query?query=mutation%7BfactoryReset%7Bsuccess%7D%7D");
  EXPECT_NE(mutation.status, 200) << mutation.body;
  EXPECT_EQ(mutation.body.find("\"data\":{"), std::string::npos) << mutation.body;
}

// The hash alone is unknown at first. Sending it together with the query registers it, after which
// the hash alone runs the query. A different query under the same hash must produce no data.
TEST_F(ServiceTest, PersistedQueriesFollowTheUsualProtocol) {
  const std::string query = "{ __typename }";
  // SHA-256 of the query text.
  const std::string hash = "7f56e67dd21ab3f30d1ff8b7bed08893f0a0db86449836189b361dd1e56ddb4b";
  // Builds only the "extensions" member; each call wraps it in braces, with or without a query
  // before it.
  auto extensions = [&](const std::string& h) {
    return R"("extensions":{"persistedQuery":{"version":1,"sha256Hash":")" + h + R"("}})";
  };
  auto unknown = post("{" + extensions(hash) + "}");
  EXPECT_NE(unknown.body.find("PersistedQueryNotFound"), std::string::npos) << unknown.body;
  EXPECT_NE(unknown.body.find("PERSISTED_QUERY_NOT_FOUND"), std::string::npos) << unknown.body;
  auto registered = post(R"({"query":"{ __typename }",)" + extensions(hash) + "}");
  EXPECT_EQ(registered.body, R"({"data":{"__typename":"Query"}})");
  auto known = post("{" + extensions(hash) + "}");
  EXPECT_EQ(known.body, R"({"data":{"__typename":"Query"}})");
  auto mismatch = post(R"({"query":"{ __schema { queryType { name } } }",)" + extensions(hash) + "}");
  EXPECT_EQ(mismatch.body.find("\"data\":{"), std::string::npos) << mismatch.body;
}

// A failure inside a field reaches the log with a stack a reader can follow: functions by name
// and source files with their lines, not the program's name with offsets.
TEST_F(ServiceTest, ARecoveredFailureIsLoggedWithFunctionsAndSourceLines) {
  // The test field fails inside the service, so the client gets a generic error while the log gets
  // the full report.
  EXPECT_NE(post(R"({"query":"{ test { success } }"})").body.find("internal system error"), std::string::npos);
  const std::string log = service->log();
  const size_t report = log.find("panic: not implemented: Test - test\n\tat field path [\"test\"]\n");
  ASSERT_NE(report, std::string::npos) << log;
  // The stack runs from the report to the next "\ntime=" log line; if there is none, the
  // subtraction gives a huge count and substr takes the rest of the log.
  const std::string stack = log.substr(report, log.find("\ntime=", report) - report);
  // The executor of the field, as the function and the line that ran it.
  EXPECT_TRUE(std::regex_search(stack, std::regex("\n\tgenerated::[^\n]+ at ([^\n]*/)?src/graph/generated/\\w+\\.cpp:[0-9]+\n")))
      << stack;
  EXPECT_EQ(stack.find("(+0x"), std::string::npos) << stack;
}

// A foreign Origin gets 403 on both HTTP and the websocket upgrade, while the front end at
// localhost:3002 is served and echoed back in Access-Control-Allow-Origin.
TEST_F(ServiceTest, ForeignPagesAreRefused) {
  auto refused = post(R"({"query":"mutation { factoryReset { success } }"})", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(refused.status, 403);
  WsClient socket(service->port(), "/subscriptions", "graphql-transport-ws", {{"Origin", "http://evil.example"}});
  EXPECT_FALSE(socket.open());
  EXPECT_EQ(socket.refusalStatus(), 403);
  auto frontEnd = post(R"({"query":"{ __typename }"})", {{"Origin", "http://localhost:3002"}});
  EXPECT_EQ(frontEnd.status, 200);
  EXPECT_EQ(frontEnd.header("Access-Control-Allow-Origin"), "http://localhost:3002");
}

// The file is written straight into the folder the service serves from, so no upload is involved.
TEST_F(ServiceTest, ServesDownloadsAsAttachments) {
  std::filesystem::create_directories(service->folder() / "static" / "temp");
  std::ofstream(service->folder() / "static" / "temp" / "export.zip") << "zip bytes";
  HttpClient client(service->port());
  auto file = client.request("GET", "/static/temp/export.zip");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "zip bytes");
  EXPECT_EQ(file.header("Content-Disposition"), "attachment;");
  // stderr sits one level above static in the service's folder, so a path that climbed out of
  // static would serve the service's log; it must give 404.
  EXPECT_EQ(client.request("GET", "/static/../stderr").status, 404);
}

// A query that is not a subscription sent over graphql-transport-ws yields one "next" and then
// "complete" for the same id.
TEST_F(ServiceTest, QueryOverTheWebsocket) {
  WsClient socket(service->port(), "/query", "graphql-transport-ws");
  ASSERT_TRUE(socket.open());
  socket.send(R"({"type":"connection_init"})");
  EXPECT_EQ(socket.receive(), R"({"type":"connection_ack"})");
  socket.send(R"({"id":"1","type":"subscribe","payload":{"query":"{ __typename }"}})");
  EXPECT_EQ(socket.receive(), R"({"id":"1","type":"next","payload":{"data":{"__typename":"Query"}}})");
  EXPECT_EQ(socket.receive(), R"({"id":"1","type":"complete"})");
}

// Loopback names are accepted with or without the service's port and in any case (e.g.
// "LocalHost"). Other names, another port such as localhost:1, and names that merely contain a
// loopback name are refused.
TEST_F(ServiceTest, AnswersOnlyToLoopbackNames) {
  std::filesystem::create_directories(service->folder() / "static" / "temp");
  std::ofstream(service->folder() / "static" / "temp" / "report.xlsx") << "sheet";
  const std::string port = std::to_string(service->port());
  for (const std::string& host : std::vector<std::string>{"localhost", "127.0.0.1", "[::1]", "LocalHost:" + port,
                                                         "127.0.0.1:" + port, "[::1]:" + port}) {
    auto response = post(R"({"query":"{ __typename }"})", {{"Host", host}});
    EXPECT_EQ(response.status, 200) << host;
  }
  // Names a page from elsewhere reaches us by when its own name resolves to 127.0.0.1.
  for (const std::string& host : std::vector<std::string>{"evil.example", "evil.example:" + port, "localhost:1",
                                                         "localhost.evil.example", "127.0.0.1.nip.example"}) {
    EXPECT_EQ(post(R"({"query":"{ __typename }"})", {{"Host", host}}).status, 403) << host;
    // Each refused host must also be kept from the static download, the root page and the
    // websocket.
    HttpClient client(service->port());
    auto download = client.request("GET", "/static/temp/report.xlsx", {{"Host", host}});
    EXPECT_EQ(download.status, 403) << host;
    EXPECT_EQ(download.body.find("sheet"), std::string::npos);
    EXPECT_EQ(client.request("GET", "/", {{"Host", host}}).status, 403) << host;
    WsClient socket(service->port(), "/subscriptions", "graphql-transport-ws", {{"Host", host}});
    EXPECT_FALSE(socket.open()) << host;
    EXPECT_EQ(socket.refusalStatus(), 403) << host;
  }
}

// The playground must copy query and variables from the URL into its editors, yet "&run" in the
// URL alone must not execute anything.
TEST_F(ServiceTest, PlaygroundFillsItsEditorFromTheAddressButNeverRunsOnItsOwn) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
  // %7B%20__typename%20%7D is "{ __typename }" and %7B%22a%22%3A1%7D is {"a":1}.
  std::string dom = browserDom("/?query=%7B%20__typename%20%7D&variables=%7B%22a%22%3A1%7D&run");
  EXPECT_NE(dom.find("<title>GraphQL playground</title>"), std::string::npos) << dom.substr(0, 300);
  EXPECT_NE(dom.find(R"(<textarea id="operation" spellcheck="false">{ __typename }</textarea>)"), std::string::npos)
      << dom;
  EXPECT_NE(dom.find(R"(<textarea id="variables" spellcheck="false">{"a":1}</textarea>)"), std::string::npos) << dom;
  // Had the page run the operation, its answer would be in the result panel by now.
  EXPECT_NE(dom.find(R"(<pre id="result"></pre>)"), std::string::npos) << dom;
}

// Headless Chromium driven over its DevTools protocol, as a user's clicks would drive it.
class Browser {
 public:
  // Keeps letters, digits and "-_.~", and writes every other byte as %XX in upper case, e.g. "{"
  // (0x7B) becomes "%7B" and a space becomes "%20"; this lets a whole URL travel as the query
  // string of /json/new.
  static std::string percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        encoded += static_cast<char>(c);
      } else {
        encoded += '%';
        encoded += hex[c >> 4];
        encoded += hex[c & 15];
      }
    }
    return encoded;
  }

  // The stale profile is removed first so an old DevToolsActivePort is never read. Both parent and
  // child call setpgid, so the group exists whichever runs first, and the destructor's kill of the
  // group reaches every browser process. PDEATHSIG kills the browser if the test process dies.
  explicit Browser(const std::filesystem::path& profile) : profile_(profile) {
    std::filesystem::remove_all(profile_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The browser's standard streams go to /dev/null.
      int null = ::open("/dev/null", O_RDWR);
      for (int fd : {0, 1, 2}) ::dup2(null, fd);
      std::string dataDir = "--user-data-dir=" + profile_.string();
      ::execl("/usr/bin/chromium", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
              "--disable-background-networking", "--no-first-run", "--remote-debugging-port=0", dataDir.c_str(),
              "about:blank", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
  }
  // The debugging socket is closed before the browser's process group is killed and its leader
  // reaped.
  ~Browser() {
    page_.reset();
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // Opens `url` in a new page and attaches to it; false when the browser did not come up.
  bool open(const std::string& url) {
    // Waits up to 600 × 100 ms = 60 s for DevToolsActivePort, whose first token is the port the
    // browser picked because of --remote-debugging-port=0.
    std::string port;
    for (int i = 0; i < 600 && port.empty(); ++i) {
      std::ifstream(profile_ / "DevToolsActivePort") >> port;
      if (port.empty()) std::this_thread::sleep_for(100ms);
    }
    if (port.empty()) return false;
    HttpClient client(static_cast<unsigned short>(std::stoi(port)));
    // PUT /json/new opens a tab and describes it. The path of its webSocketDebuggerUrl, from
    // "/devtools/" on, is then opened on the same port.
    auto target = boost::json::parse(client.request("PUT", "/json/new?" + percentEncoded(url)).body).as_object();
    std::string socketUrl(target["webSocketDebuggerUrl"].as_string());
    page_ = std::make_unique<WsClient>(std::stoi(port), socketUrl.substr(socketUrl.find("/devtools/")), "");
    return page_->open();
  }

  // The value of a script expression in the page; null when it failed.
  boost::json::value evaluate(const std::string& expression) {
    // Each request gets a new id, and replies with other ids and event messages are skipped until
    // the matching reply arrives.
    int id = ++lastId_;
    boost::json::object params{{"expression", expression}, {"returnByValue", true}};
    page_->send(boost::json::serialize(boost::json::object{{"id", id}, {"method", "Runtime.evaluate"}, {"params", params}}));
    // Each message is awaited for up to 30 s; an empty receive ends the loop and gives null.
    while (auto text = page_->receive(30s)) {
      auto message = boost::json::parse(*text).as_object();
      if (message.contains("id") && message["id"] == id) {
        // With returnByValue the value sits at result.result.value; when it is absent, e.g. for
        // undefined, the result is null.
        auto* value = message.at("result").as_object().at("result").as_object().if_contains("value");
        return value ? *value : boost::json::value();
      }
    }
    return {};
  }

  // Waits until the expression gives `expected`.
  bool await(const std::string& expression, const boost::json::value& expected) {
    // Tries up to 300 times 100 ms apart, about 30 s plus evaluation time, and compares JSON
    // values, so a string result matches a string `expected`.
    for (int i = 0; i < 300; ++i) {
      if (evaluate(expression) == expected) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

 private:
  std::filesystem::path profile_;
  pid_t pid_ = -1;
  std::unique_ptr<WsClient> page_;
  int lastId_ = 0;
};

TEST_F(ServiceTest, PlaygroundRunsTheOperationWhenTheUserAsks) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
  Browser browser(service->folder() / "chromium-devtools");
  ASSERT_TRUE(browser.open(service->url("/?query=%7B%20__typename%20%7D&run")));
  // The expression gives the title only once loading is complete and false before that.
  ASSERT_TRUE(browser.await("document.readyState === 'complete' && document.title", "GraphQL playground"))
      << browser.evaluate("location.href");
  EXPECT_EQ(browser.evaluate("document.getElementById('operation').value"), "{ __typename }");
  // Half a second after the load the result must still be empty, showing that "&run" in the URL
  // did not run the operation; only the click may run it.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(browser.evaluate("document.getElementById('result').textContent"), "");
  browser.evaluate("document.getElementById('run').click()");
  // `|| 'null'` makes empty text parse to null, so the chain gives no value and await keeps
  // retrying instead of failing on a parse error.
  EXPECT_TRUE(browser.await("JSON.parse(document.getElementById('result').textContent || 'null')?.data?.__typename",
                            "Query"));
}

// Counts non-overlapping occurrences, since each search resumes after the previous match, e.g.
// "aa" in "aaaa" counts 2.
size_t count(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

// The message types each subprotocol uses to start a subscription, stop it and carry a result.
struct Protocol {
  const char* name;
  const char* start;
  const char* stop;
  const char* result;
};

// For each subprotocol: subscribe, read two results while skipping other messages such as the ack,
// then stop and wait for the service to log that the channel closed.
TEST_F(ServiceTest, CurrentTimeStreamsOverBothProtocolsUntilStopped) {
  for (const Protocol& protocol : {Protocol{"graphql-transport-ws", "subscribe", "complete", "next"},
                                   Protocol{"graphql-ws", "start", "stop", "data"}}) {
    WsClient socket(service->port(), "/subscriptions", protocol.name);
    ASSERT_TRUE(socket.open());
    socket.send(R"({"type":"connection_init"})");
    socket.send(R"({"id":"t","type":")" + std::string(protocol.start) +
                R"(","payload":{"query":"subscription { currentTime { unixTime timeStamp } }"}})");
    int events = 0;
    while (events < 2) {
      auto text = socket.receive(60s);
      ASSERT_TRUE(text) << protocol.name;
      auto message = boost::json::parse(*text).as_object();
      if (message["type"] != protocol.result) continue;
      auto time = message["payload"].at("data").at("currentTime").as_object();
      EXPECT_GT(time["unixTime"].as_int64(), 1700000000);
      // RFC 3339 with whole seconds: "Z" or a "+hh:mm" offset after the seconds.
      std::string stamp(time["timeStamp"].as_string());
      // "YYYY-MM-DDThh:mm:ssZ" has 20 characters, and replacing "Z" with "+hh:mm" adds 5, giving
      // 25.
      EXPECT_TRUE(stamp.size() == 20 || stamp.size() == 25) << stamp;
      ++events;
    }
    // Counted just before the stop, so closings from earlier subscriptions, including the previous
    // protocol's, are not mistaken for this one.
    size_t closedBefore = count(service->output(), "Channel closed.\n");
    socket.send(R"({"id":"t","type":")" + std::string(protocol.stop) + R"("})");
    // The producer ends within about a tick of the stop (on a busy machine, later).
    for (int i = 0; i < 600 && count(service->output(), "Channel closed.\n") == closedBefore; ++i)
      std::this_thread::sleep_for(100ms);
    // After up to 600 × 100 ms = 60 s of waiting, exactly one more closing must have been logged.
    EXPECT_EQ(count(service->output(), "Channel closed.\n"), closedBefore + 1) << protocol.name;
  }
  // The producer must have logged at least one tick during the run.
  EXPECT_NE(service->output().find("Tick\n"), std::string::npos);
}

}  // namespace
}  // namespace e2e
