// Read conversions of stored projects and leakages: the number rules, the fields that differ
// between the three reads, the single-company filter and the pictures read from disk.
#include <gtest/gtest.h>

#include <string>

#include "conversation/conversation_project.h"
#include "mongoModel/bson_codec.h"
#include "support/base64.h"
#include "support/image_folder.h"
#include "support/log_capture.h"

namespace {

using conversation::ReadVariant;
using testlog::LogCapture;

// Short names for the three read variants, passed per case to the leakage conversion.
constexpr ReadVariant kP = ReadVariant::Project, kS = ReadVariant::SingleCompany, kL = ReadVariant::LeakageList;

// Parses JSON into a stored record by way of BSON. A parse or decode error fails the current test,
// but the record is still returned so the test can go on.
template <class Record>
Record decoded(const std::string& json) {
  std::string error;
  mongoModel::Bson document = mongoModel::Bson::fromJson(json, &error);
  EXPECT_EQ(error, "") << json;
  Record record{};
  EXPECT_EQ(mongoModel::FromBson(document.get(), record), std::nullopt) << json;
  return record;
}

// These overloads render optionals for comparisons: absent as null, doubles through std::to_string
// with six decimals (0.5 gives "0.500000"), strings and enums quoted.
std::string text(const std::optional<double>& value) { return value ? std::to_string(*value) : "null"; }
std::string text(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "null"; }
template <class Enum>
std::string text(const std::optional<Enum>& value) {
  return value ? "\"" + value->String() + "\"" : "null";
}

TEST(StoredNumbers, TextReadsAsRealAndWholeNumbers) {
  struct Case {
    mongoModel::Text stored;
    double real;
    std::int64_t whole;
    bool logged;  // the reader's failure entry
  };
  // Absent, empty and "undefined" read as 0 in both readers with no entry. "12,5" is 12.5 as a
  // real, but the whole-number reader fails and logs. "1.000" is 1 as a real but 1000 as a whole
  // number.
  const Case cases[] = {
      {std::nullopt, 0, 0, false},
      {"", 0, 0, false},
      {"undefined", 0, 0, false},
      {"12,5", 12.5, 0, true},  // the whole-number reader takes no comma
      {"1.000", 1, 1000, false},
      {"-3", -3, -3, false},
      {"abc", 0, 0, true},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(conversation::StoredReal(c.stored), c.real) << text(c.stored);
    EXPECT_EQ(conversation::StoredWhole(c.stored), c.whole) << text(c.stored);
    // Both readers run on the same text under one capture, so an entry from either sets this.
    EXPECT_EQ(log.contains("failed to convert"), c.logged) << text(c.stored);
  }
}

TEST(ProjectConversion, EnergyFieldsDifferBetweenTheReads) {
  struct Case {
    const char* stored;  // energy fields of the stored project
    const char* amountP;
    const char* costP;
    const char* amountS;
    const char* costS;
  };
  // The project read leaves amount and cost null for absent, empty or "undefined" text, where the
  // single-company read gives 0. The project read takes "0,5" as an amount of 0.5 but gives 0 for
  // a cost of "1,5", so its two fields are read differently.
  const Case cases[] = {
      {R"({})", "null", "null", "0.000000", "0.000000"},
      {R"({"energyAmount": "undefined", "energyCost": ""})", "null", "null", "0.000000", "0.000000"},
      {R"({"energyAmount": "0,5", "energyCost": "1,5"})", "0.500000", "0.000000", "0.500000", "1.500000"},
      {R"({"energyAmount": "2", "energyCost": "2.25"})", "2.000000", "2.250000", "2.000000", "2.250000"},
  };
  // Converted objects live in the arena, which outlives the loop, so every returned pointer stays
  // valid while it is checked.
  model::Arena arena;
  for (const auto& c : cases) {
    auto stored = decoded<mongoModel::Project>(c.stored);
    model::Project* p = conversation::ConvertMongoProjectDtoToGqlProject(arena, stored);
    model::Project* s = conversation::ConvertMongoProjectDtoToGqlSingleCompanyProject(arena, stored, "Acme");
    EXPECT_EQ(text(p->EnergyAmount), c.amountP) << c.stored;
    EXPECT_EQ(text(p->EnergyCost), c.costP) << c.stored;
    EXPECT_EQ(text(s->EnergyAmount), c.amountS) << c.stored;
    EXPECT_EQ(text(s->EnergyCost), c.costS) << c.stored;
  }
}

TEST(ProjectConversion, CarriesStoredFieldsAndCountsItsLeakages) {
  // Numbers are stored as text: "0,21" reads 0.21 and "8.760" reads 8760, the point being a
  // thousands separator. elPr and spPw are stored as numbers.
  auto stored = decoded<mongoModel::Project>(R"({
    "id": "p1", "name": "Audit", "description": "d", "costBase": "0,21", "co2Amount": "420", "costTime": "8.760",
    "costUnit": "EUR", "energyUnit": "KWH_M3", "co2Unit": "g", "elPr": 0.25, "spPw": 0.5, "spPwID": "s",
    "cMod": "m", "sigE3": "e", "deletedAt": "",
    "leakages": [{"id": "l1"}, {"id": "l2", "deletedAt": "2024-01-01T00:00:00Z"}]})");
  model::Arena arena;
  model::Project* p = conversation::ConvertMongoProjectDtoToGqlProject(arena, stored);
  EXPECT_EQ(p->ID, "p1");
  EXPECT_EQ(p->Name, "Audit");
  EXPECT_EQ(p->CostBase, 0.21);
  EXPECT_EQ(p->Co2Amount, 420);
  EXPECT_EQ(p->CostTime, 8760);
  EXPECT_EQ(text(p->EnergyUnit), "\"KWH_M3\"");
  EXPECT_EQ(text(p->UnitV), "\"\"");  // absent unit text
  EXPECT_EQ(text(p->Co2Unit), "\"g\"");  // stored text passes unchecked
  EXPECT_EQ(p->ElPr, 0.25);
  // Although spPw is stored, USpPw stays empty.
  EXPECT_EQ(p->USpPw, std::nullopt);
  EXPECT_EQ(p->SpPwID, "s");
  EXPECT_EQ(p->CMod, "m");
  EXPECT_EQ(p->DeletedAt, "");
  // A present stored project is editable; an absent one leaves CanEdit null (see below).
  EXPECT_EQ(p->CanEdit, true);
  EXPECT_EQ(p->Company, std::nullopt);
  EXPECT_EQ(p->ImportDate, std::nullopt);
  EXPECT_EQ(p->TotalCost, 0);
  // The project read keeps deleted leakages too.
  ASSERT_TRUE(p->Leakages);
  // Both leakages count, the deleted one included, and each converted leakage carries the
  // project's id.
  EXPECT_EQ(p->NLeakages, 2);
  EXPECT_EQ((*p->Leakages)[1]->ID, "l2");
  EXPECT_EQ((*p->Leakages)[1]->ProjectID, "p1");

