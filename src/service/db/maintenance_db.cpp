// Clearing the store and resetting the service to its first start.
#include "configs/env_config.h"
#include "service/db/db.h"
#include "service/db/queries_db.h"
#include "service/file/exchange_lock.h"
#include "service/file/file_service.h"
#include "utils/utls.h"

namespace db {
namespace {

constexpr std::string_view kCreateFolderFailed = "Error creating directory: ";

model::ExecutionResultResource succeededWhen(bool allDone) { return model::ExecutionResultResource{allDone}; }

}  // namespace

model::ExecutionResultResource DB::ClearDatabase() const {
  // Holds the exchange lock: an export reading pictures or an import writing them must not
  // meet an image folder being emptied.
  file::ExchangeLock exclusive;
  const auto& imageFolder = configs::EnvironmentVariables().ImagePath;
  const bool lastExportDeleted =
      DeleteManyMetaDataDb(CreateFilterWithKeyAndValuesForCreateUpdate("type", {mongoModel::MetaDataTypeLastExport})).ok();
  const bool rowsDeleted = DeleteManyLeakageDb(Bson()).ok();
  // RemoveGlob reports its failure without logging the one met while removing.
  const support::Status imagesRemoved = file::RemoveGlob(imageFolder);
  utils::HandleError(imagesRemoved, "could not remove files from path: " + imageFolder);
  utils::HandleError(file::CreateDirectoryIfNotExists(imageFolder), std::string(kCreateFolderFailed) + imageFolder);
  return succeededWhen(lastExportDeleted && rowsDeleted && imagesRemoved.ok());
}

model::ExecutionResultResource DB::FactoryReset() const {
  // Holds the exchange lock: an import under way keeps its record in "metaData" and must end
  // (finished or undone) before everything is removed, or its rows would outlive the reset.
  file::ExchangeLock exclusive;
  const bool metaDataDeleted = DeleteManyMetaDataDb(Bson()).ok();
  const bool rowsDeleted = DeleteManyLeakageDb(Bson()).ok();
  return succeededWhen(metaDataDeleted && rowsDeleted);
}

}  // namespace db
