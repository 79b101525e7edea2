// Companies in the store: create and update, the reads, soft delete and restore, delete.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "conversation/conversation_company.h"
#include "entity_fixture.h"
#include "graph/model/model_custom.h"
#include "support/base64.h"
#include "support/log_capture.h"

namespace {

using storetest::EntityStoreTest;
using Strings = std::vector<std::string>;
using testlog::LogCapture;

using CompanyStore = EntityStoreTest;

// A data URL whose payload is the Base64 text of 88 bytes (8 given bytes plus 80 'x'). The logo
// test reads the saved file back and compares it with these same bytes, so both places must change
// together.
const std::string kPng = "data:image/png;base64," +
                         support::base64::encode(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(80, 'x'));

// Builds the smallest update input: the name and, if given, the id. With no id,
// CreateOrUpdateCompany creates a company, as the first two tests show.
model::UpdateCompany named(const std::string& name, std::optional<std::string> id = std::nullopt) {
  model::UpdateCompany input;
  input.Company = name;
  input.ID = std::move(id);
  return input;
}

TEST_F(CompanyStore, CreateWritesALiveCompanyUnderItsNewId) {
  model::UpdateCompany input = named("Acme");
  input.Contact = model::UpdateContact{"a@b.c", std::nullopt, "Ann", std::nullopt, model::RoleCustomer};
  input.Image = "short logo text";
  auto created = db_.CreateOrUpdateCompany(input);
  ASSERT_TRUE(created) << created.message();
  // 36 is the length of a hyphenated UUID string.
  EXPECT_EQ(created->ID.size(), 36u);
  EXPECT_EQ(created->Company, "");  // only the id is answered

  // field() yields one JSON-rendered value per stored row, in row order. A new company is one row,
  // so each list has one entry, and the empty deletedAt marks it live.
  EXPECT_EQ(field("company.id"), Strings{"\"" + created->ID + "\""});
  EXPECT_EQ(field("company.deletedAt"), Strings{R"("")"});
  EXPECT_EQ(field("company.logo"), Strings{R"("short logo text")"});
  // The role is not written; an address sent without fields is an empty record.
  EXPECT_EQ(field("company.contact"), Strings{R"({ "email" : "a@b.c", "prename" : "Ann" })"});
  EXPECT_EQ(field("company.address"), Strings{"{  }"});

  // The company must be listed among the live ones, which shows that an empty deletedAt counts as
  // live.
  auto live = db_.GetCompanies(false);
  ASSERT_TRUE(live);
  EXPECT_EQ(companyNames(*live), Strings{"Acme"});
}

TEST_F(CompanyStore, CreateWithoutIdLeavesRowsWithAnEmptyCompanyIdAlone) {
  // A row whose company id is the empty string must not be matched by a create without an id.
  // Otherwise "Nameless id" would be renamed instead of a second row being added.
  insertJson({R"({"company": {"id": "", "name": "Nameless id", "deletedAt": ""}})"});
  ASSERT_TRUE(db_.CreateOrUpdateCompany(named("New")));
  EXPECT_EQ(field("company.name"), (Strings{R"("Nameless id")", R"("New")"}));
}

TEST_F(CompanyStore, UpdateWritesEveryRowFieldByFieldAndKeepsTheDeletedState) {
  // Rows: c1 twice (one with logo, contact and a location, one bare), both soft-deleted, and c2 as
  // a bystander that the update must leave alone.
  insertJson({R"({"company": {"id": "c1", "name": "Old", "logo": "old.png", "deletedAt": "2024-01-01T00:00:00Z",
                              "contact": {"email": "e", "phone": "1", "role": "CUSTOMER"}}, "location": {"id": "b"}})",
              R"({"company": {"id": "c1", "name": "Old", "deletedAt": "2024-01-01T00:00:00Z"}})",
              R"({"company": {"id": "c2", "name": "Other", "deletedAt": ""}})"});
  model::UpdateCompany input = named("Renamed", "c1");
  // Only the phone is set, so the stored email and role on the first row survive and the phone
  // goes from 1 to 2: the contact is edited field by field, not replaced.
  input.Contact = model::UpdateContact{std::nullopt, "2", std::nullopt, std::nullopt, std::nullopt};
  input.Address = model::UpdateAddress{};
  ASSERT_TRUE(db_.CreateOrUpdateCompany(input));

  // Both c1 rows are renamed and c2 keeps its name. "-" is field()'s answer for a row that lacks
  // the field, as c2's logo shows.
  EXPECT_EQ(field("company.name"), (Strings{R"("Renamed")", R"("Renamed")", R"("Other")"}));
  // Without image the logo becomes "".
  EXPECT_EQ(field("company.logo"), (Strings{R"("")", R"("")", "-"}));
  EXPECT_EQ(field("company.contact")[0], R"({ "email" : "e", "phone" : "2", "role" : "CUSTOMER" })");
  // The update leaves the soft-delete mark as it was, so an edit never restores a deleted company.
  EXPECT_EQ(field("company.deletedAt")[1], R"("2024-01-01T00:00:00Z")");

  // The address written as an empty record takes a later edit of one of its fields.
  input.Address = model::UpdateAddress{std::nullopt, std::nullopt, std::nullopt, "Berlin"};
  ASSERT_TRUE(db_.CreateOrUpdateCompany(input));
  // The bare second c1 row takes the city too, since the first update gave every c1 row an empty
  // address record.
  EXPECT_EQ(field("company.address"), (Strings{R"({ "city" : "Berlin" })", R"({ "city" : "Berlin" })", "-"}));
}

