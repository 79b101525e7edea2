// The import of one company recorded by the leak detector.
#include "configs/env_config.h"
#include "conversation/device_import.h"
#include "service/db/import_store.h"
#include "service/file/exchange_lock.h"
#include "service/file/import_images.h"
#include "support/log.h"

namespace db {
namespace {

namespace mm = mongoModel;

constexpr std::string_view kCompanyNotRead = "no company from aggregation pipeline for company ";
constexpr const char* kDescriptionsNotRead = "no leakage descriptions";
constexpr const char* kNoContact = "the imported company has no contact";
constexpr const char* kNoAddress = "the imported company has no address";
constexpr std::string_view kNoTarget = "no live company of the target name: ";

// The live company of that name (an empty record when there is none); the failure logged.
support::Result<mm::GenericQueryResultDTO> companyNamed(const DB& store, const std::string& name) {
  auto row = store.GetCompany(name, true);
  if (!row) support::log::error(std::string(kCompanyNotRead) + name, {{"error", row.error()}});
  return row;
}

support::Error refused(std::string message) {
  support::log::error(message);
  return support::makeError(std::move(message));
}

}  // namespace

Status DB::ImportCompanies(const std::string& targetCompanyName, const std::string& targetProjectID,
                           const std::vector<model::ImportImage>& images, const model::ImportCompany& company) const {
  if (!company.Contact) return refused(kNoContact);
  if (!company.Address) return refused(kNoAddress);
  file::ExchangeLock exclusive;

  auto live = companyNamed(*this, company.Company);
  if (!live) return live.error();
  mm::GenericQueryResultDTO target;
  if (!targetCompanyName.empty()) {
    auto named = companyNamed(*this, targetCompanyName);
    if (!named) return named.error();
    if (!named->Company) return refused(std::string(kNoTarget) + targetCompanyName);
    target = std::move(*named);
  }
  auto descriptions = LeakageDescriptionFields(std::nullopt);
  if (!descriptions) {
    support::log::error(kDescriptionsNotRead, {{"error", descriptions.error()}});
    return descriptions.error();
  }

  auto converted = conversation::ConvertGqlImportCompaniesToMongoLeakageDocument(
      targetCompanyName, targetProjectID, images, *descriptions, target, company, *live);
  if (!converted) return converted.error();
  file::ImageFolderChanges pictures(configs::EnvironmentVariables().TempPath);
  for (const std::string& name : converted->savedPictures) pictures.Created(name);
  imports::ImportPlan plan;
  for (mongoModel::LeakageDocument& row : converted->rows) imports::AddRow(std::move(row), plan.rows, plan.pictures);
  if (Status stored = imports::StoreImport(*this, plan, false); !stored) {
    pictures.Undo();
    return stored;
  }
  pictures.Keep(false);
  return {};
}

}  // namespace db
