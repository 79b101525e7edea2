// The archive import and the import of format version 2. An import first settles what an
// earlier one left unfinished, then reads its file; its rows go to the store as they are built,
// under ids of their own, and replace (or join) the stored ones only with the switch at the end
// (see import_store.h). A failure before the switch leaves the rows, the profile and the image
// folder as they were.

#include "configs/env_config.h"
#include "service/db/import_builders.h"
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
constexpr const char* kClientGone = "the client has gone: the import was not started";
constexpr const char* kTablesNotRead = "failed to read the tables of the import";

enum class FileFormat { V1, V2 };

std::string exportFileName() { return file::kExportFileName; }

// The path of "database.json" in the folder "database" of the unpacked archive, and whether it
// is of format version 2 (its first bytes); none after logging why.
struct ExportFile {
  std::string path;
  bool isVersion2 = false;
};
std::optional<ExportFile> findExportFile(const file::ImportFolder& folder) {
  ExportFile found{support::paths::join({folder.path(), file::kArchiveDatabaseFolder, file::kExportFileName})};
  auto file = support::files::RegularFile::Open(found.path);
  if (!file) {
    support::log::error(std::string(kOpenFailed) + exportFileName(), {{"error", file.error()}});
    return std::nullopt;
  }
  std::string head(kExportFilePrefix.size(), '\0');
  auto got = file->Read(head.data(), head.size());
  if (!got) {
    support::log::error(std::string(kReadFailed) + exportFileName(), {{"error", got.error()}});
    return std::nullopt;
  }
  found.isVersion2 = *got == head.size() && head == kExportFilePrefix;
  return found;
}

// With the import gate and the exchange lock taken (`taken` false: the client gave up waiting
// for them), settles what earlier imports left; false, after logging, when the import must not
// go on.
bool readyToImport(const DB& store, bool taken, const std::function<bool()>& givenUp) {
  if (!taken || (givenUp && givenUp())) {
    support::log::info(kClientGone);
    return false;
  }
  return SettleEarlierImports(store).ok();
}

// Logs why the rows were not stored: a failure of the store (the builders log their own).
void logNotStored(const ImportWriter& writer, FileFormat format) {
  if (writer.status()) return;
  const std::string message =
      format == FileFormat::V2 ? std::string(kInsertFailedV2) : std::string(kInsertFailedV1) + std::to_string(writer.rows());
  support::log::error(message, {{"error", writer.status().error()}});
}

// Hands the rows on to the writer and asks the archive for the pictures they name (leakage
// pictures and logos), so that no other picture of the archive is unpacked.
class PictureRequests final : public RowSink {
 public:
  PictureRequests(ImportWriter& writer, file::ImportArchive& archive) : writer_(writer), archive_(archive) {}
  void setProfile(std::optional<mongoModel::MetaDataUser> profile) override { writer_.setProfile(std::move(profile)); }
  void add(mongoModel::LeakageDocument&& row) override {
    if (row.Company && row.Company->Logo) archive_.WantPicture(*row.Company->Logo);
    if (row.Leakage && row.Leakage->Images)
      for (const mongoModel::Image& image : *row.Leakage->Images)
        if (image.Src) archive_.WantPicture(*image.Src);
    writer_.add(std::move(row));
  }
  support::Status status() const override { return writer_.status(); }

 private:
  ImportWriter& writer_;
  file::ImportArchive& archive_;
};

// Stores what the writer still holds and switches to the new rows; how it ended, logged.
Outcome finish(ImportWriter& writer, FileFormat format) {
  const Outcome outcome = writer.finish();
  if (outcome != Outcome::Complete) logNotStored(writer, format);
  return outcome;
}

// Builds the rows of format version 2 into `rows`, all handed over to the writer; false after
// logging.
bool buildVersion2(const DB& store, const TableSource& tables, bool isProjectImport, RowSink& rows,
                   const ImportWriter& writer, std::string_view fileLabel) {
  const BuildResult built = BuildDatabaseImport(store, tables, isProjectImport, rows);
  if (!built.source) {
    if (fileLabel.empty()) {
      support::log::error(kTablesNotRead, {{"error", built.source.error()}});
    } else {
      support::log::error(std::string(kV2Undecoded) + std::string(fileLabel), {{"error", built.source.error()}});
    }
    return false;
  }
  if (built.tables == 0 && !fileLabel.empty()) {
    support::log::error(std::string(kNoEntries) + std::string(fileLabel));
    return false;
  }
  if (built.rows) return true;
  logNotStored(writer, FileFormat::V2);
  return false;
}

