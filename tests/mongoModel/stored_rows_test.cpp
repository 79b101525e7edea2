/*
 * Tests the mongoModel stored-row codec in both directions. ToBson output is compared as canonical
 * extended JSON text, so a wrong number type or a wrong key order fails a test just as a wrong
 * value would. FromBson decodes into a record it may already hold data in, and returns an optional
 * problem text, where no value means success. LeftOut names record fields that a decoding still
 * checks but does not keep. CheckKeepingRead and KeptRead append the bytes of a document, minus
 * the left-out fields, to a string that is kept for a later decoding.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "mongoModel/bson_codec.h"
#include "mongoModel/leakage_document.h"

namespace {

using namespace mongoModel;

// Canonical extended JSON shows the BSON type of every number ($numberInt, $numberLong, ...).
std::string canonical(const Bson& doc) {
  // bson_as_canonical_extended_json allocates the text and reports its length, so the std::string
  // copies exactly that many bytes before bson_free releases the library's buffer.
  size_t length = 0;
  char* text = bson_as_canonical_extended_json(doc.get(), &length);
  std::string out(text, length);
  bson_free(text);
  return out;
}

// Works for any record type that has a ToBson overload, so the encoding cases below can mix
// Project, Company, Leakage and metadata records.
template <class R>
std::string encoded(const R& record) {
  return canonical(ToBson(record));
}

// A parse error fails the calling test with the offending JSON, yet the document is still returned
// so the test can go on to its other checks.
Bson parse(const std::string& json) {
  std::string error;
  Bson doc = Bson::fromJson(json, &error);
  EXPECT_EQ(error, "") << json;
  return doc;
}

// actual is encoded while the cases array is built, so every record is encoded before the first
// comparison runs.
struct EncodingCase {
  const char* name;
  std::string actual;
  std::string expected;
};

// Sets only ID; every other field keeps its default, which for Project still encodes deletedAt and
// leakages as null.
Project projectWithId(const char* id) {
  Project p;
  p.ID = id;
  return p;
}

// Each case traces one encoding rule. Absent optionals are omitted unless the field is always
// written. An emplaced but empty value is written as {} or []. A present empty string is written
// as "".
TEST(StoredRowEncoding, WritesDeclaredNamesOmittingAbsentFieldsUnlessAlwaysWritten) {
  Project withLeakages = projectWithId("p1");
  withLeakages.Leakages.emplace();
  // An empty string counts as present, so it is encoded as "" rather than null.
  withLeakages.DeletedAt = "";

  Company emptyContact;
  emptyContact.ID = "c1";
  emptyContact.Contact.emplace();

  Leakage small;
  small.Sn = 7;
  // This is exactly the int32 minimum, so it must still encode as $numberInt.
  small.Sens2x = -2147483648LL;
  // 5000000000 exceeds the int32 maximum of 2147483647, so it is encoded as $numberLong.
  small.Threshold = 5000000000LL;
  small.Sw = 1.5;
  // A whole value in a real field still encodes as a double, "2.0", not as an integer.
  small.Gain = 2;
  small.CanEdit = false;

  Leakage named;
  named.SpPwID = "s";
  named.Cmod = "m";
  named.SolvedAt = "t";
  // The image fields encode in the order src, checked, originalImage, under those declared names.
  named.Images = std::vector<Image>{Image{"a.png", true, false}};

  MetaDataUser user;
  user.Email = "a@b.c";

  // Both texts are empty, and for this record empty texts are omitted, so it encodes as { }.
  MetaDataMigration migrationEmpty;
  MetaDataMigration migration{"1670259403", "SUCCESS"};
  // A default lastExport record still writes both keys, with lastExport as "".
  MetaDataLastExport lastExport;

  // The expected strings are compared as exact text, so the key order and the spacing of the
  // library's JSON output must match, not only the values.
  const EncodingCase cases[] = {
      {"project without deletedAt and leakages", encoded(projectWithId("p1")),
       R"({ "id" : "p1", "deletedAt" : null, "leakages" : null })"},
      {"project with empty leakages", encoded(withLeakages), R"({ "id" : "p1", "deletedAt" : "", "leakages" : [  ] })"},
      {"present but empty embedded record", encoded(emptyContact), R"({ "id" : "c1", "contact" : {  } })"},
      {"empty row", encoded(LeakageDocument{}), "{ }"},
      {"whole as int32 when it fits, int64 otherwise; reals as double; flags",
       encoded(small),
       R"({ "canEdit" : false, "gain" : { "$numberDouble" : "2.0" }, "sens2X" : { "$numberInt" : "-2147483648" }, )"
       R"("sn" : { "$numberInt" : "7" }, "sw" : { "$numberDouble" : "1.5" }, )"
       R"("threshold" : { "$numberLong" : "5000000000" } })"},
      {"declared names differing from field names", encoded(named),
       R"({ "solvedAt" : "t", "images" : [ { "src" : "a.png", "checked" : true, "originalImage" : false } ], )"
       R"("spPwID" : "s", "cMod" : "m" })"},
      {"profile keeps every field, absent ones null", encoded(user),
       R"({ "type" : "user", "street" : null, "number" : null, "zip" : null, "city" : null, "email" : "a@b.c", )"
       R"("phone" : null, "prename" : null, "surname" : null, "company" : null, "language" : null, "image" : null })"},
      {"migration leaves out empty texts", encoded(migrationEmpty), "{ }"},
      {"migration", encoded(migration), R"({ "id" : "1670259403", "status" : "SUCCESS" })"},
      {"last export always written", encoded(lastExport), R"({ "type" : "lastExport", "lastExport" : "" })"},
  };
  // Each case's name is streamed on failure, so a mismatch shows which rule broke.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// The parts are assigned in a shuffled order, but the output follows the fixed order _id, company,
// project, leakage, place, location, replacement, measure, failure. An empty Project still writes
// its two null fields.
TEST(StoredRowEncoding, RowKeepsDeclaredPartOrder) {
  LeakageDocument row;
  row.Failure = CommX{"f", std::nullopt, std::nullopt};
  row.Company = Company{};
  row.Location = Location{};
  row.Measure = CommX{};
  row.Replacement = CommX{};
  row.Place = Place{};
  row.Leakage = Leakage{};
  row.Project = Project{};
  ObjectId id;
  // Only the last of the id's bytes is set, so the hex ends in "01" and the rest is zeros.
  id.bytes[11] = 1;
  row.ID = id;
  EXPECT_EQ(ToBson(row).json(),
            R"({ "_id" : { "$oid" : "000000000000000000000001" }, "company" : {  }, "project" : { "deletedAt" : null, )"
            R"("leakages" : null }, "leakage" : {  }, "place" : {  }, "location" : {  }, "replacement" : {  }, )"
            R"("measure" : {  }, "failure" : { "id" : "f" } })");
}

// Integers are read from int32, int64, whole doubles and decimals, including exponents: 1.2E+1 is
// 12 and -1.5E+2 is -150. A fraction (8.5), a string ("12") or a decimal beyond double range
// (1E+400) is refused, and the target field stays empty. A null reads as absent without a problem.
TEST(StoredRowDecoding, ReadsNumbersLenientlyAndRefusesLossyOnes) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> sn;
    std::optional<double> sw;
    bool fails;
  };
  const Case cases[] = {
      {R"({"sn": {"$numberInt": "7"}, "sw": {"$numberInt": "3"}})", 7, 3.0, false},
      {R"({"sn": {"$numberLong": "5000000000"}, "sw": {"$numberLong": "4"}})", 5000000000LL, 4.0, false},
      {R"({"sn": {"$numberDouble": "8.0"}, "sw": {"$numberDouble": "1.25"}})", 8, 1.25, false},
      {R"({"sn": {"$numberDecimal": "9"}, "sw": {"$numberDecimal": "2.5"}})", 9, 2.5, false},
      {R"({"sn": {"$numberDecimal": "1.2E+1"}, "sw": {"$numberDecimal": "-1.5E+2"}})", 12, -150.0, false},
      {R"({"sn": 1, "sw": {"$numberDecimal": "1E+400"}})", 1, std::nullopt, true},
      {R"({"sn": {"$numberDouble": "8.5"}, "sw": 1.0})", std::nullopt, 1.0, true},
      {R"({"sn": "12", "sw": 1.0})", std::nullopt, 1.0, true},
      {R"({"sn": null, "sw": null})", std::nullopt, std::nullopt, false},
  };
  // A fresh Leakage per case, so a value left over from an earlier case cannot pass an
  // expectation.
  for (const auto& c : cases) {
    Leakage leakage;
    auto problem = FromBson(parse(c.json).get(), leakage);
    EXPECT_EQ(problem.has_value(), c.fails) << c.json;
    EXPECT_EQ(leakage.Sn, c.sn) << c.json;
    EXPECT_EQ(leakage.Sw, c.sw) << c.json;
  }
}

TEST(StoredRowDecoding, IgnoresHelperFieldsAndKeepsDecodingPastATypeError) {
  GenericQueryResultDTO result;
  // company.name has the wrong type (5), yet decoding goes on. The contact, projects, locations
  // and places are still read. Helper keys such as sortname and a numeric _id raise no problem.
  auto problem = FromBson(parse(R"({
      "company": {"id": "c", "name": 5, "sortname": "acme", "contact": {"email": "e"}},
      "projects": [{"id": "p", "leakages": [{"id": "l", "location": {"id": "b", "sortname": "b"}}]}, null],
      "locations": [{"id": "b", "places": [{"id": "x", "name": "X"}]}],
      "places": [{"id": "x"}],
      "_id": 3})")
                              .get(),
                          result);
  ASSERT_TRUE(problem.has_value());
  EXPECT_NE(problem->find("company.name"), std::string::npos) << *problem;
  ASSERT_TRUE(result.Company);
  EXPECT_EQ(result.Company->ID, "c");
  EXPECT_EQ(result.Company->Name, std::nullopt);
  EXPECT_EQ(result.Company->Contact->Email, "e");
  // The null array entry is dropped rather than decoded into an empty project.
  ASSERT_EQ(result.Projects.size(), 1u);  // the null entry carries nothing
  EXPECT_EQ(result.Projects[0].Leakages->at(0).Location->ID, "b");
  EXPECT_EQ(result.Locations.at(0).Places->at(0).Name, "X");
  EXPECT_EQ(result.Places.at(0).ID, "x");
  // Both are true here only because the decoded lists are non-empty; empty result objects give
  // false for both at the end of the file.
  EXPECT_TRUE(LocationsExists(result));
  EXPECT_TRUE(ProjectsExists(result));
}

TEST(StoredRowDecoding, LaterDocumentsOverwriteOnlyWhatTheyCarry) {
  GenericQuerySingleResultDTO row;
  // The second document has no company id, so the earlier "c" stays while name becomes "B". Its
  // explicit place: null clears the place that the first document set.
  EXPECT_FALSE(FromBson(parse(R"({"company": {"id": "c", "name": "A"}, "place": {"id": "p"}})").get(), row));
  EXPECT_FALSE(FromBson(parse(R"({"company": {"name": "B"}, "place": null})").get(), row));
  EXPECT_EQ(row.Company->ID, "c");
  EXPECT_EQ(row.Company->Name, "B");
  EXPECT_FALSE(row.Place.has_value());
}

// Fields in any order, and a value of the wrong type beside them: what an earlier document put
// there stays, the rest is taken.
TEST(StoredRowDecoding, FindsFieldsInAnyOrderAndKeepsWhatAWrongValueCannotReplace) {
  GenericQuerySingleResultDTO row;
  // The first document lists its fields in shuffled order. Each is still found.
  EXPECT_FALSE(FromBson(parse(R"({"leakage": {"sw": 1.5, "note": "n", "id": "l", "sn": 3, "canEdit": true},
                                  "company": {"name": "A", "id": "c"}})")
                            .get(),
                        row));
  // company.name (5), leakage.sn ("bad") and leakage.canEdit (1) have wrong types, so each keeps
  // its earlier value. logo is added, and sw is overwritten with 2.5.
  const auto problem = FromBson(
      parse(R"({"company": {"logo": "x.png", "name": 5}, "leakage": {"sn": "bad", "canEdit": 1, "sw": 2.5}})").get(),
      row);
  ASSERT_TRUE(problem.has_value());
  // Only company.name is checked for in the problem text, though the leakage also carries wrong
  // types.
  EXPECT_NE(problem->find("company.name"), std::string::npos) << *problem;
  EXPECT_EQ(row.Company->ID, "c");
  EXPECT_EQ(row.Company->Name, "A");
  EXPECT_EQ(row.Company->Logo, "x.png");
  EXPECT_EQ(row.Leakage->ID, "l");
  EXPECT_EQ(row.Leakage->Note, "n");
  EXPECT_EQ(row.Leakage->Sn, 3);
  EXPECT_EQ(row.Leakage->CanEdit, true);
  EXPECT_EQ(row.Leakage->Sw, 2.5);
}

// A field left out is not kept, yet it is checked as decoding would check it: the same first
// problem, at the same place, whatever the kind of field holds the wrong type.
TEST(StoredRowDecoding, LeftOutFieldsAreCheckedButNotKept) {
  // The calls chain. The second fields<Leakage> call adds "note" to the earlier set, and Place's
  // id is left out for places nested inside a location too.
  LeftOut leftOut;
  leftOut.fields<Leakage>({"failure", "images", "sn"}).fields<Place>({"id"}).fields<Leakage>({"note"});
  // Each document puts a wrong type in a different kind of field: a nested record, a list entry, a
  // whole list, a plain integer, a nested place id. Some documents do this in fields that are left
  // out.
  const char* const documents[] = {
      R"({"leakage": {"id": "l", "note": "n", "sn": 3, "failure": {"id": "f"}, "images": [{"src": "a"}, null]},
          "location": {"id": "b", "places": [{"id": "x", "name": "X"}]}})",
      R"({"leakage": {"id": "l", "failure": {"id": "f", "name": 5}, "note": "n"}})",
      R"({"leakage": {"id": "l", "images": [{"src": "a"}, {"checked": "yes"}]}})",
      R"({"leakage": {"id": "l", "images": "none", "comment": 7}})",
      R"({"leakage": {"sn": "bad", "id": "l"}})",
      R"({"leakage": {"sn": 2.5, "id": "l"}})",
      R"({"leakage": {"failure": [], "id": "l"}})",
      R"({"location": {"places": [{"id": 1, "name": "X"}]}, "place": {"id": "y", "name": 2}})",
  };
  for (const char* json : documents) {
    const Bson document = parse(json);
    GenericQuerySingleResultDTO whole, partial;
    // The problem text must be identical with and without fields left out, so left-out fields are
    // validated in full.
    EXPECT_EQ(FromBson(document.get(), partial, leftOut), FromBson(document.get(), whole)) << json;
    ASSERT_TRUE(partial.Leakage || partial.Location) << json;
    if (partial.Leakage) {
      EXPECT_EQ(partial.Leakage->ID, whole.Leakage->ID) << json;
      EXPECT_EQ(partial.Leakage->Comment, whole.Leakage->Comment) << json;
      // Left-out fields stay empty even where the document holds valid values for them.
      EXPECT_FALSE(partial.Leakage->Failure || partial.Leakage->Images || partial.Leakage->Sn ||
                   partial.Leakage->Note)
          << json;
    }
    // A list is kept whole or not at all, as without anything left out; here the one place keeps
    // its name but loses its left-out id.
    if (partial.Location) {
      // A list is kept whole or not at all, as without anything left out.
      ASSERT_EQ(partial.Location->Places.has_value(), whole.Location->Places.has_value()) << json;
      if (partial.Location->Places) {
        ASSERT_EQ(partial.Location->Places->size(), 1u) << json;
        EXPECT_EQ(partial.Location->Places->at(0).ID, std::nullopt) << json;
        EXPECT_EQ(partial.Location->Places->at(0).Name, whole.Location->Places->at(0).Name) << json;
      }
    }
    if (partial.Place) {
      EXPECT_EQ(partial.Place->ID, std::nullopt) << json;
    }
  }
  // An unknown field name is refused when LeftOut is configured, not at decode time.
  EXPECT_THROW(leftOut.fields<Leakage>({"noSuchField"}), std::logic_error);
}

// What a read keeps of a document to decode it later: checked whole (the first problem of a
// decoding that keeps nothing), kept without the fields left out, and decoded from what is kept
// into the same record as from the whole; with nothing left out, the document's bytes.
TEST(StoredRowDecoding, KeepsWhatADecodingReads) {
  LeftOut leftOut;
  leftOut.fields<Leakage>({"failure", "images", "sn", "note"}).fields<Place>({"id"});
  LeftOut everything;
  // fieldsBut with an empty list leaves out every Leakage field, so FromBson with it keeps nothing
  // and only checks. That gives the reference problem for CheckKeepingRead.
  everything.fieldsBut<Leakage>({});
  const char* const documents[] = {
      R"({"id": "l", "note": "n", "sn": 3, "failure": {"id": "f"}, "images": [{"src": "a"}, null], "comment": "c",
          "place": {"id": "x", "name": "X"}, "sortname": "s", "note": "again", "comment": "later"})",
      R"({"failure": {"id": "f", "name": 5}, "id": "l", "level": 7})",
      R"({"id": "l", "images": [{"src": "a"}, {"checked": "yes"}], "place": {"id": 1, "name": "X"}})",
      R"({"sn": "bad", "id": "l", "comment": 7})",
      R"({})",
  };
  for (const char* json : documents) {
    const Bson document = parse(json);
    // The "before" prefix shows that CheckKeepingRead appends. The kept BSON therefore starts at
    // offset 6.
    std::string kept = "before";
    Leakage checked;
    EXPECT_EQ(CheckKeepingRead<Leakage>(document.get(), leftOut, kept), FromBson(document.get(), checked, everything))
        << json;
    ASSERT_EQ(kept.substr(0, 6), "before");
    bson_t keptDocument;
    // bson_init_static fails if the appended bytes do not form a document of the length they
    // declare.
    ASSERT_TRUE(bson_init_static(&keptDocument, reinterpret_cast<const std::uint8_t*>(kept.data()) + 6, kept.size() - 6))
        << json;
    // Decoding the kept bytes and the whole document with the same LeftOut must yield the same
    // record, compared through canonical encoding.
    Leakage fromWhole, fromKept;
    (void)FromBson(document.get(), fromWhole, leftOut);
    (void)FromBson(&keptDocument, fromKept, leftOut);
    EXPECT_EQ(canonical(ToBson(fromKept)), canonical(ToBson(fromWhole))) << json;
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init(&it, &keptDocument));
    // No left-out key may remain. The first document repeats "note", and both copies must be gone.
    while (bson_iter_next(&it)) {
      const std::string key = bson_iter_key(&it);
      EXPECT_TRUE(key != "failure" && key != "images" && key != "sn" && key != "note") << json << " kept " << key;
    }
    // With an empty LeftOut, the kept bytes are exactly the document's own bytes.
    std::string whole;
    (void)CheckKeepingRead<Leakage>(document.get(), LeftOut(), whole);
    EXPECT_EQ(whole, std::string(reinterpret_cast<const char*>(bson_get_data(document.get())), document.get()->len))
        << json;
  }
}

// A document given element by element, some of them from other documents under names of their
// own, is checked and kept as the document put together would be.
TEST(StoredRowDecoding, KeepsADocumentGivenInPartsAsThePartsPutTogether) {
  // KeptRead takes a document one element at a time; an element may be given a different key than
  // it carries.
  LeftOut leftOut;
  leftOut.fields<Leakage>({"failure", "note"});
  const Bson stored = parse(R"({"id": "l", "note": "n", "sn": "bad", "comment": "c", "unknown": 1})");
  // The row's parts are renamed by the parts table below: building becomes location, description
  // becomes failure, description.name becomes commF, count becomes level.
  const Bson row = parse(R"({"building": {"id": "b", "places": [{"id": 7}]}, "description": {"id": "f", "name": "F"},
                             "count": 3})");
  // The leakage put together: the stored fields, then the row's parts under the leakage's names.
  const Bson whole = parse(R"({"id": "l", "note": "n", "sn": "bad", "comment": "c", "unknown": 1,
                               "location": {"id": "b", "places": [{"id": 7}]}, "failure": {"id": "f", "name": "F"},
                               "commF": "F", "level": 3})");
  std::string expected;
  // The put-together document has sn "bad", so a problem must be reported; it is the reference for
  // finish().
  const auto expectedProblem = CheckKeepingRead<Leakage>(whole.get(), leftOut, expected);
  ASSERT_TRUE(expectedProblem);

  std::string kept = "before";
  // It appends to kept, as CheckKeepingRead appends to expected.
  KeptRead<Leakage> read(leftOut, kept);
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init(&it, stored.get()));
  while (bson_iter_next(&it)) read.element(&it);
  const std::pair<const char*, const char*> parts[] = {
      {"building", "location"}, {"description", "failure"}, {"description.name", "commF"}, {"count", "level"}};
  for (const auto& [path, key] : parts) {
    // bson_iter_find_descendant follows a dotted path such as "description.name", with the
    // iterator used as both start and result.
    ASSERT_TRUE(bson_iter_init(&it, row.get()) && bson_iter_find_descendant(&it, path, &it)) << path;
    read.element(&it, key);
  }
  // Feeding the parts one by one must give the same problem and the same bytes as checking the
  // put-together document.
  EXPECT_EQ(read.finish(), expectedProblem);
  EXPECT_EQ(kept, "before" + expected);
}

TEST(StoredRowDecoding, RoundTripsAFullRow) {
  LeakageDocument row;
  ObjectId id;
  // Each byte is i*17, so 0, 0x11, 0x22 ... 0xbb, which is the hex checked at the end.
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(i * 17);
  row.ID = id;
  // The Company is built positionally: id, name, logo, contact, address and an empty final text.
  row.Company = Company{"c", "Acme", "logo.png", Contact{"e", "p", "pre", "sur", "r"},
                        Address{"s", "1", "z", "city"}, ""};
  row.Project = projectWithId("p");
  row.Project->ElPr = 0.25;
  row.Leakage.emplace();
  row.Leakage->ID = "l";
  row.Leakage->Sn = 123456789012LL;
  row.Leakage->Images = std::vector<Image>{Image{"i.jpg", false, true}};
  row.Leakage->Failure = CommX{"f", "F", ""};
  row.Location = Location{"b", "B", std::nullopt, std::vector<Place>{Place{"x", "X", ""}}};

  LeakageDocument back;
  // A falsy result means no problem was reported.
  EXPECT_FALSE(FromBson(ToBson(row).get(), back));
  // The JSON text of the re-encoded row must equal the original's, so every field survives
  // decoding.
  EXPECT_EQ(ToBson(back).json(), ToBson(row).json());
  EXPECT_EQ(back.ID->hex(), "00112233445566778899aabb");
}

// An empty deletion marker does not count as deleted; only a non-empty one does.
TEST(StoredRowTests, DeletedAndExistsFollowTheIdAndMarker) {
  EXPECT_FALSE(IsDeleted(Place{}));
  EXPECT_FALSE(IsDeleted(Place{"p", "P", ""}));
  EXPECT_TRUE(IsDeleted(Place{"p", "P", "2024-01-01T00:00:00Z"}));
  EXPECT_TRUE(IsDeleted(Location{"b", "B", "2024-01-01T00:00:00Z", std::nullopt}));

  // Existence follows a non-empty id: a missing location, an empty id or a default record all
  // count as not existing.
  EXPECT_FALSE(LocationExists(std::nullopt));
  EXPECT_FALSE(LocationExists(Location{"", "B", std::nullopt, std::nullopt}));
  EXPECT_FALSE(CompanyExists(Company{}));
  EXPECT_TRUE(CompanyExists(Company{"c", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_FALSE(ProjectExists(projectWithId("")));
  EXPECT_TRUE(ProjectExists(projectWithId("p")));
  Leakage leakage;
  EXPECT_FALSE(LeakageExists(leakage));
  leakage.ID = "l";
  EXPECT_TRUE(LeakageExists(leakage));

  Project project = projectWithId("p");
  // Leakages must be present and non-empty: an absent list and an emplaced empty list both give
  // false.
  EXPECT_FALSE(LeakagesExistsInProject(project));
  project.Leakages.emplace();
  EXPECT_FALSE(LeakagesExistsInProject(project));
  project.Leakages->push_back(leakage);
  EXPECT_TRUE(LeakagesExistsInProject(project));
  EXPECT_FALSE(LocationsExists(GenericQueryResultDTO{}));
  EXPECT_FALSE(ProjectsExists(GenericQueryResultDTO{}));
}

}  // namespace
