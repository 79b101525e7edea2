// Inserts, updates with $set and upsert, and deletes: results, field order and errors as
// MongoDB gives them.
#include <gtest/gtest.h>

#include "mongo_helpers.h"
#include "refdata/pipelines.h"

namespace {

using devmongotest::canonical;
using devmongotest::canonicalAll;
using devmongotest::Collection;
using devmongotest::fromJson;

// Each test gets a ScopedDatabase named "writes" and, on it, the collection "leakage"; tests that
// loop over cases clear it with deleteMany("{}") before each case so that earlier cases leave
// nothing behind.
class WritesTest : public ::testing::Test {
 protected:
  // Every document of the collection without its _id, in natural order; checks that each
  // one starts with an ObjectId _id when `generatedIds` is set.
  std::vector<std::string> withoutIds(bool generatedIds) {
    std::vector<std::string> out;
    // find("{}") gives each document as canonical JSON, so it is parsed back to BSON here to check
    // the _id field and cut it out.
    for (const auto& json : rows.find("{}")) {
      auto doc = fromJson(json);
      bson_iter_t it;
      // Initialising and stepping once puts the iterator on the first field; both must succeed, so
      // an empty document fails the test here.
      EXPECT_TRUE(bson_iter_init(&it, doc.get()) && bson_iter_next(&it));
      // _id must be the first field whatever order it was sent in, because the server moves it to
      // the front.
      EXPECT_STREQ(bson_iter_key(&it), "_id");
      if (generatedIds) {
        // Only the type of generated ids is checked; tests that set their own _id pass false.
        EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_OID) << json;
      }
      // The _noinit copy writes into a bson_t that must already be initialised, hence bson_init
      // first; bson_destroy afterwards frees what the copy allocated.
      bson_t rest;
      bson_init(&rest);
      bson_copy_to_excluding_noinit(doc.get(), &rest, "_id", nullptr);
      // canonical gives the same text form as canonicalAll, so callers compare lists of strings
      // with EXPECT_EQ.
      out.push_back(canonical(&rest));
      bson_destroy(&rest);
    }
    return out;
  }

  // Members are built in declaration order, so db exists before rows, which is constructed from
  // it, and rows is destroyed first.
  testcommon::ScopedDatabase db{"writes"};
  Collection rows{db, "leakage"};
};

// One upsert that matches nothing; the expected inserted document leaves out _id, which is
// generated and checked by withoutIds.
struct UpsertCase {
  const char* filter;
  const char* update;
  const char* inserted;  // without _id
};

