#pragma once
// The leakage lists: the stored leakages of a company row's projects as a LeakageResult.
#include <optional>
#include <vector>

#include "graph/model/arena.h"
#include "conversation/conversation_project.h"
#include "graph/model/models_gen.h"
#include "mongoModel/leakage_document.h"
#include "support/result.h"

namespace conversation {

// The leakages of one project of the company, in stored order, converted for the leakage lists
// (companyId = the company's id, projectId = the project's). Kept are, with `deleted` false,
// the live leakages whose building copy is live or absent, and with `deleted` true the
// soft-deleted ones; a leakage without an id never. A project without an id, or a row without
// a company (a company part holding only the pipeline's sort key is none), fails with an entry
// in the log.
support::Result<std::vector<model::Leakage*>> ConvertMongoProjectLeakagesToGqlLeakages(
    model::Arena& arena, bool deleted, const std::optional<mongoModel::Company>& company,
    const mongoModel::Project& project, Pictures pictures = Pictures::Read);

// The leakages of the row's first project with the page info {offset 0, count and size = their
// number}; a row without projects fails with "the project has no leakages".
support::Result<model::LeakageResult*> ConvertMongoLeakageOfProjectDtoToGqlLeakageResult(
    model::Arena& arena, bool deleted, const mongoModel::GenericQueryResultDTO& row,
    Pictures pictures = Pictures::Read);

}  // namespace conversation
