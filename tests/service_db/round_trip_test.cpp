// Export, import, export again, on the reference data set (50 companies, 10,000 leakages with
// pictures) with a few entities soft-deleted: the second export and every read of the store
// match the first, up to the fresh ids the import draws and what the file format does not
// carry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <chrono>
#include <map>
#include <set>
#include <span>

#include "import_fixture.h"
#include "mongoModel/bson_codec.h"
#include "common/sanitizers.h"
#include "refdata/large_site.h"
#include "refdata/reference_data.h"
#include "service/db/import_tables.h"
#include "support/log_capture.h"
#include "support/zip_listing.h"

namespace {

namespace mm = mongoModel;
using storetest::Pictures;

constexpr int kImageKind = 9;  // the reference data set's picture ids
constexpr int kProjectKind = 4;
constexpr int kBuildingKind = 2;

// Keys whose values the import draws afresh or the file does not hold: every id (the export's
// short ids and the UUIDs of the entities) and fields the rows keep but the file has no place
// for (a contact's role, the leak detector's readings of a leakage).
const std::set<std::string> kNotCarried = {"id",   "_id", "projectId", "buildingId", "contactId", "addressId",
                                           "role", "resolvableUnderPressure", "sn", "sw", "gain", "sens2X"};
// Deletion times: the import sets the time of the import, so only whether one is set counts.
const std::set<std::string> kDeletionTimes = {"deletedAt", "_deleted_at", "$$date"};

// A JSON value with the keys above left out or reduced, object members sorted by key and
// arrays taken as sets (a building comes once per row that holds a copy of it, and the rows
// holding an entity differ between the two stores).
std::string canonical(const support::json::Value& value) {
  if (value.isObject()) {
    std::map<std::string, std::string> members;
    for (const auto& [key, member] : value.members()) {
      if (kNotCarried.count(key)) continue;
      if (kDeletionTimes.count(key)) {
        const bool set = !(member.isNull() || (member.isString() && member.text().empty()));
        members[key] = set ? "set" : "live";
        continue;
      }
      members[key] = canonical(member);
    }
    std::string out = "{";
    for (const auto& [key, member] : members) out += key + ":" + member + ",";
    return out + "}";
  }
  if (value.isArray()) {
    std::set<std::string> elements;
    for (const auto& element : value.items()) elements.insert(canonical(element));
    std::string out = "[";
    for (const auto& element : elements) out += element + ",";
    return out + "]";
  }
  return support::json::write(value);
}

// A BSON document in the canonical form above.
std::string canonical(const mongoModel::Bson& document) {
  char* text = bson_as_relaxed_extended_json(document.get(), nullptr);
  auto parsed = support::json::parse(text);
  bson_free(text);
  EXPECT_TRUE(parsed);
  return parsed ? canonical(*parsed) : "";
}

// "database.json" table by table, each table as the set of its canonical records; an
// absent table and an empty one compare alike.
std::map<std::string, std::multiset<std::string>> tables(const std::string& databaseJson) {
  auto parsed = support::json::parse(databaseJson);
  EXPECT_TRUE(parsed);
  db::Export file;
  EXPECT_TRUE(support::json::decode(*parsed, file));
  std::map<std::string, std::multiset<std::string>> out;
  for (const db::ExportEntry& entry : file.Entries) {
    auto& records = out[entry.Filename];
    db::TableRecordReader reader([&](std::string_view text) -> support::Status {
      auto record = db::ParseTableRecord(text);
      if (!record) return record.error();
      records.insert(canonical(*record));
      return {};
    });
    EXPECT_TRUE(reader.feed(entry.Contents) && reader.finish()) << entry.Filename;
  }
  std::erase_if(out, [](const auto& table) { return table.second.empty(); });
  return out;
}

struct Archive {
  std::string databaseJson;
  Pictures pictures;
};

class RoundTripTest : public storetest::ImportStoreTest {
 protected:
  // The database export, read back from the archive it wrote.
  Archive exportDatabase() const {
    EXPECT_EQ(db_.DatabaseExport().url, std::string(testfs::ExchangeFolders::tempUrl) + "/export.zip");
    Archive out;
    for (auto& entry : testzip::readZip(folders.archive())) {
      if (entry.name == "database/database.json")
        out.databaseJson = std::move(entry.content);
      else if (entry.name.starts_with("images/") && entry.name.size() > 7)
        out.pictures[entry.name.substr(7)] = std::move(entry.content);
    }
    return out;
  }

