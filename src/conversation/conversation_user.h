#pragma once
// The user profile: the metaData document the client writes, and its read conversion.
#include "graph/model/arena.h"
#include "graph/model/models_gen.h"
#include "mongoModel/leakage_document.h"

namespace conversation {

// The metaData document of the profile: type "user" and the eleven fields of the input as
// they are (absent ones stored as null).
mongoModel::MetaDataUser ConvertUserInputGqlUserToMongoUser(const model::UserInput& user);
// The profile as the API's `User`, field by field.
model::User* ConvertMongoUserToGqlUser(model::Arena& arena, const mongoModel::MetaDataUser& user);

}  // namespace conversation