TEST_F(CompanyStore, LogoContentIsSavedBeforeTheRowsAndTheReplacedFileRemovedAfter) {
  testfs::writeBytes(images / "old.png", "old");
  testfs::writeBytes(images / "kept.png", "kept");

  struct Case {
    const char* name;
    std::string image;
    std::string deletedImage;
    bool saved;       // a new file holds the content and the logo names it
    bool refused;     // the operation fails and writes nothing
    bool oldRemoved;  // old.png is gone afterwards
  };
  const std::string hundred(100, 'a');
  // 100 bytes of plain text are stored as the logo text itself. An image/png data URL is saved to
  // a new file and the named old.png is removed. 101 bytes of non-image text, and a data URL with
  // characters outside Base64, are refused, and kept.png, named for deletion, survives.
  const Case cases[] = {
      {"text of 100 bytes", hundred, "", false, false, false},
      {"picture content", kPng, "old.png", true, false, true},
      {"content of no image type", std::string(101, 'a'), "kept.png", false, true, false},
      {"malformed Base64", "data:image/png;base64," + std::string(90, '*'), "kept.png", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // old.png is rewritten before each case, so that a removal in an earlier case does not decide
    // this case's oldRemoved.
    testfs::writeBytes(images / "old.png", "old");
    // Each case uses its own id, "c-" plus the case name, so each accepted case adds one row. The
    // two accepted cases give the final count of 2.
    model::UpdateCompany input = named("Logo", "c-" + std::string(c.name));
    input.Image = c.image;
    input.DeletedImage = c.deletedImage;
    auto result = db_.CreateOrUpdateCompany(input);
    EXPECT_EQ(result.ok(), !c.refused);
    const Strings logos = field("company.logo");
    if (c.refused) {
      EXPECT_TRUE(std::filesystem::exists(images / "kept.png"));
      continue;
    }
    ASSERT_FALSE(logos.empty());
    // The field value is JSON text in quotes. Dropping the first and last character leaves the
    // bare file name.
    const std::string logo = logos.back().substr(1, logos.back().size() - 2);
    if (c.saved) {
      EXPECT_EQ(logo.size(), 40u) << logo;  // a new UUID and ".png"
      EXPECT_TRUE(logo.ends_with(".png")) << logo;
      // The file holds the decoded payload, not the Base64 text.
      EXPECT_EQ(testfs::readBytes(images / logo), std::string("\x89PNG\r\n\x1a\n", 8) + std::string(80, 'x'));
    } else {
      EXPECT_EQ(logo, c.image);
    }
    // old.png is removed only in the case that saved a new file and named it for deletion. The
    // text case names none.
    EXPECT_EQ(!std::filesystem::exists(images / "old.png"), c.oldRemoved);
  }
  // Refused requests wrote no row.
  EXPECT_EQ(field("company.id").size(), 2u);
}

// The rows still name the old logo and none names the new one: the old file stays, the new one
// is removed again.
TEST_F(CompanyStore, AFailedWriteKeepsTheReplacedLogoAndLeavesNoNewOne) {
  testfs::writeBytes(images / "old.png", "old");
  const db::DB offline;  // a store without a client: the write fails
  model::UpdateCompany input = named("Acme", "c1");
  input.DeletedImage = "old.png";
  input.Image = kPng;
  input.Contact = model::UpdateContact{"a@b.c", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  LogCapture log;
  EXPECT_FALSE(offline.CreateOrUpdateCompany(input));
  // The logged failure names the company id.
  EXPECT_TRUE(log.contains("company could not be created/updated: c1")) << log.text();
  EXPECT_EQ(testfs::readBytes(images / "old.png"), "old");
  // The folder holds only old.png again, so the newly saved logo was removed after the failed
  // write.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(images.path()), std::filesystem::directory_iterator()), 1);
}

// The earlier release stored an empty contact or address as null; an edit of one of its fields
// fills it (and a stored role stays where there is one).
TEST_F(CompanyStore, AnEditFillsAContactOrAddressStoredAsNull) {
  // c1 with null contact and address, c1 with only a role and a null address, and c2 with a null
  // contact that must stay null.
  insertJson({R"({"company": {"id": "c1", "name": "Old", "deletedAt": "", "contact": null, "address": null}})",
              R"({"company": {"id": "c1", "name": "Old", "deletedAt": "", "contact": {"role": "CUSTOMER"}, "address": null},
                  "location": {"id": "b1", "name": "Hall", "deletedAt": ""}})",
              R"({"company": {"id": "c2", "name": "Other", "deletedAt": "", "contact": null}})"});
  model::UpdateCompany input = named("Renamed", "c1");
  // The role is given but, as in the create test, not written. The CUSTOMER on the second row is
  // the one already stored.
  input.Contact = model::UpdateContact{"a@b.c", std::nullopt, std::nullopt, std::nullopt, model::RoleCustomer};
  input.Address = model::UpdateAddress{std::nullopt, std::nullopt, std::nullopt, "Town"};
  auto edited = db_.CreateOrUpdateCompany(input);
  ASSERT_TRUE(edited) << edited.message();
  // The first row's null becomes a record holding just the email. The second keeps its role ahead
  // of the new email. c2 still reads "null", which differs from "-" for an absent field.
  EXPECT_EQ(field("company.contact"), (Strings{R"({ "email" : "a@b.c" })", R"({ "role" : "CUSTOMER", "email" : "a@b.c" })",
                                               "null"}));
  EXPECT_EQ(field("company.address"), (Strings{R"({ "city" : "Town" })", R"({ "city" : "Town" })", "-"}));
  EXPECT_EQ(field("company.name"), (Strings{R"("Renamed")", R"("Renamed")", R"("Other")"}));
}

