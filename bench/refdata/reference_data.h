#pragma once
// The reference data set the benchmarks share: stored rows of the collection "leakage" in
// the shape the store writes them (embedded copies of every entity a row refers to).
//   50 companies; per company 4 buildings with 5 places each and 5 projects with 40
//   leakages each (10,000 leakage rows, each with building, place, measure, failure and
//   replacement copies and 2 image references); 20 rows each of measures, failures and
//   replacements.
#include <bson/bson.h>

#include <cstddef>
#include <string>
#include <vector>

namespace refdata {

inline constexpr size_t kCompanies = 50;
inline constexpr size_t kBuildingsPerCompany = 4;
inline constexpr size_t kPlacesPerBuilding = 5;
inline constexpr size_t kProjectsPerCompany = 5;
inline constexpr size_t kLeakagesPerProject = 40;
inline constexpr size_t kDescriptionsPerKind = 20;

class ReferenceData {
 public:
  ReferenceData();
  ~ReferenceData();
  ReferenceData(const ReferenceData&) = delete;
  ReferenceData& operator=(const ReferenceData&) = delete;

  // Every row, in insertion order: companies, buildings, places, projects, descriptions, leakages.
  const std::vector<bson_t*>& rows() const { return rows_; }
  size_t leakageRows() const { return leakageRows_; }
  const std::string& companyId(size_t index) const { return companyIds_.at(index); }
  const std::string& leakageId(size_t index) const { return leakageIds_.at(index); }

 private:
  std::vector<bson_t*> rows_;
  std::vector<std::string> companyIds_;
  std::vector<std::string> leakageIds_;
  size_t leakageRows_ = 0;
};

// A deterministic UUID-shaped id: the kind (1 company, 2 building, ...) and a number.
std::string makeId(int kind, size_t number);

}  // namespace refdata
