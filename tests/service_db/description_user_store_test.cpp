// Leakage descriptions and the user profile in the store.
#include <gtest/gtest.h>

#include "service/db/db.h"
#include "service/db/queries_db.h"
#include "store_fixture.h"
#include "support/log_capture.h"

namespace {

using mongoModel::CommX;
using storetest::StoreTest;
using testlog::LogCapture;
using Rows = std::vector<std::string>;

// Renders each description as id:name, with "?" for a missing part, so lists compare as plain
// strings.
std::vector<std::string> ids(const std::vector<CommX>& descriptions) {
  std::vector<std::string> out;
  for (const auto& d : descriptions) out.push_back(d.ID.value_or("?") + ":" + d.Name.value_or("?"));
  return out;
}

class DescriptionStoreTest : public StoreTest {
 protected:
  // Four rows: measure m1 alone and on leakage l1, failure f1 on leakages l1 and l2, and
  // replacement r1 alone. The create test counts against these four.
  void SetUp() override {
    insertJson({R"({"measure": {"id": "m1", "name": "Seal", "deletedAt": ""}})",
                R"({"leakage": {"id": "l1", "commM": "Seal"}, "measure": {"id": "m1", "name": "Seal", "deletedAt": ""},
                    "failure": {"id": "f1", "name": "Crack", "deletedAt": ""}})",
                R"({"leakage": {"id": "l2"}, "failure": {"id": "f1", "name": "Crack", "deletedAt": ""}})",
                R"({"replacement": {"id": "r1", "name": "Valve", "deletedAt": ""}})"});
  }
};

TEST_F(DescriptionStoreTest, CreateAddsARowOfItsOwnOrGivesTheNamedOnesANewId) {
  auto created = db_.CreateOrUpdateCommX("Tape", std::nullopt, "measure");
  ASSERT_TRUE(created) << created.message();
  EXPECT_EQ(created->Text, "Tape");
  EXPECT_EQ(created->DeletedAt, "");
  EXPECT_EQ(created->ID.size(), 36u);
  EXPECT_EQ(stored().size(), 5u);  // a row of its own

  // A measure of a name already stored takes the new id in every row that holds it.
  auto renamed = db_.CreateOrUpdateCommX("Seal", std::nullopt, "measure");
  ASSERT_TRUE(renamed);
  auto lists = db_.LeakageDescriptionFields(std::nullopt);
  ASSERT_TRUE(lists);
  // Seal is listed once, under the new id, and sorts before Tape.
  EXPECT_EQ(ids(lists->Measures), (Rows{renamed->ID + ":Seal", created->ID + ":Tape"}));
  EXPECT_EQ(stored().size(), 5u);
}

TEST_F(DescriptionStoreTest, UpdateRenamesInEveryRowWhateverTheKindsLetterCase) {
  // The kind is given in mixed case and is still accepted.
  auto [result, status] = db_.UpdateLeakageDescription("f1", "Fissure", "Failure");
  ASSERT_TRUE(status) << status.message();
  EXPECT_EQ(result.Success, true);
  const Rows rows = stored();
  // Both leakage rows holding f1 now carry the new name.
  EXPECT_NE(rows[1].find(R"("failure" : { "id" : "f1", "name" : "Fissure", "deletedAt" : "" })"), std::string::npos);
  EXPECT_NE(rows[2].find(R"("failure" : { "id" : "f1", "name" : "Fissure", "deletedAt" : "" })"), std::string::npos);
}

TEST_F(DescriptionStoreTest, DeleteRemovesTheDescriptionWithTheLeakagesUsingIt) {
  // The upper-case kind is accepted. Both rows holding f1 are removed, including l1's row with its
  // measure. The standalone measure and replacement rows remain.
  auto [result, status] = db_.DeleteLeakageDescription("f1", "FAILURE");
  ASSERT_TRUE(status);
  EXPECT_EQ(result.Success, true);
  EXPECT_EQ(stored(), (Rows{R"({ "measure" : { "id" : "m1", "name" : "Seal", "deletedAt" : "" } })",
                            R"({ "replacement" : { "id" : "r1", "name" : "Valve", "deletedAt" : "" } })"}));
}