  // An absent stored project still yields an object, with an empty id, no leakages and null flags.
  model::Project* absent = conversation::ConvertMongoProjectDtoToGqlProject(arena, std::nullopt);
  EXPECT_EQ(absent->ID, "");
  EXPECT_EQ(absent->NLeakages, 0);
  EXPECT_EQ(absent->Leakages, std::nullopt);
  EXPECT_EQ(absent->CanEdit, std::nullopt);
  EXPECT_EQ(absent->EnergyUnit, std::nullopt);
}

TEST(ProjectConversion, SingleCompanyReadKeepsLiveLeakagesOfLiveBuildings) {
  // A leakage is kept only when neither it nor its building copy is deleted; an empty or missing
  // deletedAt counts as live, and a leakage with no building copy is dropped.
  auto stored = decoded<mongoModel::Project>(R"({"id": "p1", "name": "Audit", "leakages": [
    {"id": "shown", "location": {"id": "b1", "name": "Hall", "deletedAt": ""}},
    {"id": "undated", "location": {"id": "b1", "name": "Hall"}},
    {"id": "deleted", "deletedAt": "2024-01-01T00:00:00Z", "location": {"id": "b1", "name": "Hall"}},
    {"id": "deleted building", "location": {"id": "b2", "name": "Old", "deletedAt": "2024-01-01T00:00:00Z"}},
    {"id": "no building"}]})");
  model::Arena arena;
  model::Project* s = conversation::ConvertMongoProjectDtoToGqlSingleCompanyProject(arena, stored, "Acme");
  ASSERT_TRUE(s->Leakages);
  // Kept leakages stay in stored order.
  ASSERT_EQ(s->NLeakages, 2);
  EXPECT_EQ((*s->Leakages)[0]->ID, "shown");
  EXPECT_EQ((*s->Leakages)[1]->ID, "undated");
  EXPECT_EQ(s->Company, "Acme");
  // The company name passed is set on the project and on each kept leakage.
  EXPECT_EQ((*s->Leakages)[0]->CompanyID, "Acme");

  // Any non-empty deletedAt, here "x", marks the leakage deleted.
  auto none = decoded<mongoModel::Project>(R"({"id": "p2", "leakages": [{"id": "gone", "deletedAt": "x"}]})");
  model::Project* empty = conversation::ConvertMongoProjectDtoToGqlSingleCompanyProject(arena, none, "Acme");
  EXPECT_EQ(empty->NLeakages, 0);
  // With nothing kept, the list is null rather than empty.
  EXPECT_EQ(empty->Leakages, std::nullopt);
}

