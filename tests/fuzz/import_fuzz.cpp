// Import files and archives as they come from outside: any bytes read as "database.json"
// (format version 2 or 1) build their rows without crashing, and any bytes read as an archive
// unpack into the import's own folder and nowhere else, only what the import reads, each within
// its bound and all of it within the archive's expansion bound; the export file unpacked builds
// its rows in turn. The bounds are lowered so that the corpus's bombs stay small.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "configs/env_config.h"
#include "service/db/export_format.h"
#include "service/db/importV1_format.h"
#include "service/db/import_builders.h"
#include "service/file/unzip.h"
#include "support/log.h"

namespace {

namespace fs = std::filesystem;

void require(bool condition) {
  if (!condition) std::abort();
}

// A folder of this process for the image folder and the archives, made once and removed when
// the process ends.
struct Work {
  Work() : folder(fs::temp_directory_path() / ("ov-import-fuzz-" + std::to_string(::getpid()))) {
    fs::create_directories(folder / "images");
    configs::EnvironmentVariables().ImagePath = (folder / "images").string();
    configs::EnvironmentVariables().TempPath = folder.string();
    configs::EnvironmentVariables().MaxArchiveEntries = 64;
    configs::EnvironmentVariables().MaxImportFileBytes = 1 << 20;
    configs::EnvironmentVariables().MaxPictureBytes = 64 << 10;
    support::log::setLevel(support::log::Level::Panic);
  }
  ~Work() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path folder;
};

const fs::path& workFolder() {
  static const Work work;
  return work.folder;
}

// The export file at `path` is read from disk as the import reads it, piece by piece.
void buildRowsFrom(const std::string& path) {
  const db::DB offline;
  db::imports::RowList rows;
  std::string head(db::kExportFilePrefix.size(), '\0');
  std::ifstream(path, std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
  if (head == db::kExportFilePrefix) {
    (void)db::imports::BuildDatabaseImport(offline, *db::imports::ExportFileTables(path), false, rows);
  } else if (db::E1Database database; db::imports::ReadV1File(path, database)) {
    const fs::path pictures = workFolder().string() + "-v1-pictures";
    (void)db::imports::BuildV1Import(database, pictures.string(), rows);
    std::error_code ignored;
    fs::remove_all(pictures, ignored);
  }
}

void buildRows(const std::string& text) {
  const std::string path = workFolder().string() + ".json";
  std::ofstream(path, std::ios::binary) << text;
  buildRowsFrom(path);
  fs::remove(path);
}

// Only the folders "database" and "images", the export file and pictures directly inside
// "images" are unpacked, none beyond its bound, the pictures within the expansion bound.
void requireOnlyWhatTheImportReads(const fs::path& unpacked, std::uint64_t archiveBytes) {
  const auto& settings = configs::EnvironmentVariables();
  std::uint64_t pictures = 0;
  for (const auto& entry : fs::recursive_directory_iterator(unpacked)) {
    const fs::path relative = fs::relative(entry.path(), unpacked);
    const std::string parent = relative.parent_path().string();
    if (entry.is_directory()) {
      require(relative == "database" || relative == "images");
    } else if (parent == "database") {
      require(relative.filename() == "database.json" && entry.file_size() <= settings.MaxImportFileBytes);
    } else {
      require(parent == "images" && entry.is_regular_file() && entry.file_size() <= settings.MaxPictureBytes);
      pictures += entry.file_size();
    }
  }
  require(pictures <= file::kExpansionAllowance || pictures / file::kMaxExpansion <= archiveBytes);
}

void unpack(const std::string& bytes) {
  const fs::path archive = workFolder() / "archive.zip";
  std::ofstream(archive, std::ios::binary) << bytes;
  {
    auto folder = file::ImportFolder::Create(workFolder().string());
    require(folder.ok());
    (void)file::Unzip(archive.string(), folder->path());
    requireOnlyWhatTheImportReads(folder->path(), bytes.size());
    const fs::path exportFile = fs::path(folder->path()) / "database" / "database.json";
    if (fs::is_regular_file(exportFile)) buildRowsFrom(exportFile.string());
  }
  // Only the image folder and the archive stay beside the import's folder, which is gone.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(workFolder())) {
    const auto name = entry.path().filename();
    require(name == "images" || name == "archive.zip");
    ++entries;
  }
  require(entries == 2);
  require(fs::is_empty(workFolder() / "images"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  workFolder();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  buildRows(bytes);
  unpack(bytes);
  return 0;
}
