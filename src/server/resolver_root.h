#pragma once
// The root resolver the GraphQL executors call.
#include <memory>

#include "graph/generated/resolvers.h"
#include "service/db/db.h"

namespace server {

// The root resolver over the process's store handle, which must outlive it, with the HTTP
// client for the version service.
std::unique_ptr<generated::ResolverRoot> makeResolverRoot(const db::DB& store);

}  // namespace server
