#pragma once
// Aggregation pipelines over the rows and the "emptyTrash" filter as relaxed JSON; shared by the
// server's conformance tests, the store's tests and the benchmarks.
#include <string>

namespace refdata {

// The pipeline that gathers each company of the matched rows into one document, every leakage
// with it (ten stages behind the caller's $match). The store refuses such a document past 16 MB,
// so the service reads companies from their rows, one document each (service/db/company_rows.h),
// which gives what this one gives wherever its documents fit; it stays a heavy workload for the
// server's tests and benchmarks, and the measure those reads are checked against.
inline constexpr const char* kGenericPipelineStages = R"([
 {"$addFields": {"company.sortname": {"$toLower": "$company.name"}, "project.sortname": {"$toLower": "$project.name"},
   "place.sortname": {"$toLower": "$place.name"}, "location.sortname": {"$toLower": "$location.name"}}},
 {"$addFields": {"leakage.location": "$location", "leakage.place": "$place", "leakage.failure": "$failure",
   "leakage.commF": "$failure.name", "leakage.replacement": "$replacement", "leakage.commR": "$replacement.name",
   "leakage.measure": "$measure", "leakage.commM": "$measure.name", "location.places": ["$place"]}},
 {"$group": {"_id": {"companyId": "$company.id", "projectId": "$project.id"}, "company": {"$first": "$company"},
   "project": {"$first": "$project"},
   "leakages": {"$addToSet": {"$cond": {"if": {"$and": [{"$ne": ["$leakage", null]}, {"$ne": ["$leakage.id", ""]},
     {"$ifNull": ["$leakage.id", false]}]}, "then": "$leakage", "else": "$$REMOVE"}}},
   "locations": {"$push": "$location"}, "places": {"$addToSet": "$place"}}},
 {"$addFields": {"project.leakages": "$leakages"}},
 {"$group": {"_id": "$company.id", "company": {"$first": "$company"}, "projects": {"$addToSet": "$project"},
   "locations": {"$push": "$locations"}, "places": {"$addToSet": "$places"}}},
 {"$project": {"company": "$company", "projects": "$projects",
   "locations": {"$reduce": {"input": "$locations", "initialValue": [], "in": {"$concatArrays": ["$$value", "$$this"]}}},
   "places": {"$reduce": {"input": "$places", "initialValue": [], "in": {"$concatArrays": ["$$value", "$$this"]}}}}},
 {"$project": {"company": "$company",
   "projects": {"$filter": {"input": "$projects", "as": "item", "cond": {"$and": [{"$ne": ["$$item", null]},
     {"$ne": ["$$item.name", ""]}, {"$ifNull": ["$$item.name", false]}]}}},
   "places": {"$filter": {"input": "$places", "as": "item", "cond": {"$and": [{"$ne": ["$$item", null]},
     {"$ne": ["$$item.name", ""]}, {"$ifNull": ["$$item.name", false]}]}}},
   "locations": {"$filter": {"input": "$locations", "as": "location", "cond": {"$and": [{"$ne": ["$$location", null]},
     {"$ne": ["$$location.name", ""]}, {"$ifNull": ["$$location.name", false]}]}}}}},
 {"$project": {"company": "$company", "projects": "$projects",
   "locations": {"$sortArray": {"input": "$locations", "sortBy": {"sortname": 1}}}, "places": "$places"}},
 {"$sort": {"company.sortname": 1}},
 {"$unset": "_id"}
])";

// The generic pipeline behind a caller's $match, as a JSON array of stages.
inline std::string genericPipeline(const std::string& match) {
  std::string stages = kGenericPipelineStages;
  stages.erase(0, stages.find('[') + 1);
  return "[{\"$match\": " + match + "}," + stages;
}

// The description pipeline (run over every row).
inline constexpr const char* kDescriptionPipeline = R"([
 {"$addFields": {"group": "group"}},
 {"$group": {"_id": {"failure": "$failure.name", "replacement": "$replacement.name", "measure": "$measure.name"},
   "failure": {"$first": "$failure"}, "replacement": {"$first": "$replacement"}, "measure": {"$first": "$measure"}}},
 {"$group": {"_id": "$group", "failures": {"$addToSet": "$failure"}, "measures": {"$addToSet": "$measure"},
   "replacements": {"$addToSet": "$replacement"}}},
 {"$project": {
   "failures": {"$filter": {"input": "$failures", "as": "item", "cond": {"$and": [{"$ne": ["$$item", null]},
     {"$ne": ["$$item.name", ""]}, {"$ifNull": ["$$item.name", false]}]}}},
   "measures": {"$filter": {"input": "$measures", "as": "item", "cond": {"$and": [{"$ne": ["$$item", null]},
     {"$ne": ["$$item.name", ""]}, {"$ifNull": ["$$item.name", false]}]}}},
   "replacements": {"$filter": {"input": "$replacements", "as": "item", "cond": {"$and": [{"$ne": ["$$item", null]},
     {"$ne": ["$$item.name", ""]}, {"$ifNull": ["$$item.name", false]}]}}}}},
 {"$project": {"failures": {"$sortArray": {"input": "$failures", "sortBy": {"name": 1}}},
   "measures": {"$sortArray": {"input": "$measures", "sortBy": {"name": 1}}},
   "replacements": {"$sortArray": {"input": "$replacements", "sortBy": {"name": 1}}}}},
 {"$unset": "_id"}
])";

// The serial-number pipeline (run over every row).
inline constexpr const char* kSerialNumberPipeline = R"([
 {"$match": {"leakage.sn": {"$exists": true, "$ne": null}}},
 {"$group": {"_id": {"serialNumber": "$leakage.sn"}, "serialNumber": {"$first": "$leakage.sn"},
   "softwareVersion": {"$first": "$leakage.sw"}}}
])";

// The "emptyTrash" delete filter: rows holding any soft-deleted entity copy.
inline constexpr const char* kEmptyTrashFilter = R"({"$expr": {"$or": [
 {"$and": [{"$ne": ["$company.deletedAt", ""]}, {"$ifNull": ["$company.deletedAt", false]}]},
 {"$and": [{"$ne": ["$project.deletedAt", ""]}, {"$ifNull": ["$project.deletedAt", false]}]},
 {"$and": [{"$ne": ["$leakage.deletedAt", ""]}, {"$ifNull": ["$leakage.deletedAt", false]}]},
 {"$and": [{"$ne": ["$place.deletedAt", ""]}, {"$ifNull": ["$place.deletedAt", false]}]},
 {"$and": [{"$ne": ["$location.deletedAt", ""]}, {"$ifNull": ["$location.deletedAt", false]}]}]}})";

}  // namespace refdata
