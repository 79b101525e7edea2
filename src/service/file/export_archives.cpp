#include "service/file/export_archives.h"

#include <unordered_set>

#include "configs/env_config.h"
#include "service/file/zip.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"

namespace file {
namespace {

constexpr std::string_view kCouldNotBeOpenedGlued = "could not be opened";  // follows the name directly
constexpr std::string_view kCouldNotBeOpened = " could not be opened";
constexpr std::string_view kCouldNotBeCreated = " could not be created";
constexpr std::string_view kSkippedSpecialFile = "not a file or folder, left out of the archive: ";
constexpr const char* kCreateZipFailed = "Error creating zip file";
constexpr const char* kCreateZipEntryFailed = "Error creating file in zip file";
constexpr const char* kWriteZipFailed = "Error writing file to zip file";

std::string databaseEntryName(const std::string& fileName) {
  return std::string(kArchiveDatabaseFolder) + "/" + fileName;
}

// The archive reads a file only when its batch is written; opening it now tells a file that
// cannot be read (or is no regular file: a folder, or a pipe that would never end) while the
// entry can still be left out.
support::Status checkReadable(const std::string& path) {
  auto file = support::files::RegularFile::Open(path);
  if (!file) return file.error();
  return {};
}

// Adds one visited path of an image folder walk: a folder as a folder entry, a regular file
// with its content. Anything else (a link, a pipe, a device) is left out: its content is not
// a picture, and reading a pipe could wait for ever.
support::Status addWalked(ZipWriter& writer, const std::string& root, const std::string& path, const struct stat& info) {
  const std::string name = EntryNameUnder(root, path);
  if (S_ISDIR(info.st_mode)) return writer.AddFolder(name + "/", info);
  if (!S_ISREG(info.st_mode)) {
    support::log::warn(std::string(kSkippedSpecialFile) + path);
    return {};
  }
  return writer.AddFile(name, path, info);
}

std::string lastElement(const std::string& path) {
  const std::string clean = support::paths::clean(path);
  const auto slash = clean.find_last_of('/');
  return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

}  // namespace

support::Status CreateDatabaseExportZip(const std::string& imageFolder, const std::string& archivePath,
                                        const std::vector<std::string>& names) {
  auto writer = ZipWriter::Create(archivePath);
  if (!writer) return writer.error();

  const std::string exportFile = support::paths::join({configs::EnvironmentVariables().TempPath, kExportFileName});
  if (support::Status readable = checkReadable(exportFile); !readable) {
    support::log::error(std::string(kExportFileName) + std::string(kCouldNotBeOpenedGlued), {{"error", readable.error()}});
    return readable;
  }
  if (support::Status added = writer->AddFileContent(databaseEntryName(kExportFileName), exportFile); !added) {
    support::log::error(std::string(kExportFileName) + std::string(kCouldNotBeCreated), {{"error", added.error()}});
    return added;
  }

  const std::unordered_set<std::string> wanted(names.begin(), names.end());
  support::Status walked = WalkFolder(imageFolder, [&](const std::string& path, const struct stat& info) -> support::Status {
    if (!wanted.contains(lastElement(path))) return {};
    return addWalked(*writer, imageFolder, path, info);
  });
  if (!walked) return walked;
  return writer->Close();
}

support::Status CreateNeDBBackupZip(const std::string& archivePath) {
  auto writer = ZipWriter::Create(archivePath);
  if (!writer) return writer.error();

  const auto& settings = configs::EnvironmentVariables();
  for (const std::string& name : settings.NeDBs) {
    // A legacy file that is missing, unreadable or no regular file is left out; the rest of the
    // backup is still worth having.
    const std::string path = support::paths::join({settings.NeDbPath, name});
    if (support::Status readable = checkReadable(path); !readable) {
      support::log::error(path + std::string(kCouldNotBeOpened), {{"error", readable.error()}});
      continue;
    }
    if (support::Status added = writer->AddFileContent(databaseEntryName(name), path, ZipWriter::IfGone::LeaveOut);
        !added) {
      support::log::error(name + std::string(kCouldNotBeCreated), {{"error", added.error()}});
      return added;
    }
  }

  const std::string& imageFolder = settings.ImagePath;
  support::Status walked = WalkFolder(imageFolder, [&](const std::string& path, const struct stat& info) {
    return addWalked(*writer, imageFolder, path, info);
  });
  if (!walked) return walked;
  return writer->Close();
}

support::Status ExportCompanyZip(const std::string& content) {
  const std::string target = support::paths::join({configs::EnvironmentVariables().TempPath, kCustomerDataArchiveName});
  auto writer = ZipWriter::Create(target);
  if (!writer) {
    support::log::error(kCreateZipFailed, {{"error", writer.error()}});
    return writer.error();
  }
  if (support::Status added = writer->AddBytes(kCustomerDataEntryName, content); !added) {
    support::log::error(kCreateZipEntryFailed, {{"error", added.error()}});
    return added;
  }
  if (support::Status written = writer->Close(); !written) {
    support::log::error(kWriteZipFailed, {{"error", written.error()}});
    return written;
  }
  return {};
}

}  // namespace file