TEST_F(WritesTest, UpsertSeedsTheFilterEqualities) {
  // Expected order follows from the cases: seeded filter equalities come first, then the $set
  // paths in sorted order. For example, {"company.id": {"$in": ["c1"]}} seeds company.id, and $set
  // adds deletedAt before name. An empty $in, an $in with two values and $expr seed nothing.
  const UpsertCase cases[] = {
      // One $in value counts as an equality; set paths go into the seeded sub-document.
      {R"({"company.id": {"$in": ["c1"]}})", R"({"$set": {"company.name": "N", "company.deletedAt": ""}})",
       R"({"company": {"id": "c1", "deletedAt": "", "name": "N"}})"},
      {R"({"company.id": {"$in": []}})", R"({"$set": {"company.name": "N"}})", R"({"company": {"name": "N"}})"},
      {R"({"company.id": {"$in": ["a", "b"]}})", R"({"$set": {"company.name": "N"}})", R"({"company": {"name": "N"}})"},
      {R"({"type": {"$in": ["user"]}})", R"({"$set": {"street": null, "city": "X"}})",
       R"({"type": "user", "city": "X", "street": null})"},
      {R"({"b.c": {"$eq": 1}, "a": 2})", R"({"$set": {"z": 1}})", R"({"a": 2, "b": {"c": 1}, "z": 1})"},
      // Seeded in the byte order of the whole paths ('-' sorts before '.').
      {R"({"a.b": 1, "a-x": 2, "a.c": {"$in": [3]}})", R"({"$set": {"a.a": 0}})", R"({"a-x": 2, "a": {"b": 1, "c": 3, "a": 0}})"},
      {R"({"$expr": {"$eq": ["$k", 1]}})", R"({"$set": {"k": 2}})", R"({"k": 2})"},
      {R"({"id": "m1"})", R"({"$set": {"status": "SUCCESS", "id": "m1"}})", R"({"id": "m1", "status": "SUCCESS"})"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty collection, so the upserted document is the only one
    // withoutIds sees.
    rows.deleteMany("{}");
    // The third argument asks for an upsert; no filter matches anything, so each case inserts one
    // document.
    auto outcome = rows.updateMany(c.filter, c.update, true);
    ASSERT_TRUE(outcome.ok) << c.filter << ": " << outcome.message;
    EXPECT_NE(outcome.reply.find("upsertedId"), std::string::npos) << outcome.reply;
    // true, because no filter fixes _id, so the inserted _id must be a generated ObjectId.
    EXPECT_EQ(withoutIds(true), canonicalAll({c.inserted})) << c.filter;
  }
  // An _id the filter fixes is immutable for the set paths too.
  rows.deleteMany("{}");
  // The filter seeds _id 5 and $set asks for 6; the upsert is refused with code 66 and inserts
  // nothing, as the count of zero checks.
  auto refused = rows.updateMany(R"({"_id": 5})", R"({"$set": {"_id": 6}})", true);
  EXPECT_EQ(refused.code, 66u) << refused.message;
  EXPECT_EQ(rows.count("{}"), 0);
}

TEST_F(WritesTest, SetReplacesInPlaceAndAppendsNewFieldsSorted) {
  rows.insert({R"({"_id": 1, "z": 1, "a": {"y": 1}, "k": 1})", R"({"_id": 2, "z": 1, "k": 2})"});
  // Existing fields (z, a) keep their place and a.b is appended inside a; new top-level fields go
  // after the old ones in byte order, so "B" (0x42) comes before "c" and "q". Document 2 has no a,
  // so a is created as {"b": 2} and sorts between B and c.
  auto outcome = rows.updateMany(R"({})", R"({"$set": {"q": 1, "a.b": 2, "z": 3, "c": {"n": 1}, "B": 0}})", false);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(rows.find("{}"), canonicalAll({R"({"_id": 1, "z": 3, "a": {"y": 1, "b": 2}, "k": 1, "B": 0, "c": {"n": 1}, "q": 1})",
                                           R"({"_id": 2, "z": 3, "k": 2, "B": 0, "a": {"b": 2}, "c": {"n": 1}, "q": 1})"}));
  // Setting what is already there matches but modifies nothing.
  outcome = rows.updateMany(R"({"k": 1})", R"({"$set": {"z": 3}})", false);
  EXPECT_NE(outcome.reply.find(R"("matchedCount" : { "$numberInt" : "1" })"), std::string::npos) << outcome.reply;
  EXPECT_NE(outcome.reply.find(R"("modifiedCount" : { "$numberInt" : "0" })"), std::string::npos) << outcome.reply;
}

// The array is replaced whole, not merged element by element, and null replaces the sub-document
// contact rather than emptying it.
TEST_F(WritesTest, SetWritesWholeArraysAndNullsEmptySubDocuments) {
  rows.insert({R"({"_id": 1, "project": {"id": "p", "leakages": [{"id": "l1"}], "contact": {"a": 1}}})"});
  ASSERT_TRUE(rows.updateMany(R"({"project.id": {"$in": ["p"]}})",
                              R"({"$set": {"project.leakages": [{"id": "l2"}, {"id": "l3"}], "project.contact": null}})", false)
                  .ok);
  EXPECT_EQ(rows.find("{}"), canonicalAll({R"({"_id": 1, "project": {"id": "p", "leakages": [{"id": "l2"}, {"id": "l3"}], "contact": null}})"}));
}

// One refused update: code is the server's error code, message a substring of its text.
struct UpdateErrorCase {
  const char* update;
  uint32_t code;
  const char* message;  // a part of the server's message
};

TEST_F(WritesTest, RefusedUpdatesChangeNothing) {
  const char* original = R"({"_id": 1, "y": null, "s": "t", "arr": [1]})";
  rows.insert({original});
  const UpdateErrorCase cases[] = {
      {R"({"$set": {"y.x": 1}})", 28, "Cannot create field 'x' in element {y: null}"},
      {R"({"$set": {"s.x.z": 1}})", 28, "Cannot create field 'x' in element {s: \"t\"}"},
      {R"({"$set": {"arr.x": 1}})", 28, "Cannot create field 'x' in element {arr: [ 1 ]}"},
      {R"({"$set": {"": null}})", 56, "An empty update path is not valid."},
      {R"({"$set": {"a..b": 1}})", 56, "contains an empty field name"},
      {R"({"$set": {"a": 1, "a.b": 2}})", 40, "would create a conflict at 'a'"},
      {R"({"$set": {"_id": 2}})", 66, "immutable field '_id'"},
      {R"({"$inc": {"a": 1}})", 238, "$inc"},
      {R"({"$foo": {"a": 1}})", 9, "Unknown modifier: $foo"},
      {R"({"$set": 5})", 9, "Modifiers operate on fields"},
      {R"({"$set": {"arr.99999999": 1}})", 2, "can't backfill array"},
  };
  // Every case runs against the one original document; since none may change it, each case sees
  // the same state, which the last find checks.
  for (const auto& c : cases) {
    auto outcome = rows.updateMany("{}", c.update, false);
    EXPECT_FALSE(outcome.ok) << c.update;
    EXPECT_EQ(outcome.code, c.code) << c.update << ": " << outcome.message;
    EXPECT_NE(outcome.message.find(c.message), std::string::npos) << c.update << ": " << outcome.message;
  }
  // "a" followed by 250 ".a" gives a path of 251 parts, which must be refused with code 2.
  std::string longPath = "a";
  for (int i = 0; i < 250; ++i) longPath += ".a";
  EXPECT_EQ(rows.updateMany("{}", "{\"$set\": {\"" + longPath + "\": 1}}", false).code, 2u);
  // After all the refusals the document is still the original.
  EXPECT_EQ(rows.find("{}"), canonicalAll({original}));
}

TEST_F(WritesTest, UpdatesCannotGrowADocumentPastTheLimit) {
  rows.insert({R"({"_id": 1})", R"({"_id": 2, "sub": {"k": 1}})"});
  // 9 MiB: one such string fits within the 16 MiB document limit, two do not.
  std::string big(9 * 1024 * 1024, 'x');
  // At the top, and inside a sub-document whose size a reply has measured in between.
  for (const auto& [id, prefix] : {std::pair{"1", ""}, std::pair{"2", "sub."}}) {
    std::string filter = std::string("{\"_id\": ") + id + "}";
    ASSERT_TRUE(rows.updateMany(filter, "{\"$set\": {\"" + std::string(prefix) + "a\": \"" + big + "\"}}", false).ok);
    // Reads the grown document back between the two updates; this is the measurement the comment
    // above refers to.
    EXPECT_EQ(rows.find(filter).size(), 1u);
    // The second string brings the document to about 18 MiB, past the limit, so the update fails
    // with 17419.
    auto outcome = rows.updateMany(filter, "{\"$set\": {\"" + std::string(prefix) + "b\": \"" + big + "\"}}", false);
    EXPECT_EQ(outcome.code, 17419u) << prefix << outcome.message;
    // The refused update left no b field behind.
    EXPECT_EQ(rows.count("{\"" + std::string(prefix) + "b\": {\"$exists\": true}}"), 0) << prefix;
  }
  // Nor can a pipeline return a document past it.
  devmongotest::Outcome outcome2;
  // Document 1 holds a 9 MiB a, so x with two copies is about 18 MiB; the aggregate fails with
  // 10334, reported through outcome2.
  rows.aggregate(R"([{"$project": {"x": ["$a", "$a"]}}])", &outcome2);
  EXPECT_EQ(outcome2.code, 10334u) << outcome2.message;
  // Also when a stage grows a copy of a sub-document whose size a reply has measured.
  devmongotest::Outcome outcome3;
  // Document 2 holds a 9 MiB sub.a, so copying it into sub.c doubles the document past the limit.
  rows.aggregate(R"([{"$match": {"_id": 2}}, {"$addFields": {"sub.c": "$sub.a"}}])", &outcome3);
  EXPECT_EQ(outcome3.code, 10334u) << outcome3.message;
}

TEST_F(WritesTest, InsertKeepsOrderAndRefusesDuplicateIds) {
  // The first document sends _id second; the second has no _id and gets a generated one.
  rows.insert({R"({"b": 1, "_id": 7})", R"({"x": 1})"});
  auto docs = fromJson(R"({"_id": 8})");
  // 7.0 equals the stored 7 by value, so it is a duplicate.
  auto dup = fromJson(R"({"_id": 7.0})");
  auto after = fromJson(R"({"_id": 9})");
  const bson_t* batch[] = {docs.get(), dup.get(), after.get()};
  bson_error_t error;
  // insert_many is ordered by default, so it stops at the duplicate with 11000: _id 8 is stored
  // and _id 9 is not.
  EXPECT_FALSE(mongoc_collection_insert_many(rows.get(), batch, 3, nullptr, nullptr, &error));
  EXPECT_EQ(error.code, 11000u);
  // Ordered: the insert stops at the duplicate; _id is moved to the front.
  auto stored = rows.find("{}", R"({"projection": {"x": 0}})");
  // Three documents remain (7, the generated one, and 8), so 9 never arrived.
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0], canonicalAll({R"({"_id": 7, "b": 1})"})[0]);
  EXPECT_EQ(stored[2], canonicalAll({R"({"_id": 8})"})[0]);
}