TEST_F(CompanyStore, OnlyAPlainFileNameInTheImageFolderIsEverRemoved) {
  testfs::TempFolder outside;
  testfs::writeBytes(outside / "victim.png", "keep");
  model::UpdateCompany input = named("Acme", "c1");
  LogCapture log;
  // Three names point outside the folder: an absolute path, a parent-relative name, and ".."
  // itself. Each update still succeeds; the deletion is refused and logged instead of failing the
  // write.
  for (const std::string& name : {outside / "victim.png", std::string("../") + "victim.png", std::string("..")}) {
    input.DeletedImage = name;
    EXPECT_TRUE(db_.CreateOrUpdateCompany(input));
  }
  EXPECT_EQ(testfs::readBytes(outside / "victim.png"), "keep");
  // The image folder itself still exists, so ".." did not remove it.
  EXPECT_TRUE(std::filesystem::is_directory(images.path()));
  EXPECT_TRUE(log.contains("file could not be deleted")) << log.text();

  // A missing file is logged and the update still succeeds.
  input.DeletedImage = "missing.png";
  EXPECT_TRUE(db_.CreateOrUpdateCompany(input));
}

TEST_F(CompanyStore, ReadsSelectByStateAndByIdOrName) {
  // Two live companies named in different letter case, one with a deletion time, one with no
  // deletedAt at all, and one live company with an empty name.
  insertJson({R"({"company": {"id": "c1", "name": "beta", "deletedAt": ""}})",
              R"({"company": {"id": "c2", "name": "Alpha", "deletedAt": ""}, "location": {"id": "b", "name": "Hall"}})",
              R"({"company": {"id": "c3", "name": "Gone", "deletedAt": "2024-01-01T00:00:00Z"}})",
              R"({"company": {"id": "c4", "name": "Undated"}})",
              R"({"company": {"id": "c5", "name": "", "deletedAt": ""}})"});
  struct Case {
    const char* name;
    bool deleted;
    std::optional<Strings> ids;
    std::optional<bool> byName;
    Strings expected;
  };
  // The live list sorts Alpha before beta regardless of case and leaves out c5, whose name is
  // empty. An empty id list gives no companies, not all of them. Ids select only live companies,
  // so c3 drops out. With byName the strings are names, so "c1" matches nothing.
  const Case cases[] = {
      {"live, sorted by lower-cased name", false, std::nullopt, std::nullopt, {"Alpha", "beta"}},
      // A company without any deletedAt is not live.
      {"deleted", true, std::nullopt, std::nullopt, {"Gone", "Undated"}},
      {"empty id list", false, Strings{}, false, {}},
      {"by ids", false, Strings{"c1", "c3"}, false, {"beta"}},
      {"by names", false, Strings{"Alpha", "c1"}, true, {"Alpha"}},
  };
  for (const auto& c : cases) {
    auto rows = db_.GetCompanies(c.deleted, c.ids, c.byName);
    ASSERT_TRUE(rows) << c.name;
    EXPECT_EQ(companyNames(*rows), c.expected) << c.name;
  }

  // The second argument chooses lookup by name. c2 is found by id together with its one location.
  auto byId = db_.GetCompany("c2", false);
  ASSERT_TRUE(byId);
  ASSERT_TRUE(byId->Company);
  EXPECT_EQ(byId->Company->Name, "Alpha");
  EXPECT_EQ(byId->Locations.size(), 1u);
  auto byName = db_.GetCompany("beta", true);
  ASSERT_TRUE(byName && byName->Company);
  EXPECT_EQ(byName->Company->ID, "c1");
  // Each lookup misses: c3 is soft-deleted, "Alpha" is no id, and "c1" is no name. A miss still
  // succeeds, with no company and empty lists.
  for (auto [key, byNameFlag] : {std::pair{"c3", false}, std::pair{"Alpha", false}, std::pair{"c1", true}}) {
    auto none = db_.GetCompany(key, byNameFlag);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->Company) << key;
    EXPECT_TRUE(none->Projects.empty() && none->Locations.empty() && none->Places.empty()) << key;
  }
}