// A read whose query selects no leakages counts them as the conversion would have kept them
// (every stored one for the project read, the shown ones for the single company) and converts
// none: no number of theirs is read, so nothing is logged.
TEST(ProjectConversion, LeakagesNotSelectedAreCountedNotConverted) {
  // The shown leakage has an unreadable distance and the building-less one names a picture absent
  // from disk, so converting either would log.
  auto stored = decoded<mongoModel::Project>(R"({"id": "p1", "name": "Audit", "leakages": [
    {"id": "shown", "distance": "not a number", "location": {"id": "b1", "name": "Hall", "deletedAt": ""}},
    {"id": "deleted", "deletedAt": "2024-01-01T00:00:00Z", "location": {"id": "b1", "name": "Hall"}},
    {"id": "no building", "images": [{"src": "missing.png"}]}]})");
  const conversation::ReadScope counted{.leakages = false};
  LogCapture log;
  model::Arena arena;
  model::Project* p = conversation::ConvertMongoProjectDtoToGqlProject(arena, stored, counted);
  // The project read counts all three stored leakages; the single-company read counts only the one
  // it would show.
  EXPECT_EQ(p->NLeakages, 3);
  EXPECT_EQ(p->Leakages, std::nullopt);
  model::Project* s = conversation::ConvertMongoProjectDtoToGqlSingleCompanyProject(arena, stored, "Acme", counted);
  EXPECT_EQ(s->NLeakages, 1);
  EXPECT_EQ(s->Leakages, std::nullopt);
  EXPECT_EQ(log.text(), "");

  model::Project* converted = conversation::ConvertMongoProjectDtoToGqlProject(arena, stored);
  EXPECT_EQ(converted->NLeakages, 3);
  // The same capture now holds entries, because full conversion reads that distance and that
  // picture.
  EXPECT_NE(log.text(), "") << "the number and the picture that do not read are logged when converted";
}

TEST(LeakageConversion, FieldsDifferBetweenTheReads) {
  struct Case {
    const char* name;
    const char* stored;
    ReadVariant variant;
    // building id/name, location, place, placeId, companyId, canEdit, commRup
    const char* expected;
  };
  const char* full = R"({"id": "l1", "location": {"id": "b1", "name": "Hall", "deletedAt": ""},
    "place": {"id": "p1", "name": "Door"}, "canEdit": false, "commRup": "r"})";
  const char* unnamedBuilding = R"({"id": "l1", "location": {"id": "b1"}, "place": {"id": "p1"}})";
  const char* bare = R"({"id": "l1"})";
  // The project read fills building and place names only. The single-company read adds the
  // company. The leakage list also fills placeId and commRup and reports canEdit true even though
  // the stored value is false. Without a building name, the project read gives an empty building.
  const Case cases[] = {
      {"project read", full, kP, "b1/Hall Hall Door null null false null"},
      {"single company", full, kS, "b1/Hall Hall Door null Acme false null"},
      {"leakage list", full, kL, "b1/Hall Hall Door p1 Acme true r"},
      {"project read needs a named building", unnamedBuilding, kP, "/  null null null null null"},
      {"single company takes any building copy", unnamedBuilding, kS, "b1/  null null Acme null null"},
      {"leakage list takes any building copy", unnamedBuilding, kL, "b1/  null p1 Acme true null"},
      {"no building copy", bare, kL, "/  null null Acme true null"},
  };
  // Absent prints as null and empty prints as nothing, which is why some expected strings hold
  // double spaces.
  auto show = [](const std::optional<std::string>& v) { return v ? (v->empty() ? "" : *v) : "null"; };
  for (const auto& c : cases) {
    model::Arena arena;
    auto stored = decoded<mongoModel::Leakage>(c.stored);
    model::Leakage* l = conversation::ConvertMongoLeakageDtoToGqlLeakage(arena, stored, c.variant, "pr", "Acme");
    // A building object is always present, even for a leakage stored without one.
    ASSERT_NE(l->Building, nullptr);
    std::string actual = l->Building->ID + "/" + l->Building->Name + " " + show(l->Location) + " " + show(l->Place) +
                         " " + show(l->PlaceID) + " " + show(l->CompanyID) + " " +
                         (l->CanEdit ? (*l->CanEdit ? "true" : "false") : "null") + " " + show(l->CommRup);
    EXPECT_EQ(actual, c.expected) << c.name;
    EXPECT_EQ(l->ProjectID, "pr") << c.name;
    EXPECT_EQ(l->Building->Places, std::nullopt) << c.name;
    EXPECT_FALSE(l->Building->Deletable) << c.name;
    EXPECT_EQ(l->Building->UsedLeakages, std::nullopt) << c.name;
  }
}

