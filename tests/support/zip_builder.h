#pragma once
// Writes ZIP archives for tests of the import, entry by entry, with names taken as raw bytes
// and, where a test needs it, a Unix mode of its own (a symbolic link, mode 0, setuid); and
// archives written byte for byte, whose records may say what their data does not.
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testzip {

struct NewEntry {
  std::string name;
  std::string content;
  std::optional<mode_t> mode = std::nullopt;  // the full st_mode, file type bits included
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

// An entry as the archive holds it: its data (deflated or stored) and what its records declare.
struct RawEntry {
  std::string name;
  std::string data;
  std::uint16_t method = ZIP_CM_STORE;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // the size of the entry's bytes that the records declare
};

// The entry holding `bytes`, deflated, with their true size and crc.
inline RawEntry deflatedEntry(std::string name, const std::string& bytes) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string data(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(data.data());
  stream.avail_out = static_cast<uInt>(data.size());
  deflate(&stream, Z_FINISH);
  data.resize(stream.total_out);
  deflateEnd(&stream);
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  return {std::move(name), std::move(data), ZIP_CM_DEFLATE, crc, bytes.size()};
}

// The entry holding `bytes` as they are (stored, not deflated), with their size and crc.
inline RawEntry storedEntry(std::string name, const std::string& bytes) {
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  return {std::move(name), bytes, ZIP_CM_STORE, crc, bytes.size()};
}

// Writes the entries as given (sizes below 4 GiB - 1, fewer than 65,535 entries: no ZIP64).
inline void writeRawZip(const std::string& path, const std::vector<RawEntry>& entries) {
  auto put = [](std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  std::string archive, directory;
  for (const RawEntry& entry : entries) {
    auto common = [&](std::string& out) {
      put(out, 20, 2);  // version needed
      put(out, 0, 2);   // flags
      put(out, entry.method, 2);
      put(out, 0, 2);              // time
      put(out, (1 << 5) | 1, 2);   // date: 1980-01-01
      put(out, entry.crc, 4);
      put(out, entry.data.size(), 4);
      put(out, entry.size, 4);
      put(out, entry.name.size(), 2);
      put(out, 0, 2);  // extra fields
    };
    const std::uint64_t offset = archive.size();
    put(archive, 0x04034b50, 4);
    common(archive);
    archive += entry.name + entry.data;
    put(directory, 0x02014b50, 4);
    put(directory, 20, 2);  // made by
    common(directory);
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);  // internal attributes
    put(directory, 0, 4);  // external attributes
    put(directory, offset, 4);
    directory += entry.name;
  }
  const std::uint64_t directoryOffset = archive.size();
  archive += directory;
  put(archive, 0x06054b50, 4);
  put(archive, 0, 4);  // disk numbers
  put(archive, entries.size(), 2);
  put(archive, entries.size(), 2);
  put(archive, directory.size(), 4);
  put(archive, directoryOffset, 4);
  put(archive, 0, 2);  // comment
  std::ofstream(path, std::ios::binary) << archive;
}

}  // namespace testzip
