#include "server/resolver_root.h"

#include <stdexcept>

namespace server {

namespace {

// Until the resolvers are linked in, every root field fails as an unexpected failure would,
// which the executors answer with "internal system error".
class UnavailableResolverRoot final : public generated::ResolverRoot {
 public:
  std::unique_ptr<generated::QueryResolver> Query() override { throw unavailable(); }
  std::unique_ptr<generated::MutationResolver> Mutation() override { throw unavailable(); }
  std::unique_ptr<generated::SubscriptionResolver> Subscription() override { throw unavailable(); }

 private:
  static std::runtime_error unavailable() { return std::runtime_error("resolvers are not available in this build"); }
};

}  // namespace

std::unique_ptr<generated::ResolverRoot> makeResolverRoot() { return std::make_unique<UnavailableResolverRoot>(); }

}  // namespace server
