#include "http/routes.h"

#include "http/cors.h"
#include "http/playground.h"
#include "http/static_files.h"

namespace http {

namespace {
std::string routePath(const char* name) { return std::string("/") + name; }
}  // namespace

void addServiceRoutes(Router& router, std::shared_ptr<GraphqlServer> graphql, const std::filesystem::path& staticRoot) {
  router.use(corsMiddleware(serviceCorsPolicy()));
  router.handle("/", playgroundHandler(kPlaygroundTitle, routePath(kQueryRoute)));
  for (const char* name : {kQueryRoute, kSubscriptionsRoute}) {
    router.handle(routePath(name), [graphql](const Request& request) { return graphql->handle(request); });
    router.handleWebSocket(routePath(name), graphql);
  }
  router.handlePrefix(routePath(kStaticRoute),
                      withAttachmentHeader(staticFileHandler(routePath(kStaticRoute), staticRoot)));
}

}  // namespace http
