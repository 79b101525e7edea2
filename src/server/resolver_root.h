#pragma once
// The root resolver the GraphQL executors call.
#include <memory>

#include "graph/generated/resolvers.h"

namespace server {

std::unique_ptr<generated::ResolverRoot> makeResolverRoot();

}  // namespace server
