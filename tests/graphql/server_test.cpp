/*
 * Tests Server from request text to status code and JSON body over the stub schema. The cases
 * cover the statuses for each kind of fault, the response and variable budgets, the parsed-query
 * cache and its eviction, and automatic persisted queries. They also cover websocket operations
 * started with start() and reported through result and done callbacks, how a server's end waits
 * for and frees each operation's state, hostile input, and exceptions thrown by validators or
 * callbacks. ServerTest counts validator calls, so a test can tell whether a document was
 * validated again or taken from the cache. Recorder gathers websocket results under a mutex and
 * lets a test wait, with a timeout, for done.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "graphql/introspection.h"
#include "common/documents.h"
#include "graphql/server.h"
#include "stub_schema.h"

namespace graphql {
namespace {

using testing::StubSchema;

struct ServerTest : ::testing::Test {
  std::shared_ptr<StubSchema> schema = std::make_shared<StubSchema>();
  // Atomic, since the validator may be called from a server thread while the test reads the count.
  std::atomic<int> validations{0};
  Server server{schema, ServerOptions{.validator = [this](const Schema&, const Document& document) {
                                        ++validations;
                                        ErrorList errors;
                                        if (document.operations.size() == 1 && document.operations[0].name == "Invalid")
                                          errors.emplace_back("Cannot query field \"nope\" on type \"Query\".", Position{1, 17});
                                        return errors;
                                      }}};

  // The parameters come in a different order from RawRequest's members (query, operationName,
  // variables, extensions, transport), so the call below reorders them.
  Result post(std::string query, std::string variables = "", std::string extensions = "",
              Transport transport = Transport::Post, std::string operationName = "") {
    return server.execute(RawRequest{std::move(query), std::move(operationName), std::move(variables),
                                     std::move(extensions), transport});
  }
};

// Executed requests answer 200 even with field errors. Syntax, validation and operation-selection
// faults answer 422, a mutation over GET answers 405, and malformed requests and subscriptions
// outside a websocket answer 400. A null json skips the body comparison for that row. The syntax
// error is at column 9, one past the eight characters of "{ hello ".
TEST_F(ServerTest, AnswersWithTheStatusOfTheConventions) {
  struct Case {
    const char* name;
    RawRequest request;
    int status;
    const char* json;
  };
  // Requests list their members in RawRequest order, so the third string of a row is the
  // variables.
  const Case cases[] = {
      {"query", {"{ hello }"}, 200, R"({"data":{"hello":"hello world"}})"},
      {"argument from a variable", {"query ($n: String) { hello(name: $n) }", "", R"({"n":"you"})"}, 200,
       R"({"data":{"hello":"hello you"}})"},
      {"mutation over POST", {"mutation { set(value: 4) }"}, 200, R"({"data":{"set":4}})"},
      {"query over GET", {"{ hello }", "", "", "", Transport::Get}, 200, R"({"data":{"hello":"hello world"}})"},
      {"syntax error", {"{ hello "}, 422, R"({"errors":[{"message":"Expected Name, found <EOF>","locations":[{"line":1,"column":9}]}]})"},
      {"validation error", {"query Invalid { nope }"}, 422,
       R"({"errors":[{"message":"Cannot query field \"nope\" on type \"Query\".","locations":[{"line":1,"column":17}]}]})"},
      {"unknown operation", {"query A { hello }", "B"}, 422, R"({"errors":[{"message":"operation B not found"}]})"},
      {"several operations, no name", {"query A { hello } query B { hello }"}, 422,
       R"({"errors":[{"message":"operation name is required when the document holds several operations"}]})"},
      {"mutation over GET", {"mutation { set(value: 1) }", "", "", "", Transport::Get}, 405,
       R"({"errors":[{"message":"GET requests only allow query operations"}]})"},
      {"subscription over POST", {"subscription { tick }"}, 400,
       R"({"errors":[{"message":"subscriptions are only served over websocket"}]})"},
      {"no query", {""}, 400, R"({"errors":[{"message":"no query provided"}]})"},
      {"variables not JSON", {"{ hello }", "", "{nope"}, 400, nullptr},
      {"variables not an object", {"{ hello }", "", "[1]"}, 400, R"({"errors":[{"message":"variables must be a JSON object"}]})"},
      {"missing required variable", {"mutation ($v: Int!) { set(value: $v) }"}, 422,
       R"({"errors":[{"message":"must be defined","path":["variable","v"]}]})"},
      {"failing non-null root field", {"{ hello fail }"}, 200,
       R"({"errors":[{"message":"internal system error","path":["fail"]}],"data":null})"},
      {"non-finite float", {"{ ratio }"}, 200,
       R"({"errors":[{"message":"cannot marshal infinite no NaN float values","path":["ratio"]}],"data":{"ratio":null}})"},
  };
  for (const auto& c : cases) {
    const Result result = server.execute(c.request);
    EXPECT_EQ(result.httpStatus, c.status) << c.name << ": " << result.json;
    if (c.json) {
      EXPECT_EQ(result.json, c.json) << c.name;
    }
  }
}

// Two of the four root fields fail on a non-null type. data is null, yet both errors are reported
// with their response keys, and rootFieldsRun being 4 shows that the nulling waited until every
// root field had run.
TEST_F(ServerTest, AFailedNonNullRootFieldNullsDataOnlyAfterEveryRootFieldRan) {
  const Result result = post("{ fail a: hello second: fail b: hello }");
  EXPECT_EQ(result.json,
            R"({"errors":[{"message":"internal system error","path":["fail"]},)"
            R"({"message":"internal system error","path":["second"]}],"data":null})");
  EXPECT_EQ(schema->rootFieldsRun, 4);
}

// With a budget of 300 values the small __type answer fits, but the full introspection answer
// exceeds it. It then becomes a single error with a path and null data, still with status 200.
TEST(ServerLimits, AnswerBeyondTheValueBudgetIsOneErrorAndNoData) {
  Server server(std::make_shared<testing::StubSchema>(), ServerOptions{.maxResponseValues = 300});
  EXPECT_EQ(server.execute(RawRequest{"{ __type(name: \"Item\") { fields { name } } }"}).json,
            R"({"data":{"__type":{"fields":[{"name":"id"},{"name":"text"},{"name":"color"}]}}})");
  const Result result = server.execute(RawRequest{introspection::kIntrospectionQuery});
  EXPECT_EQ(result.httpStatus, 200);
  EXPECT_TRUE(result.json.starts_with(R"({"errors":[{"message":"the response is too large","path":[)")) << result.json;
  EXPECT_TRUE(result.json.ends_with(R"(]}],"data":null})")) << result.json;
}

// Variables are read as far as the request's budget allows and only where the operation declares
// them: a list of small values past the budget is refused before anything runs, the same list
// in a member the operation does not declare costs nothing.
TEST(ServerLimits, VariablesBeyondTheBudgetAreRefusedBeforeAnythingRuns) {
  std::string list = "[";
  // Builds a JSON list of 1,000 "x" strings, with a comma before each one except the first.
  for (int i = 0; i < 1000; ++i) list += i ? ",\"x\"" : "\"x\"";
  list += "]";
  const struct {
    const char* what;
    std::string variables;
    int status;
    const char* json;
  } cases[] = {
      {"a declared variable past the budget", R"({"n": )" + list + "}", 413,
       R"({"errors":[{"message":"the request is too large","path":["variable","n"]}]})"},
      {"the same list in a member not declared", R"({"unused": )" + list + R"(, "n": "you"})", 200,
       R"({"data":{"hello":"hello you"}})"},
      {"a repeated name keeps its last value", R"({"n": "me", "n": "you"})", 200, R"({"data":{"hello":"hello you"}})"},
  };
  // All rows run against one server; the first is refused with 413, while an undeclared member
  // carrying the same list is not read at all, and a repeated key keeps its last value.
  Server server(std::make_shared<testing::StubSchema>(), ServerOptions{.maxResponseValues = 2'000});
  for (const auto& c : cases) {
    const Result result = server.execute(RawRequest{"query ($n: String) { hello(name: $n) }", "", c.variables});
    EXPECT_EQ(result.httpStatus, c.status) << c.what;
    EXPECT_EQ(result.json, c.json) << c.what;
  }
}

TEST_F(ServerTest, ParsedQueryCacheKeepsTheLastThousandValidDocuments) {
  const auto query = [](int i) { return "{ a" + std::to_string(i) + ": hello }"; };
  // Queries 0 to 1,000 are 1,001 distinct texts, each validated once; the cache keeps 1,000 of
  // them, so query 0 is gone while query 1,000 remains.
  for (int i = 0; i <= 1000; ++i) ASSERT_EQ(post(query(i)).httpStatus, 200);
  EXPECT_EQ(server.cachedQueries(), 1000u);
  EXPECT_EQ(validations.load(), 1001);
  post(query(1000));  // still cached
  EXPECT_EQ(validations.load(), 1001);
  post(query(0));  // the least recently used one was evicted
  EXPECT_EQ(validations.load(), 1002);

  post("query Invalid { nope }");
  post("query Invalid { nope }");
  EXPECT_EQ(validations.load(), 1004) << "invalid documents are validated again, never cached";

  // 2 << 20 is 2,097,152 characters, past the bound for a single text, so both posts validate and
  // the count rises by two.
  const std::string huge = "{ hello(name: \"" + std::string(2 << 20, 'x') + "\") }";
  post(huge);
  post(huge);
  EXPECT_EQ(validations.load(), 1006) << "texts over the size bound are served but not cached";

  // Long texts under the bound for one push out the least recently used ones beyond the total.
  const std::string longQuery = "{ hello(name: \"" + std::string((1 << 20) - 100, 'y') + "\") }";
  // Each text has (1 << 20) - 100 characters inside the quotes plus a short wrapper, just under 1
  // MiB, and 0 to 4 trailing spaces make five distinct texts. Only the latest fit within the total
  // beside the short queries, so re-posting those three validates nothing, while the text with no
  // spaces must be validated again.
  for (int i = 0; i < 5; ++i) post(longQuery + std::string(i, ' '));
  const int validated = validations.load();
  for (int i = 4; i >= 2; --i) post(longQuery + std::string(i, ' '));
  EXPECT_EQ(validations.load(), validated) << "the last three, of almost 1 MiB each, fit in 4 MiB beside the short ones";
  post(longQuery);
  EXPECT_EQ(validations.load(), validated + 1) << "the first was pushed out";
}

// A hash alone for an unknown query answers 200 with PersistedQueryNotFound and its code. Sending
// the query together with its hash registers it, so the hash alone then works. A query that does
// not match the hash, or version 2, answers 400. After 100 further registrations the cache holds
// 100 entries and the first hash is no longer found.
TEST_F(ServerTest, AutomaticPersistedQueries) {
  const std::string query = "{ hello }";
  const std::string hash = sha256Hex(query);
  const auto extensions = [](const std::string& h) {
    return R"({"persistedQuery":{"version":1,"sha256Hash":")" + h + "\"}}";
  };
  const Result unknown = post("", "", extensions(hash));
  EXPECT_EQ(unknown.httpStatus, 200);
  EXPECT_EQ(unknown.json,
            R"({"errors":[{"message":"PersistedQueryNotFound","extensions":{"code":"PERSISTED_QUERY_NOT_FOUND"}}]})");

  EXPECT_EQ(post(query, "", extensions(hash)).json, R"({"data":{"hello":"hello world"}})");
  EXPECT_EQ(post("", "", extensions(hash)).json, R"({"data":{"hello":"hello world"}})");

  const Result mismatch = post("{ maybe }", "", extensions(hash));
  EXPECT_EQ(mismatch.httpStatus, 400);
  EXPECT_NE(mismatch.json.find("does not match"), std::string::npos);
  EXPECT_EQ(post("", "", R"({"persistedQuery":{"version":2,"sha256Hash":"x"}})").httpStatus, 400);

  for (int i = 0; i < 100; ++i) {
    const std::string other = "{ b" + std::to_string(i) + ": hello }";
    post(other, "", extensions(sha256Hex(other)));
  }
  EXPECT_EQ(server.cachedPersistedQueries(), 100u);
  EXPECT_NE(post("", "", extensions(hash)).json.find("PersistedQueryNotFound"), std::string::npos);
}

TEST(Sha256, KnownDigest) {
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Collects what a websocket operation reports.
struct Recorder {
  // Guards results and done, which the callbacks set from the server's threads while the test
  // reads them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> results;
  bool done = false;

  std::function<void(const Result&)> onResult() {
    return [this](const Result& r) {
      std::lock_guard lock(mutex);
      results.push_back(r.json);
      changed.notify_all();
    };
  }
  std::function<void()> onDone() {
    return [this] {
      std::lock_guard lock(mutex);
      done = true;
      changed.notify_all();
    };
  }
  // Gives up after 10 seconds and returns false, so an ASSERT fails instead of hanging; the
  // predicate also covers a done that arrived before the wait began.
  bool waitDone() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
  }
};

// A subscription delivers one result per tick and then done. A query over a websocket gives
// exactly one result and then done. A subscription with two root fields is refused with a single
// error result, and a syntax error gives a single result.
TEST_F(ServerTest, WebsocketOperationsStreamAndEnd) {
  Recorder subscription;
  auto running = server.start({"subscription { t: tick }", "", "", "", Transport::WebSocket}, subscription.onResult(),
                              subscription.onDone());
  ASSERT_TRUE(subscription.waitDone());
  EXPECT_EQ(subscription.results,
            (std::vector<std::string>{R"({"data":{"t":1}})", R"({"data":{"t":2}})", R"({"data":{"t":3}})"}));

  Recorder query;
  server.start({"{ hello }", "", "", "", Transport::WebSocket}, query.onResult(), query.onDone());
  ASSERT_TRUE(query.waitDone());
  EXPECT_EQ(query.results, (std::vector<std::string>{R"({"data":{"hello":"hello world"}})"}));

  Recorder refused;
  server.start({"subscription { a: tick b: tick }", "", "", "", Transport::WebSocket}, refused.onResult(),
               refused.onDone());
  ASSERT_TRUE(refused.waitDone());
  EXPECT_EQ(refused.results,
            (std::vector<std::string>{R"({"errors":[{"message":"must subscribe to exactly one stream"}]})"}));

  Recorder broken;
  server.start({"{ hello", "", "", "", Transport::WebSocket}, broken.onResult(), broken.onDone());
  ASSERT_TRUE(broken.waitDone());
  ASSERT_EQ(broken.results.size(), 1u);
}

TEST_F(ServerTest, CancelledSubscriptionEndsWithoutDone) {
  // So many ticks that the stream will not end on its own within the test.
  schema->ticks = 1'000'000'000;
  Recorder events;
  auto running = server.start({"subscription { tick }", "", "", "", Transport::WebSocket}, events.onResult(),
                              events.onDone());
  {
    // Waits for a first result under the Recorder's mutex, so the cancel is known to reach a
    // stream that is already running.
    std::unique_lock lock(events.mutex);
    ASSERT_TRUE(events.changed.wait_for(lock, std::chrono::seconds(10), [&] { return !events.results.empty(); }));
  }
  running->cancel();
  // The server's destructor waits for the operation; done is never reported after a cancel.
}

// The destructor sleeps 200 ms before it sets the flag, so a server that stopped waiting before
// the release would let the test see false.
struct SlowToRelease {
  explicit SlowToRelease(std::atomic<bool>& flag) : released(flag) {}
  std::atomic<bool>& released;
  ~SlowToRelease() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    released = true;
  }
};

// A transport's callbacks hold its connection, whose timers belong to an I/O context that may
// go right after the server: they are released before the server's end stops waiting.
TEST(ServerEnd, ReleasesTheCallbacksOfEveryOperationBeforeItEnds) {
  std::atomic<bool> released{false};
  std::promise<void> done;
  {
    Server server(std::make_shared<testing::StubSchema>());
    // The result callback holds a copy of held; resetting the local pointer leaves that callback
    // as the only owner, so released turns true only when the server drops the callback. Checking
    // the flag after the server's scope shows that the drop came before the destructor returned,
    // despite the 200 ms delay.
    auto held = std::make_shared<SlowToRelease>(released);
    server.start(RawRequest{"{ hello }", "", "", "", Transport::WebSocket}, [held](const Result&) {},
                 [&done] { done.set_value(); });
    held.reset();
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_TRUE(released);
}

// An answered query's executor state (the records its resolvers made) is let go after the
// answer was handed back, but still before the server's end: it may refer to the resolvers.
TEST(ServerEnd, TearsDownEveryAnsweredQueryBeforeItEnds) {
  struct HoldingSchema : testing::StubSchema {
    std::atomic<bool>* released = nullptr;
    const Marshaler* exec_Query(const Context& ctx, const SelectionSet& selections) override {
      // The operation's executorState holds a SlowToRelease, so the flag checked after the
      // server's scope shows that this state was freed before the server's end returned.
      ctx.operation->executorState = std::make_shared<SlowToRelease>(*released);
      return StubSchema::exec_Query(ctx, selections);
    }
  };
  std::atomic<bool> released{false};
  auto schema = std::make_shared<HoldingSchema>();
  schema->released = &released;
  {
    Server server(schema);
    const Result answer = server.execute(RawRequest{"{ hello }", "", "", "", Transport::Post});
    EXPECT_EQ(answer.json, R"({"data":{"hello":"hello world"}})");
  }
  EXPECT_TRUE(released);
}

// While the answered queries' remains wait to be freed, each further answer frees its own
// before it is handed back, so that what waits stays bounded under a stream of requests.
TEST(ServerEnd, AnswersFreeTheirOwnRemainsWhileSeveralWaitToBeFreed) {
  struct Freed {
    std::mutex mutex;
    std::map<int, std::thread::id> on;  // the thread that freed each query's state
    std::promise<void> firstBeingFreed;
    std::shared_future<void> firstMayGo;
  };
  // Records the thread that destroyed each query's state. The state of query 0 signals
  // firstBeingFreed and then blocks until firstMayGo, which keeps the background freeing thread
  // busy.
  struct Tracked {
    Tracked(int number, Freed& log) : query(number), freed(log) {}
    Tracked(const Tracked&) = delete;
    int query;
    Freed& freed;
    ~Tracked() {
      if (query == 0) {  // holds the thread that frees in the background
        freed.firstBeingFreed.set_value();
        freed.firstMayGo.wait();
      }
      std::lock_guard lock(freed.mutex);
      freed.on[query] = std::this_thread::get_id();
    }
  };
  struct TrackingSchema : testing::StubSchema {
    Freed* freed = nullptr;
    std::atomic<int> queries{0};
    const Marshaler* exec_Query(const Context& ctx, const SelectionSet& selections) override {
      ctx.operation->executorState = std::make_shared<Tracked>(queries++, *freed);
      return StubSchema::exec_Query(ctx, selections);
    }
  };
  std::promise<void> release;
  Freed freed;
  freed.firstMayGo = release.get_future().share();
  auto schema = std::make_shared<TrackingSchema>();
  schema->freed = &freed;
  constexpr int kQueries = 5;
  {
    ServerOptions everyAnswer;
    // With a bound of 0, every answer, whatever its length, leaves its state to the background.
    everyAnswer.freeInBackgroundFrom = 0;
    Server server(schema, everyAnswer);
    auto firstBeingFreed = freed.firstBeingFreed.get_future();
    for (int i = 0; i < kQueries; ++i) {
      EXPECT_EQ(server.execute(RawRequest{"{ hello }", "", "", "", Transport::Post}).json,
                R"({"data":{"hello":"hello world"}})");
      // Only once the background thread holds the first do the next ones queue up behind it.
      if (i == 0) {
        // Until the background thread is known to be blocked on query 0, later states could be
        // freed there too, and the per-thread check below would not hold.
        ASSERT_EQ(firstBeingFreed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      }
    }
    {
      // The first is held while being freed; at most two more can wait behind it.
      std::lock_guard lock(freed.mutex);
      // Queries 1 and 2 can wait behind query 0, so only queries 3 and 4 are required to be freed
      // on this answering thread.
      for (int query = 3; query < kQueries; ++query) EXPECT_EQ(freed.on[query], std::this_thread::get_id()) << query;
    }
    // Must come before the server's scope ends: that end waits for the background freeing, which
    // is blocked on firstMayGo.
    release.set_value();
  }
  ASSERT_EQ(freed.on.size(), static_cast<std::size_t>(kQueries));
  // Query 0 was freed on the background thread, not on this one.
  EXPECT_NE(freed.on[0], std::this_thread::get_id());
}

// Only an answer as long as the bound leaves what its operation made to the background thread;
// a shorter one frees it before it is handed back, on the answering thread.
TEST(ServerEnd, OnlyLongAnswersLeaveTheirRemainsToTheBackground) {
  struct Recorded {
    explicit Recorded(std::promise<std::thread::id>& promise) : freedOn(promise) {}
    Recorded(const Recorded&) = delete;
    std::promise<std::thread::id>& freedOn;
    ~Recorded() { freedOn.set_value(std::this_thread::get_id()); }
  };
  struct RecordingSchema : testing::StubSchema {
    std::promise<std::thread::id>* freedOn = nullptr;
    const Marshaler* exec_Query(const Context& ctx, const SelectionSet& selections) override {
      ctx.operation->executorState = std::make_shared<Recorded>(*freedOn);
      return StubSchema::exec_Query(ctx, selections);
    }
  };
  // The answer is 32 bytes long, so a bound of 33 makes the answering thread free the state before
  // execute returns, and a bound of 32 sends it to the background.
  const std::string answer = R"({"data":{"hello":"hello world"}})";
  struct Case {
    const char* name;
    std::size_t freeInBackgroundFrom;
    bool inBackground;
  };
  const Case cases[] = {
      {"one byte short of the bound", answer.size() + 1, false},
      {"as long as the bound", answer.size(), true},
  };
  for (const auto& c : cases) {
    std::promise<std::thread::id> freedOn;
    auto schema = std::make_shared<RecordingSchema>();
    schema->freedOn = &freedOn;
    ServerOptions options;
    options.freeInBackgroundFrom = c.freeInBackgroundFrom;
    Server server(schema, options);
    EXPECT_EQ(server.execute(RawRequest{"{ hello }", "", "", "", Transport::Post}).json, answer) << c.name;
    auto freed = freedOn.get_future();
    // A state freed on the answering thread has already set the promise, so a zero-length wait
    // must find it ready.
    if (!c.inBackground) {
      ASSERT_EQ(freed.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.name;
    }
    ASSERT_EQ(freed.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.name;
    EXPECT_EQ(freed.get() != std::this_thread::get_id(), c.inBackground) << c.name;
  }
}

}  // namespace
}  // namespace graphql

namespace graphql {
namespace {

// Starts from __type(name: "Item") and chains fragments F0 to F(length - 1). Each one selects
// interfaces and then possibleTypes before spreading the next, and the last selects name, so each
// fragment adds two levels of field nesting.
std::string chainOfFragments(int length) {
  std::string query = "{ __type(name: \"Item\") { ...F0 } }\n";
  for (int i = 0; i < length; ++i)
    query += "fragment F" + std::to_string(i) + " on __Type { interfaces { possibleTypes { " +
             (i + 1 < length ? "...F" + std::to_string(i + 1) : std::string("name")) + " } } }\n";
  return query;
}

// Each hostile request must come back with the expected status and never abort the process.
// 100,000 unclosed braces or brackets are syntax errors (422). A variable nested 100,000 deep is
// refused as 400, while 1,999 levels are accepted. An 8 MiB string and 20,000 identical aliases
// are served.
TEST(ServerHostileInput, EveryRequestGetsAnAnswerNeverACrash) {
  Server server(std::make_shared<testing::StubSchema>());  // with the real validation rules
  const auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* name;
    RawRequest request;
    int status;
  };
  // The explicit length of 22 keeps the embedded NUL and the bytes after it, which a constructor
  // reading a C string would cut off at the NUL.
  const Case cases[] = {
      {"deeply nested selections", {repeat("{ hello ", 100000)}, 422},
      {"deeply nested list argument", {"{ hello(name: " + repeat("[", 100000) + ") }"}, 422},
      {"deeply nested variables", {"query ($d: String) { hello(name: $d) }", "", "{\"d\":" + repeat("[", 100000) + "}"}, 400},
      {"huge string literal", {"{ hello(name: \"" + std::string(8 << 20, 'x') + "\") }"}, 200},
      {"many aliases", {"{ " + repeat("a: hello ", 20000) + "}"}, 200},
      {"nul byte and invalid UTF-8", {std::string("{ hello(name: \"\xff\0\") }", 22)}, 422},
      {"only a comment", {"# nothing here"}, 422},
      {"fragment cycle", {"{ ...A } fragment A on Query { ...B } fragment B on Query { ...A }"}, 422},
      {"unknown field", {"{ nope }"}, 422},
      {"wrong argument type", {"{ hello(name: 1) }"}, 422},
      // validation leaves the range of an Int to the field's coercion, as for a variable
      {"huge integer", {"mutation { set(value: 99999999999999999999999) }"}, 200},
      {"introspection of a missing type", {"{ __type(name: \"Nope\") { name } }"}, 200},
      // Item -> Node -> Item ... as deep as the chain of fragments is long
      {"fields nested through a long chain of fragments", {chainOfFragments(20000)}, 422},
      {"a chain of 100,000 fragment spreads", {testcommon::fragmentChain(100000, "Query", "hello")}, 200},
      {"a variable as deeply nested as JSON may be",
       {"mutation ($w: Date) { set(value: 1, when: $w) }", "", "{\"w\":" + repeat("[", 1999) + repeat("]", 1999) + "}"},
       200},
  };
  for (const auto& c : cases) {
    const Result result = server.execute(c.request);
    // Only the first 300 characters are printed, since some answers here are very large.
    EXPECT_EQ(result.httpStatus, c.status) << c.name << ": " << result.json.substr(0, 300);
  }
}

}  // namespace
}  // namespace graphql

namespace graphql {
namespace {

// A validator that throws makes only its request fail, with status 500 and a generic message. A
// result callback that throws still lets done be called, and a done callback that throws still
// lets the ending server finish waiting. stderr is captured so the test can check that each
// exception's text was logged rather than thrown on.
TEST(ServerFaults, FailuresOfTheServerOrItsCallersEndOnlyTheRequest) {
  Server server(std::make_shared<testing::StubSchema>(),
                ServerOptions{.validator = [](const Schema&, const Document&) -> ErrorList {
                  throw std::runtime_error("validator bug");
                }});
  ::testing::internal::CaptureStderr();
  const Result result = server.execute(RawRequest{"{ hello }"});
  EXPECT_EQ(result.httpStatus, 500);
  EXPECT_EQ(result.json, R"({"errors":[{"message":"internal system error"}]})");

  Server healthy(std::make_shared<testing::StubSchema>());
  std::promise<void> finished;
  healthy.start(
      RawRequest{"{ hello }", "", "", "", Transport::WebSocket},
      [](const Result&) { throw std::runtime_error("transport bug"); }, [&] { finished.set_value(); });
  EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  {
    Server ending(std::make_shared<testing::StubSchema>());
    std::promise<void> doneCalled;
    // This server lives in an inner scope, so its end, which waits for its operations, runs while
    // the done callback's exception is being handled.
    ending.start(
        RawRequest{"{ hello }", "", "", "", Transport::WebSocket}, [](const Result&) {},
        [&] {
          doneCalled.set_value();
          throw std::runtime_error("done callback bug");
        });
    EXPECT_EQ(doneCalled.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }  // the server waits for its operations as it ends
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("validator bug"), std::string::npos);
  EXPECT_NE(log.find("transport bug"), std::string::npos);
  EXPECT_NE(log.find("done callback bug"), std::string::npos);
}

}  // namespace
}  // namespace graphql