// The kind names the part of the rows a write or delete reaches, so only the three kinds pass.
TEST_F(DescriptionStoreTest, KindsOtherThanTheThreeAreRefusedBeforeTheStoreIsTouched) {
  // A company row with id f1 gives a kind used as a field name something to change, which the
  // final comparison would show.
  insertJson({R"({"company": {"id": "f1", "name": "Acme"}})"});
  const Rows before = stored();
  // Kinds tried: another part of the row, a plural, the empty string and a dotted path.
  for (const char* kind : {"company", "leakage", "measures", "", "measure.id"}) {
    LogCapture log;
    auto [updated, updateStatus] = db_.UpdateLeakageDescription("f1", "X", kind);
    EXPECT_FALSE(updateStatus) << kind;
    EXPECT_EQ(updated.Success, false);
    auto [deleted, deleteStatus] = db_.DeleteLeakageDescription("f1", kind);
    EXPECT_FALSE(deleteStatus) << kind;
    EXPECT_EQ(deleted.Success, false);
    EXPECT_NE(deleteStatus.message().find("unknown leakage description type"), std::string::npos);
    // The message is checked with the exact wording the code logs.
    EXPECT_TRUE(log.contains("could got not be deleted: f1")) << log.text();
    // Create refuses the same kinds.
    EXPECT_FALSE(db_.CreateOrUpdateCommX("X", std::nullopt, kind)) << kind;
  }
  EXPECT_EQ(stored(), before);
}

TEST_F(DescriptionStoreTest, FieldsCanBeNarrowedToIds) {
  auto all = db_.LeakageDescriptionFields(std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(ids(all->Measures), Rows{"m1:Seal"});
  EXPECT_EQ(ids(all->Failures), Rows{"f1:Crack"});
  EXPECT_EQ(ids(all->Replacements), Rows{"r1:Valve"});

  // Narrowing to r1 and m1 keeps just those, so the failure list is empty.
  auto some = db_.LeakageDescriptionFields(std::vector<std::string>{"r1", "m1"});
  ASSERT_TRUE(some);
  EXPECT_EQ(ids(some->Measures), Rows{"m1:Seal"});
  EXPECT_TRUE(some->Failures.empty());
  EXPECT_EQ(ids(some->Replacements), Rows{"r1:Valve"});
}

TEST_F(StoreTest, NoDescriptionsGiveEmptyLists) {
  auto lists = db_.LeakageDescriptionFields(std::nullopt);
  ASSERT_TRUE(lists);
  EXPECT_TRUE(lists->Measures.empty() && lists->Failures.empty() && lists->Replacements.empty());
}

TEST_F(StoreTest, UserProfileIsAbsentThenWrittenWholeEachTime) {
  {
    LogCapture log;
    // With no profile stored, the read succeeds with an empty Type and logs a warning instead of
    // failing.
    auto none = db_.GetUser();
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Type, "");
    EXPECT_FALSE(none->Email || none->Prename || none->Language);
    EXPECT_TRUE(log.contains("level=warning msg=\"No documents found with the specified filter\"")) << log.text();
  }
  // Both writes match the profile row by its type "user".
  const auto filter = db::CreateFilterWithKeyAndValuesForCreateUpdate("type", {"user"});
  mongoModel::MetaDataUser profile;
  profile.Prename = "Ada";
  profile.Language = "de";
  ASSERT_TRUE(db_.CreateOrUpdateMetaDataDb(profile, filter));
  mongoModel::MetaDataUser onlyEmail;
  onlyEmail.Email = "ada@example.org";
  ASSERT_TRUE(db_.CreateOrUpdateMetaDataDb(onlyEmail, filter));

  // The second write replaced the profile whole: Prename and Language are gone, and one metadata
  // row remains.
  auto user = db_.GetUser();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->Type, "user");
  EXPECT_EQ(user->Email, "ada@example.org");
  EXPECT_FALSE(user->Prename);
  EXPECT_FALSE(user->Language);
  EXPECT_EQ(stored(db::DB::Store::MetaData).size(), 1u);
}

}  // namespace
