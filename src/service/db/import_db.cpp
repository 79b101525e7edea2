// The archive import and the import of format version 2. An import changes nothing before its
// data has been read, decoded and built in full; its rows then replace (or join) the stored
// ones, and the pictures of replaced rows go only once the new rows are in. A failure at any
// step leaves the rows and the image folder as they were.
#include <sys/stat.h>

#include "configs/env_config.h"
#include "service/db/import_builders.h"
#include "service/file/exchange_lock.h"
#include "service/file/export_archives.h"
#include "service/file/unzip.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"

namespace db {
namespace imports {
namespace {

constexpr const char* kUnzipFailed = "failed to unzip archive";
constexpr std::string_view kOpenFailed = "failed to open ";
constexpr std::string_view kReadFailed = "failed to read ";
constexpr const char* kIsV2 = "is v2 database";
constexpr const char* kIsV1 = "is v1 database";
constexpr std::string_view kV2Undecoded = "failed to unmarshal v2 database ";
constexpr std::string_view kV1Undecoded = "failed to unmarshal v1 database ";
constexpr std::string_view kNoEntries = "no entries found in ";
constexpr const char* kInsertFailedV2 = "Error while inserting leakages";
constexpr std::string_view kInsertFailedV1 = "Error while inserting leakages, count of leakages: ";
std::string exportFileName() { return file::kExportFileName; }

// The text of "database.json" in the folder "database" of the unpacked archive; none after
// logging why.
std::optional<std::string> readExportFile(const file::ImportFolder& folder) {
  const std::string path = support::paths::join({folder.path(), file::kArchiveDatabaseFolder, file::kExportFileName});
  struct stat state;
  if (::stat(path.c_str(), &state) != 0) {
    support::log::error(std::string(kOpenFailed) + exportFileName(),
                        {{"error", support::files::systemError("open", path, errno)}});
    return std::nullopt;
  }
  auto text = support::files::readAll(path);
  if (!text) {
    support::log::error(std::string(kReadFailed) + exportFileName(), {{"error", text.error()}});
    return std::nullopt;
  }
  return std::move(*text);
}

// Decodes the export file's text, releasing it, into the file's record; false after logging
// when it does not decode or holds no records.
template <class File, class HoldsNothing>
bool decodeExportFile(std::optional<std::string>& text, File& file, std::string_view undecoded, HoldsNothing holdsNothing) {
  // The text goes as soon as it is parsed: a large file is never held three times.
  auto parsed = support::json::parse(*text);
  text.reset();
  Status decoded = parsed ? support::json::decode(*parsed, file) : Status(parsed.error());
  if (!decoded) {
    support::log::error(std::string(undecoded) + exportFileName(), {{"error", decoded.error()}});
    return false;
  }
  if (holdsNothing(file)) {
    support::log::error(std::string(kNoEntries) + exportFileName());
    return false;
  }
  return true;
}

}  // namespace

bool StoreAndSettle(const DB& store, support::Result<ImportPlan> plan, bool replaceStored, bool removeOldPictures,
                    file::ImageFolderChanges& pictures, FileFormat format) {
  if (!plan) {
    pictures.Undo();
    return false;
  }
  const std::size_t rows = plan->rows.size();
  if (Status stored = StoreImport(store, *plan, replaceStored); !stored) {
    const std::string message =
        format == FileFormat::V2 ? std::string(kInsertFailedV2) : std::string(kInsertFailedV1) + std::to_string(rows);
    support::log::error(message, {{"error", stored.error()}});
    pictures.Undo();
    return false;
  }
  pictures.Keep(removeOldPictures, plan->pictures);
  return true;
}

}  // namespace imports

bool DB::ZipDatabaseImport(const std::string& archivePath, bool isProjectImport, bool isDatabaseImport) const {
  file::ExchangeLock exclusive;
  auto folder = file::ImportFolder::Create(configs::EnvironmentVariables().TempPath);
  if (!folder) {
    support::log::error(imports::kUnzipFailed, {{"error", folder.error()}});
    return false;
  }
  if (Status unzipped = file::Unzip(archivePath, folder->path()); !unzipped) {
    support::log::error(imports::kUnzipFailed, {{"error", unzipped.error()}});
    return false;
  }
  std::optional<std::string> text = imports::readExportFile(*folder);
  if (!text) return false;

  file::ImageFolderChanges pictures(folder->path());
  const bool isVersion2 = text->starts_with(kExportFilePrefix);
  support::Result<imports::ImportPlan> plan = support::makeError("no records read");
  if (isVersion2) {
    support::log::info(imports::kIsV2);
    Export database;
    if (!imports::decodeExportFile(text, database, imports::kV2Undecoded,
                                   [](const Export& file) { return file.Entries.empty(); }))
      return false;
    plan = imports::BuildDatabaseImport(*this, std::move(database), isProjectImport);
  } else {
    support::log::info(imports::kIsV1);
    E1Database database;
    if (!imports::decodeExportFile(text, database, imports::kV1Undecoded,
                                   [](const E1Database& file) { return file.Companies && file.Companies->empty(); }))
      return false;
    plan = imports::BuildV1Import(database, pictures);
  }
  if (plan && (isProjectImport || isDatabaseImport))
    file::BringInArchivePictures(pictures, folder->path(), isProjectImport, isDatabaseImport);
  // Only a version-2 database import replaces the stored rows and their pictures.
  const bool replaces = isVersion2 && !isProjectImport;
  return imports::StoreAndSettle(*this, std::move(plan), replaces, replaces && isDatabaseImport, pictures,
                                 isVersion2 ? imports::FileFormat::V2 : imports::FileFormat::V1);
}

bool DB::DatabaseImport(const Export& database, bool isProjectImport) const {
  file::ExchangeLock exclusive;
  file::ImageFolderChanges pictures(configs::EnvironmentVariables().TempPath);
  return imports::StoreAndSettle(*this, imports::BuildDatabaseImport(*this, database, isProjectImport), !isProjectImport,
                                 false, pictures, imports::FileFormat::V2);
}

}  // namespace db
