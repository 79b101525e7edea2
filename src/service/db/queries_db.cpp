#include "service/db/queries_db.h"

#include <bson/bson.h>

namespace db {
namespace {

Bson stringList(const std::vector<std::string>& values) {
  Bson array;
  char indexBuffer[16];
  for (std::size_t i = 0; i < values.size(); ++i) {
    const char* key = nullptr;
    bson_uint32_to_string(static_cast<uint32_t>(i), &key, indexBuffer, sizeof indexBuffer);
    bson_append_utf8(array.get(), key, -1, values[i].data(), static_cast<int>(values[i].size()));
  }
  return array;
}

Bson inValues(const std::string& key, const std::vector<std::string>& values) {
  Bson in = stringList(values);
  Bson test(BCON_NEW("$in", BCON_ARRAY(in.get())));
  Bson filter;
  BSON_APPEND_DOCUMENT(filter.get(), key.c_str(), test.get());
  return filter;
}

// Whether `element` (a path such as "$location" or "$$item") is not null and its `field` is
// present and not "" (nor null, false or 0).
Bson holdsField(const std::string& element, const char* field) {
  const std::string value = element + "." + field;
  return Bson(BCON_NEW("$and", "[",                                                       //
                       "{", "$ne", "[", BCON_UTF8(element.c_str()), BCON_NULL, "]", "}",  //
                       "{", "$ne", "[", BCON_UTF8(value.c_str()), BCON_UTF8(""), "]", "}",
                       "{", "$ifNull", "[", BCON_UTF8(value.c_str()), BCON_BOOL(false), "]", "}", "]"));
}

Bson isNamed(const std::string& element) { return holdsField(element, "name"); }

// Keeps the elements of `input` that are not null and have a name that is present and not "".
Bson nameFilter(const char* input, const std::string& as) {
  Bson named = isNamed("$$" + as);
  return Bson(BCON_NEW("$filter", "{", "input", BCON_UTF8(input), "as", BCON_UTF8(as.c_str()),  //
                       "cond", BCON_DOCUMENT(named.get()), "}"));
}

Bson sortedBy(const char* input, const char* key) {
  return Bson(BCON_NEW("$sortArray", "{", "input", BCON_UTF8(input), "sortBy", "{", key, BCON_INT32(1), "}",
                       "}"));
}

// Present, not null and not "": the soft-delete test of one entity copy.
Bson deletedTest(const char* deletedAt) {
  return Bson(BCON_NEW("$and", "[",                                                  //
                       "{", "$ne", "[", BCON_UTF8(deletedAt), BCON_UTF8(""), "]", "}",  //
                       "{", "$ifNull", "[", BCON_UTF8(deletedAt), BCON_BOOL(false), "]", "}", "]"));
}

Bson idInList(const char* input, const Bson& ids) {
  return Bson(BCON_NEW("$filter", "{", "input", BCON_UTF8(input), "as", BCON_UTF8("item"), "cond", "{", "$and",
                       "[", "{", "$in", "[", BCON_UTF8("$$item.id"), BCON_ARRAY(ids.get()), "]", "}", "]", "}",
                       "}"));
}

// Whether the row's leakage counts as one: present, with an id that is present and not "".
Bson isLeakage() { return holdsField("$leakage", "id"); }

// `value` when `test` holds, else nothing (the field is left out).
Bson when(const Bson& test, const char* value) {
  return Bson(BCON_NEW("$cond", "{", "if", BCON_DOCUMENT(test.get()), "then", BCON_UTF8(value),  //
                       "else", BCON_UTF8("$$REMOVE"), "}"));
}
Bson when(const Bson& test, const Bson& value) {
  return Bson(BCON_NEW("$cond", "{", "if", BCON_DOCUMENT(test.get()), "then", BCON_DOCUMENT(value.get()),  //
                       "else", BCON_UTF8("$$REMOVE"), "}"));
}

}  // namespace

Bson CreateFilterWithKeyAndValuesForCreateUpdate(const std::string& key, const std::vector<std::string>& values) {
  return inValues(key, values);
}

Bson CreateFilterWithKeyAndValues(const std::string& key, const std::vector<std::string>& values) {
  Bson test = inValues(key, values);
  return Bson(BCON_NEW("$match", BCON_DOCUMENT(test.get())));
}

namespace {

// Where the row of a company read takes its parts from: the paths of the ids that place it, of
// its company and project copies (no project copy: none is sent), its building and its place;
// and whether it carries the leakage and its descriptions.
struct RowSource {
  const char* companyId;
  const char* projectId;
  const char* company;
  const char* project;
  const char* location;
  const char* place;
  bool withLeakage;
};

// The row as RowsOfCompaniesQuery gives it, taken from `from`.
Bson rowOfCompany(const RowSource& from) {
  const std::string companyName = std::string(from.company) + ".name", buildingName = std::string(from.location) + ".name";
  Bson lowerCasedName(BCON_NEW("$toLower", BCON_UTF8(buildingName.c_str())));
  Bson sortKey = when(isNamed(from.location), lowerCasedName);
  Bson fields(BCON_NEW("_id", BCON_INT32(0), "company", BCON_UTF8(from.companyId), "project", BCON_UTF8(from.projectId),
                       "companyCopy", BCON_UTF8(from.company), "sortname", "{", "$toLower",
                       BCON_UTF8(companyName.c_str()), "}"));
  if (from.project) BSON_APPEND_UTF8(fields.get(), "projectCopy", from.project);
  if (from.withLeakage) {
    Bson leakage = when(isLeakage(), "$leakage");
    BSON_APPEND_DOCUMENT(fields.get(), "leakage", leakage.get());
  }
  BSON_APPEND_DOCUMENT(fields.get(), "building", sortKey.get());
  BSON_APPEND_UTF8(fields.get(), "location", from.location);
  BSON_APPEND_UTF8(fields.get(), "place", from.place);
  if (from.withLeakage)
    for (const char* description : {"$failure", "$replacement", "$measure"})
      BSON_APPEND_UTF8(fields.get(), description + 1, description);
  return Bson(BCON_NEW("$project", BCON_DOCUMENT(fields.get())));
}

}  // namespace

Pipeline RowsOfCompaniesQuery() {
  // One stage that computes little: the parts of the row go as stored, and the reader makes of
  // them what the company row holds (service/db/company_rows.cpp).
  Pipeline stages;
  stages.push_back(rowOfCompany({"$company.id", "$project.id", "$company", "$project", "$location", "$place", true}));
  return stages;
}

Pipeline BuildingCopiesOfCompaniesQuery() {
  Pipeline stages;
  stages.push_back(rowOfCompany({"$company.id", "$project.id", "$company", nullptr, "$location", "$place", false}));
  return stages;
}

Pipeline PartsOfCompaniesQuery() {
  // Rows alike in all that such a read takes from them make one; it keeps the first row's
  // copies of company and project, as the read keeps the first row's.
  Pipeline stages;
  stages.emplace_back(BCON_NEW("$group", "{",                                                                   //
                               "_id", "{", "companyId", BCON_UTF8("$company.id"), "projectId", BCON_UTF8("$project.id"),  //
                               "location", BCON_UTF8("$location"), "place", BCON_UTF8("$place"), "}",                    //
                               "company", "{", "$first", BCON_UTF8("$company"), "}",                                   //
                               "project", "{", "$first", BCON_UTF8("$project"), "}", "}"));
  // From the group's key, where a missing id or part stays missing.
  stages.push_back(rowOfCompany({"$_id.companyId", "$_id.projectId", "$company", "$project", "$_id.location", "$_id.place",
                                 false}));
  return stages;
}

Pipeline CompanyIdsAndSortnamesQuery() {
  Pipeline stages;
  stages.emplace_back(BCON_NEW("$project", "{", "_id", BCON_INT32(0), "company", BCON_UTF8("$company.id"), "sortname",
                               "{", "$toLower", BCON_UTF8("$company.name"), "}", "}"));
  return stages;
}

Pipeline QueryCommX() {
  Pipeline stages;
  stages.emplace_back(BCON_NEW("$addFields", "{", "group", BCON_UTF8("group"), "}"));
  stages.emplace_back(BCON_NEW("$group", "{",                                                          //
                               "_id", "{", "failure", BCON_UTF8("$failure.name"), "replacement",       //
                               BCON_UTF8("$replacement.name"), "measure", BCON_UTF8("$measure.name"), "}",  //
                               "failure", "{", "$first", BCON_UTF8("$failure"), "}",                   //
                               "replacement", "{", "$first", BCON_UTF8("$replacement"), "}",           //
                               "measure", "{", "$first", BCON_UTF8("$measure"), "}", "}"));
  stages.emplace_back(BCON_NEW("$group", "{",                                              //
                               "_id", BCON_UTF8("$group"),                                 //
                               "failures", "{", "$addToSet", BCON_UTF8("$failure"), "}",   //
                               "measures", "{", "$addToSet", BCON_UTF8("$measure"), "}",   //
                               "replacements", "{", "$addToSet", BCON_UTF8("$replacement"), "}", "}"));
  Bson failures = nameFilter("$failures", "item");
  Bson measures = nameFilter("$measures", "item");
  Bson replacements = nameFilter("$replacements", "item");
  stages.emplace_back(BCON_NEW("$project", "{", "failures", BCON_DOCUMENT(failures.get()), "measures",
                               BCON_DOCUMENT(measures.get()), "replacements", BCON_DOCUMENT(replacements.get()),
                               "}"));
  Bson failuresByName = sortedBy("$failures", "name");
  Bson measuresByName = sortedBy("$measures", "name");
  Bson replacementsByName = sortedBy("$replacements", "name");
  stages.emplace_back(BCON_NEW("$project", "{", "failures", BCON_DOCUMENT(failuresByName.get()), "measures",
                               BCON_DOCUMENT(measuresByName.get()), "replacements",
                               BCON_DOCUMENT(replacementsByName.get()), "}"));
  stages.emplace_back(BCON_NEW("$unset", BCON_UTF8("_id")));
  return stages;
}

Bson QueryCommXFilterByIDs(const std::optional<std::vector<std::string>>& ids) {
  if (!ids) return Bson();
  Bson list = stringList(*ids);
  Bson failures = idInList("$failures", list);
  Bson measures = idInList("$measures", list);
  Bson replacements = idInList("$replacements", list);
  return Bson(BCON_NEW("$project", "{", "failures", BCON_DOCUMENT(failures.get()), "measures",
                       BCON_DOCUMENT(measures.get()), "replacements", BCON_DOCUMENT(replacements.get()), "}"));
}

Pipeline GetSerialNumberAndSoftwareVersionFromLeakages() {
  Pipeline stages;
  stages.emplace_back(
      BCON_NEW("$match", "{", "leakage.sn", "{", "$exists", BCON_BOOL(true), "$ne", BCON_NULL, "}", "}"));
  stages.emplace_back(BCON_NEW("$group", "{",                                                   //
                               "_id", "{", "serialNumber", BCON_UTF8("$leakage.sn"), "}",        //
                               "serialNumber", "{", "$first", BCON_UTF8("$leakage.sn"), "}",     //
                               "softwareVersion", "{", "$first", BCON_UTF8("$leakage.sw"), "}", "}"));
  return stages;
}

Bson MatchDeletedLeakageDocuments() {
  Bson company = deletedTest("$company.deletedAt");
  Bson project = deletedTest("$project.deletedAt");
  Bson leakage = deletedTest("$leakage.deletedAt");
  Bson place = deletedTest("$place.deletedAt");
  Bson location = deletedTest("$location.deletedAt");
  return Bson(BCON_NEW("$expr", "{", "$or", "[", BCON_DOCUMENT(company.get()), BCON_DOCUMENT(project.get()),
                       BCON_DOCUMENT(leakage.get()), BCON_DOCUMENT(place.get()), BCON_DOCUMENT(location.get()),
                       "]", "}"));
}

}  // namespace db
