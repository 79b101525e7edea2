#pragma once
// A store test for the imports: fresh exchange folders, archives and export files made from
// text, and views of the stored rows, the profile and the image folder.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "service/db/export_format.h"
#include "service/db/queries_db.h"
#include "store_fixture.h"
#include "support/exchange_folders.h"
#include "support/zip_builder.h"

namespace storetest {

using Pictures = std::map<std::string, std::string>;  // file name -> content

// An export file of format version 2 with the tables given as their contents, in order.
inline std::string v2File(const std::vector<std::pair<std::string, std::string>>& tables) {
  db::Export file;
  file.AppVersion = "2";
  for (const auto& [name, contents] : tables) file.Entries.push_back(db::ExportEntry{name, contents});
  std::string out;
  db::AppendJson(out, file);
  return out;
}

// What the store holds before an import whose changes a test checks: one company with a
// leakage, a picture it uses, one nothing uses, and (see storeOldData) a profile.
inline const std::vector<std::string> kStoredRows = {
    R"({"company": {"id": "old-c", "name": "Old", "deletedAt": ""}, "project": {"id": "old-p", "name": "Old audit", "deletedAt": ""},
        "leakage": {"id": "old-l", "deletedAt": "", "images": [{"src": "one.png"}]}})",
};
inline const Pictures kStoredPictures = {{"one.png", "old one"}, {"unused.png", "old unused"}};

class ImportStoreTest : public StoreTest {
 protected:
  // Stores kStoredRows, kStoredPictures and a profile whose prename is "Before".
  void storeOldData() {
    insertJson(kStoredRows);
    putImages(kStoredPictures);
    mongoModel::MetaDataUser user;
    user.Prename = "Before";
    ASSERT_TRUE(db_.CreateOrUpdateMetaDataDb(user, db::CreateFilterWithKeyAndValuesForCreateUpdate("type", {"user"})));
  }

  // Every stored row, decoded, in natural order.
  std::vector<mongoModel::LeakageDocument> rows() const {
    std::vector<mongoModel::LeakageDocument> out;
    EXPECT_TRUE(db_.aggregate(db::DB::Store::Leakage, {}, [&](const bson_t* row) {
      mongoModel::LeakageDocument document;
      EXPECT_EQ(mongoModel::FromBson(row, document), std::nullopt);
      out.push_back(std::move(document));
    }));
    return out;
  }

  // The stored rows of which `part` is present.
  template <class Part>
  std::vector<mongoModel::LeakageDocument> rowsWith(std::optional<Part> mongoModel::LeakageDocument::*part) const {
    std::vector<mongoModel::LeakageDocument> out;
    for (auto& row : rows())
      if (row.*part) out.push_back(std::move(row));
    return out;
  }

  std::vector<mongoModel::MetaDataUser> profiles() const {
    std::vector<mongoModel::MetaDataUser> out;
    EXPECT_TRUE(db_.GetMetaDataDocuments({db::CreateFilterWithKeyAndValues("type", {"user"})}, out));
    return out;
  }

  Pictures images() const {
    Pictures files;
    for (const auto& entry : std::filesystem::directory_iterator(folders.images()))
      files[entry.path().filename().string()] = testfs::readBytes(entry.path().string());
    return files;
  }
  void putImages(const Pictures& pictures) const {
    for (const auto& [name, content] : pictures) testfs::writeBytes(folders.image(name), content);
  }

  // An import archive: "database/database.json" with the text (none when `databaseJson` is
  // absent) and the pictures under "images/".
  std::string archive(const std::optional<std::string>& databaseJson, const Pictures& pictures = {},
                      const std::string& name = "import.zip") const {
    std::vector<testzip::NewEntry> entries;
    if (databaseJson) entries.push_back({"database/database.json", *databaseJson, std::nullopt});
    for (const auto& [file, content] : pictures) entries.push_back({"images/" + file, content, std::nullopt});
    const std::string path = work / name;
    testzip::writeZip(path, entries);
    return path;
  }

  testfs::ExchangeFolders folders;
  testfs::TempFolder work;
};

}  // namespace storetest
