// The import of companies recorded by the leak detector against the development server, with
// its pictures as local files made by the tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "import_fixture.h"
#include "support/log_capture.h"

namespace {

namespace mm = mongoModel;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// A PNG data URL used as a company logo. The import is expected to store it as a file whose name
// ends in ".png".
constexpr const char* kLogo = "data:image/png;base64,bG9nbw==";
// A JPEG header up to its frame: enough for a picture decoder to recognise it.
const std::string kJpeg("\xff\xd8\xff\xc0\x00\x0b\x08\x00\x01\x00\x01\x01\x01\x11\x00\xff\xd9", 17);

// Sets only the building name, place and the two comment codes; every other leakage field keeps
// its default.
model::ImportLeakage leakage(const std::string& building, std::optional<std::string> place, std::optional<std::string> commRup,
                             std::optional<std::string> commM = std::nullopt) {
  model::ImportLeakage input;
  input.BuildingName = building;
  input.Place = std::move(place);
  input.CommRup = std::move(commRup);
  input.CommM = std::move(commM);
  return input;
}

// Builds one project with the given leakages, cost mode "0x02" and unit CFM. Contact and address
// are always set, because the refusal cases remove them to provoke an error.
model::ImportCompany company(const std::string& name, std::vector<model::ImportLeakage> leakages) {
  model::ImportCompany input;
  input.Company = name;
  input.Contact = model::UpdateContact{"c@example.com", std::nullopt, "Erika", std::nullopt, model::RoleCustomer};
  input.Address = model::UpdateAddress{"Main", "1", "12345", "Town"};
  model::ImportProject project;
  project.Name = "Survey";
  project.CostBase = 12.5;
  project.EnergyCost = 3.5;
  project.CMod = "0x02";
  project.UnitV = model::UnitCfm;
  project.Leakages = std::move(leakages);
  input.Projects = std::vector<model::ImportProject>{project};
  return input;
}

class CompanyImportTest : public storetest::ImportStoreTest {
 protected:
  // A picture the leak detector's data names, as a local file.
  model::ImportImage picture(const std::string& name, const std::string& content) const {
    // Writes the file under work/device and returns its path with an empty second field.
    std::filesystem::create_directories(work / "device");
    testfs::writeBytes(work / ("device/" + name), content);
    return model::ImportImage{work / ("device/" + name), ""};
  }
};

TEST_F(CompanyImportTest, NewCompanyWithItsProjectLeakagesAndPictures) {
  // This stored measure becomes row 0, so the three leakage rows are stored[1] to stored[3].
  insertJson({R"({"measure": {"id": "m-stored", "name": "Seal", "deletedAt": ""}})"});
  auto first = leakage("Hall", "North", "0x11", "SEAL");
  std::string folder = work / "device";
  // Upper-casing the folder makes it match the picture's real folder only when letter case is
  // ignored.
  std::transform(folder.begin(), folder.end(), folder.begin(), [](unsigned char c) { return std::toupper(c); });
  first.ImgName = "a.jpg";
  first.ImgPath = folder;  // matched ignoring case
  first.LeakTag = 7;
  // A pressure of 1000000 is expected back as the text "1e+06".
  first.Pressure = 1000000;
  // The second leakage differs from the first only in letter case. The third has another building
  // and no CommRup code.
  auto input = company("Fresh", {first, leakage("hall", "NORTH", "0x10"), leakage("Shed", "South", std::nullopt)});
  input.Image = kLogo;
  // Only a.jpg is named by a leakage, so other.png must not be saved.
  const std::vector<model::ImportImage> devicePictures = {picture("other.png", "other"), picture("a.jpg", kJpeg)};

  // Empty company and project targets make this a new company.
  ASSERT_TRUE(db_.ImportCompanies("", "", devicePictures, input));
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 4u);  // the stored measure and one row per leakage
  const mm::LeakageDocument &a = stored[1], &b = stored[2], &c = stored[3];

