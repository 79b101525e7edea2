/*
 * Converts stored leakage descriptions by walking the three lists of kListsInOrder through member
 * pointers, moving each entry into the matching API list. A single set of seen ids spans all three
 * lists, so an id already taken in failures is dropped from measures and replacements.
 */
#include "conversation/conversation_leakage_description.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace conversation {
namespace {

using Description = std::vector<mongoModel::CommX> mongoModel::LeakageDescriptionDTO::*;
using Answered = std::vector<model::CommX*> model::LeakageDescriptionResults::*;

// The order in which ids are claimed.
constexpr std::pair<Description, Answered> kListsInOrder[] = {
    {&mongoModel::LeakageDescriptionDTO::Failures, &model::LeakageDescriptionResults::Failures},
    {&mongoModel::LeakageDescriptionDTO::Measures, &model::LeakageDescriptionResults::Measures},
    {&mongoModel::LeakageDescriptionDTO::Replacements, &model::LeakageDescriptionResults::Replacements},
};

}  // namespace

model::LeakageDescriptionResults* ConvertLeakageDescriptionsToGqlLeakageDescriptions(
    model::Arena& arena, const mongoModel::LeakageDescriptionDTO* stored) {
  if (stored == nullptr) return nullptr;
  auto* results = arena.make<model::LeakageDescriptionResults>();
  std::set<std::string> seen;
  for (const auto& [description, answered] : kListsInOrder) {
    for (const mongoModel::CommX& entry : stored->*description) {
      // A missing id becomes "", so all entries without an id share that key, and only the first
      // of them across the three lists is kept.
      std::string id = entry.ID.value_or("");
      if (!seen.insert(id).second) continue;
      (results->*answered).push_back(arena.make<model::CommX>(std::move(id), entry.Name.value_or(""), entry.DeletedAt));
    }
  }
  return results;
}

}  // namespace conversation
