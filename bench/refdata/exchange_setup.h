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
#include <random>
#include <string>

#include "common/devmongo_fixture.h"
#include "configs/env_config.h"
#include "graph/resolver/resolver.h"
#include "refdata/reference_data.h"

namespace refdata {

inline constexpr int kImageKind = 9;  // the id kind of the rows' pictures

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
    insertRows(uri, database);
    writePictures(pictureKibVariable);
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

 private:
  void insertRows(const std::string& uri, const std::string& database) const {
    mongoc_client_t* client = mongoc_client_new(uri.c_str());
    mongoc_collection_t* rows = mongoc_client_get_collection(client, database.c_str(), "leakage");
    bson_error_t error;
    if (!mongoc_collection_insert_many(rows, const_cast<const bson_t**>(data.rows().data()), data.rows().size(), nullptr,
                                       nullptr, &error))
      std::fprintf(stderr, "insert failed: %s\n", error.message);
    mongoc_collection_destroy(rows);
    mongoc_client_destroy(client);
  }

  // Pictures hardly compress: random bytes behind a JPEG-like start.
  void writePictures(const char* pictureKibVariable) const {
    const char* kib = std::getenv(pictureKibVariable);
    const std::size_t size = static_cast<std::size_t>(kib ? std::atoi(kib) : 24) * 1024;
    std::mt19937 random(7);
    auto write = [&](const std::string& name) {
      std::string bytes(size, '\0');
      for (auto& b : bytes) b = static_cast<char>(random());
      bytes.replace(0, 4, "\xFF\xD8\xFF\xE0");
      std::ofstream(folder / "images" / name, std::ios::binary) << bytes;
    };
    for (std::size_t n = 0; n < data.leakageRows(); ++n) {
      write(makeId(kImageKind, 2 * n) + ".png");
      write(makeId(kImageKind, 2 * n + 1) + ".jpeg");
    }
    for (std::size_t c = 0; c < kCompanies; ++c) write(data.companyId(c) + ".png");
  }
};

}  // namespace refdata
