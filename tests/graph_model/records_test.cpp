#include <gtest/gtest.h>

#include <array>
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

// Records made by several tasks at once, small ones and ones larger than the blocks they are laid
// out in, keep their values, and each is destroyed exactly once with the arena (long texts show a
// record destroyed twice or not at all to a leak checker).
TEST(Records, ArenaKeepsRecordsOfAnySizeFromSeveralTasks) {
  struct Large {
    std::array<char, 200'000> bytes{};
    std::string text;
  };
  constexpr int kTasks = 4, kEach = 2'000;
  const std::string longText(100, 'x');
  std::vector<std::vector<model::Leakage*>> made(kTasks);
  std::vector<Large*> large(kTasks);
  {
    model::Arena arena;
    std::vector<std::thread> tasks;
    for (int task = 0; task < kTasks; ++task)
      tasks.emplace_back([&, task] {
        for (int i = 0; i < kEach; ++i) {
          made[task].push_back(arena.make<model::Leakage>());
          made[task].back()->ID = longText + std::to_string(task * kEach + i);
          if (i == kEach / 2) large[task] = arena.make<Large>(Large{{}, longText});
        }
      });
    for (auto& task : tasks) task.join();
    EXPECT_EQ(arena.size(), static_cast<size_t>(kTasks * (kEach + 1)));
    for (int task = 0; task < kTasks; ++task) {
      for (int i = 0; i < kEach; ++i) ASSERT_EQ(made[task][i]->ID, longText + std::to_string(task * kEach + i));
      EXPECT_EQ(large[task]->text, longText);
    }
  }
}

}  // namespace