  EXPECT_EQ(a.Company->Name, "Fresh");
  EXPECT_EQ(a.Company->Contact->Role, "CUSTOMER");
  EXPECT_EQ(a.Company->Address->City, "Town");
  ASSERT_THAT(a.Company->Logo.value_or(""), EndsWith(".png"));
  // The saved logo file is expected to hold "logo".
  EXPECT_EQ(images().at(*a.Company->Logo), "logo");
  EXPECT_EQ(b.Company->ID, a.Company->ID);
  // Values the input leaves unset are stored as "0".
  EXPECT_EQ(a.Project->Co2Amount, "0");
  EXPECT_EQ(a.Project->CostBase, "12.5");
  EXPECT_EQ(a.Project->CostTime, "0");
  EXPECT_EQ(a.Project->UnitV, "CFM");
  EXPECT_EQ(a.Project->EnergyCost, std::nullopt);  // not stored in cost mode 0x02
  EXPECT_EQ(a.Leakage->LeakTag, "7");
  EXPECT_EQ(a.Leakage->Pressure, "1e+06");
  EXPECT_EQ(a.Leakage->Level, "0");

  // Names differing in letter case share one building and one place; a stored description is
  // reused under its own name while the leakage keeps the imported text.
  EXPECT_EQ(b.Location->ID, a.Location->ID);
  EXPECT_EQ(b.Place->ID, a.Place->ID);
  EXPECT_NE(c.Location->ID, a.Location->ID);
  EXPECT_EQ(a.Measure->ID, "m-stored");
  EXPECT_EQ(a.Measure->Name, "Seal");
  EXPECT_EQ(a.Leakage->CommM, "SEAL");
  EXPECT_EQ(b.Measure->ID, c.Measure->ID);  // both without a measure text share a nameless one
  EXPECT_EQ(b.Measure->Name, std::nullopt);

  // The expected state for each leakage row in order: CommRup "0x11" gives completed/yes, "0x10"
  // completed/no, and no code inProgress/no.
  const std::pair<std::string, std::string> states[] = {{"actions.completed", "actions.yes"},
                                                        {"actions.completed", "actions.no"},
                                                        {"actions.inProgress", "actions.no"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(stored[i + 1].Leakage->Status, states[i].first) << i;
    EXPECT_EQ(stored[i + 1].Leakage->ResolvableUnderPressure, states[i].second) << i;
  }
  // Only the leakage that names a picture gets one.
  ASSERT_TRUE(a.Leakage->Images);
  ASSERT_EQ(a.Leakage->Images->size(), 1u);
  EXPECT_EQ((*a.Leakage->Images)[0].Checked, true);
  EXPECT_EQ(images().at((*a.Leakage->Images)[0].Src.value_or("")), kJpeg);
  EXPECT_FALSE(b.Leakage->Images);
  EXPECT_FALSE(c.Leakage->Images);
  // Two files: the logo and a.jpg.
  EXPECT_EQ(images().size(), 2u);
}

TEST_F(CompanyImportTest, IntoAStoredCompanyAndATargetProject) {
  // The stored company Acme has building Hall on one row and project pr-id on another. Only the
  // first row has a contact.
  insertJson({R"({"company": {"id": "acme-id", "name": "Acme", "logo": "acme.png", "deletedAt": "", "contact": {"email": "kept@example.com"}},
                  "location": {"id": "hall-id", "name": "Hall", "deletedAt": ""}})",
              R"({"company": {"id": "acme-id", "name": "Acme", "logo": "acme.png", "deletedAt": ""},
                  "project": {"id": "pr-id", "name": "Running", "deletedAt": ""}})"});
  auto input = company("Acme", {leakage("HALL", "North", std::nullopt)});
  input.Image = kLogo;
  // The company is given by name and the project by id.
  ASSERT_TRUE(db_.ImportCompanies("Acme", "pr-id", {}, input));

  const auto stored = rows();
  // The two stored rows plus one new leakage row.
  ASSERT_EQ(stored.size(), 3u);
  const mm::LeakageDocument& row = stored[2];
  EXPECT_EQ(row.Company->ID, "acme-id");
  // The stored logo and contact are kept, not replaced by the imported ones.
  EXPECT_EQ(row.Company->Logo, "acme.png");
  EXPECT_EQ(row.Company->Contact->Email, "kept@example.com");
  EXPECT_EQ(row.Project->ID, "pr-id");
  EXPECT_EQ(row.Project->Name, "Running");
  EXPECT_EQ(row.Project->Leakages, std::nullopt);
  // "HALL" matches the stored "Hall" when letter case is ignored.
  EXPECT_EQ(row.Location->ID, "hall-id");
  EXPECT_TRUE(images().empty());  // the logo sent along is not kept: the stored company has its own
}