TEST_F(CompanyStore, SoftDeleteAndRestoreMarkEveryRowAndNeverAddOne) {
  insertJson({R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}, "location": {"id": "b", "name": "H"}})",
              R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}})",
              R"({"company": {"id": "c2", "name": "Other", "deletedAt": ""}})"});
  auto [deleted, status] = db_.SoftDeleteCompany("c1");
  ASSERT_TRUE(status);
  EXPECT_EQ(deleted.Success, true);
  const Strings marks = field("company.deletedAt");
  // Both c1 rows get the same mark, a quoted time text longer than 20 characters, while c2 stays
  // "".
  EXPECT_EQ(marks[0], marks[1]);
  EXPECT_GT(marks[0].size(), 20u) << marks[0];
  EXPECT_EQ(marks[2], R"("")");
  EXPECT_EQ(companyNames(*db_.GetCompanies(true)), Strings{"Acme"});

  auto [restored, restoreStatus] = db_.RestoreCompanyByID("c1");
  ASSERT_TRUE(restoreStatus);
  EXPECT_EQ(restored.Success, true);
  // Restoring sets every c1 mark back to "".
  EXPECT_EQ(field("company.deletedAt"), (Strings{R"("")", R"("")", R"("")"}));

  // An id that no row holds: success, and no nameless company appears.
  for (bool toDelete : {true, false}) {
    // The flag chooses delete or restore. An unknown id reports success both ways.
    auto [unknown, unknownStatus] = db_.ToggleSoftDeleteCompany("nobody", toDelete);
    EXPECT_TRUE(unknownStatus);
    EXPECT_EQ(unknown.Success, true);
  }
  // Still three rows, so neither call inserted a row for the unknown id.
  EXPECT_EQ(field("company.id").size(), 3u);
  EXPECT_EQ(companyNames(*db_.GetCompanies(false)), (Strings{"Acme", "Other"}));
}

