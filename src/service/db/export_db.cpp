// The database and project exports, the legacy-format backup and the last-export record.
#include <algorithm>
#include <mutex>

#include "configs/env_config.h"
#include "service/db/db.h"
#include "service/db/company_rows.h"
#include "service/db/download_link.h"
#include "service/db/export_writer.h"
#include "service/db/import_gate.h"
#include "service/db/queries_db.h"
#include "service/file/export_archives.h"
#include "service/file/file_service.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"
#include "utils/utls.h"

namespace db {
namespace {

namespace mm = mongoModel;

constexpr std::string_view kArchiveFailed = "Error creating export zip ";
constexpr std::string_view kLinkFailed = "error while creating downloadlink ";
constexpr const char* kExportFileNotWritten = "the export file could not be written";
constexpr std::string_view kCompaniesUnread = "companies could not be read for the database export";
constexpr const char* kUserUnread = "error while fetching user for database backup";
constexpr std::string_view kDescriptionsUnread = "descriptions could not be read for the database export";
constexpr std::string_view kProjectUnread = "project could not be read for the export: ";
constexpr std::string_view kProjectUnknown = "no project to export with the id ";
constexpr const char* kExportNotBegun = "the export did not begin";

std::mutex hookMutex;
ExportReadHook readHook;

void afterRead(std::size_t readsMade) {
  ExportReadHook hook;
  {
    std::lock_guard lock(hookMutex);
    hook = readHook;
  }
  if (hook) hook(readsMade);
}

std::string temporaryPath(const char* fileName) {
  return support::paths::join({configs::EnvironmentVariables().TempPath, fileName});
}

// The pictures of the exported leakages and the logos of the exported companies, as file
// names in the image folder. The logos go along so that importing the archive, which empties
// the image folder, keeps them.
std::vector<std::string> exportedImageNames(const std::vector<mm::GenericQueryResultDTO>& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) {
    if (row.Company && row.Company->Logo && !row.Company->Logo->empty()) names.push_back(*row.Company->Logo);
    for (const auto& project : row.Projects) {
      if (!project.Leakages) continue;
      for (const auto& leakage : *project.Leakages) {
        if (!leakage.Images) continue;
        for (const auto& image : *leakage.Images)
          if (image.Src) names.push_back(*image.Src);
      }
    }
  }
  return names;
}

// The link of "export.zip" once it was written; "" after logging why not.
std::string exportArchiveLink(const support::Status& written) {
  const std::string archive = temporaryPath(file::kExportArchiveName);
  if (!written) {
    support::log::error(std::string(kArchiveFailed) + archive, {{"error", written.error()}});
    return "";
  }
  return temporaryFileUrl(file::kExportArchiveName, std::string(kLinkFailed));
}

// The export file could not be written: why is logged, and its failure is the archive's.
support::Status exportFileFailure(const support::Error& cause) {
  support::log::error(kExportFileNotWritten, {{"error", cause}});
  return support::makeError(kExportFileNotWritten);
}

bool holdsProject(const mm::GenericQueryResultDTO& row, const std::string& projectId) {
  return std::any_of(row.Projects.begin(), row.Projects.end(),
                     [&](const mm::Project& project) { return project.ID == projectId; });
}

// The import gate held for an export, with the exchange lock; none, after logging why, when
// writes or an import kept it from beginning within the wait.
std::optional<imports::ImportGate::Hold> holdForExport(const DB& store, support::SharedDeadline* gateWait) {
  auto held = store.importGate().holdForExport(gateWait);
  if (!held) {
    support::log::error(kExportNotBegun, {{"error", held.error()}});
    return std::nullopt;
  }
  return std::move(held).value();
}

}  // namespace

void SetExportReadHook(ExportReadHook hook) {
  std::lock_guard lock(hookMutex);
  readHook = std::move(hook);
}

support::Status AddLiveCompanies(const DB& store, ExportFileWriter& writer, std::size_t rowsPerRead) {
  const Pipeline live = DB::companiesMatches(false, std::nullopt, std::nullopt);
  auto companies = EachCompanyMatch(store, live, rowsPerRead);
  if (!companies) return companies.error();
  const auto everyProject = std::make_shared<const KeptLeakages>(KeptLeakages{{}, [](const mm::Project&) { return true; }});
  for (std::size_t made = 0; made < companies->size(); ++made) {
    if (made > 0) afterRead(made);
    // The companies' own test first, which the store can answer from an index.
    Pipeline matches{(*companies)[made]};
    matches.insert(matches.end(), live.begin(), live.end());
    const Status read = StreamCompanies(store, matches, everyProject, [&](mm::GenericQueryResultDTO&& row, ProjectLeakages&& leakages) {
      writer.addRow(row, leakages);
    });
    if (!read) return read;
  }
  return {};
}

