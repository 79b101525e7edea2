// The archive writer read back with libzip: contents, the method each entry gets, the ZIP64
// form, entries compressed ahead, and bytes that never depend on scheduling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <zlib.h>

#include <random>
#include <sstream>
#include <tuple>

#include "xlsx/zip_writer.h"
#include "xlsx_fixture.h"

namespace {

using namespace xlsx_fixture;

// `method` is libzip's comp_method, compared with the ZIP_CM_* constants.
struct ReadEntry {
  std::string name;
  std::string bytes;
  std::uint16_t method = 0;
};

std::vector<ReadEntry> ReadBack(const fs::path& path) {
  std::vector<ReadEntry> entries;
  int error = 0;
  // ZIP_CHECKCONS makes libzip check the archive's consistency when opening it, so an inconsistent
  // archive fails here. Entries are kept in a vector, in archive order.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive) {
    ADD_FAILURE() << "no readable archive, libzip error " << error;
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_file_t* file = zip_stat_index(archive, i, 0, &stat) == 0 ? zip_fopen_index(archive, i, 0) : nullptr;
    if (!file) {
      ADD_FAILURE() << "entry " << i << " cannot be read: " << zip_strerror(archive);
      continue;
    }
    // Aggregate order: name, then a buffer of the uncompressed size, then the method.
    ReadEntry entry{stat.name, std::string(stat.size, '\0'), stat.comp_method};
    // Reading to the end checks the CRC as well.
    if (zip_fread(file, entry.bytes.data(), stat.size) != static_cast<zip_int64_t>(stat.size) ||
        zip_fread(file, nullptr, 0) != 0)
      ADD_FAILURE() << stat.name << " is damaged: " << zip_file_strerror(file);
    zip_fclose(file);
    entries.push_back(std::move(entry));
  }
  zip_discard(archive);
  return entries;
}

// A fixed mt19937 seed gives the same bytes on every run. Each byte is the low 8 bits of one draw,
// so deflate cannot shrink them.
std::string Random(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// Rows of a sheet: compressible, and large enough to be split among several tasks.
std::string SheetXml(std::size_t rows) {
  // Row r holds the value r * 7; for example, rows = 2 gives 7 and then 14.
  std::string xml = "<sheetData>";
  for (std::size_t r = 1; r <= rows; ++r)
    xml += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r * 7) + "</v></c></row>";
  return xml + "</sheetData>";
}

struct Case {
  const char* name;
  std::string bytes;
  int level;
  bool only_if_it_pays;
  // Expected only_if_it_pays outcomes: the JPEG and the noise stay stored because deflate would
  // not shrink them, while 200000 'x' bytes deflate even at level 1.
  std::uint16_t method;  // what the archive records
};

// Order matters: entries are compared with the cases by index.
std::vector<Case> Cases() {
  std::string photo = MakeJpeg(200, 150);
  return {
      {"xl/worksheets/sheet1.xml", SheetXml(40000), 6, false, ZIP_CM_DEFLATE},  // some MB: many pieces
      {"[Content_Types].xml", SheetXml(20), 6, false, ZIP_CM_DEFLATE},
      {"xl/small.xml", "<small/>", 6, false, ZIP_CM_STORE},  // deflate would grow it
      {"xl/empty.xml", "", 6, false, ZIP_CM_STORE},
      {"xl/media/image1.jpeg", photo, 1, true, ZIP_CM_STORE},   // compressed already: stored
      {"xl/media/noise.bin", Random(300000, 1), 6, false, ZIP_CM_STORE},  // deflate would grow it
      {"xl/media/image2.png", std::string(200000, 'x'), 1, true, ZIP_CM_DEFLATE},  // pays after all
      {"xl/stored.xml", "<stored/>", 0, false, ZIP_CM_STORE},
      {"xl/Übersicht.xml", SheetXml(3), 6, false, ZIP_CM_DEFLATE},  // a UTF-8 name
  };
}

// When `prepared` is given, entry i points at (*prepared)[i], so that vector must follow the
// cases' order and outlive the call.
std::string Write(const std::vector<Case>& cases, const xlsx::zip::WriteOptions& options,
                  const std::vector<xlsx::zip::Prepared>* prepared = nullptr) {
  std::vector<xlsx::zip::Entry> entries;
  for (std::size_t i = 0; i < cases.size(); ++i)
    entries.push_back({cases[i].name, cases[i].bytes, cases[i].level, cases[i].only_if_it_pays,
                       prepared ? &(*prepared)[i] : nullptr});
  std::ostringstream out;
  xlsx::Status written = xlsx::zip::Write(entries, out, options);
  EXPECT_TRUE(written) << written.message();
  // The bytes are returned even when Write failed; the failure is recorded by the EXPECT above.
  return out.str();
}

