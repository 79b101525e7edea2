// Memory of the store calls, counted by libbson's allocator: a program of its own, so that the
// counting allocator is in place before anything of libbson allocates.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "service/db/queries_db.h"
#include "store_fixture.h"
#include "support/log_capture.h"

namespace {

std::atomic<long> outstanding{0};

void* countedMalloc(size_t size) {
  ++outstanding;
  return std::malloc(size);
}
void* countedCalloc(size_t members, size_t size) {
  ++outstanding;
  return std::calloc(members, size);
}
void* countedRealloc(void* memory, size_t size) {
  if (!memory) ++outstanding;
  return std::realloc(memory, size);
}
void countedFree(void* memory) {
  if (memory) --outstanding;
  std::free(memory);
}
void* countedAlignedAlloc(size_t alignment, size_t size) {
  ++outstanding;
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

const bool installed = [] {
  static const bson_mem_vtable_t counting{countedMalloc, countedCalloc, countedRealloc, countedFree,
                                          countedAlignedAlloc, {}};
  bson_mem_set_vtable(&counting);
  return true;
}();

using storetest::StoreTest;

TEST_F(StoreTest, DeletesGiveBackWhatTheyAllocate) {
  ASSERT_TRUE(installed);
  testlog::LogCapture quiet;
  const auto filter = db::CreateFilterWithKeyAndValuesForCreateUpdate("company.id", {"nowhere"});
  ASSERT_TRUE(db_.DeleteManyLeakageDb(filter));  // connections and the like are made by now
  constexpr long kDeletes = 300;
  const long before = outstanding.load();
  for (long i = 0; i < kDeletes; ++i) ASSERT_TRUE(db_.DeleteManyLeakageDb(filter));
  // The driver's monitoring allocates now and then beside the calls; a block kept by every
  // delete would show as hundreds.
  EXPECT_LT(outstanding.load() - before, kDeletes / 3);
}

}  // namespace
