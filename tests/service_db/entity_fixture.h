#pragma once
// A store test with an image folder of its own, and short views of what is stored: one field
// of every row, and the ids the getters give back.
#include <string>
#include <vector>

#include "service/db/db.h"
#include "store_fixture.h"
#include "support/image_folder.h"
#include "support/temp_folder.h"

namespace storetest {

class EntityStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    saved_ = configs::EnvironmentVariables().ImagePath;
    configs::EnvironmentVariables().ImagePath = images.path();
  }
  void TearDown() override { configs::EnvironmentVariables().ImagePath = saved_; }

  // The value at a dotted path of every row, in natural order, as relaxed JSON ("-" when the
  // row has no such field).
  std::vector<std::string> field(const std::string& path) const {
    std::vector<std::string> values;
    db::Pipeline pipeline;
    pipeline.emplace_back(BCON_NEW("$project", "{", "_id", BCON_INT32(0), "v", BCON_UTF8(("$" + path).c_str()), "}"));
    EXPECT_TRUE(db_.aggregate(db::DB::Store::Leakage, pipeline, [&](const bson_t* row) {
      bson_iter_t it;
      if (!bson_iter_init_find(&it, row, "v")) {
        values.emplace_back("-");
        return;
      }
      bson_t single = BSON_INITIALIZER;
      bson_append_iter(&single, "v", -1, &it);
      char* text = bson_as_relaxed_extended_json(&single, nullptr);
      std::string json(text);
      bson_free(text);
      bson_destroy(&single);
      values.push_back(json.substr(std::string("{ \"v\" : ").size(), json.size() - std::string("{ \"v\" : ").size() - 2));
    }));
    return values;
  }

  static std::vector<std::string> companyNames(const std::vector<mongoModel::GenericQueryResultDTO>& rows) {
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.Company ? row.Company->Name.value_or("?") : "(none)");
    return names;
  }

  testfs::TempFolder images;

 private:
  std::string saved_;
};

}  // namespace storetest
