#pragma once
// The GraphQL server behind the transports: request decoding, automatic persisted queries, the
// parsed-query cache, validation, operation selection, variable coercion and execution against
// an executable schema, with the answers of the GraphQL-over-HTTP conventions.
#include <functional>
#include <memory>
#include <string>

#include "graphql/engine.h"
#include "graphql/errors.h"
#include "graphql/executable.h"
#include "graphql/lru_cache.h"
#include "graphql/validation/validate.h"

namespace graphql {

// Validation of a parsed document against the schema; no errors means valid.
using Validator = std::function<ErrorList(const Schema&, const Document&)>;

struct ServerOptions {
  std::size_t queryCacheSize = 1000;
  std::size_t persistedQueryCacheSize = 100;
  // Longer query texts are still served but not cached, so that the caches' memory stays
  // bounded whatever clients send.
  std::size_t maxCachedQueryBytes = 1 << 20;
  // The texts each cache holds at the most, together. A parsed document takes some tens of times
  // its text's size in memory, so the count alone would let a thousand long queries fill it.
  std::size_t maxCachedTotalBytes = 4 << 20;
  Validator validator = validate;  // empty: every parsed document counts as valid
  ParallelFor parallelFor = sharedPoolParallelFor();
  ParallelFor fanOut = sharedPoolFanOut();
  // Interceptors around every resolver call and field read, and around every root field; the
  // service installs a root-field middleware only.
  FieldMiddleware fieldMiddleware = {};
  RootFieldMiddleware rootFieldMiddleware = {};
  RecoverFunction recover = defaultRecover;
  // The values (objects, lists, scalars) one response may hold; past it the answer is the error
  // "the response is too large".
  std::size_t maxResponseValues = kDefaultMaxResponseValues;
  // An answer of at least this many bytes leaves what its operation made (arenas, records) to a
  // thread of the server's own to free, so that the answer is not held up by it. A shorter one
  // frees its own at once: it made little, and waking that thread would cost more.
  std::size_t freeInBackgroundFrom = 64 << 10;
};

inline constexpr std::string_view kPersistedQueryNotFound = "PersistedQueryNotFound";
inline constexpr std::string_view kPersistedQueryNotFoundCode = "PERSISTED_QUERY_NOT_FOUND";

class Server final : public Engine {
 public:
  Server(std::shared_ptr<ExecutableSchema> schema, ServerOptions options = {});
  ~Server() override;

  Result execute(const RawRequest& request) override;
  std::shared_ptr<Operation> start(const RawRequest& request, std::function<void(const Result&)> onResult,
                                   std::function<void()> onDone) override;

  // For tests and monitoring.
  std::size_t cachedQueries() const { return queries_.size(); }
  std::size_t cachedPersistedQueries() const { return persisted_.size(); }

 private:
  struct Prepared;
  // Everything before execution; on failure `failure` holds the answer.
  std::shared_ptr<Prepared> prepare(const RawRequest& request, Result& failure);
  std::shared_ptr<const Document> document(const std::string& query, Result& failure);
  // What an operation leaves once its answers went out: its arenas and executor state, torn
  // down by whoever holds it.
  struct Remains;
  // Runs a prepared operation and hands every answer to `emit`: one for a query or mutation,
  // one per event for a subscription, or the one answer that ended it early. What it gives back
  // may be dropped at once or later, elsewhere.
  std::unique_ptr<Remains> run(std::shared_ptr<Prepared> prepared, const std::shared_ptr<Cancellation>& cancellation,
                               const std::function<void(Result&&)>& emit);
  // Hands the remains of an operation with a large answer to the reaper, so that the answer is
  // not held up by them; those of a small answer are freed at once.
  void tearDown(std::unique_ptr<Remains> remains, const Result& answer);

  Result internalError();

  struct LiveOperations;
  class Reaper;

  std::shared_ptr<ExecutableSchema> schema_;
  ServerOptions options_;
  LruCache<std::shared_ptr<const Document>> queries_;
  LruCache<std::string> persisted_;
  std::unique_ptr<LiveOperations> live_;
  std::unique_ptr<Reaper> reaper_;  // first to go: what it still holds may refer to the rest
};

// SHA-256 of the text as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view text);

// {"errors":[...],"data":...}: errors first when there are any, data left out when absent.
std::string responseJson(const ErrorList& errors, const std::string* data);
// The same around a data text that is taken over: without errors the answer is built in its
// memory, not copied.
std::string responseJson(const ErrorList& errors, std::string&& data);

}  // namespace graphql
