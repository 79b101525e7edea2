// Read conversions of the leakage descriptions and the user profile.
#include <gtest/gtest.h>

#include "conversation/conversation_leakage_description.h"
#include "conversation/conversation_user.h"
#include "mongoModel/bson_codec.h"

namespace {

using mongoModel::CommX;

// Renders each description as id:text:deletedAt. The expectations show that an absent id or text
// arrives as an empty string, while an absent deletion time stays absent and prints as null.
std::vector<std::string> answered(const std::vector<model::CommX*>& list) {
  std::vector<std::string> out;
  for (const auto* d : list) out.push_back(d->ID + ":" + d->Text + ":" + d->DeletedAt.value_or("null"));
  return out;
}

// The lists are checked in the order failures, measures, replacements, so "shared" survives only
// as a failure and "m" only as a measure. Entries without an id share one empty id, so only the
// first of them, "no id 1", is kept.
TEST(DescriptionConversion, EachIdIsAnsweredOnceInTheFirstListHoldingIt) {
  mongoModel::LeakageDescriptionDTO stored;
  stored.Measures = {CommX{"shared", "As measure", ""}, CommX{"m", "Seal", "2024-01-01T00:00:00Z"},
                     CommX{std::nullopt, "no id 2", ""}};
  stored.Failures = {CommX{"shared", "As failure", ""}, CommX{std::nullopt, "no id 1", std::nullopt}};
  stored.Replacements = {CommX{"m", "Again", ""}, CommX{"r", std::nullopt, ""}};
  model::Arena arena;
  auto* results = conversation::ConvertLeakageDescriptionsToGqlLeakageDescriptions(arena, &stored);
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(answered(results->Failures), (std::vector<std::string>{"shared:As failure:", ":no id 1:null"}));
  EXPECT_EQ(answered(results->Measures), (std::vector<std::string>{"m:Seal:2024-01-01T00:00:00Z"}));
  EXPECT_EQ(answered(results->Replacements), (std::vector<std::string>{"r::"}));
  // A null input gives a null result rather than empty lists.
  EXPECT_EQ(conversation::ConvertLeakageDescriptionsToGqlLeakageDescriptions(arena, nullptr), nullptr);
}

TEST(UserConversion, EveryProfileFieldKeepsItsPlace) {
  model::UserInput input;
  input.Email = "e";
  input.Phone = "p";
  input.Prename = "pre";
  input.Surname = "sur";
  input.Street = "st";
  input.Number = "n";
  input.Zip = "z";
  input.City = "c";
  input.Company = "co";
  input.Image = "i";
  input.Language = "l";
  const auto stored = conversation::ConvertUserInputGqlUserToMongoUser(input);
  // The stored document always carries type "user" and writes its fields in its own order, not the
  // order of the input.
  EXPECT_EQ(mongoModel::ToBson(stored).json(),
            R"({ "type" : "user", "street" : "st", "number" : "n", "zip" : "z", "city" : "c", "email" : "e", )"
            R"("phone" : "p", "prename" : "pre", "surname" : "sur", "company" : "co", "language" : "l", "image" : "i" })");

  model::Arena arena;
  const model::User* user = conversation::ConvertMongoUserToGqlUser(arena, stored);
  // This is positional, so it follows the declared field order of model::User: email, phone,
  // prename, surname, street, number, zip, city, company, image, language.
  const model::User expected{"e", "p", "pre", "sur", "st", "n", "z", "c", "co", "i", "l"};
  EXPECT_EQ(user->Email, expected.Email);
  EXPECT_EQ(std::tie(user->Phone, user->Prename, user->Surname, user->Street, user->Number, user->Zip, user->City,
                     user->Company, user->Image, user->Language),
            std::tie(expected.Phone, expected.Prename, expected.Surname, expected.Street, expected.Number,
                     expected.Zip, expected.City, expected.Company, expected.Image, expected.Language));

  model::UserInput onlyEmail;
  onlyEmail.Email = "e";
  // Fields left unset are written as null rather than omitted.
  EXPECT_EQ(mongoModel::ToBson(conversation::ConvertUserInputGqlUserToMongoUser(onlyEmail)).json(),
            R"({ "type" : "user", "street" : null, "number" : null, "zip" : null, "city" : null, "email" : "e", )"
            R"("phone" : null, "prename" : null, "surname" : null, "company" : null, "language" : null, "image" : null })");
}

}  // namespace
