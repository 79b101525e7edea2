/*
 * Converts one project's stored leakages into API leakages for the leakage lists.
 * ConvertMongoLeakageOfProjectDtoToGqlLeakageResult takes the row's first project and its company
 * and passes them to ConvertMongoProjectLeakagesToGqlLeakages. That function checks the project id
 * and the company, filters with kept, and converts each remaining leakage in the LeakageList
 * variant. Failures log a warning and come back as error results.
 */
#include "conversation/conversation_leakage_result.h"

#include <string>

#include "conversation/conversation_project.h"
#include "conversation/images.h"
#include "mongoModel/bson_codec.h"
#include "support/log.h"

namespace conversation {
namespace {

constexpr const char* kNoLeakages = "the project has no leakages";
constexpr const char* kProjectWithoutId = "the project is invalid since there is no valid id";
constexpr const char* kCompanyMissingPrefix = "the company for the given project ";
constexpr const char* kCompanyMissingSuffix = " is empty. Skip it";
constexpr const char* kNotConvertedPrefix = "the leakage of project ";
constexpr const char* kNotConvertedSuffix = " can not be converted";

// Absent and empty text count the same, so an id of "" is treated as no id.
bool hasText(const mongoModel::Text& text) { return text && !text->empty(); }

// With deleted true only the leakage's own deletedAt decides and its building copy is ignored.
// With deleted false both the leakage and its building copy must be live, and an absent copy
// counts as live.
bool kept(const mongoModel::Leakage& leakage, bool deleted) {
  if (!hasText(leakage.ID)) return false;
  if (deleted) return hasText(leakage.DeletedAt);
  return !hasText(leakage.DeletedAt) && !(leakage.Location && mongoModel::IsDeleted(*leakage.Location));
}

}  // namespace

support::Result<std::vector<model::Leakage*>> ConvertMongoProjectLeakagesToGqlLeakages(
    model::Arena& arena, bool deleted, const std::optional<mongoModel::Company>& company,
    const mongoModel::Project& project, Pictures pictures) {
  if (!hasText(project.ID)) {
    // The copy without leakages keeps the log entry to the project's own fields.
    mongoModel::Project printed = project;
    printed.Leakages.reset();
    support::log::warn(std::string(kProjectWithoutId) + " (" + mongoModel::ToBson(printed).json() + ")");
    return support::makeError(kProjectWithoutId);
  }
  const std::string& projectId = *project.ID;
  if (!mongoModel::HoldsCopy(company)) {
    // The log entry and the returned error use different wording for the same case.
    support::log::warn(kCompanyMissingPrefix + projectId + kCompanyMissingSuffix);
    return support::makeError(kNotConvertedPrefix + projectId + kNotConvertedSuffix);
  }
  std::vector<model::Leakage*> leakages;
  // A project without a leakage list gives an empty list, not an error.
  if (!project.Leakages) return leakages;
  // The folder is opened once and shared by every leakage; a null pointer is passed when it did
  // not open.
  const std::optional<support::files::Folder> images = OpenImageFolder(pictures);
  for (const mongoModel::Leakage& leakage : *project.Leakages) {
    // Filtered before converting, so that no picture is read for a leakage left out.
    if (!kept(leakage, deleted)) continue;
    leakages.push_back(ConvertMongoLeakageDtoToGqlLeakage(arena, leakage, ReadVariant::LeakageList, projectId,
                                                          company->ID, pictures, images ? &*images : nullptr));
  }
  return leakages;
}

support::Result<model::LeakageResult*> ConvertMongoLeakageOfProjectDtoToGqlLeakageResult(
    model::Arena& arena, bool deleted, const mongoModel::GenericQueryResultDTO& row, Pictures pictures) {
  if (row.Projects.empty()) {
    support::log::warn(kNoLeakages);
    return support::makeError(kNoLeakages);
  }
  auto leakages = ConvertMongoProjectLeakagesToGqlLeakages(arena, deleted, row.Company, row.Projects.front(), pictures);
  // The error of the project conversion is passed on unchanged, and no result record is made.
  if (!leakages) return leakages.error();
  auto* result = arena.make<model::LeakageResult>();
  const auto count = static_cast<std::int64_t>(leakages->size());
  result->Leakages = std::move(*leakages);
  // The page info counts the kept leakages; for example, 3 kept give offset 0, count 3, size 3.
  result->PageInfo = arena.make<model::PageInfo>(0, count, count);
  return result;
}

}  // namespace conversation
