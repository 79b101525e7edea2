/*
 * Registers the service's routes: CORS middleware in front of everything, the playground at "/",
 * the GraphQL endpoints for both HTTP and websockets, and the static folders. Since the router
 * takes the first match, each named folder below the static route is registered before the static
 * route itself.
 */
#include "http/routes.h"

#include "http/cors.h"
#include "http/playground.h"
#include "http/static_files.h"
#include "support/log.h"

namespace http {

namespace {

constexpr const char* kIdeMissing =
    "the GraphQL IDE is not installed, so the playground is the plain page (install npm, then run scripts/run.sh again)";

std::string routePath(const char* name) { return std::string("/") + name; }

// The IDE where its files are installed, else the plain page, which needs nothing installed.
void addPlayground(Router& router, const std::filesystem::path& ideFolder) {
  // Missing IDE files are logged as a warning and the plain page served; no route for the IDE's
  // files is added then.
  if (!playgroundIdeInstalled(ideFolder)) {
    support::log::warn(kIdeMissing, {{"folder", ideFolder.string()}});
    router.handle("/", playgroundHandler(playgroundPage(kPlaygroundTitle, routePath(kQueryRoute))));
    return;
  }
  router.handle("/", playgroundHandler(playgroundIdePage(kPlaygroundTitle, routePath(kQueryRoute),
                                                         routePath(kSubscriptionsRoute), routePath(kPlaygroundRoute))));
  // The IDE page fetches its files below this same path, so this prefix route serves them from
  // ideFolder.
  router.handlePrefix(routePath(kPlaygroundRoute), staticFileHandler(routePath(kPlaygroundRoute), ideFolder));
}

}  // namespace

void addServiceRoutes(Router& router, std::shared_ptr<GraphqlServer> graphql, const StaticFolders& folders) {
  router.use(corsMiddleware(serviceCorsPolicy()));
  addPlayground(router, folders.files / kPlaygroundRoute);
  // Both paths take plain HTTP requests and websocket upgrades, all handed to the one shared
  // server.
  for (const char* name : {kQueryRoute, kSubscriptionsRoute}) {
    router.handle(routePath(name), [graphql](const Request& request) { return graphql->handle(request); });
    router.handleWebSocket(routePath(name), graphql);
  }
  // Before the static route, which would take their paths too.
  for (const auto& [name, folder] : folders.below) {
    const std::string route = routePath(kStaticRoute) + "/" + name;
    router.handlePrefix(route, withAttachmentHeader(staticFileHandler(route, folder)));
  }
  router.handlePrefix(routePath(kStaticRoute),
                      withAttachmentHeader(staticFileHandler(routePath(kStaticRoute), folders.files)));
}

}  // namespace http
