#pragma once
// A store handle on a fresh database of the development server, plus raw access to what
// is stored, for the store tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/devmongo_fixture.h"
#include "service/db/db.h"

namespace storetest {

inline db::StoreSettings storeSettings(const std::string& databaseName) {
  return db::StoreSettings{testcommon::devmongoUri(), databaseName, "leakage", "metaData", "migration"};
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : database_("store"), db_(db::ConnectDB(storeSettings(database_.name()))) {}

  // Every stored document of a collection without its _id, in natural order, as relaxed JSON.
  std::vector<std::string> stored(db::DB::Store store = db::DB::Store::Leakage) const {
    std::vector<std::string> rows;
    db::Pipeline withoutIds;
    withoutIds.emplace_back(BCON_NEW("$unset", BCON_UTF8("_id")));
    EXPECT_TRUE(db_.aggregate(store, withoutIds, [&](const bson_t* row) {
      char* text = bson_as_relaxed_extended_json(row, nullptr);
      rows.emplace_back(text);
      bson_free(text);
    }));
    return rows;
  }

  void insertJson(const std::vector<std::string>& rows, db::DB::Store store = db::DB::Store::Leakage) {
    std::vector<mongoModel::Bson> documents;
    for (const auto& row : rows) {
      std::string error;
      documents.push_back(mongoModel::Bson::fromJson(row, &error));
      ASSERT_EQ(error, "") << row;
    }
    ASSERT_TRUE(db_.InsertMany(documents, store));
  }

  testcommon::ScopedDatabase database_;  // dropped after the test
  db::DB db_;
};

}  // namespace storetest
