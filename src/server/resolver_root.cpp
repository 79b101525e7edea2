#include "server/resolver_root.h"

#include <stdexcept>

#include "graph/resolver/currentTime.h"

namespace server {

namespace {

class TimeSubscription final : public generated::SubscriptionResolver {
 public:
  generated::Result<std::shared_ptr<generated::TimeStream>> CurrentTime(const generated::Context& ctx) override {
    return graph::CurrentTime(ctx);
  }
};

// Until the query and mutation resolvers are linked in, their root fields fail as an
// unexpected failure would, which the executors answer with "internal system error"; the
// subscription is served.
class UnavailableResolverRoot final : public generated::ResolverRoot {
 public:
  std::unique_ptr<generated::QueryResolver> Query() override { throw unavailable(); }
  std::unique_ptr<generated::MutationResolver> Mutation() override { throw unavailable(); }
  std::unique_ptr<generated::SubscriptionResolver> Subscription() override {
    return std::make_unique<TimeSubscription>();
  }

 private:
  static std::runtime_error unavailable() { return std::runtime_error("resolvers are not available in this build"); }
};

}  // namespace

std::unique_ptr<generated::ResolverRoot> makeResolverRoot() { return std::make_unique<UnavailableResolverRoot>(); }

}  // namespace server