// Two _id values inserted one after the other; duplicate says whether the second must be refused.
struct IdPairCase {
  const char* first;
  const char* second;
  bool duplicate;  // whether MongoDB holds the two _id values equal
};

// Numbers compare by value across int32, int64 and double, also when nested in arrays and
// documents. Field order inside a document matters, null differs from a missing field, and
// splitting a name differently ({"ab": "c"} against {"a": "bc"}) gives a different value.
TEST_F(WritesTest, IdUniquenessComparesByValue) {
  const IdPairCase cases[] = {
      {R"({"a": 1})", R"({"a": 1.0})", true},
      {R"({"a": {"$numberLong": "1"}})", R"({"a": 1})", true},
      {R"({"a": [1, {"b": 2.0}]})", R"({"a": [1.0, {"b": 2}]})", true},
      {R"({"a": "x"})", R"({"a": "x"})", true},
      {R"({"a": 1, "b": 2})", R"({"b": 2, "a": 1})", false},
      {R"({"a": 1})", R"({"a": "1"})", false},
      {R"({"a": 1})", R"({"a": 1.5})", false},
      {R"({"a": null})", R"({})", false},
      {R"({"ab": "c"})", R"({"a": "bc"})", false},
  };
  for (const auto& c : cases) {
    rows.deleteMany("{}");
    rows.insert({std::string(R"({"_id": )") + c.first + "}"});
    auto second = fromJson(std::string(R"({"_id": )") + c.second + "}");
    bson_error_t error;
    bool inserted = mongoc_collection_insert_one(rows.get(), second.get(), nullptr, nullptr, &error);
    EXPECT_EQ(inserted, !c.duplicate) << c.first << " / " << c.second << ": " << error.message;
    if (c.duplicate) {
      EXPECT_EQ(error.code, 11000u) << c.first << " / " << c.second;
    }
    // One document when the second was refused, two when both were accepted.
    EXPECT_EQ(rows.count("{}"), c.duplicate ? 1 : 2) << c.first << " / " << c.second;
  }
}

