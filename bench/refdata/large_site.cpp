/*
 * Builds, in memory, the BSON rows of the large site that LargeSite owns: three small companies
 * with three leakages each, then one or two large companies whose leakages are spread over six
 * projects. Each row is a leakage with copies of its company, project, building, place and three
 * descriptions, built by leakageRow from the appendEntity and appendProject helpers. Every id is a
 * pure function of company and index, so callers can find rows through the static id helpers
 * without reading them back. The destructor frees every row.
 */
#include "large_site.h"

#include <utility>

namespace refdata {

namespace {

// Lower-cased, the names sort as anchor, large, mill, second, zenith, so one small company falls
// before each large one and the others fall between or after them.
constexpr std::pair<const char*, const char*> kSmall[kSmallCompanies] = {
    {"small-a", "Anchor"}, {"small-m", "mill"}, {"small-z", "Zenith"}};

// An empty "deletedAt" is what the emptyTrash filter reads as not deleted.
void appendEntity(bson_t* row, const char* part, const std::string& id, const std::string& name) {
  bson_t child;
  bson_append_document_begin(row, part, -1, &child);
  BSON_APPEND_UTF8(&child, "id", id.c_str());
  BSON_APPEND_UTF8(&child, "name", name.c_str());
  BSON_APPEND_UTF8(&child, "deletedAt", "");
  bson_append_document_end(row, &child);
}

// "leakages" is null here; only reads that gather rows fill it.
void appendProject(bson_t* row, const std::string& id) {
  bson_t project;
  bson_append_document_begin(row, "project", -1, &project);
  BSON_APPEND_UTF8(&project, "id", id.c_str());
  BSON_APPEND_UTF8(&project, "name", ("Audit " + id).c_str());
  BSON_APPEND_UTF8(&project, "deletedAt", "");
  BSON_APPEND_NULL(&project, "leakages");
  bson_append_document_end(row, &project);
}

// The n-th leakage of the company, in its project, in building n % 4 at place n % 20.
bson_t* leakageRow(const std::string& company, const std::string& companyName, const std::string& project,
                   std::size_t n) {
  bson_t* row = bson_new();
  appendEntity(row, "company", company, companyName);
  appendProject(row, project);
  bson_t leakage;
  bson_append_document_begin(row, "leakage", -1, &leakage);
  BSON_APPEND_UTF8(&leakage, "id", LargeSite::leakageId(company, n).c_str());
  BSON_APPEND_UTF8(&leakage, "leakTag", std::to_string(n + 1).c_str());
  BSON_APPEND_UTF8(&leakage, "comment", kLargeSiteComment);
  BSON_APPEND_UTF8(&leakage, "deletedAt", "");
  bson_append_document_end(row, &leakage);
  // Because 20 is a multiple of 4, place % 4 always equals building, so each place id stays in one
  // building. For example, n = 23 gives building 3 and place 3, and n = 27 gives building 3 and
  // place 7.
  const std::size_t building = n % kLargeSiteBuildings, place = n % (kLargeSiteBuildings * kLargeSitePlacesPerBuilding);
  appendEntity(row, "location", company + "-building-" + std::to_string(building), "Building " + std::to_string(building));
  appendEntity(row, "place", company + "-place-" + std::to_string(place), "Place " + std::to_string(place));
  // n % 3 gives only three ids per description kind, so each description is shared by many rows.
  for (const char* kind : {"measure", "failure", "replacement"})
    appendEntity(row, kind, std::string(kind) + "-" + std::to_string(n % 3), std::string("A ") + kind);
  return row;
}

}  // namespace

LargeSite::LargeSite(std::size_t leakages, std::size_t secondLeakages) {
  for (std::size_t c = 0; c < kSmallCompanies; ++c)
    for (std::size_t n = 0; n < kSmallCompanyLeakages; ++n)
      rows_.push_back(leakageRow(kSmall[c].first, kSmall[c].second, std::string(kSmall[c].first) + "-project", n));
  const auto large = [&](const std::string& company, const char* name, std::size_t count) {
    const std::size_t half = count / 2, rest = count - half;
    for (std::size_t n = 0; n < count; ++n) {
      // The first half goes to project 0, and the rest is spread evenly over projects 1 to 5. For
      // count = 10, half = 5 and rest = 5, so n = 5..9 map to 1..5. For count = 1, half = 0 and
      // the single row goes to project 1. rest is at least 1 whenever the loop runs, so the
      // division is defined.
      const std::size_t project = n < half ? 0 : 1 + (n - half) * (kLargeSiteProjects - 1) / rest;
      rows_.push_back(leakageRow(company, name, projectId(project, company), n));
    }
  };
  // With secondLeakages left at 0, the second company adds no rows.
  large(kLargeCompanyId, "Large", leakages);
  large(kSecondLargeCompanyId, "Second", secondLeakages);
}

LargeSite::~LargeSite() {
  for (bson_t* row : rows_) bson_destroy(row);
}

std::string LargeSite::projectId(std::size_t project, const std::string& company) {
  // Only the first large company gets the short "large" prefix; every other company keeps its full
  // id.
  return (company == kLargeCompanyId ? std::string("large") : company) + "-project-" + std::to_string(project);
}

// Holds for indices 0 to 2 of kSmall.
std::string LargeSite::smallCompanyId(std::size_t company) { return kSmall[company].first; }

std::string LargeSite::leakageId(const std::string& company, std::size_t n) {
  return company + "-leakage-" + std::to_string(n);
}

}  // namespace refdata
