/*
 * Builds the GraphQL root resolver over a pointer to the store, fetching URLs with http::getText.
 */
#include "server/resolver_root.h"

#include "graph/resolver/resolver.h"
#include "http/rest_client.h"

namespace server {

std::unique_ptr<generated::ResolverRoot> makeResolverRoot(const db::DB& store) {
  return std::make_unique<graph::Resolver>(&store, [](const std::string& url) { return http::getText(url); });
}

}  // namespace server
