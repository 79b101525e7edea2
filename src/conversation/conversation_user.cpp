/*
 * Copies the eleven profile fields between the stored metaData user, the API's input and the API's
 * User through one table of member pointers, so both directions cover the same fields in the same
 * way. Each conversion walks the table once and assigns field by field, so an absent field stays
 * absent.
 */
#include "conversation/conversation_user.h"

namespace conversation {
namespace {

using ProfileField = std::optional<std::string>;
// One profile field named in each of the three types. All three members are optional text, so an
// entry copies by plain assignment.
struct UserField {
  ProfileField mongoModel::MetaDataUser::*stored;
  ProfileField model::UserInput::*input;
  ProfileField model::User::*answered;
};
// A field added here joins both conversions at once. A field left out of this table is copied in
// neither direction.
constexpr UserField kUserFields[] = {
    {&mongoModel::MetaDataUser::Street, &model::UserInput::Street, &model::User::Street},
    {&mongoModel::MetaDataUser::Number, &model::UserInput::Number, &model::User::Number},
    {&mongoModel::MetaDataUser::Zip, &model::UserInput::Zip, &model::User::Zip},
    {&mongoModel::MetaDataUser::City, &model::UserInput::City, &model::User::City},
    {&mongoModel::MetaDataUser::Email, &model::UserInput::Email, &model::User::Email},
    {&mongoModel::MetaDataUser::Phone, &model::UserInput::Phone, &model::User::Phone},
    {&mongoModel::MetaDataUser::Prename, &model::UserInput::Prename, &model::User::Prename},
    {&mongoModel::MetaDataUser::Surname, &model::UserInput::Surname, &model::User::Surname},
    {&mongoModel::MetaDataUser::Company, &model::UserInput::Company, &model::User::Company},
    {&mongoModel::MetaDataUser::Language, &model::UserInput::Language, &model::User::Language},
    {&mongoModel::MetaDataUser::Image, &model::UserInput::Image, &model::User::Image},
};

}  // namespace

mongoModel::MetaDataUser ConvertUserInputGqlUserToMongoUser(const model::UserInput& user) {
  mongoModel::MetaDataUser stored;
  for (const UserField& field : kUserFields) stored.*field.stored = user.*field.input;
  return stored;
}

model::User* ConvertMongoUserToGqlUser(model::Arena& arena, const mongoModel::MetaDataUser& user) {
  auto* answered = arena.make<model::User>();
  // The User is made in the arena and lives as long as it does.
  for (const UserField& field : kUserFields) (*answered).*field.answered = user.*field.stored;
  return answered;
}

}  // namespace conversation
