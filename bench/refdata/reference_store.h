#pragma once
// The reference data set put where a running service reads it: its rows inserted into a
// database's collection "leakage", and every picture the rows name (and the companies' logos)
// written into an image folder.
#include <mongoc/mongoc.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "refdata/reference_data.h"

namespace refdata {

inline constexpr int kImageKind = 9;  // the id kind of the rows' pictures

// The size of each picture, in bytes, from an environment variable in KiB; 24 KiB without it.
inline std::size_t pictureBytesFrom(const char* kibVariable) {
  const char* kib = std::getenv(kibVariable);
  return static_cast<std::size_t>(kib && *kib ? std::atof(kib) * 1024 : 24 * 1024);
}

// Inserts the rows into a database's collection "leakage", in their order.
inline void insertRows(const std::string& uri, const std::string& database, const std::vector<bson_t*>& documents) {
  mongoc_client_t* client = mongoc_client_new(uri.c_str());
  if (!client) throw std::runtime_error("invalid URI " + uri);
  mongoc_collection_t* rows = mongoc_client_get_collection(client, database.c_str(), "leakage");
  bson_error_t error;
  const bool inserted = mongoc_collection_insert_many(rows, const_cast<const bson_t**>(documents.data()),
                                                      documents.size(), nullptr, nullptr, &error);
  mongoc_collection_destroy(rows);
  mongoc_client_destroy(client);
  if (!inserted) throw std::runtime_error(std::string("insert failed: ") + error.message);
}

inline void insertReferenceRows(const std::string& uri, const std::string& database, const ReferenceData& data) {
  insertRows(uri, database, data.rows());
}

// Pictures hardly compress: random bytes behind a JPEG-like start, `bytes` each.
inline void writeReferencePictures(const std::filesystem::path& folder, const ReferenceData& data, std::size_t bytes) {
  std::filesystem::create_directories(folder);
  std::mt19937 random(7);
  auto write = [&](const std::string& name) {
    std::string picture(std::max<std::size_t>(bytes, 4), '\0');
    for (auto& b : picture) b = static_cast<char>(random());
    picture.replace(0, 4, "\xFF\xD8\xFF\xE0");
    std::ofstream(folder / name, std::ios::binary) << picture;
  };
  for (std::size_t n = 0; n < data.leakageRows(); ++n) {
    write(makeId(kImageKind, 2 * n) + ".png");
    write(makeId(kImageKind, 2 * n + 1) + ".jpeg");
  }
  for (std::size_t c = 0; c < kCompanies; ++c) write(data.companyId(c) + ".png");
}

}  // namespace refdata