  // What the store's reads answer, as the resolvers present them: companies with their
  // projects, buildings (the copies of one building merged, with the places the rows name)
  // and places; a project of each company with its leakages; the soft-deleted projects and leakages as
  // the lists they make; the descriptions. Each a set of canonical records.
  std::map<std::string, std::multiset<std::string>> reads() const {
    std::map<std::string, std::multiset<std::string>> out;
    auto add = [&](const std::string& read, const auto& record) { out[read].insert(canonical(mm::ToBson(record))); };
    auto live = db_.GetCompanies(false);
    auto deletedProjects = db_.DeletedProjects();
    auto deletedLeakages = db_.DeletedLeakages();
    EXPECT_TRUE(live && deletedProjects && deletedLeakages);
    if (!(live && deletedProjects && deletedLeakages)) return out;
    for (const auto& company : *live) out["getCompanies"].insert(companyView(company));
    for (const auto& row : *deletedProjects)
      for (const auto& project : row.Projects) add("deletedProjects", project);
    for (const auto& row : *deletedLeakages)
      for (const auto& project : row.Projects)
        for (const auto& leakage : project.Leakages.value_or(std::vector<mm::Leakage>{}))
          if (leakage.DeletedAt.value_or("") != "") add("deletedLeakages", leakage);
    // The first project of every company: each company's leakages read once.
    for (const auto& company : *live)
      for (const auto& project : std::span(company.Projects).first(std::min<std::size_t>(1, company.Projects.size()))) {
        auto leakages = db_.LeakagesOfProject(project.ID.value_or(""));
        auto one = db_.GetProject(project.ID.value_or(""));
        EXPECT_TRUE(leakages && one);
        if (leakages) out["leakagesOfProject"].insert(companyView(*leakages));
        if (one) out["getProject"].insert(companyView(*one));
      }
    mm::LeakageDescriptionDTO descriptions;
    EXPECT_TRUE(db_.GetLeakageCollectionDocument(db::QueryCommX(), descriptions));
    add("descriptions", descriptions);
    return out;
  }

  // A company read: the company, its projects, its buildings by name with the named places
  // of all their copies, and its named places.
  static std::string companyView(const mm::GenericQueryResultDTO& row) {
    std::string out = row.Company ? canonical(mm::ToBson(*row.Company)) : "none";
    std::set<std::string> projects, places;
    std::map<std::string, std::set<std::string>> buildings;
    for (const auto& project : row.Projects) projects.insert(canonical(mm::ToBson(project)));
    auto named = [](const mm::Place& place) { return place.Name.value_or("") != ""; };
    for (const auto& building : row.Locations) {
      auto& ofBuilding = buildings[building.Name.value_or("") + (building.DeletedAt.value_or("") != "" ? " deleted" : "")];
      for (const auto& place : building.Places.value_or(std::vector<mm::Place>{}))
        if (named(place)) ofBuilding.insert(canonical(mm::ToBson(place)));
    }
    for (const auto& place : row.Places)
      if (named(place)) places.insert(canonical(mm::ToBson(place)));
    for (const auto& project : projects) out += "\nproject " + project;
    for (const auto& [building, ofBuilding] : buildings) {
      out += "\nbuilding " + building;
      for (const auto& place : ofBuilding) out += " " + place;
    }
    for (const auto& place : places) out += "\nplace " + place;
    return out;
  }

  // Stores the rows of the large site (see refdata/large_site.h) of that many leakages in one
  // company.
  void storeLargeSite(std::size_t leakages) {
    const refdata::LargeSite site(leakages);
    std::vector<mongoModel::Bson> rows;
    for (const bson_t* row : site.rows()) rows.emplace_back(bson_copy(row));
    ASSERT_TRUE(db_.InsertManyLeakageDb(std::move(rows)));
  }

