#pragma once
// Writes ZIP archives for tests of the import, entry by entry, with names taken as raw bytes
// and, where a test needs it, a Unix mode of its own (a symbolic link, mode 0, setuid).
#include <sys/stat.h>
#include <zip.h>

#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testzip {

struct NewEntry {
  std::string name;
  std::string content;
  std::optional<mode_t> mode{};  // the full st_mode, file type bits included
};

inline void writeZip(const std::string& path, const std::vector<NewEntry>& entries) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) throw std::runtime_error("cannot create " + path);
  std::list<std::string> contents;  // alive until the archive is closed
  for (const NewEntry& entry : entries) {
    zip_int64_t index;
    if (!entry.name.empty() && entry.name.back() == '/' && entry.content.empty()) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      const std::string& kept = contents.emplace_back(entry.content);
      zip_source_t* source = zip_source_buffer(archive, kept.data(), kept.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
    }
    if (index < 0) throw std::runtime_error("cannot add " + entry.name + ": " + zip_strerror(archive));
    if (entry.mode)
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(*entry.mode) << 16);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write " + path);
}

}  // namespace testzip