ExportLink DB::DatabaseExport(support::SharedDeadline* gateWait) const {
  // Writes wait from before the first read until the archive is packed: the companies are read
  // one after another, and a row moved between two reads would be missed or written twice.
  const auto moment = holdForExport(*this, gateWait);
  if (!moment) return ExportLink{"", true};
  const std::string exportFile = temporaryPath(file::kExportFileName);
  auto writer = ExportFileWriter::Open(support::files::unfinishedName(exportFile), utils::GenerateNeDbId);
  if (!writer) return exportLinkAfter(exportFileFailure(writer.error()), {});
  // A store that cannot be read must not give an export that looks complete.
  if (Status read = AddLiveCompanies(*this, **writer, settings_.exportRowsPerRead); !read) {
    support::log::error(kCompaniesUnread, {{"error", read.error()}});
    return ExportLink{"", true};
  }
  std::vector<mm::MetaDataUser> users;
  mm::LeakageDescriptionDTO descriptions;
  if (!readBackupExtras(users, descriptions)) return ExportLink{"", true};
  support::Status written = (*writer)->finish(exportFile, users, descriptions);
  if (!written) written = exportFileFailure(written.error());
  return exportLinkAfter(std::move(written), (*writer)->pictures());
}

ExportLink DB::ProjectExport(const std::string& projectId, support::SharedDeadline* gateWait) const {
  // One read, but the pictures it names are packed afterwards: a write that removed one
  // meanwhile would leave it out.
  const auto moment = holdForExport(*this, gateWait);
  if (!moment) return ExportLink{"", true};
  auto row = GetProject(projectId);
  if (!row) {
    support::log::error(std::string(kProjectUnread) + projectId, {{"error", row.error()}});
    return ExportLink{"", true};
  }
  if (!holdsProject(*row, projectId)) {
    support::log::error(std::string(kProjectUnknown) + projectId);
    return ExportLink{"", true};
  }
  return GenerateExportZip({*row}, false);
}

bool DB::readBackupExtras(std::vector<mm::MetaDataUser>& users, mm::LeakageDescriptionDTO& descriptions) const {
  if (auto user = GetUser()) users.push_back(*user);
  else support::log::error(kUserUnread, {{"error", user.error()}});
  // Descriptions that no exported leakage uses come back on import only from these tables.
  auto stored = LeakageDescriptionFields(std::nullopt);
  if (!stored) {
    support::log::error(kDescriptionsUnread, {{"error", stored.error()}});
    return false;
  }
  descriptions = std::move(*stored);
  return true;
}

ExportLink DB::GenerateExportZip(const std::vector<mm::GenericQueryResultDTO>& rows, bool backup) const {
  const auto moment = holdForExport(*this, nullptr);
  if (!moment) return ExportLink{"", true};
  std::vector<mm::MetaDataUser> users;
  mm::LeakageDescriptionDTO descriptions;
  if (backup && !readBackupExtras(users, descriptions)) return ExportLink{"", true};
  return GenerateExportZip(rows, users, descriptions);
}

ExportLink DB::GenerateExportZip(const std::vector<mm::GenericQueryResultDTO>& rows,
                                 const std::vector<mm::MetaDataUser>& users,
                                 const mm::LeakageDescriptionDTO& descriptions) const {
  const auto moment = holdForExport(*this, nullptr);
  if (!moment) return ExportLink{"", true};
  const bool written = file::WriteFile(temporaryPath(file::kExportFileName), generateExportFile(rows, users, descriptions));
  return exportLinkAfter(written ? support::Status() : support::makeError(kExportFileNotWritten), exportedImageNames(rows));
}

ExportLink DB::exportLinkAfter(support::Status exportFileWritten, const std::vector<std::string>& pictures) const {
  // An export file that could not be written whole must not go into the archive: the file of
  // an earlier export, or a part of this one, could be left under its name.
  support::Status written = std::move(exportFileWritten);
  if (written)
    written = file::CreateDatabaseExportZip(configs::EnvironmentVariables().ImagePath,
                                            temporaryPath(file::kExportArchiveName), pictures);
  ExportLink link{exportArchiveLink(written), true};

  // Recorded also when the archive failed; a failed write is logged by the primitive.
  mm::MetaDataLastExport record;
  record.LastExport = utils::GenerateCurrentTime();
  (void)CreateOrUpdateMetaDataDb(record, CreateFilterWithKeyAndValuesForCreateUpdate("type", {mm::MetaDataTypeLastExport}));
  return link;
}

ExportLink DB::NeDbDatabaseExport(support::SharedDeadline* gateWait) const {
  // The image folder is packed whole: a picture saved or removed meanwhile would be in it or not
  // by chance.
  const auto moment = holdForExport(*this, gateWait);
  if (!moment) return ExportLink{"", true};
  return ExportLink{exportArchiveLink(file::CreateNeDBBackupZip(temporaryPath(file::kExportArchiveName))), true};
}

mm::MetaDataLastExport DB::LastExport() const {
  mm::MetaDataLastExport record;
  record.Type.clear();
  const Pipeline pipeline{CreateFilterWithKeyAndValues("type", {mm::MetaDataTypeLastExport})};
  if (!GetMetaDataDocument(pipeline, record)) return mm::MetaDataLastExport{"", ""};
  return record;
}

}  // namespace db
