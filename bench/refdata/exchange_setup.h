#pragma once
// What the export and import benchmarks share: the reference data set stored in a fresh
// database of devmongo (DEVMONGO_URI, or one started here), its pictures and logos on disk in
// a temporary folder that the settings point at, a resolver root on that store, and the
// process's memory figures.
#include <mongoc/mongoc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/devmongo_fixture.h"
#include "configs/env_config.h"
#include "graph/resolver/resolver.h"
#include "refdata/reference_data.h"
#include "refdata/reference_store.h"

namespace refdata {

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
inline long statusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// Resets the peak resident size so that the next reading covers only what follows.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class ExchangeSetup {
 public:
  // `pictureKibVariable` names the environment variable that sets each picture's size in
  // KiB (default 24); `name` marks the folder and the database.
  ExchangeSetup(const char* name, const char* pictureKibVariable)
      : folder(std::filesystem::temp_directory_path() / testcommon::uniqueDatabaseName(name)) {
    std::filesystem::create_directories(folder / "images");
    std::filesystem::create_directories(folder / "temp");
    auto& settings = configs::EnvironmentVariables();
    settings.ImagePath = (folder / "images").string();
    settings.TempPath = (folder / "temp").string();
    settings.NeDbPath = folder.string();
    settings.StaticFileServerTempUrl = "http://localhost:8081/static/temp";

    const std::string uri = testcommon::devmongoUri();
    const std::string database = testcommon::uniqueDatabaseName(name);
    insertReferenceRows(uri, database, data);
    writeReferencePictures(folder / "images", data, pictureBytesFrom(pictureKibVariable));
    store = db::ConnectDB(db::StoreSettings{uri, database, "leakage", "metaData", "migration"});
    root.store = &store;
  }
  ~ExchangeSetup() { std::filesystem::remove_all(folder); }
  ExchangeSetup(const ExchangeSetup&) = delete;
  ExchangeSetup& operator=(const ExchangeSetup&) = delete;

  std::filesystem::path folder;  // "images", "temp", and the legacy folder itself
  ReferenceData data;
  db::DB store;
  graph::Resolver root;
};

}  // namespace refdata
