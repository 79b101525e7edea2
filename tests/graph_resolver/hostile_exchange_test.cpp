// The exchange's operations run as the server runs them, on files a user may be handed or
// find on the machine: archives that would fill the disk, lie about their sizes or hold
// absurdly many entries, pipes, devices and folders under names that should be files, and
// pictures that go while an archive is written. Each ends with a clear answer and a log entry
// saying why, within a bound of time, and leaves the rows, the pictures and the temporary
// folder as they were.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "graph/resolver/resolver.h"
#include "graph_generated/executor_harness.h"
#include "service/file/unzip.h"
#include "service_db/import_fixture.h"
#include "support/log_capture.h"
#include "support/zip_listing.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using storetest::Pictures;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr const char* kImportDatabase = R"(mutation($path: String!) { importDatabase(archivePath: $path) { success } })";
constexpr const char* kImportProject = R"(mutation($path: String!) { importProject(archivePath: $path) { success } })";
constexpr const char* kLegacyBackup = "{ exportNeDbDatabase { link { url } error } }";
constexpr const char* kImportCompanies = R"(mutation($companies: [ImportCompany!]!, $images: [ImportImage!]!) {
  importCompanies(companies: $companies, images: $images, realmName: "r") { success }
})";

const std::vector<std::string> kStoredRows = {
    R"({"company": {"id": "old-c", "name": "Old", "deletedAt": ""}, "project": {"id": "old-p", "name": "Old audit", "deletedAt": ""},
        "leakage": {"id": "old-l", "deletedAt": "", "images": [{"src": "one.png"}]}})",
};
const Pictures kStoredPictures = {{"one.png", "old one"}, {"unused.png", "old unused"}};

// An export file that imports as it stands, by a database and by a project import, with a
// leakage that names the pictures "new.png" and "lie.png".
std::string importableFile() {
  return storetest::v2File({
      {"building.db", R"({"name":"Hall","company":"Acme","_id":"b1","id":"b1"})"},
      {"company.db", R"({"name":"Acme","contactId":null,"addressId":null,"_id":"c1"})"},
      {"project.db", R"({"name":"Audit","company":"Acme","_id":"p1"})"},
      {"leakage.db", R"({"projectId":"p1","buildingId":"b1","images":[{"src":"new.png","checked":true})"
                     "\n"
                     R"({"src":"lie.png","checked":false}],"_id":"l1"})"},
  });
}

std::string pathVariables(const std::string& path) { return R"({"path":")" + path + R"("})"; }

// Bytes free where the import unpacks, as the unpacking reads them.
std::uint64_t freeBytes(const std::string& folder) {
  struct statvfs space;
  EXPECT_EQ(::statvfs(folder.c_str(), &space), 0);
  return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
}

// Releases a reader blocked on one of the pipes once `patience` has passed, so that a fault
// that waits on a pipe fails the test instead of holding it for ever.
class PipeWatch {
 public:
  PipeWatch(std::vector<std::string> pipes, std::chrono::seconds patience)
      : pipes_(std::move(pipes)), thread_([this, patience] { watch(patience); }) {}
  ~PipeWatch() {
    done_ = true;
    thread_.join();
  }
  bool released() const { return released_; }

 private:
  void watch(std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (std::chrono::steady_clock::now() < deadline) continue;
      for (const std::string& pipe : pipes_) {
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) continue;  // nobody waits on it
        released_ = true;
        ::close(fd);
      }
    }
  }
  std::vector<std::string> pipes_;
  std::atomic<bool> done_{false}, released_{false};
  std::thread thread_;
};

class HostileExchangeTest : public storetest::ImportStoreTest {
 protected:
  void SetUp() override {
    insertJson(kStoredRows);
    putImages(kStoredPictures);
    fs::create_directories(work / "device");
  }

  testing_resolver::Outcome run(const std::string& operation, const std::string& variables = "{}") {
    return testing_resolver::run(resolver_, operation, variables);
  }

  std::vector<std::string> tempFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folders.temp.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string pipe(const std::string& path) const {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return path;
  }

  graph::Resolver resolver_{&db_, {}};
};

struct HostileCase {
  std::string what;
  std::string operation;
  std::string variables;
  std::string answer;  // the data
  std::vector<std::string> logged;  // why, in the log
  std::function<void(configs::EnvironmentVariablesStruct&)> lowerBounds = {};
  bool storesRows = false;  // a picture that cannot be read does not stop the leak-detector import
  std::vector<std::string> leftInTemp = {};
};

