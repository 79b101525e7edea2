// Archive imports that are refused whole against the development server: a table with a record
// that cannot be read, files of tiny records by the million, archives that unpack to far more
// than any export; and which of an archive's pictures an import takes. A refused import answers
// false and leaves the rows, the profile, the pictures and the temporary folder as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "import_fixture.h"
#include "service/db/importV1_format.h"
#include "service/db/import_builders.h"
#include "support/log_capture.h"

namespace {

namespace mm = mongoModel;
using ::testing::HasSubstr;
using storetest::Pictures;

// One record in every table of an export file, and the text member of it that a damaged copy
// spoils. The leakage names the picture "p.png", the company the logo "logo.png".
struct Table {
  const char* name;
  const char* member;
  const char* record;
};
const Table kTables[] = {
    {"building.db", "name", R"({"name":"Hall","company":"Acme","LocationId":null,"_id":"bs1","id":"b1"})"},
    {"company.db", "name", R"({"name":"Acme","imageName":"logo.png","contactId":"ct1","addressId":"ad1","_id":"c1"})"},
    {"address.db", "city", R"({"street":"Main","number":"1","zip":"12345","city":"Town","_id":"ad1"})"},
    {"contact.db", "email", R"({"prename":"Erika","surname":"Muster","email":"e@example.com","_id":"ct1"})"},
    {"project.db", "name", R"({"name":"Audit","company":"Acme","_id":"p1","canEdit":true})"},
    {"leakage.db", "leakTag",
     R"({"buildingId":"b1","place":"North","leakTag":"1","projectId":"p1","images":[{"src":"p.png","checked":true,)"
     R"("originalImage":false,"LoadedFromFilename":""}],"_id":"l1"})"},
    {"measure.db", "text", R"({"text":"Seal","_id":"m1"})"},
    {"replacement.db", "text", R"({"text":"Hose","_id":"r1"})"},
    {"failure.db", "text", R"({"text":"Crack","_id":"f1"})"},
    {"user.db", "prename", R"({"prename":"Ada"})"},
    {"updateinfo.db", "sn", R"({"sn":"1234","major":2,"minor":5})"},
};
const Pictures kArchivedPictures = {{"p.png", "picture"}, {"logo.png", "logo"}};

using TableContents = std::vector<std::pair<std::string, std::string>>;

TableContents everyTable() {
  TableContents tables;
  for (const Table& table : kTables) tables.emplace_back(table.name, table.record);
  return tables;
}

// The record with the text value of `member` replaced by the JSON text `value`.
std::string withMember(const std::string& record, const std::string& member, const std::string& value) {
  const std::string key = "\"" + member + "\":\"";
  const std::size_t start = record.find(key);
  const std::size_t end = record.find('"', start + key.size());
  return record.substr(0, start + key.size() - 1) + value + record.substr(end + 1);
}

class ImportRefusalTest : public storetest::ImportStoreTest {
 protected:
  void SetUp() override { storeOldData(); }

  // An archive holding its entries as they are, not deflated: its content is no larger than the
  // archive, whatever that content repeats.
  std::string storedArchive(const std::string& databaseJson, const Pictures& pictures, const std::string& name) const {
    std::vector<testzip::RawEntry> entries = {testzip::storedEntry("database/database.json", databaseJson)};
    for (const auto& [file, content] : pictures) entries.push_back(testzip::storedEntry("images/" + file, content));
    const std::string path = work / name;
    testzip::writeRawZip(path, entries);
    return path;
  }

