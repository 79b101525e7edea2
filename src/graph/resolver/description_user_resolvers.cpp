// The leakage description and user profile root fields.
#include <stdexcept>

#include "conversation/conversation_leakage_description.h"
#include "conversation/conversation_user.h"
#include "graph/resolver/store_access.h"
#include "service/db/queries_db.h"

namespace graph {
namespace {

// The kind string is the only difference between the three create fields below.
constexpr const char* kMeasure = "measure";
constexpr const char* kFailure = "failure";
constexpr const char* kReplacement = "replacement";
constexpr const char* kNoUser = "createOrUpdateUser needs a user";

}  // namespace

generated::Result<model::CommX*> mutationResolver::CreateMeasure(const generated::Context& ctx,
                                                                 const std::string& text) {
  // The second argument is left empty for each of the three creates.
  return inResponse(ctx, storeOf(r).CreateOrUpdateCommX(text, std::nullopt, kMeasure));
}

generated::Result<model::CommX*> mutationResolver::CreateFailure(const generated::Context& ctx,
                                                                 const std::string& text) {
  return inResponse(ctx, storeOf(r).CreateOrUpdateCommX(text, std::nullopt, kFailure));
}

generated::Result<model::CommX*> mutationResolver::CreateReplacement(const generated::Context& ctx,
                                                                     const std::string& text) {
  return inResponse(ctx, storeOf(r).CreateOrUpdateCommX(text, std::nullopt, kReplacement));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::UpdateLeakageDescription(
    const generated::Context& ctx, const std::string& id, const std::string& text, const std::string& type) {
  // The type comes from the client and reaches the store without a check here.
  return inResponse(ctx, storeOf(r).UpdateLeakageDescription(id, text, type));
}

generated::Result<model::ExecutionResultResource*> mutationResolver::DeleteLeakageDescription(
    const generated::Context& ctx, const std::string& id, const std::string& type) {
  return inResponse(ctx, storeOf(r).DeleteLeakageDescription(id, type));
}

generated::Result<model::LeakageDescriptionResults*> queryResolver::LeakageDescriptionFields(
    const generated::Context& ctx) {
  // The store is asked with an empty optional, and its error is returned as is.
  auto lists = storeOf(r).LeakageDescriptionFields(std::nullopt);
  if (!lists) return lists.error();
  // The converter gets a pointer into the local lists, which is valid only during this call.
  return conversation::ConvertLeakageDescriptionsToGqlLeakageDescriptions(ctx.arena, &*lists);
}

generated::Result<model::User*> mutationResolver::CreateOrUpdateUser(const generated::Context& ctx,
                                                                     const std::optional<model::UserInput>& user) {
  // Refused as an unexpected fault: the client gets "internal system error" and nothing is stored.
  if (!user) throw std::invalid_argument(kNoUser);
  const mongoModel::MetaDataUser profile = conversation::ConvertUserInputGqlUserToMongoUser(*user);
  // The profile is written under a filter on the key "type" with the user meta-data type. A failed
  // write returns its error and nothing is converted.
  const auto filter = db::CreateFilterWithKeyAndValuesForCreateUpdate("type", {mongoModel::MetaDataTypeUser});
  if (support::Status written = storeOf(r).CreateOrUpdateMetaDataDb(profile, filter); !written) return written.error();
  // The result is built from the input profile, not read back from the store.
  return conversation::ConvertMongoUserToGqlUser(ctx.arena, profile);
}

generated::Result<model::User*> queryResolver::User(const generated::Context& ctx) {
  auto profile = storeOf(r).GetUser();
  // A failed read passes its error through unchanged.
  if (!profile) return profile.error();
  return conversation::ConvertMongoUserToGqlUser(ctx.arena, *profile);
}

}  // namespace graph