TEST_F(CompanyStore, DeleteRemovesEveryRowOfTheCompany) {
  // c1 spans three rows, two of them without name or deletedAt and carrying project, leakage,
  // location and place. All three must go.
  insertJson({R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}})",
              R"({"company": {"id": "c1"}, "project": {"id": "p"}, "leakage": {"id": "l"}})",
              R"({"company": {"id": "c1"}, "location": {"id": "b"}, "place": {"id": "p"}})",
              R"({"company": {"id": "c2", "name": "Other", "deletedAt": ""}})"});
  auto [deleted, status] = db_.DeleteCompany("c1");
  ASSERT_TRUE(status);
  EXPECT_EQ(deleted.Success, true);
  EXPECT_EQ(field("company.id"), Strings{R"("c2")"});
  EXPECT_FALSE(db_.GetCompany("c1", false)->Company);

  // Deleting an id that is gone still reports success.
  auto [unknown, unknownStatus] = db_.DeleteCompany("c1");
  EXPECT_TRUE(unknownStatus);
  EXPECT_EQ(unknown.Success, true);
}

// The company page converted row by row while the rows are read is the page converted after
// the whole read: same companies in the same order, same count of rows, the row whose decoding
// failed kept with what could be decoded (not its leakage list) and its problem logged. The
// fields the page leaves out of the rows change nothing of that: a wrong type in one of them
// (the failure copy of c5's leakage) is logged, and costs the leakage list, as in the whole read.
TEST_F(CompanyStore, PageConvertedWhileReadingEqualsThePageConvertedAfterwards) {
  // Shared company and project text, so the first two rows differ only in their leakage.
  const std::string beta = R"("company": {"id": "c2", "name": "beta", "deletedAt": ""},
                              "project": {"id": "p2", "name": "Audit", "deletedAt": ""})";
  // l1's distance has the wrong type. c1 has no project, and c3 is soft-deleted and must not
  // appear. c5's failure name has the wrong type.
  insertJson({"{" + beta + R"(, "leakage": {"id": "l1", "deletedAt": "", "distance": {"not": "a number"}}})",
              "{" + beta + R"(, "leakage": {"id": "l2", "deletedAt": "", "comment": "kept"}})",
              R"({"company": {"id": "c1", "name": "Acme", "deletedAt": ""}})",
              R"({"company": {"id": "c3", "name": "Gone", "deletedAt": "2024"}})",
              R"({"company": {"id": "c4", "name": "Zeta", "deletedAt": ""},
                  "project": {"id": "p4", "name": "Second", "deletedAt": ""}, "leakage": {"id": "l3"}})",
              R"({"company": {"id": "c5", "name": "Zulu", "deletedAt": ""},
                  "project": {"id": "p5", "name": "Third", "deletedAt": ""},
                  "leakage": {"id": "l4", "deletedAt": "", "comment": "odd", "sn": 7},
                  "failure": {"id": "f", "name": 5}})"});
  // What the page shows of each company: id, then per project its name and leakage ids.
  model::Arena arena;
  // One line per company: its id, then each project's name with its leakage ids and comments, as
  // read from the arena.
  const auto shown = [&](const model::CompanyPage& page) {
    std::vector<std::string> companies;
    for (const model::Company* company : *page.Data) {
      std::string text = company->ID;
      for (const model::Project* project : company->Projects->Projects) {
        text += " " + project->Name.value_or("") + ":";
        for (const model::Leakage* leakage : model::LeakagesOf(*project, arena).value_or(std::vector<model::Leakage*>{}))
          text += " " + leakage->ID + (leakage->Comment ? "=" + *leakage->Comment : "");
      }
      companies.push_back(text);
    }
    return companies;
  };

  // The logged problems without the time of the entries.
  const auto problems = [](const std::string& log) {
    Strings lines;
    std::istringstream entries(log);
    for (std::string line; std::getline(entries, line);)
      if (line.find("Error decoding") != std::string::npos) lines.push_back(line.substr(line.find("level=")));
    return lines;
  };

  // Held in an optional so that emplace below ends this capture and starts a fresh one for the
  // second read.
  std::optional<LogCapture> log(std::in_place);
  const conversation::LeakageMaking making = conversation::MakingLeakages(conversation::PageCompanyUnread({}), {}, arena);
  // Reads the live companies and converts each row as it arrives, together with that row's project
  // leakages filtered by the KeptLeakages pair, instead of collecting every row first.
  auto converted = db_.GetCompaniesConverted<conversation::PageCompany>(
      false,
      std::make_shared<const db::KeptLeakages>(db::KeptLeakages{conversation::PageCompanyUnread({}), conversation::IsShownOnPage}),
      [&](mongoModel::GenericQueryResultDTO&& row, db::ProjectLeakages&& leakages) {
        return conversation::ConvertPageCompany(row, std::move(leakages), making);
      });
  ASSERT_TRUE(converted) << converted.message();
  const Strings convertedProblems = problems(log->text());
  // Builds the page in the same arena that the expected page uses.
  const model::CompanyPage* page = conversation::CompanyPageOf(arena, std::move(*converted));

  log.emplace();
  auto rows = db_.GetCompanies(false);
  ASSERT_TRUE(rows);
  EXPECT_EQ(convertedProblems, problems(log->text()));
  // Exactly two problems: l1's distance and c5's failure name. Both reads log the same two.
  ASSERT_EQ(convertedProblems.size(), 2u) << log->text();
  EXPECT_NE(convertedProblems[0].find("distance"), std::string::npos) << convertedProblems[0];
  EXPECT_NE(convertedProblems[1].find("failure.name"), std::string::npos) << convertedProblems[1];
  const model::CompanyPage* expected = conversation::ConvertMongoGetCompaniesDtoToGqlCompanyPage(arena, *rows);
  // c2's project shows no leakage because the l1 failure costs the list, l2 included. c5 shows
  // none for the failure-name error. c4 shows l3 without a comment.
  EXPECT_EQ(shown(*page), (Strings{"c1", "c2 Audit:", "c4 Second: l3", "c5 Third:"}));
  EXPECT_EQ(shown(*page), shown(*expected));
  EXPECT_EQ(page->Meta->TotalElements, expected->Meta->TotalElements);
}

}  // namespace