  // The database import of the archive is refused and changes nothing; the log says why.
  void expectRefused(const std::string& archive, const std::string& why) {
    const auto rowsBefore = stored();
    const auto picturesBefore = images();
    testlog::LogCapture log;
    EXPECT_EQ(db_.ZipDatabaseImport(archive, false, true), db::imports::Outcome::Unchanged);
    EXPECT_THAT(log.text(), HasSubstr(why));
    EXPECT_EQ(stored(), rowsBefore);
    EXPECT_EQ(images(), picturesBefore);
    ASSERT_EQ(profiles().size(), 1u);
    EXPECT_EQ(profiles()[0].Prename, "Before");
    EXPECT_TRUE(std::filesystem::is_empty(folders.temp.path()));
  }
};

TEST_F(ImportRefusalTest, ARecordThatCannotBeReadInAnyTableRefusesTheWholeImport) {
  const std::string oversized = "\"" + std::string(db::kMaxTableRecordBytes, 'x') + "\"";
  struct Damage {
    const char* what;
    std::function<std::string(const Table&)> contents;
    const char* logged;
  };
  const Damage damages[] = {
      {"a line cut off", [](const Table& t) {
         const std::string record = t.record;
         return record.substr(0, record.size() / 2) + "\n" + record;
       }, "Error Decoding "},
      {"a field of a wrong type", [](const Table& t) { return withMember(t.record, t.member, R"({"x":"2500"})"); },
       "json: cannot decode"},
      {"a record larger than a record may be", [&](const Table& t) { return withMember(t.record, t.member, oversized); },
       "a record larger than 16 MB"},
  };
  for (const Table& table : kTables) {
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(table.name) + ": " + damage.what);
      TableContents tables = everyTable();
      for (auto& [name, contents] : tables)
        if (name == table.name) contents = damage.contents(table);
      expectRefused(storedArchive(storetest::v2File(tables), kArchivedPictures, "damaged.zip"), damage.logged);
    }
  }
  // Undamaged, the same file is imported with its pictures.
  ASSERT_EQ(db_.ZipDatabaseImport(storedArchive(storetest::v2File(everyTable()), kArchivedPictures, "whole.zip"), false, true), db::imports::Outcome::Complete);
  EXPECT_EQ(images(), kArchivedPictures);
  EXPECT_EQ(profiles()[0].Prename, "Ada");
}

TEST_F(ImportRefusalTest, TinyRecordsByTheMillionAreDroppedOrRefused) {
  // Records no row is made of cost nothing: a version-1 file keeps its one leakage of half a
  // million.
  std::string v1 = R"({"companies":[{"company":"Old Co","_id":"co1"}],"projects":[{"name":"P","_id":"p1","_companyId":"co1"}],)"
                   R"("leckages":[)";
  for (int i = 0; i < 500'000; ++i) v1 += "{},";
  v1 += R"({"_id":"l1","_companyId":"co1","_projectId":"p1"}]})";
  const std::string v1Path = work / "v1.json";
  std::ofstream(v1Path, std::ios::binary) << v1;
  db::E1Database held;
  ASSERT_TRUE(db::imports::ReadV1File(v1Path, held));
  ASSERT_TRUE(held.Leckages);
  EXPECT_EQ(held.Leckages->size(), 1u);
  ASSERT_EQ(db_.ZipDatabaseImport(storedArchive(v1, {}, "v1.zip"), false, true), db::imports::Outcome::Complete);
  EXPECT_EQ(rowsWith(&mm::LeakageDocument::Project).size(), 2u);  // the stored one and the imported one

  // Records kept by the million that take a hundred times their text are refused.
  TableContents tables = everyTable();
  std::string buildings;
  for (int i = 0; i < 2'000'000; ++i) buildings += "{}\n";
  tables.front().second = buildings;
  expectRefused(storedArchive(storetest::v2File(tables), kArchivedPictures, "buildings.zip"), db::kTooManyRecords);
  std::string ids = R"({"leckages":[)";
  for (int i = 0; i < 500'000; ++i) ids += R"({"_id":")" + std::to_string(i) + "\"},";
  ids += "{}]}";
  expectRefused(storedArchive(ids, {}, "ids.zip"), db::kTooManyRecords);
}

TEST_F(ImportRefusalTest, OnlyThePicturesTheRowsNameComeInAndNoArchiveUnpacksFarBeyondItsSize) {
  const std::string file = storetest::v2File(everyTable());
  const std::string zeros(4 << 20, '\0');
  Pictures unnamedZeros = kArchivedPictures;
  for (const char* name : {"fill1.jpg", "fill2.jpg", "fill3.jpg"}) unnamedZeros[name] = zeros;
  Pictures namedZeros = kArchivedPictures;
  namedZeros["p.png"] = zeros;
  for (const Pictures& pictures : {unnamedZeros, namedZeros}) {
    SCOPED_TRACE(pictures.size());
    expectRefused(archive(file, pictures), "no picture shrinks that much");
  }

  // Pictures of a photo's randomness that no row names stay in the archive.
  std::mt19937 random(7);
  std::string noise(256 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  Pictures unnamed = kArchivedPictures;
  unnamed["other.jpg"] = noise;
  ASSERT_EQ(db_.ZipDatabaseImport(archive(file, unnamed), false, true), db::imports::Outcome::Complete);
  EXPECT_EQ(images(), kArchivedPictures);
  EXPECT_TRUE(std::filesystem::is_empty(folders.temp.path()));
}

}  // namespace