bool buildVersion1(const std::string& path, const std::string& pictureFolder, RowSink& rows) {
  E1Database database;
  const Status decoded = ReadV1File(path, database);
  if (!decoded && decoded.message() == kNoMemoryLeft) {
    support::log::error(kNoMemoryLeft);
    return false;
  }
  if (!decoded) {
    support::log::error(std::string(kV1Undecoded) + exportFileName(), {{"error", decoded.error()}});
    return false;
  }
  if (database.Companies && database.Companies->empty()) {
    support::log::error(std::string(kNoEntries) + exportFileName());
    return false;
  }
  return BuildV1Import(database, pictureFolder, rows).ok();
}

}  // namespace
}  // namespace imports

imports::Outcome DB::ZipDatabaseImport(const std::string& archivePath, bool isProjectImport, bool isDatabaseImport,
                           const std::function<bool()>& givenUp) const {
  const auto turn = importGate().hold(givenUp);  // the exchange lock with the gate
  if (!imports::readyToImport(*this, turn.has_value(), givenUp)) return imports::Outcome::Unchanged;
  auto folder = file::ImportFolder::Create(configs::EnvironmentVariables().TempPath);
  if (!folder) {
    support::log::error(imports::kUnzipFailed, {{"error", folder.error()}});
    return imports::Outcome::Unchanged;
  }
  auto archive = file::ImportArchive::Open(archivePath, folder->path());
  Status unzipped = archive ? archive->UnpackExportFile() : Status(archive.error());
  if (!unzipped) {
    support::log::error(imports::kUnzipFailed, {{"error", unzipped.error()}});
    return imports::Outcome::Unchanged;
  }
  const auto exportFile = imports::findExportFile(*folder);
  if (!exportFile) return imports::Outcome::Unchanged;

  // Only a version-2 database import replaces the stored rows and their pictures.
  const bool replaces = exportFile->isVersion2 && !isProjectImport;
  imports::ImportOptions options;
  options.replaces = replaces;
  options.removesOldPictures = replaces && isDatabaseImport;
  options.givenUp = givenUp;
  options.picturesFrom = *folder / file::kArchiveImagesFolder;
  if (isProjectImport || isDatabaseImport) {
    options.bringInPictures = [&](file::ImageFolderChanges& pictures) {
      file::BringInArchivePictures(pictures, folder->path(), isProjectImport, isDatabaseImport);
    };
  }
  imports::ImportWriter writer(*this, std::move(options));
  imports::PictureRequests rows(writer, *archive);
  const imports::FileFormat format = exportFile->isVersion2 ? imports::FileFormat::V2 : imports::FileFormat::V1;
  support::log::info(exportFile->isVersion2 ? imports::kIsV2 : imports::kIsV1);
  const bool built =
      exportFile->isVersion2
          ? imports::buildVersion2(*this, *imports::ExportFileTables(exportFile->path), isProjectImport, rows, writer,
                                   imports::exportFileName())
          : imports::buildVersion1(exportFile->path, *folder / file::kArchiveImagesFolder, rows);
  if (!built) return imports::Outcome::Unchanged;
  // The pictures come out of the archive once the rows have said which they are; the rows
  // stored so far go again when that fails.
  if (Status pictures = archive->UnpackWantedPictures(); !pictures) {
    support::log::error(imports::kUnzipFailed, {{"error", pictures.error()}});
    return imports::Outcome::Unchanged;
  }
  return imports::finish(writer, format);
}

bool DB::DatabaseImport(const imports::TableSource& tables, bool isProjectImport) const {
  const auto turn = importGate().hold();  // the exchange lock with the gate
  if (!imports::readyToImport(*this, true, {})) return false;
  imports::ImportOptions options;
  options.replaces = !isProjectImport;
  imports::ImportWriter writer(*this, std::move(options));
  return imports::buildVersion2(*this, tables, isProjectImport, writer, writer, "") &&
         imports::finish(writer, imports::FileFormat::V2) == imports::Outcome::Complete;
}

}  // namespace db