TEST_F(CompanyImportTest, ACompanyWithoutProjectsIsStoredAlone) {
  auto input = company("Lonely", {});
  // With no project list, the import stores a lone company row.
  input.Projects.reset();
  ASSERT_TRUE(db_.ImportCompanies("", "", {}, input));
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Company->Name, "Lonely");
  EXPECT_FALSE(stored[0].Project || stored[0].Leakage);
}

TEST_F(CompanyImportTest, RefusedImportsStoreNothing) {
  // A company named as a target must be live; this one has a deletedAt mark.
  insertJson({R"({"company": {"id": "gone-id", "name": "Gone", "deletedAt": "2024-01-01T00:00:00Z"}})"});
  auto withLogo = [](model::ImportCompany input) {
    input.Image = kLogo;
    return input;
  };
  auto noContact = company("New", {leakage("Hall", "North", std::nullopt)});
  noContact.Contact.reset();
  auto noAddress = company("New", {leakage("Hall", "North", std::nullopt)});
  noAddress.Address.reset();
  auto badLogo = company("New", {leakage("Hall", "North", std::nullopt)});
  badLogo.Image = "no picture";

  struct Case {
    const char* what;
    model::ImportCompany input;
    std::string target = "";
    const char* error;
  };
  // Each case is imported with its target and no project. Its error message must contain the given
  // text.
  const Case cases[] = {
      {"no contact", withLogo(noContact), "", "no contact"},
      {"no address", withLogo(noAddress), "", "no address"},
      {"target not live", withLogo(company("New", {leakage("Hall", "North", std::nullopt)})), "Gone", "Gone"},
      {"project without leakages", withLogo(company("New", {})), "", "at least one document"},
      {"logo that is no picture", badLogo, "", "image type not found"},
  };
  // Each refusal must leave the stored rows and the saved images untouched.
  const auto before = stored();
  for (const Case& c : cases) {
    auto imported = db_.ImportCompanies(c.target, "", {}, c.input);
    ASSERT_FALSE(imported) << c.what;
    EXPECT_THAT(imported.error().message, HasSubstr(c.error)) << c.what;
    EXPECT_EQ(stored(), before) << c.what;
    EXPECT_TRUE(images().empty()) << c.what;
  }
}

}  // namespace

TEST_F(CompanyImportTest, APictureBehindALinkOrWithoutPictureContentIsNotSaved) {
  // A readable file outside, holding a picture: only the link to it makes it refused.
  const model::ImportImage target = picture("target.jpg", kJpeg);
  // The link points to a real JPEG file, so only its being a link can keep it out.
  std::filesystem::create_symlink(target.Name, work / "device/link.jpg");
  // The device list offers the link and a text file under a .jpg name.
  const std::vector<model::ImportImage> devicePictures = {{work / "device/link.jpg", ""}, picture("text.jpg", "not a picture")};
  for (const char* name : {"link.jpg", "text.jpg"}) {
    SCOPED_TRACE(name);
    auto input = leakage("Hall", "North", std::nullopt);
    input.ImgName = name;
    input.ImgPath = work / "device";
    testlog::LogCapture log;
    // Each import still succeeds under its own company name. Only the picture is dropped, with a
    // log entry naming the folder.
    ASSERT_TRUE(db_.ImportCompanies("", "", devicePictures, company(std::string("Visit ") + name, {input})));
    EXPECT_THAT(log.text(), HasSubstr("no image could be saved for " + work / "device"));
    // The latest row is the one this import just stored.
    EXPECT_FALSE(rows().back().Leakage->Images);
    EXPECT_TRUE(images().empty());
  }
}
