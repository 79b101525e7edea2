// The user profile: the metaData document of type "user".
#include "service/db/entity_rows.h"

namespace db {
namespace {
constexpr const char* kDecodeError = "decode error on GetUser";
constexpr const char* kNoProfile = "No documents found with the specified filter";
}  // namespace

support::Result<mongoModel::MetaDataUser> DB::GetUser() const {
  mongoModel::MetaDataUser user;
  user.Type.clear();  // stays empty when no profile is stored
  const Pipeline pipeline{CreateFilterWithKeyAndValues("type", {mongoModel::MetaDataTypeUser})};
  if (Status read = GetMetaDataDocument(pipeline, user); !read) {
    support::log::error(kDecodeError, {{"error", read.error()}});
    return read.error();
  }
  if (user.Type.empty()) support::log::warn(kNoProfile);
  return user;
}

}  // namespace db
