#pragma once
// The service's HTTP surface: CORS in front of everything, the playground at "/" (with the
// GraphQL IDE's files below "/playground/" where they are installed), the GraphQL endpoint at
// "/query" and "/subscriptions", downloads below "/static/".
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// The folders behind the static route: the static-files folder, and the folders that download
// links name below it ("temp", "images"), which are served from where their files are written
// rather than from the static-files folder's sub-folders of those names.
struct StaticFolders {
  std::filesystem::path files;
  std::vector<std::pair<std::string, std::filesystem::path>> below;
};

void addServiceRoutes(Router& router, std::shared_ptr<GraphqlServer> graphql, const StaticFolders& folders);
// Everything below "/static/" from the one folder.
inline void addServiceRoutes(Router& router, std::shared_ptr<GraphqlServer> graphql,
                             const std::filesystem::path& staticRoot) {
  addServiceRoutes(router, std::move(graphql), StaticFolders{staticRoot, {}});
}

}  // namespace http