  // The archive of the last export, copied where the next export does not replace it.
  std::string keptExport(const std::string& name) const {
    const std::string path = work / name;
    std::filesystem::copy_file(folders.archive(), path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }

  // The companies, buildings, projects and leakages of the two export files are the same.
  static void expectTheSameSite(const std::string& exported, const std::string& exportedAgain) {
    const auto before = tables(exported);
    auto after = tables(exportedAgain);
    // The import gives a project without a CO2 amount the amount "".
    std::multiset<std::string> projects;
    for (std::string project : after["project.db"]) {
      if (const auto at = project.find(R"(Co2Amount:"",)"); at != std::string::npos) project.erase(at, 13);
      projects.insert(std::move(project));
    }
    after["project.db"] = std::move(projects);
    for (const char* table : {"company.db", "building.db", "project.db", "leakage.db"})
      EXPECT_EQ(after[table], before.at(table)) << table;
  }

  void emptyStore() {
    ASSERT_TRUE(db_.DeleteManyLeakageDb(mongoModel::Bson(bson_new())));
    std::filesystem::remove_all(folders.images());
    std::filesystem::create_directory(folders.images());
  }
};

TEST_F(RoundTripTest, ExportImportExportKeepsTheFileThePicturesAndWhatEveryReadAnswers) {
  const refdata::ReferenceData data;
  {
    std::vector<mongoModel::Bson> rows;
    for (const bson_t* row : data.rows()) rows.emplace_back(bson_copy(row));
    ASSERT_TRUE(db_.InsertManyLeakageDb(std::move(rows)));
  }
  Pictures pictures;
  for (std::size_t n = 0; n < 2 * data.leakageRows(); ++n)
    pictures[refdata::makeId(kImageKind, n) + (n % 2 ? ".jpeg" : ".png")] = "picture " + std::to_string(n);
  for (std::size_t c = 0; c < refdata::kCompanies; ++c) pictures[data.companyId(c) + ".png"] = "logo " + std::to_string(c);
  putImages(pictures);
  // A project without leakages, as the client creates one (with a CO2 amount: the import gives
  // a project without one the amount "").
  model::UpdateProject empty;
  empty.Name = "Planned visit";
  empty.Co2Amount = 0.5;
  empty.CompanyName = data.companyId(3);
  ASSERT_TRUE(db_.CreateOrUpdateProject(empty));
  // Soft-deleted entities of each kind the file carries (a soft-deleted company is not
  // exported).
  ASSERT_TRUE(db_.SoftDeleteLeakage(data.leakageId(1)).second);
  ASSERT_TRUE(db_.SoftDeleteProject(refdata::makeId(kProjectKind, 7)).second);
  ASSERT_TRUE(db_.SoftDeleteBuilding(refdata::makeId(kBuildingKind, 9)).second);
  mm::MetaDataUser user;
  user.Prename = "Ada";
  user.Email = "ada@example.com";
  ASSERT_TRUE(db_.CreateOrUpdateMetaDataDb(user, db::CreateFilterWithKeyAndValuesForCreateUpdate("type", {"user"})));

  testlog::LogCapture quiet(support::log::Level::Error);  // no line for every picture copied
  const Archive first = exportDatabase();
  ASSERT_FALSE(first.databaseJson.empty());
  EXPECT_EQ(first.pictures, pictures);
  const auto readsBefore = reads();
  const std::string archivePath = work / "reference.zip";
  std::filesystem::copy_file(folders.archive(), archivePath);

  emptyStore();
  ASSERT_EQ(db_.ZipDatabaseImport(archivePath, false, true), db::imports::Outcome::Complete);
  EXPECT_EQ(images(), pictures);
  ASSERT_EQ(profiles().size(), 1u);
  EXPECT_EQ(profiles()[0].Email, "ada@example.com");

  const Archive second = exportDatabase();
  EXPECT_EQ(second.pictures, pictures);
  const auto tablesBefore = tables(first.databaseJson), tablesAfter = tables(second.databaseJson);
  EXPECT_EQ(tablesBefore.at("leakage.db").size(), data.leakageRows());
  for (const auto& [table, records] : tablesBefore) EXPECT_EQ(tablesAfter.at(table), records) << table;
  EXPECT_EQ(tablesAfter.size(), tablesBefore.size());

  const auto readsAfter = reads();
  EXPECT_THAT(readsAfter.at("getCompanies"), ::testing::Contains(::testing::HasSubstr("Planned visit")));
  EXPECT_EQ(readsBefore.at("deletedProjects").size(), 1u);
  EXPECT_EQ(readsBefore.at("deletedLeakages").size(), 1u);
  for (const auto& [read, answers] : readsBefore) {
    ASSERT_TRUE(readsAfter.count(read)) << read;
    EXPECT_EQ(readsAfter.at(read), answers) << read;
  }
}

// Text that repeats across the leakages shrinks in an archive far more than a picture can: an
// export whose leakages share a long remark imports back, whatever the ratio.
TEST_F(RoundTripTest, AnExportWhoseLeakagesShareALongRemarkImportsBack) {
  storeLargeSite(2'500);
  std::string remark;
  while (remark.size() < 4'000) remark += "The hose at the coupling behind the dryer hisses. ";
  remark.resize(4'000);
  {
    auto leakages = db_.collection(db::DB::Store::Leakage);
    ASSERT_TRUE(leakages);
    const mongoModel::Bson every(bson_new());
    const mongoModel::Bson update(BCON_NEW("$set", "{", "leakage.comment", BCON_UTF8(remark.c_str()), "}"));
    bson_error_t error;
    ASSERT_TRUE(mongoc_collection_update_many(leakages->get(), every.get(), update.get(), nullptr, nullptr, &error))
        << error.message;
  }
  testlog::LogCapture quiet(support::log::Level::Error);
  const Archive first = exportDatabase();
  const std::string archivePath = keptExport("remarks.zip");
  ASSERT_GT(first.databaseJson.size(), 100 * std::filesystem::file_size(archivePath)) << "shrinks less than the case";
  ASSERT_EQ(db_.ZipDatabaseImport(archivePath, false, true), db::imports::Outcome::Complete);
  expectTheSameSite(first.databaseJson, exportDatabase().databaseJson);
}

// A site of 100,000 leakages in one company is restored over itself (the rows it replaces
// removed a batch at a time) and comes back with the same companies, projects, buildings and
// leakages. The times of the export and the import are recorded with the test's result.
TEST_F(RoundTripTest, ARestoreOfACompanyOf100000LeakagesBringsBackTheSameSite) {
  if (testcommon::kAddressSanitizer) GTEST_SKIP() << "a customer's size, run in the normal build";
  constexpr std::size_t kLeakages = 100'000;
  storeLargeSite(kLeakages);
  testlog::LogCapture quiet(support::log::Level::Error);
  const auto started = std::chrono::steady_clock::now();
  const Archive first = exportDatabase();
  const std::string archivePath = keptExport("large-site.zip");
  const auto exported = std::chrono::steady_clock::now();
  ASSERT_EQ(db_.ZipDatabaseImport(archivePath, false, true), db::imports::Outcome::Complete);
  const auto imported = std::chrono::steady_clock::now();
  const auto milliseconds = [](auto time) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(time).count());
  };
  RecordProperty("exportMilliseconds", milliseconds(exported - started));
  RecordProperty("importMilliseconds", milliseconds(imported - exported));

  const std::size_t rows = kLeakages + refdata::kSmallCompanies * refdata::kSmallCompanyLeakages;
  const auto counted = db_.CountLeakages();
  EXPECT_EQ(counted ? *counted : -1, static_cast<std::int64_t>(rows));
  EXPECT_EQ(tables(first.databaseJson).at("leakage.db").size(), rows);
  expectTheSameSite(first.databaseJson, exportDatabase().databaseJson);
}

}  // namespace