TEST(ZipWriterTest, EntriesReadBackWithTheMethodThatPays) {
  const auto cases = Cases();
  TempFolder folder;
  // The usual form, and every size and offset in ZIP64 fields.
  for (std::uint64_t zip64_from : {std::uint64_t{0xFFFFFFFF}, std::uint64_t{0}}) {
    xlsx::zip::WriteOptions options;
    options.zip64_from = zip64_from;
    WriteBytes(folder / "out.zip", Write(cases, options));
    auto entries = ReadBack(folder / "out.zip");
    ASSERT_EQ(entries.size(), cases.size()) << zip64_from;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(entries[i].name, cases[i].name);
      // Comparing with == under EXPECT_TRUE keeps a failure from printing megabytes of bytes.
      EXPECT_TRUE(entries[i].bytes == cases[i].bytes) << cases[i].name << " " << zip64_from;
      EXPECT_EQ(entries[i].method, cases[i].method) << cases[i].name << " " << zip64_from;
    }
  }
}

TEST(ZipWriterTest, WritesTheSameBytesEveryTimeAndFromEntriesCompressedAhead) {
  const auto cases = Cases();
  xlsx::zip::WriteOptions options;
  // A fixed modification time keeps the archive's date fields independent of the clock, so
  // repeated writes can be compared byte for byte.
  options.modified = 1700000000;
  std::vector<xlsx::zip::Prepared> prepared;
  for (const Case& c : cases) {
    auto ahead = xlsx::zip::Prepare(c.bytes, c.level, c.only_if_it_pays);
    ASSERT_TRUE(ahead) << ahead.message();
    // No more elements are added after this loop, so the addresses Write takes from `prepared`
    // stay valid.
    prepared.push_back(std::move(ahead.value()));
  }
  std::string first = Write(cases, options);
  EXPECT_TRUE(Write(cases, options) == first);
  // Entries compressed ahead of time must give exactly the bytes of those compressed during the
  // write.
  EXPECT_TRUE(Write(cases, options, &prepared) == first);
}

TEST(ZipWriterTest, AnEntryCompressedPartByPartReadsAsOneStream) {
  // An archive laid out entry by entry, one entry given in three parts that continue one
  // another's stream, the parts of a picture stored as the first part chose.
  const std::string sheet = SheetXml(30000), photo = Random(700000, 2);
  xlsx::zip::Layout layout;
  std::string archive;
  for (const auto& [name, bytes, pays] : {std::tuple{"sheet.xml", sheet, false}, std::tuple{"photo.bin", photo, true}}) {
    // The parts are [0, n/3), [n/3, n/3 + 1) and [n/3 + 1, n); for n = 700000, that is 233333
    // bytes, 1 byte and 466666 bytes.
    const std::size_t cut[] = {0, bytes.size() / 3, bytes.size() / 3 + 1, bytes.size()};  // one part of a single byte
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::string data;
    bool deflated = false;
    for (int part = 0; part < 3; ++part) {
      // Only the photo's first part may choose to store. Later parts follow that choice: level 6
      // if it deflated, level 0 otherwise.
      xlsx::zip::Entry entry{name, std::string_view(bytes).substr(cut[part], cut[part + 1] - cut[part]), 6, pays && part == 0};
      entry.keep_deflated = true;
      // `before` holds every byte preceding this part, and `last` is set only on the third part.
      entry.before = std::string_view(bytes).substr(0, cut[part]);
      entry.last = part == 2;
      if (part > 0) entry.level = deflated ? 6 : 0;
      auto prepared = xlsx::zip::PrepareAll({entry});
      ASSERT_TRUE(prepared) << prepared.message();
      const xlsx::zip::Prepared& ready = *prepared.value()[0];
      deflated = ready.deflated;
      // crc32_combine gives the CRC of the concatenation from the two CRCs and the length of the
      // second piece.
      crc = part == 0 ? ready.crc : static_cast<std::uint32_t>(crc32_combine(crc, ready.crc, entry.bytes.size()));
      compressed += ready.compressed_size;
      if (!ready.deflated) data += entry.bytes;
      for (const std::string& piece : ready.pieces) data += piece;
    }
    // The uncompressed size is the whole input, and the compressed size is the sum of the three
    // parts' sizes.
    xlsx::zip::Header header{name, deflated, crc, bytes.size(), compressed};
    // Registers the entry at the offset its local header is about to take.
    layout.Add(header, false, archive.size());
    archive += layout.LocalHeader(header, false) + data;
  }
  // The central directory starts where the last entry's data ends.
  archive += layout.Finish(archive.size());
  TempFolder folder;
  WriteBytes(folder / "parts.zip", archive);
  auto entries = ReadBack(folder / "parts.zip");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].bytes == sheet);
  EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
  EXPECT_TRUE(entries[1].bytes == photo);
  EXPECT_EQ(entries[1].method, ZIP_CM_STORE);
}

TEST(ZipWriterTest, RefusesNamesNoArchiveCanHold) {
  // An empty name and a name of 70000 bytes; the ZIP name-length field holds at most 65535.
  for (const std::string& name : {std::string(), std::string(70000, 'n')}) {
    std::ostringstream out;
    EXPECT_FALSE(xlsx::zip::Write({{name, "bytes"}}, out)) << name.size();
  }
}

}  // namespace
