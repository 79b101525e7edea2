#pragma once
// Reads a ZIP archive back with libzip, entry by entry in the order of its central directory,
// for tests of the archives the service writes.
#include <zip.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace testzip {

struct Entry {
  std::string name;
  std::uint16_t method = 0;  // ZIP_CM_DEFLATE, ZIP_CM_STORE
  std::uint8_t opsys = 0;    // ZIP_OPSYS_UNIX, ZIP_OPSYS_DOS
  std::uint32_t attributes = 0;
  std::uint32_t mode() const { return attributes >> 16; }  // the Unix mode, when opsys is Unix
  std::time_t mtime = 0;
  std::string content;
};

// The entries, or an empty list with `error` set when the archive cannot be read.
inline std::vector<Entry> readZip(const std::string& path, std::string* error = nullptr) {
  std::vector<Entry> entries;
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive) {
    if (error) *error = "cannot open " + path + " (libzip error " + std::to_string(code) + ")";
    return entries;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_index(archive, index, 0, &stat);
    Entry entry;
    entry.name = stat.name;
    entry.method = stat.comp_method;
    entry.mtime = stat.mtime;
    zip_file_get_external_attributes(archive, index, 0, &entry.opsys, &entry.attributes);
    if (zip_file_t* file = zip_fopen_index(archive, index, 0)) {
      char buffer[65536];
      zip_int64_t got;
      while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) entry.content.append(buffer, static_cast<size_t>(got));
      zip_fclose(file);
    } else if (error) {
      *error = "cannot read " + entry.name;
    }
    entries.push_back(std::move(entry));
  }
  zip_discard(archive);
  return entries;
}

inline std::vector<std::string> names(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.name);
  return out;
}

}  // namespace testzip
