#include "xlsx/package.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <ostream>

namespace xlsx {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Reads one entry, trusting the recorded size only as a first guess: the limits apply to
// what actually inflates.
Result<std::string> ReadEntry(zip_t* archive, zip_uint64_t index, std::uint64_t limit) {
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return Error{std::string("cannot open archive entry: ") + zip_strerror(archive)};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) return Error{std::string("cannot read archive entry: ") + zip_file_strerror(file.get())};
    if (n == 0) break;
    if (bytes.size() + static_cast<std::uint64_t>(n) > limit) return Error{"archive entry exceeds the unpacking limit"};
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace

Result<Package> Package::Read(const std::string& path, const OpenOptions& options) {
  if (!options.password.empty()) return Error{"encrypted workbooks are not supported"};
  if (!options.raw_cell_values) return Error{"cell values can only be read as they are stored"};
  int code = 0;
  ArchivePtr archive(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!archive) return Error{"open " + path + ": " + ZipErrorText(code)};
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > options.max_parts)
    return Error{"open " + path + ": too many archive entries"};
  Package package;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw_name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (!raw_name) return Error{"open " + path + ": unreadable entry name"};
    std::string name = raw_name;
    if (name.empty() || name.back() == '/') continue;  // folders are implied by part names
    std::uint64_t limit = std::min(options.max_part_unpacked_bytes, options.max_total_unpacked_bytes - total);
    auto bytes = ReadEntry(archive.get(), static_cast<zip_uint64_t>(i), limit);
    if (!bytes) return Error{"open " + path + ": " + name + ": " + bytes.message()};
    total += bytes->size();
    package.Put(name, std::move(bytes.value()));
  }
  return package;
}

const std::string* Package::Find(const std::string& name) const {
  auto it = index_.find(name);
  if (it == index_.end() || !parts_[it->second].second) return nullptr;
  return &*parts_[it->second].second;
}

void Package::Put(const std::string& name, std::string bytes) {
  auto it = index_.find(name);
  if (it != index_.end()) {
    parts_[it->second].second = std::move(bytes);
    return;
  }
  index_.emplace(name, parts_.size());
  parts_.emplace_back(name, std::move(bytes));
}

void Package::Remove(const std::string& name) {
  auto it = index_.find(name);
  if (it != index_.end()) parts_[it->second].second.reset();
}

std::vector<std::string> Package::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : parts_)
    if (bytes) names.push_back(name);
  return names;
}

Status Package::Write(std::ostream& out) const {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) return Error{std::string("cannot create archive buffer: ") + zip_error_strerror(&error)};
  zip_source_keep(buffer);
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> buffer_owner(buffer, zip_source_free);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) return Error{std::string("cannot create archive: ") + zip_error_strerror(&error)};
  for (const auto& [name, bytes] : parts_) {
    if (!bytes) continue;
    zip_source_t* source = zip_source_buffer(archive, bytes->data(), bytes->size(), 0);
    zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      std::string message = std::string("cannot add ") + name + ": " + zip_strerror(archive);
      zip_discard(archive);
      return Error{message};
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
      std::string message = std::string("cannot compress ") + name + ": " + zip_strerror(archive);
      zip_discard(archive);
      return Error{message};
    }
  }
  if (zip_close(archive) != 0) {
    std::string message = std::string("cannot write archive: ") + zip_strerror(archive);
    zip_discard(archive);
    return Error{message};
  }
  if (zip_source_open(buffer) != 0) return Error{"cannot read written archive"};
  char chunk[65536];
  zip_int64_t n;
  while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0) out.write(chunk, n);
  zip_source_close(buffer);
  if (n < 0) return Error{"cannot read written archive"};
  if (!out) return Error{"cannot write workbook to the stream"};
  return Status::Ok();
}

}  // namespace xlsx
