#pragma once
// Read conversion of the leakage descriptions.
#include "graph/model/arena.h"
#include "graph/model/models_gen.h"
#include "mongoModel/leakage_document.h"

namespace conversation {

// The three stored lists as the API's, each id answered once: in the first list that holds it,
// in the order failures, measures, replacements (of several entries without an id only the
// first is answered). Nothing when given nothing.
model::LeakageDescriptionResults* ConvertLeakageDescriptionsToGqlLeakageDescriptions(
    model::Arena& arena, const mongoModel::LeakageDescriptionDTO* stored);

}  // namespace conversation
