#pragma once
// The stored rows themselves, decoded as they are stored (not through the generic pipeline).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mongoModel/bson_codec.h"
#include "service/db/db.h"
#include "service/db/queries_db.h"

namespace storetest {

// The rows whose copy under `key` holds `value`, in natural order.
inline std::vector<mongoModel::GenericQuerySingleResultDTO> rawRows(const db::DB& store, const std::string& key,
                                                                    const std::string& value) {
  std::vector<mongoModel::GenericQuerySingleResultDTO> rows;
  EXPECT_TRUE(store.aggregate(db::DB::Store::Leakage, {db::CreateFilterWithKeyAndValues(key, {value})},
                              [&](const bson_t* document) {
                                rows.emplace_back();
                                EXPECT_EQ(mongoModel::FromBson(document, rows.back()), std::nullopt);
                              }));
  return rows;
}

}  // namespace storetest
