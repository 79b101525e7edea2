#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "graph/model/arena.h"
#include "graph/model/model_custom.h"
#include "graph/model/models_gen.h"

namespace {

// Member names and types where the naming rule has exceptions or the schema breaks its own
// pattern; a wrong name here would silently break the code that fills the records.
static_assert(std::is_same_v<decltype(model::Leakage::DeletedAt), std::optional<std::string>>);
static_assert(std::is_same_v<decltype(model::Leakage::PlaceID), std::optional<std::string>>);
static_assert(std::is_same_v<decltype(model::Leakage::Building), model::Building*>);
static_assert(std::is_same_v<decltype(model::CompanyPage::Meta), model::CompanyMeta*>);
static_assert(std::is_same_v<decltype(model::Link::URL), std::string>);
static_assert(std::is_same_v<decltype(model::UpdateLeakage::ProjectID), std::string>);
static_assert(std::is_same_v<decltype(model::UpdateLeakage::Sens2x), std::optional<int64_t>>);
static_assert(std::is_same_v<decltype(model::UpdateLeakage::DeletedImages),
                             std::optional<std::vector<std::optional<std::string>>>>);
static_assert(std::is_same_v<decltype(model::ImportLeakage::SpPwID), std::optional<std::string>>);
static_assert(std::is_same_v<decltype(model::ImportLeakage::BuildingName), std::string>);
static_assert(std::is_same_v<decltype(model::ExportCompany::CompanyIDs), std::vector<std::string>>);
static_assert(std::is_same_v<decltype(model::Auditor::DisplayName), std::string>);
static_assert(std::is_same_v<decltype(model::UpdateUser::Adress),
                             std::optional<model::UpdateAddress>>);
static_assert(std::is_same_v<decltype(model::Building::Places),
                             std::optional<std::vector<model::Place*>>>);
static_assert(std::is_same_v<decltype(model::LeakageResult::Leakages),
                             std::vector<model::Leakage*>>);
static_assert(std::is_same_v<decltype(model::Project::EnergyUnit), std::optional<model::Unit>>);
static_assert(std::is_same_v<decltype(model::ImportCompany::Projects),
                             std::optional<std::vector<model::ImportProject>>>);

TEST(Records, DeletedAndExistsTests) {
  model::Building building;
  EXPECT_FALSE(model::IsDeleted(building));
  building.DeletedAt = "";
  EXPECT_FALSE(model::IsDeleted(building));
  building.DeletedAt = "2023-01-01T00:00:00Z";
  EXPECT_TRUE(model::IsDeleted(building));

  model::Project project;
  EXPECT_FALSE(model::ProjectExists(nullptr));
  EXPECT_FALSE(model::ProjectExists(&project));
  project.ID = "p1";
  EXPECT_TRUE(model::ProjectExists(&project));

  model::Leakage leakage;
  EXPECT_FALSE(model::LeakageExists(&leakage));
  leakage.ID = "l1";
  EXPECT_TRUE(model::LeakageExists(&leakage));
}

// Buildings and places point at each other; the arena owns both, so the cycle frees cleanly
// (run under a leak checker to see it).
TEST(Records, ArenaOwnsMutuallyReferringRecords) {
  model::Arena arena;
  auto* building = arena.make<model::Building>();
  auto* place = arena.make<model::Place>();
  building->Places = std::vector<model::Place*>{place};
  place->Building = building;
  EXPECT_EQ(arena.size(), 2u);
  EXPECT_EQ((*place->Building->Places)[0], place);
}

// Arenas of a few records on one thread take turns at the thread's block: one made while another
// holds it gets a block of its own, and the records of each stay as they were made.
TEST(Records, SmallArenasAliveTogetherKeepTheirRecordsApart) {
  constexpr std::size_t kBlock = 4 * 1024;
  for (int round = 0; round < 3; ++round) {
    model::Arena first(kBlock);
    auto* a = first.make<model::Place>();
    a->Name = "first " + std::to_string(round);
    {
      model::Arena second(kBlock);
      auto* b = second.make<model::Place>();
      b->Name = "second";
      model::Arena third(kBlock);
      auto* c = third.make<model::Place>();
      c->Name = "third";
      EXPECT_EQ(b->Name, "second");
      EXPECT_NE(static_cast<void*>(a), static_cast<void*>(b));
      EXPECT_NE(static_cast<void*>(b), static_cast<void*>(c));
    }
    // Records larger than the block, and more of them than it holds.
    std::vector<model::Place*> more;
    for (int i = 0; i < 100; ++i) {
      more.push_back(first.make<model::Place>());
      more.back()->ID = std::to_string(i);
    }
    for (int i = 0; i < 100; ++i) EXPECT_EQ(more[i]->ID, std::to_string(i));
    EXPECT_EQ(a->Name, "first " + std::to_string(round));
  }
}

// Records are placed side by side in blocks: every one keeps its own aligned place, also one
// larger than a block and across many blocks, from several tasks at once, and each
// destructor runs exactly once when the arena goes (a leak checker sees the texts freed).
TEST(Records, ArenaKeepsEveryRecordAndDropsEachOnce) {
  struct Counted {
    explicit Counted(int* drops) : drops(drops) {}
    ~Counted() { ++*drops; }
    int* drops;
    std::string text = std::string(40, 'x');  // owns memory of its own
  };
  struct alignas(16) Large {
    std::array<char, 100000> bytes;
  };
  constexpr int kTasks = 4, kEach = 5000;
  std::array<int, kTasks> drops{};
  {
    model::Arena arena;
    std::vector<std::thread> tasks;
    std::array<std::vector<Counted*>, kTasks> made;
    for (int t = 0; t < kTasks; ++t)
      tasks.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          made[t].push_back(arena.make<Counted>(&drops[t]));
          if (i % 1000 == 0) arena.make<Large>()->bytes.fill(static_cast<char>(t));
          arena.make<char>('c');  // leaves the next record unaligned unless the arena aligns it
        }
      });
    for (auto& task : tasks) task.join();
    EXPECT_EQ(arena.size(), static_cast<std::size_t>(kTasks * (kEach + kEach / 1000 + kEach)));
    for (int t = 0; t < kTasks; ++t)
      for (Counted* record : made[t]) {
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(record) % alignof(Counted), 0u);
        ASSERT_EQ(record->drops, &drops[t]);
        ASSERT_EQ(record->text, std::string(40, 'x'));
      }
    EXPECT_EQ(drops, (std::array<int, kTasks>{}));
  }
  EXPECT_EQ(drops, (std::array<int, kTasks>{kEach, kEach, kEach, kEach}));
}

}  // namespace
