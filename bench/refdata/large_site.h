#pragma once
// A site that has grown over years of audits, for the reads that must not gather a company's
// leakages into one document: one company of many leakages (half of them in one project, the
// rest in five more), maybe a second one alike, beside three small companies named so that the
// page lists them before and after them. Each leakage row holds a few of a leakage's fields and the copies of its company,
// project, building, place and descriptions: more than 800 bytes once a read gathering them into
// one document adds the copies it makes, so that 25,000 leakages of one project would make more
// than the 16 MB a stored document may hold.
#include <bson/bson.h>

#include <cstddef>
#include <string>
#include <vector>

namespace refdata {

inline constexpr const char* kLargeCompanyId = "large-company";
inline constexpr const char* kSecondLargeCompanyId = "second-large-company";  // named "Second"
inline constexpr std::size_t kLargeSiteProjects = 6;  // the first holds half the leakages
inline constexpr std::size_t kLargeSiteBuildings = 4;
inline constexpr std::size_t kLargeSitePlacesPerBuilding = 5;
inline constexpr std::size_t kSmallCompanies = 3;
inline constexpr std::size_t kSmallCompanyLeakages = 3;  // in one project, buildings and places 0 to 2
// The comment of every leakage of the site, to count them where they go.
inline constexpr const char* kLargeSiteComment = "hissing at the coupling behind the dryer";

class LargeSite {
 public:
  // The small companies' rows, then the large company's `leakages` rows, then the second large
  // company's `secondLeakages` rows, in insertion order.
  explicit LargeSite(std::size_t leakages, std::size_t secondLeakages = 0);
  ~LargeSite();
  LargeSite(const LargeSite&) = delete;
  LargeSite& operator=(const LargeSite&) = delete;

  const std::vector<bson_t*>& rows() const { return rows_; }
  // The ids of a large company's projects ("large-project-0" holds half the large company's
  // leakages; the second's are "second-large-company-project-N") and of the small companies
  // ("small-a", "small-m", "small-z", named Anchor, mill and Zenith).
  static std::string projectId(std::size_t project, const std::string& company = kLargeCompanyId);
  static std::string smallCompanyId(std::size_t company);
  // The id of the n-th leakage of a company.
  static std::string leakageId(const std::string& company, std::size_t n);

 private:
  std::vector<bson_t*> rows_;
};

}  // namespace refdata