TEST_F(HostileExchangeTest, HostileFilesAreRefusedWithAReasonAndChangeNothing) {
  // Archives, each refused by importDatabase and by importProject.
  struct Archive {
    std::string what;
    std::string path;
    std::string logged;
    std::function<void(configs::EnvironmentVariablesStruct&)> lowerBounds = {};
  };
  const std::string zeros(4 * kMiB, '\0');
  std::vector<testzip::NewEntry> manyPictures = {{"database/database.json", importableFile()}};
  for (int i = 0; i < 2000; ++i) manyPictures.push_back({"images/p" + std::to_string(i) + ".png", "p"});
  testzip::writeZip(work / "many.zip", manyPictures);
  // Pictures within their bound that together need more than the disk has.
  const std::uint64_t pictureBound = configs::EnvironmentVariables().MaxPictureBytes;
  // A few pictures more than it takes, should the disk gain room meanwhile.
  const std::uint64_t enoughToFill = (freeBytes(folders.temp.path()) + file::kFreeSpaceMargin) / pictureBound + 16;
  ASSERT_LT(enoughToFill, 60000u) << "a disk this large needs a larger archive";
  std::vector<testzip::RawEntry> filling = {testzip::deflatedEntry("database/database.json", importableFile())};
  for (std::uint64_t i = 0; i < enoughToFill; ++i) {
    filling.push_back(testzip::deflatedEntry("images/f" + std::to_string(i) + ".png", "f"));
    filling.back().size = pictureBound;
  }
  testzip::writeRawZip(work / "filling.zip", filling);
  testzip::RawEntry lying = testzip::deflatedEntry("images/lie.png", std::string(64 * 1024, '\0'));
  lying.size = 10;
  testzip::writeRawZip(work / "lying.zip", {testzip::deflatedEntry("database/database.json", importableFile()), lying});

  const Archive archives[] = {
      {"a zip bomb of database.json", archive(std::string(4 * kMiB, ' '), {}, "file-bomb.zip"),
       "archive entry database/database.json declares 4194304 bytes, more than the 1048576 an import takes",
       [](auto& settings) { settings.MaxImportFileBytes = kMiB; }},
      {"a zip bomb of a picture", archive(importableFile(), {{"bomb.png", zeros}}, "picture-bomb.zip"),
       "archive entry images/bomb.png declares 4194304 bytes, more than the 1048576 an import takes",
       [](auto& settings) { settings.MaxPictureBytes = kMiB; }},
      {"pictures that would fill the disk", work / "filling.zip", "bytes where"},
      {"thousands of entries", work / "many.zip", "the archive has 2001 entries, more than the 1000 an import takes",
       [](auto& settings) { settings.MaxArchiveEntries = 1000; }},
      {"a declared size that lies", work / "lying.zip", "archive entry images/lie.png holds more than the 10 bytes it declares"},
  };
  std::vector<HostileCase> cases;
  for (const Archive& a : archives) {
    cases.push_back({a.what + " (importDatabase)", kImportDatabase, pathVariables(a.path),
                     R"({"importDatabase":{"success":false}})", {"failed to unzip archive", a.logged}, a.lowerBounds});
    cases.push_back({a.what + " (importProject)", kImportProject, pathVariables(a.path),
                     R"({"importProject":{"success":false}})", {"failed to unzip archive", a.logged}, a.lowerBounds});
  }

  // Legacy files that are a pipe and a folder: left out of the backup, which is made all the same.
  configs::EnvironmentVariables().NeDBs = {"leakage.db", "pipe.db", "folder.db"};
  testfs::writeBytes(folders.data / "leakage.db", "{\"a\":1}\n");
  const std::string legacyPipe = pipe(folders.data / "pipe.db");
  fs::create_directory(folders.data / "folder.db");
  cases.push_back({"a pipe and a folder under legacy names", kLegacyBackup, "{}",
                   R"({"exportNeDbDatabase":{"link":{"url":"http://localhost:8081/static/temp/export.zip"},"error":true}})",
                   {legacyPipe + " could not be opened", folders.data / "folder.db could not be opened"},
                   {}, false, {"export.zip"}});

  // Pictures of the leak detector that are a device and a pipe: the leakage is imported
  // without them.
  fs::create_symlink("/dev/zero", work / "device/zero.jpg");
  const std::string devicePipe = pipe(work / "device/pipe.jpg");
  for (const char* picture : {"zero.jpg", "pipe.jpg"}) {
    const std::string variables = R"({"companies":[{"company":"Device )" + std::string(picture) +
                                  R"(","contact":{"email":"a@example.com"},"address":{"city":"Town"},)"
                                  R"("projects":[{"name":"Visit","leakages":[{"building_name":"Hall","place":"North",)"
                                  R"("imgName":")" + picture + R"(","imgPath":"device"}]}]}],)"
                                  R"("images":[{"name":")" + work / ("device/" + std::string(picture)) + R"(","contents":""}]})";
    cases.push_back({std::string("a leak-detector picture ") + picture, kImportCompanies, variables,
                     R"({"importCompanies":{"success":true}})", {"no image could be saved for device"}, {}, true});
  }

  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    const configs::EnvironmentVariablesStruct saved = configs::EnvironmentVariables();
    if (c.lowerBounds) c.lowerBounds(configs::EnvironmentVariables());
    const auto rowsBefore = stored();
    const auto picturesBefore = images();
    const auto tempBefore = tempFolder();
    testlog::LogCapture log;
    testing_resolver::Outcome outcome;
    {
      PipeWatch watch({legacyPipe, devicePipe}, std::chrono::seconds(60));
      outcome = run(c.operation, c.variables);
      EXPECT_FALSE(watch.released()) << "waited on a pipe";
    }
    configs::EnvironmentVariables() = saved;

    EXPECT_EQ(outcome.data, c.answer);
    EXPECT_EQ(outcome.errors, "[]");
    for (const std::string& reason : c.logged) EXPECT_THAT(log.text(), HasSubstr(reason));
    EXPECT_EQ(images(), picturesBefore);
    if (c.storesRows) {
      ASSERT_EQ(stored().size(), rowsBefore.size() + 1);
      EXPECT_THAT(stored().back(), Not(HasSubstr("\"src\"")));  // no picture is referenced
    } else {
      EXPECT_EQ(stored(), rowsBefore);
    }
    std::vector<std::string> expectedTemp = tempBefore;
    expectedTemp.insert(expectedTemp.end(), c.leftInTemp.begin(), c.leftInTemp.end());
    EXPECT_EQ(tempFolder(), expectedTemp);
    for (const std::string& left : c.leftInTemp) fs::remove(folders.temp / left);
  }
}

