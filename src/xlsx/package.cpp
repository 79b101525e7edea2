#include "xlsx/package.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <ostream>

#include "support/thread_pool.h"
#include "xlsx/zip_writer.h"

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

// Parts are deflated at zlib's balance of size and speed; pictures at its fastest level, and only
// when it pays: PNG, JPEG and GIF data is compressed already, and deflating a photo again costs
// time for nothing.
constexpr int kDocumentLevel = 6;
constexpr int kPictureLevel = 1;

bool IsCompressedPicture(std::string_view bytes) {
  PictureFormat format = SniffPictureFormat(bytes);
  return format == PictureFormat::kPng || format == PictureFormat::kJpeg || format == PictureFormat::kGif;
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
  if (it == index_.end() || !parts_[it->second].bytes) return nullptr;
  return parts_[it->second].bytes.get();
}

void Package::Put(const std::string& name, std::string bytes) {
  auto it = index_.find(name);
  Part& part = it != index_.end() ? parts_[it->second] : parts_.emplace_back();
  if (it == index_.end()) {
    index_.emplace(name, parts_.size() - 1);
    part.name = name;
  }
  part.bytes = std::make_shared<const std::string>(std::move(bytes));
  part.prepared = {};
  // Pictures are compressed while the rest of the workbook is being made: the task keeps the
  // bytes it works on, whatever becomes of the part meanwhile.
  if (IsCompressedPicture(*part.bytes)) {
    std::shared_ptr<const std::string> held = part.bytes;
    part.prepared = support::ThreadPool::shared()
                        .submit([held] { return zip::Prepare(*held, kPictureLevel, true); })
                        .share();
  }
}

void Package::Remove(const std::string& name) {
  auto it = index_.find(name);
  if (it == index_.end()) return;
  parts_[it->second].bytes.reset();
  parts_[it->second].prepared = {};
}

std::vector<std::string> Package::Names() const {
  std::vector<std::string> names;
  for (const Part& part : parts_)
    if (part.bytes) names.push_back(part.name);
  return names;
}

Status Package::Write(std::ostream& out) const {
  std::vector<zip::Entry> entries;
  {
    support::ThreadPool::Blocking waiting;  // on pictures still being compressed ahead
    for (const Part& part : parts_) {
      if (!part.bytes) continue;
      bool picture = IsCompressedPicture(*part.bytes);
      entries.push_back({part.name, *part.bytes, picture ? kPictureLevel : kDocumentLevel, picture});
      if (!part.prepared.valid()) continue;
      // One that failed there (out of memory) is compressed again with the rest.
      try {
        const Result<zip::Prepared>& prepared = part.prepared.get();
        if (prepared.ok()) entries.back().prepared = &prepared.value();
      } catch (const std::exception&) {
      }
    }
  }
  return zip::Write(entries, out);
}

}  // namespace xlsx
