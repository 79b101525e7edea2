#include "graphql/server.h"

#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "graphql/json_writer.h"
#include "graphql/parser.h"
#include "graphql/variables.h"
#include "support/json.h"
#include "support/thread_pool.h"

namespace graphql {

namespace {

constexpr int kOk = 200;
constexpr int kBadRequest = 400;
constexpr int kMethodNotAllowed = 405;
constexpr int kContentTooLarge = 413;
constexpr int kUnprocessable = 422;
constexpr int kInternalError = 500;

constexpr std::string_view kNoQuery = "no query provided";
constexpr std::string_view kUnsupportedPersistedQueryVersion = "unsupported persisted query version";
constexpr std::string_view kPersistedQueryHashMismatch = "provided persisted query hash does not match the query";
constexpr std::string_view kGetAllowsOnlyQueries = "GET requests only allow query operations";
constexpr std::string_view kSubscriptionsOverWebsocket = "subscriptions are only served over websocket";
constexpr std::string_view kMultipleOperations = "operation name is required when the document holds several operations";

Result requestError(int status, std::string message, Position at = {}) {
  return Result{status, responseJson({Error(std::move(message), at)}, nullptr)};
}

Result requestErrors(int status, const ErrorList& errors) { return Result{status, responseJson(errors, nullptr)}; }

// The JSON member of a request ("variables", "extensions"): absent or null gives null; anything
// but an object is refused.
bool readJsonObject(std::string_view text, std::string_view what, support::json::Value& out, Result& failure) {
  if (text.empty()) return true;
  auto parsed = support::json::parse(text);
  if (!parsed) {
    failure = requestError(kBadRequest, std::string(what) + " could not be decoded: " + parsed.error().message);
    return false;
  }
  if (!parsed->isNull() && !parsed->isObject()) {
    failure = requestError(kBadRequest, std::string(what) + " must be a JSON object");
    return false;
  }
  out = std::move(*parsed);
  return true;
}

}  // namespace

std::string sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

std::string responseJson(const ErrorList& errors, const std::string* data) {
  std::string out = "{";
  if (!errors.empty()) {
    out += "\"errors\":";
    out += errorsJson(errors);
  }
  if (data) {
    if (!errors.empty()) out += ',';
    out += "\"data\":";
    out += *data;
  }
  out += '}';
  return out;
}

std::string responseJson(const ErrorList& errors, std::string&& data) {
  if (!errors.empty()) return responseJson(errors, &data);
  // Moved up within its own memory; the data text of a large answer has room behind it from
  // growing, so nothing is allocated or copied anew.
  data.insert(0, "{\"data\":");
  data += '}';
  return std::move(data);
}

struct Server::Prepared {
  std::shared_ptr<const Document> document;
  const OperationDefinition* operation = nullptr;
  Variables variables;
  std::size_t heldValues = 0;  // what the variables hold, in values of the budget
  std::function<bool()> clientGone = {};
};

// Operations started for websocket clients, so that the server can end them all before it goes.
struct Server::LiveOperations {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<std::weak_ptr<Cancellation>> cancellations;
  std::size_t running = 0;

  void end() {
    std::lock_guard lock(mutex);
    --running;
    idle.notify_all();
  }
};

// The document goes last: the operation's values point into it.
struct Server::Remains {
  std::shared_ptr<Prepared> prepared;
  OperationContext operation;
  ResponseHandler handler;
};

// Frees what operations with large answers leave (their arenas and records, some tens of
// milliseconds for a large answer), one after the other on a thread of its own: off the answer's
// way, and never queued behind other requests' work on the shared pool, so that what waits to be
// freed does not pile up while requests keep coming. When it still has a few waiting, the caller
// frees its own, as it did before the answer went, so that what waits stays bounded however
// fast answers come. The thread starts with the first large answer.
class Server::Reaper {
 public:
  static constexpr std::size_t kMostWaiting = 2;

  ~Reaper() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void add(std::unique_ptr<Remains> remains) {
    std::unique_lock lock(mutex_);
    if (queue_.size() >= kMostWaiting || !started(lock)) {
      lock.unlock();
      remains.reset();
      return;
    }
    queue_.push_back(std::move(remains));
    wake_.notify_one();
  }

