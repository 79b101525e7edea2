/*
 * Defines what entity_rows.h declares: the description-kind table with its lookup by exact name,
 * the "$match" stage for soft-deleted or unmarked rows, the cleanup of unkept picture files and
 * the not-found error text.
 */
#include "service/db/entity_rows.h"

#include <bson/bson.h>

#include "service/file/file_service.h"
#include "support/json.h"

namespace db {

const std::array<DescriptionKind, 3> kDescriptionKinds = {{
    {"measure", &mongoModel::LeakageDocument::Measure, &mongoModel::Leakage::CommM,
     &mongoModel::LeakageDescriptionDTO::Measures, &model::UpdateLeakage::CommM},
    {"failure", &mongoModel::LeakageDocument::Failure, &mongoModel::Leakage::CommF,
     &mongoModel::LeakageDescriptionDTO::Failures, &model::UpdateLeakage::CommF},
    {"replacement", &mongoModel::LeakageDocument::Replacement, &mongoModel::Leakage::CommR,
     &mongoModel::LeakageDescriptionDTO::Replacements, &model::UpdateLeakage::CommR},
}};

// Linear search over the table in its order; the first entry whose name equals `name` wins.
const DescriptionKind* descriptionKind(std::string_view name) {
  for (const DescriptionKind& kind : kDescriptionKinds)
    if (kind.name == name) return &kind;
  return nullptr;
}

// For example, "company.deletedAt" gives {"$match": {"company.deletedAt": {"$ne": ""}}}.
Bson notLiveAt(const std::string& deletedAtKey) {
  Bson notEmpty(BCON_NEW("$ne", BCON_UTF8("")));
  Bson test;
  BSON_APPEND_DOCUMENT(test.get(), deletedAtKey.c_str(), notEmpty.get());
  Bson match;
  BSON_APPEND_DOCUMENT(match.get(), "$match", test.get());
  return match;
}

SavedPictures::~SavedPictures() {
  if (kept_) return;
  // Each name is removed on its own and the result is discarded, so one failed removal does not
  // stop the rest.
  for (const std::string& name : names_) (void)file::DeleteImages({name});
}

// For example, ("project", "p1") gives: project "p1" not found.
support::Error notFound(std::string_view what, const std::string& id) {
  return support::makeError(std::string(what) + " " + support::json::quote(id) + " not found");
}

}  // namespace db
