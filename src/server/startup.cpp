#include "server/startup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <string_view>

#include "configs/env_config.h"
#include "graph/generated/executable_schema.h"
#include "graph/resolver/import_gate.h"
#include "graphql/server.h"
#include "graphql/validation/validate.h"
#include "http/cors.h"
#include "http/routes.h"
#include "http/server.h"
#include "server/open_files.h"
#include "server/options.h"
#include "server/resolver_root.h"
#include "server/settings_log.h"
#include "server/stop_signals.h"
#include "service/db/db.h"
#include "service/db/import_gate.h"
#include "service/db/import_store.h"
#include "service/file/file_service.h"
#include "support/log.h"
#include "support/memory.h"
#include "utils/utls.h"

namespace server {

namespace {

constexpr const char* kPlaygroundLine = "connect to http://localhost:%s/ for GraphQL playground";
constexpr const char* kCreateDirectoryFailed = "Error creating directory ";
constexpr const char* kStopped = "service stopped";
constexpr const char* kStoppedUnfinished = "service stopped with requests unfinished";
constexpr const char* kStoppedUnsettled = "service stopped with an unfinished import; the next start settles it";

using Clock = std::chrono::steady_clock;

// How long a stop on a signal waits for the requests under way.
constexpr std::chrono::seconds kStopGrace{5};

void createFolder(const std::string& path) {
  utils::HandleError(file::CreateDirectoryIfNotExists(path), kCreateDirectoryFailed + path);
}

std::string playgroundLine(const std::string& port) {
  const std::string_view line = kPlaygroundLine;
  const std::size_t at = line.find("%s");
  return std::string(line.substr(0, at)).append(port).append(line.substr(at + 2));
}

}  // namespace

int runService(int argc, const char* const* argv) {
  support::memory::tuneAllocator();
  // Before anything starts a thread of its own.
  StopSignals signals;
  // The defaults are in place; the schema must load before anything else runs.
  generated::loadSchemaOrExit();
  auto& settings = configs::EnvironmentVariables();
  if (auto exitStatus = applyCommandLine(argc, argv, settings, std::cerr)) return *exitStatus;
  configs::applyStaticFileUrls(settings);
  raiseOpenFileLimit();

  // Bounds what follows the stop of the serving below, so it must outlive all of it.
  StopDeadline stopDeadline;
  // The store's first answer is not waited for: a store that does not answer would keep the
  // service from listening, and the health check from saying so, for the whole server selection.
  db::DB store = db::ConnectDB(db::FirstPing::Skip);
  createFolder(settings.TempPath);
  createFolder(settings.ImagePath);
  // Before the port opens, only what takes no longer than a few small reads: the store is pinged
  // with the short waits of the health check, the records of unfinished imports are read and the
  // temporary folder is cleared of what interrupted exchanges left. What a crash left of an
  // import (rows by the hundred thousand, perhaps) is finished or undone in the background
  // while the service listens, and reads and writes wait at the import gate until it is done;
  // so they do while the store does not answer.
  db::imports::SettleExchangesAtStart(store, settings.TempPath);

  http::Router router;
  support::log::setLevel(settings.LogLevel);
  logSettings(settings);

  auto resolver = makeResolverRoot(store);
  std::shared_ptr<graphql::ExecutableSchema> schema = generated::NewExecutableSchema(generated::Config{resolver.get()});
  graphql::ServerOptions engineOptions;
  engineOptions.validator = graphql::validate;
  engineOptions.rootFieldMiddleware = graph::ImportGateMiddleware(store);
  graphql::Server engine(schema, engineOptions);

  http::GraphqlServerOptions graphqlOptions;
  graphqlOptions.origins = {http::serviceCorsPolicy().allowedOrigins, settings.GqlPort};
  auto graphqlServer = std::make_shared<http::GraphqlServer>(engine, graphqlOptions);
  // The download links lead below the static route to the folders the files are written to.
  http::addServiceRoutes(router, graphqlServer,
                         {settings.StaticFileServerPath,
                          {{std::string(configs::kTempUrlElement), settings.TempPath},
                           {std::string(configs::kImagesUrlElement), settings.ImagePath}}});
  support::log::info(playgroundLine(settings.GqlPort));

  http::ServerOptions serverOptions;
  serverOptions.port = settings.GqlPort;
  serverOptions.bodyLimit = megabytes(settings.MaxRequestBodyMB).value_or(serverOptions.bodyLimit);
  http::Server httpServer(router, serverOptions);
  // In place before the port opens: a client that sees it listening may at once make us stop,
  // and the stop must take the orderly way (a shutdown asked for before run() happens as soon
  // as it runs). The whole stop, the requests under way and the end of the process after them,
  // is over within the grace from the first signal on.
  std::atomic<Clock::time_point> stopBy{Clock::time_point::max()};
  signals.onSignal([&httpServer, &stopBy](const std::string&) {
    Clock::time_point unset = Clock::time_point::max();
    stopBy.compare_exchange_strong(unset, Clock::now() + kStopGrace);
    httpServer.shutdown(kStopGrace);
  });
  if (auto error = httpServer.listen()) {
    signals.onSignal([](const std::string&) {});
    support::log::info(*error);
    return 0;
  }
  httpServer.run();
  signals.onSignal([](const std::string&) {});
  if (size_t unfinished = httpServer.underway()) {
    // Their workers may wait on the store for a while yet: they are not waited for.
    support::log::warn(kStoppedUnfinished, {{"requests", unfinished}});
    StopSignals::exitNow();
  }
  if (store.importGate().unsettled()) {
    // Its settling may be under way in the background; it ends here as at a crash, not while
    // the process takes down what that work uses.
    support::log::warn(kStoppedUnsettled);
    StopSignals::exitNow();
  }
  support::log::info(kStopped);
  std::cout.flush();
  stopDeadline.arm(std::min(stopBy.load(), Clock::now() + kStopGrace));
  return 0;
}

}  // namespace server
