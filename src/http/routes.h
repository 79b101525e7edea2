#pragma once
// The service's HTTP surface: CORS in front of everything, the playground at "/" (with the
// GraphQL IDE's files below "/playground/" where they are installed), the GraphQL endpoint at
// "/query" and "/subscriptions", downloads below "/static/".
#include <filesystem>
#include <memory>

#include "http/graphql_server.h"
#include "http/router.h"

namespace http {

constexpr const char* kPlaygroundTitle = "GraphQL playground";
constexpr const char* kQueryRoute = "query";
constexpr const char* kSubscriptionsRoute = "subscriptions";
constexpr const char* kStaticRoute = "static";
// The route of the IDE's files, and their folder inside the static-files folder, where the
// set-up (scripts/run.sh) installs them.
constexpr const char* kPlaygroundRoute = "playground";

void addServiceRoutes(Router& router, std::shared_ptr<GraphqlServer> graphql, const std::filesystem::path& staticRoot);

}  // namespace http
