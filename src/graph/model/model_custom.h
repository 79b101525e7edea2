#pragma once
// The small tests the read conversions apply to API records, and the leakages of a project made
// on demand.
#include <cstddef>
#include <optional>
#include <vector>

#include "graph/model/arena.h"
#include "graph/model/models_gen.h"

namespace model {

// The leakages of a project made only while they are written, one at a time: where holding every
// one as a record at once would cost several times the answer (the company page of a site of
// 200,000 leakages), the project keeps what makes them. The writer makes leakage `i` into records
// of its own, writes it and drops them; a leakage written twice (under two aliases) is made twice.
// Safe to use from several tasks at once.
class LeakagesOnDemand {
 public:
  virtual ~LeakagesOnDemand() = default;
  virtual std::size_t size() const = 0;
  virtual Leakage* make(std::size_t i, Arena& records) const = 0;
};

// A project's leakages as a list of records, those made on demand made into `records`; absent
// when it has none.
std::optional<std::vector<Leakage*>> LeakagesOf(const Project& project, Arena& records);

// Whether the record carries a deletion time; called only on a present record.
bool IsDeleted(const Building& building);
bool IsDeleted(const Company& company);
bool IsDeleted(const Leakage& leakage);

// Whether the record is present and has an id.
bool ProjectExists(const Project* project);
bool LeakageExists(const Leakage* leakage);

}  // namespace model