TEST(LeakageConversion, NumbersEnumsAndTexts) {
  // "1.234" reads 1234 and "1.315,20" reads 1315.2: points are dropped and the comma is decimal.
  // "6,5" reads 6.5, and the empty distance reads 0.
  auto stored = decoded<mongoModel::Leakage>(R"({"id": "l1", "leakTag": "1.234", "level": "2", "pressure": "6,5",
    "distance": "", "resLeakage": "12.4", "lossCosts": "1.315,20", "costTime": "undefined", "costBase": "0,21",
    "priority": "HIGH", "unitP": "BAR", "status": "actions.completed", "solvedAt": "t", "solvedBy": "me",
    "deletedAt": "", "gain": 1.5, "sn": 7, "sw": 1.4, "comment": "c", "commF": "f"})");
  // Each variant must give the same fields, with only the logging of "undefined" differing.
  for (ReadVariant variant : {kP, kS, kL}) {
    LogCapture log;
    model::Arena arena;
    model::Leakage* l = conversation::ConvertMongoLeakageDtoToGqlLeakage(arena, stored, variant, "pr", "c1");
    EXPECT_EQ(l->LeakTag, 1234);
    EXPECT_EQ(l->Level, 2);
    EXPECT_EQ(l->Pressure, 6.5);
    EXPECT_EQ(l->Distance, 0);
    EXPECT_EQ(l->ResLeakage, 12.4);
    EXPECT_EQ(l->LossCosts, 1315.2);
    EXPECT_EQ(l->CostTime, 0);
    // Only the leakage lists hand "undefined" to the whole-number reader, which logs it.
    EXPECT_EQ(log.contains("failed to convert to int: undefined"), variant == kL);
    // CostBase keeps the stored text and is not read as a number.
    EXPECT_EQ(l->CostBase, "0,21");  // text as stored
    EXPECT_EQ(text(l->Priority), "\"HIGH\"");
    EXPECT_EQ(text(l->UnitP), "\"BAR\"");
    EXPECT_EQ(text(l->ResUnitL), "\"\"");
    EXPECT_EQ(l->Status, "actions.completed");
    EXPECT_EQ(l->ResolvedAt, "t");
    EXPECT_EQ(l->ResolvedBy, "me");
    EXPECT_EQ(l->Comment, "c");
    EXPECT_EQ(l->CommF, "f");
    EXPECT_EQ(l->DeletedAt, "");
    // Device fields are never answered by these reads.
    EXPECT_EQ(l->Gain, std::nullopt);
    EXPECT_EQ(l->Sn, std::nullopt);
    EXPECT_EQ(l->Sw, std::nullopt);
    EXPECT_EQ(l->Images, std::nullopt);
  }
}

using LeakagePictures = testfs::ImageFolderTest;

TEST_F(LeakagePictures, ReadableOnesAreCarriedAndTheOthersLeftOutWithAnEntry) {
  testfs::writeBytes(images / "a.png", "picture bytes");
  // Three pictures: one missing on disk, one readable and one with no src. Only the readable one
  // is kept, and the two others each log one conversion error entry.
  auto stored = decoded<mongoModel::Leakage>(R"({"id": "l1", "images": [
    {"src": "missing.png", "checked": true}, {"src": "a.png", "checked": true, "originalImage": true}, {}]})");
  LogCapture log;
  model::Arena arena;
  model::Leakage* l = conversation::ConvertMongoLeakageDtoToGqlLeakage(arena, stored, kP, "pr", {});
  ASSERT_TRUE(l->Images);
  ASSERT_EQ(l->Images->size(), 1u);
  const model::Image& picture = *(*l->Images)[0];
  EXPECT_EQ(picture.Name, "a.png");
  EXPECT_EQ(picture.Contents, support::base64::encode("picture bytes"));
  // Selected follows the stored checked flag; the stored originalImage flag is not carried over.
  EXPECT_TRUE(picture.Selected);
  EXPECT_EQ(picture.ID, "");
  EXPECT_FALSE(picture.OriginalImage);
  const std::string entries = log.text();
  std::size_t count = 0;
  // Counts occurrences by searching again from one past each match.
  for (std::size_t at = entries.find("msg=\"conversion error\""); at != std::string::npos;
       at = entries.find("msg=\"conversion error\"", at + 1))
    ++count;
  EXPECT_EQ(count, 2u) << entries;
  EXPECT_NE(entries.find("image src is empty"), std::string::npos) << entries;

  // When no picture can be read, Images is null rather than an empty list.
  auto unreadable = decoded<mongoModel::Leakage>(R"({"id": "l2", "images": [{"src": "missing.png"}]})");
  EXPECT_EQ(conversation::ConvertMongoLeakageDtoToGqlLeakage(arena, unreadable, kS, "pr", "Acme")->Images,
            std::nullopt);
}

}  // namespace