TEST_F(WritesTest, DeleteManyAndTheEmptyTrashFilter) {
  // One row of the table and whether the empty-trash filter must delete it.
  struct Row {
    const char* doc;
    bool deleted;
  };
  // As the table pins it, a row is deleted when company, project, leakage, place or location
  // carries a non-empty deletedAt. Empty strings, null, a missing marker and a marked measure keep
  // the row. Row 9 is deleted for its location even though its company's deletedAt is empty.
  const Row table[] = {
      {R"({"n": 1, "company": {"deletedAt": ""}, "project": {"deletedAt": ""}, "leakage": {"deletedAt": ""}})", false},
      {R"({"n": 2, "company": {"name": "no marker"}})", false},
      {R"({"n": 3, "company": {"deletedAt": null}, "place": {"deletedAt": ""}})", false},
      {R"({"n": 4, "measure": {"deletedAt": "2026-01-01T00:00:00Z"}})", false},
      {R"({"n": 5, "company": {"deletedAt": "2026-01-01T00:00:00Z"}})", true},
      {R"({"n": 6, "project": {"deletedAt": "x"}})", true},
      {R"({"n": 7, "leakage": {"deletedAt": "x"}})", true},
      {R"({"n": 8, "place": {"deletedAt": "x"}})", true},
      {R"({"n": 9, "location": {"deletedAt": "x"}, "company": {"deletedAt": ""}})", true},
  };
  // kept follows table order, which is the natural order find returns.
  std::vector<std::string> docs, kept;
  for (const auto& row : table) {
    docs.push_back(row.doc);
    if (!row.deleted) kept.push_back(row.doc);
  }
  rows.insert(docs);
  auto outcome = rows.deleteMany(refdata::kEmptyTrashFilter);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  // Five rows of the table are marked deleted.
  EXPECT_NE(outcome.reply.find(R"("deletedCount" : { "$numberInt" : "5" })"), std::string::npos) << outcome.reply;
  // The rows were sent without _id, hence the check for generated ids.
  EXPECT_EQ(withoutIds(true), canonicalAll(kept));
  // delete with limit 1 removes the first match only; a filter matching nothing succeeds.
  bson_error_t error;
  // Of the kept rows, n 2, 3 and 4 match n > 1; delete_one removes only the first in natural
  // order, n 2, leaving three rows.
  ASSERT_TRUE(mongoc_collection_delete_one(rows.get(), fromJson(R"({"n": {"$gt": 1}})").get(), nullptr, nullptr, &error));
  EXPECT_EQ(rows.count("{}"), 3);
  EXPECT_TRUE(rows.deleteMany(R"({"n": 99})").ok);
  // n 3 survives the failed-to-match delete and also the earlier delete_one, which took n 2.
  EXPECT_EQ(rows.count(R"({"n": 3})"), 1);
}

}  // namespace
