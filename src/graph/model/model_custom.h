#pragma once
// The small tests the read conversions apply to API records.
#include "graph/model/models_gen.h"

namespace model {

// Whether the record carries a deletion time; called only on a present record.
bool IsDeleted(const Building& building);
bool IsDeleted(const Company& company);
bool IsDeleted(const Leakage& leakage);

// Whether the record is present and has an id.
bool ProjectExists(const Project* project);
bool LeakageExists(const Leakage* leakage);

}  // namespace model
