#pragma once
// A customer's company grown large, as a customer's database holds it: one stored leakage row
// of the reference set copied under new ids (_id and leakage.id), everything else as stored,
// so that the company of that row gains a leakage per copy in the row's project, building and
// place. Each copy is marked with the number of its batch ("copy"), so that a batch can be
// found again.
#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "refdata/reference_data.h"

namespace refdata {

class ClonedLeakages {
 public:
  explicit ClonedLeakages(const ReferenceData& data);
  // The n-th copy of batch `batch`; the caller destroys it.
  bson_t* make(std::size_t n, int32_t batch) const;
  // The company the copies belong to.
  std::string companyId() const;

 private:
  const bson_t* template_ = nullptr;
};

}  // namespace refdata