 private:
  // False when no thread could be had (the system is out of resources).
  bool started(std::unique_lock<std::mutex>&) {
    if (thread_.joinable()) return true;
    try {
      thread_ = std::thread([this] { loop(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, with nothing left
      std::unique_ptr<Remains> next = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      next.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Remains>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

Server::Server(std::shared_ptr<ExecutableSchema> schema, ServerOptions options)
    : schema_(std::move(schema)),
      options_(std::move(options)),
      queries_(options_.queryCacheSize, options_.maxCachedTotalBytes),
      persisted_(options_.persistedQueryCacheSize, options_.maxCachedTotalBytes),
      live_(std::make_unique<LiveOperations>()),
      reaper_(std::make_unique<Reaper>()) {}

Server::~Server() {
  LiveOperations& live = *live_;
  std::unique_lock lock(live.mutex);
  for (auto& weak : live.cancellations)
    if (auto cancellation = weak.lock()) cancellation->cancel();
  live.idle.wait(lock, [&] { return live.running == 0; });
  lock.unlock();
  reaper_.reset();  // frees what answered queries left, before the schema and caches go
}

std::shared_ptr<const Document> Server::document(const std::string& query, Result& failure) {
  if (auto cached = queries_.get(query)) return *cached;
  std::shared_ptr<Document> parsed;
  try {
    parsed = std::make_shared<Document>(parseQuery(query));
  } catch (const SyntaxError& error) {
    failure = requestError(kUnprocessable, error.message(), error.position());
    return nullptr;
  }
  if (options_.validator) {
    const ErrorList errors = options_.validator(schema_->Schema(), *parsed);
    if (!errors.empty()) {
      failure = requestErrors(kUnprocessable, errors);
      return nullptr;
    }
  }
  // Only valid documents are kept: an invalid one is answered with its errors every time.
  if (query.size() <= options_.maxCachedQueryBytes) queries_.put(query, parsed, query.size());
  return parsed;
}

std::shared_ptr<Server::Prepared> Server::prepare(const RawRequest& request, Result& failure) {
  support::json::Value extensions;
  if (!readJsonObject(request.extensionsJson.text(), "extensions", extensions, failure)) return nullptr;
  // The request's own text, or the one a persisted-query hash stands for; never copied, since a
  // query may carry a picture as a literal.
  const std::string* query = &request.query;
  std::string persistedQuery;
  if (const support::json::Value* persisted = extensions.isObject() ? extensions.find("persistedQuery") : nullptr) {
    const support::json::Value* version = persisted->isObject() ? persisted->find("version") : nullptr;
    const support::json::Value* hash = persisted->isObject() ? persisted->find("sha256Hash") : nullptr;
    if (!version || !version->isNumber() || version->text() != "1" || !hash || !hash->isString()) {
      failure = requestError(kBadRequest, std::string(kUnsupportedPersistedQueryVersion));
      return nullptr;
    }
    if (query->empty()) {
      auto known = persisted_.get(hash->text());
      if (!known) {
        Error error{std::string(kPersistedQueryNotFound)};
        error.extensions.emplace_back("code", jsonString(kPersistedQueryNotFoundCode));
        failure = Result{kOk, responseJson({error}, nullptr)};
        return nullptr;
      }
      persistedQuery = std::move(*known);
      query = &persistedQuery;
    } else {
      if (sha256Hex(*query) != hash->text()) {
        failure = requestError(kBadRequest, std::string(kPersistedQueryHashMismatch));
        return nullptr;
      }
      if (query->size() <= options_.maxCachedQueryBytes) persisted_.put(hash->text(), *query, query->size());
    }
  }
  if (query->empty()) {
    failure = requestError(kBadRequest, std::string(kNoQuery));
    return nullptr;
  }
  auto prepared = std::make_shared<Prepared>();
  prepared->document = document(*query, failure);
  if (!prepared->document) return nullptr;
  const Document& doc = *prepared->document;
  prepared->operation = doc.operation(request.operationName);
  if (!prepared->operation) {
    failure = requestError(kUnprocessable, request.operationName.empty() && doc.operations.size() > 1
                                               ? std::string(kMultipleOperations)
                                               : "operation " + request.operationName + " not found");
    return nullptr;
  }
  const OperationType type = prepared->operation->operation;
  if (request.transport == Transport::Get && type != OperationType::Query) {
    failure = requestError(kMethodNotAllowed, std::string(kGetAllowsOnlyQueries));
    return nullptr;
  }
  if (type == OperationType::Subscription && request.transport != Transport::WebSocket) {
    failure = requestError(kBadRequest, std::string(kSubscriptionsOverWebsocket));
    return nullptr;
  }
  // Read once into what the executors read, within the request's budget: a body of millions of
  // small values would otherwise take many times its size before anything could refuse it.
  ReadVariables read =
      readVariables(schema_->Schema(), *prepared->operation, request.variablesJson.text(), options_.maxResponseValues);
  if (read.unreadable) {
    failure = requestError(kBadRequest, "variables " + *read.unreadable);
    return nullptr;
  }
  if (!read.coerced.errors.empty()) {
    failure = requestErrors(read.tooLarge ? kContentTooLarge : kUnprocessable, read.coerced.errors);
    return nullptr;
  }
  prepared->variables = std::move(read.coerced.values);
  prepared->heldValues = read.heldValues;
  return prepared;
}

std::unique_ptr<Server::Remains> Server::run(std::shared_ptr<Prepared> prepared,
                                            const std::shared_ptr<Cancellation>& cancellation,
                                            const std::function<void(Result&&)>& emit) {
  static const std::string nullData = "null";
  auto remains = std::make_unique<Remains>();
  const auto internalFailure = [&](const Context& ctx) {
    const Error error = options_.recover(ctx, std::current_exception());
    emit(Result{kUnprocessable, responseJson({Error(error.message)}, &nullData)});
    return std::move(remains);
  };
  remains->prepared = std::move(prepared);
  OperationContext& operation = remains->operation;
  operation.schema = &schema_->Schema();
  operation.document = remains->prepared->document.get();
  operation.operation = remains->prepared->operation;
  operation.variables = std::move(remains->prepared->variables);
  operation.recover = options_.recover;
  operation.parallelFor = options_.parallelFor;
  operation.fanOut = options_.fanOut;
  operation.fieldMiddleware = options_.fieldMiddleware;
  operation.rootFieldMiddleware = options_.rootFieldMiddleware;
  operation.cancellation = cancellation;
  operation.clientGone = remains->prepared->clientGone;
  operation.arena.limitValues(options_.maxResponseValues);
  operation.arena.hold(remains->prepared->heldValues);  // read within the budget: fits

  ResponseErrors setupErrors;
  const Context setup{&operation, &setupErrors, nullptr};
  ResponseHandler& handler = remains->handler;
  try {
    handler = schema_->Exec(setup);
  } catch (...) {
    return internalFailure(setup);
  }
  // Errors while a subscription is set up mean there is no stream: the one answer holds only the
  // errors, no data, as for any error raised before execution began.
  if (!setupErrors.empty()) {
    emit(Result{kOk, responseJson(setupErrors.take(), nullptr)});
    return remains;
  }

  const bool isSubscription = operation.operation->operation == OperationType::Subscription;
  while (!(isSubscription && cancellation->cancelled())) {
    ResponseErrors errors;
    // A subscription's events each get an arena of their own, so a long stream does not grow.
    std::unique_ptr<Arena> eventArena =
        isSubscription ? std::make_unique<Arena>(options_.maxResponseValues) : nullptr;
    const Context call{&operation, &errors, nullptr, eventArena.get()};
    std::optional<Response> response;
    try {
      response = handler(call);
    } catch (...) {
      return internalFailure(call);
    }
    if (!response) return remains;
    // Parts of an answer that outgrew its budget are missing, nulls included where the schema
    // allows none: none of it is sent.
    const bool incomplete = (eventArena ? *eventArena : operation.arena).exhausted();
    emit(Result{kOk, incomplete ? responseJson(errors.take(), &nullData)
                                : responseJson(errors.take(), std::move(response->data))});
  }
  return remains;
}

void Server::tearDown(std::unique_ptr<Remains> remains, const Result& answer) {
  if (answer.json.size() < options_.freeInBackgroundFrom) return;  // freed here, with `remains`
  reaper_->add(std::move(remains));
}

Result Server::execute(const RawRequest& request) {
  try {
    Result failure;
    auto prepared = prepare(request, failure);
    if (!prepared) return failure;
    prepared->clientGone = request.clientGone;
    Result answer;
    tearDown(run(std::move(prepared), std::make_shared<Cancellation>(), [&](Result&& result) { answer = std::move(result); }),
             answer);
    return answer;
  } catch (...) {
    return internalError();
  }
}

// A fault of the server itself (not of a field): reported on standard error, and the client gets
// the one error "internal system error".
Result Server::internalError() {
  ResponseErrors none;
  const Error error = options_.recover(Context{nullptr, &none, nullptr}, std::current_exception());
  return Result{kInternalError, responseJson({Error(error.message)}, nullptr)};
}

namespace {

// The handle a websocket transport keeps. Callbacks are made under `callbacks`, and cancel()
// takes it too: once cancel() has returned no callback runs any more, so the transport may
// release what its callbacks use. (A callback may itself call cancel(): the lock is recursive.)
struct OperationState {
  std::shared_ptr<Cancellation> cancellation = std::make_shared<Cancellation>();
  std::recursive_mutex callbacks;
  std::function<void(const Result&)> onResult;
  std::function<void()> onDone;

  // Nothing reaches the client once it cancelled; a failing callback ends nothing but itself.
  void result(const Result& answer) {
    std::lock_guard lock(callbacks);
    if (!cancellation->cancelled()) onResult(answer);
  }
  void done() {
    std::lock_guard lock(callbacks);
    if (!cancellation->cancelled()) onDone();
  }
};

class RunningOperation final : public Operation {
 public:
  explicit RunningOperation(std::shared_ptr<OperationState> state) : state_(std::move(state)) {}
  void cancel() override {
    state_->cancellation->cancel();
    std::lock_guard wait(state_->callbacks);
  }

 private:
  std::shared_ptr<OperationState> state_;
};

}  // namespace

std::shared_ptr<Operation> Server::start(const RawRequest& request, std::function<void(const Result&)> onResult,
                                         std::function<void()> onDone) {
  auto state = std::make_shared<OperationState>();
  state->onResult = std::move(onResult);
  state->onDone = std::move(onDone);
  LiveOperations& live = *live_;
  {
    std::lock_guard lock(live.mutex);
    ++live.running;
    std::erase_if(live.cancellations, [](const auto& weak) { return weak.expired(); });
    live.cancellations.push_back(state->cancellation);
  }
  const auto finished = [&live] { live.end(); };
  // Writes the failure being handled to standard error (through the recover function).
  const auto reportFault = [this] {
    try {
      internalError();
    } catch (...) {
      // nothing more can be done when even writing to the log fails
    }
  };
  auto body = [this, request, state, finished, reportFault]() mutable {
    const auto emit = [&](Result&& result) { state->result(result); };
    try {
      Result failure;
      if (auto prepared = prepare(request, failure))
        run(std::move(prepared), state->cancellation, emit);
      else
        emit(std::move(failure));
    } catch (...) {
      // Also a failure of a transport's callback: this thread must not end the process.
      try {
        emit(internalError());
      } catch (...) {
        reportFault();  // the callback failed again: there is no one left to tell but the log
      }
    }
    try {
      state->done();
    } catch (...) {
      reportFault();
    }
    // The callbacks hold the transport's connection: they must go before the server learns
    // that the operation ended, since the server, and the I/O context the connection's
    // timers belong to, may be destroyed as soon as it knows.
    state.reset();
    finished();
  };
  // A subscription waits for its events as long as it lasts, so websocket operations run on a
  // thread of their own rather than holding one of the shared pool's workers.
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    // No thread to be had (the system is out of resources): the operation ends at once.
    finished();
    state->result(internalError());
    state->done();
  }
  return std::make_shared<RunningOperation>(state);
}

}  // namespace graphql