TEST_F(HostileExchangeTest, TheLegacyBackupHoldsWhatCouldBeRead) {
  configs::EnvironmentVariables().NeDBs = {"leakage.db", "pipe.db", "folder.db", "user.db"};
  testfs::writeBytes(folders.data / "leakage.db", "{\"a\":1}\n");
  testfs::writeBytes(folders.data / "user.db", "{}\n");
  pipe(folders.data / "pipe.db");
  fs::create_directory(folders.data / "folder.db");
  ASSERT_EQ(run(kLegacyBackup).errors, "[]");
  std::string error;
  const auto entries = testzip::readZip(folders.archive(), &error);
  EXPECT_EQ(error, "");
  EXPECT_THAT(testzip::names(entries), ::testing::ElementsAre("database/leakage.db", "database/user.db", "images/",
                                                              "images/one.png", "images/unused.png"));
}

TEST_F(HostileExchangeTest, EntriesTheImportDoesNotReadAreNeitherUnpackedNorCounted) {
  // Each of them alone would break a bound if it were unpacked.
  configs::EnvironmentVariables().MaxPictureBytes = kMiB;
  configs::EnvironmentVariables().MaxImportFileBytes = kMiB;
  const std::string zeros(4 * kMiB, '\0');
  testzip::writeZip(work / "outside.zip", {{"database/database.json", importableFile()},
                                           {"images/new.png", "new"},
                                           {"images/sub/deep.png", zeros},
                                           {"database/other.json", zeros},
                                           {"other/bomb.bin", zeros},
                                           {"images/sub/", ""},
                                           {"other/", ""}});
  testlog::LogCapture log;
  EXPECT_EQ(run(kImportDatabase, pathVariables(work / "outside.zip")).data, R"({"importDatabase":{"success":true}})");
  for (const char* skipped : {"images/sub/deep.png", "database/other.json", "other/bomb.bin", "images/sub/", "other/"})
    EXPECT_THAT(log.text(), HasSubstr(std::string("archive entry not read by the import, skipped: ") + skipped));
  EXPECT_EQ(images(), (Pictures{{"new.png", "new"}}));
  EXPECT_TRUE(tempFolder().empty());
}

TEST_F(HostileExchangeTest, PicturesThatComeAndGoDuringBackupsLeaveCompleteArchives) {
  // Edits and logo changes remove pictures without the exchange lock; every backup made
  // meanwhile is a whole archive whatever it met.
  constexpr int kPictures = 300;
  const std::string content(8 * 1024, 'p');
  for (int i = 0; i < kPictures; ++i) testfs::writeBytes(folders.image("c" + std::to_string(i) + ".png"), content);
  configs::EnvironmentVariables().NeDBs = {};
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    // Removed, then back whole under its name (never half written).
    const std::string fresh = work / "fresh.png";
    for (int i = 0; !stop; i = (i + 1) % kPictures) {
      const std::string picture = folders.image("c" + std::to_string(i) + ".png");
      fs::remove(picture);
      testfs::writeBytes(fresh, content);
      fs::rename(fresh, picture);
    }
  });
  for (int backup = 0; backup < 5; ++backup) {
    const auto outcome = run(kLegacyBackup);
    EXPECT_EQ(outcome.data,
              R"({"exportNeDbDatabase":{"link":{"url":"http://localhost:8081/static/temp/export.zip"},"error":true}})");
    std::string error;
    for (const auto& entry : testzip::readZip(folders.archive(), &error))
      if (entry.name.starts_with("images/c")) {
        EXPECT_EQ(entry.content, content) << entry.name;
      }
    EXPECT_EQ(error, "");
  }
  stop = true;
  churn.join();
}

}  // namespace
