/*
 * Checks the device XML built from company export rows and the text filter applied to every name
 * in it. The helpers build rows the way the pipeline delivers them, with one Location copy per
 * place row. The xml helper runs ConvertExportCompanyDataToXML, failing the test and yielding an
 * empty string if it reports an error. Tests compare the exact indented output, how the two choice
 * flags select LOC and PLACE elements, the caps on companies, buildings and places, and which
 * characters TransformTextForExport and RemoveRXUnsupportedCharacters keep.
 */
#include "conversation/company_export.h"

#include <gtest/gtest.h>

#include "support/text.h"

namespace {

using conversation::CompanyExportChoice;
using conversation::ConvertExportCompanyDataToXML;
using conversation::TransformTextForExport;
using namespace mongoModel;

// Any non-empty deletion time marks a record deleted; in the first test the place and building
// carrying it are left out of the XML.
constexpr const char* kDeleted = "2024-01-01T00:00:00Z";

// An empty deletedAt, the default, keeps the place live.
Place place(std::string id, std::string name, std::string deletedAt = "") { return Place{id, name, deletedAt}; }

// One building copy as the pipeline gives it: with the place of its row.
Location copy(std::string id, std::string name, std::vector<Place> places = {}, std::string deletedAt = "") {
  // The export folds copies that share an id into one LOC, so the tests repeat a building id once
  // per place.
  return Location{id, name, deletedAt, places};
}

// Every row gets a company with an id made from its name, so "A" gives "id-A"; the copies become
// the row's Locations in the given order.
GenericQueryResultDTO companyRow(std::string name, std::vector<Location> copies = {}) {
  GenericQueryResultDTO row;
  row.Company = Company{};
  row.Company->ID = "id-" + name;
  row.Company->Name = name;
  row.Locations = std::move(copies);
  return row;
}

std::string xml(const std::vector<GenericQueryResultDTO>& rows, const CompanyExportChoice& choice,
                const LeakageDescriptionDTO& descriptions = {}) {
  auto text = ConvertExportCompanyDataToXML(rows, descriptions, choice);
  // The message is streamed only on failure; returning an empty string then makes the caller's
  // EXPECT_EQ fail too instead of dereferencing an error.
  EXPECT_TRUE(text) << text.message();
  return text ? *text : "";
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search resumes one byte after each hit, so overlapping hits count: count("aaa", "aa") is
  // 2.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(CustomerDataXml, IsWrittenIndentedWithEscapesAndWithoutWhatTheDeviceCannotShow) {
  // The four b1 copies merge into one LOC whose places are p1 and p2 only, because p3 is empty
  // after filtering and p4 is deleted. b3 is dropped although it has a place, because its name
  // filters to nothing, while b2 stays even though it has no places.
  const std::vector<GenericQueryResultDTO> rows = {
      companyRow("Müller & Söhne <GmbH>",
                 {copy("b1", "Halle \"1\"", {place("p1", "Raum 'A'")}),
                  copy("b1", "Halle \"1\"", {place("p2", "Zone\tB\xff")}),  // tab and an invalid byte go
                  copy("b1", "Halle \"1\"", {place("p3", "\t\n")}),        // nothing left: no PLACE
                  copy("b1", "Halle \"1\"", {place("p4", "Gone", kDeleted)}),
                  copy("b2", "Lager"),
                  copy("b3", "\xC3\x97\xC3\xB7", {place("p5", "P")}),  // × and ÷ only: no LOC
                  copy("b4", "Alt", {}, kDeleted)}),
      companyRow("\xC3\x90\xC3\x9E"),  // Ð and Þ: the company stays, with an empty name
  };
  LeakageDescriptionDTO descriptions;
  // Only the chosen ids m2, f1 and r1 become phrases, so m1 and r2 are left out; the output lists
  // replacements, then failures, then measures.
  descriptions.Measures = {CommX{"m1", "Replace", ""}, CommX{"m2", "Seal & tighten", ""}};
  descriptions.Failures = {CommX{"f1", "Worn", ""}};
  descriptions.Replacements = {CommX{"r1", "O-ring", ""}, CommX{"r2", "Hose", ""}};
  CompanyExportChoice choice;
  choice.exportBuildings = choice.exportLocations = true;
  choice.measureIDs = {"m2"};
  choice.failureIDs = {"f1"};
  choice.replacementIDs = {"r1"};

  // Each level indents two spaces, quotes become &#34; and &#39;, and no newline follows the
  // closing root tag.
  EXPECT_EQ(xml(rows, choice, descriptions),
            "<OV_RX>\n"
            "  <COMP>\n"
            "    <INFO NAME=\"Müller &amp; Söhne &lt;GmbH&gt;\"/>\n"
            "    <LOC>\n"
            "      <INFO NAME=\"Halle &#34;1&#34;\"/>\n"
            "      <PLACE NAME=\"Raum &#39;A&#39;\"/>\n"
            "      <PLACE NAME=\"ZoneB\"/>\n"
            "    </LOC>\n"
            "    <LOC>\n"
            "      <INFO NAME=\"Lager\"/>\n"
            "    </LOC>\n"
            "  </COMP>\n"
            "  <COMP>\n"
            "    <INFO NAME=\"\"/>\n"
            "  </COMP>\n"
            "  <PHRASES>\n"
            "    <PR NAME=\"O-ring\"/>\n"
            "    <PF NAME=\"Worn\"/>\n"
            "    <PM NAME=\"Seal &amp; tighten\"/>\n"
            "  </PHRASES>\n"
            "</OV_RX>");
}

TEST(CustomerDataXml, WithoutCompaniesAndPhrasesIsTheBareRoot) {
  // With nothing to write, the root stays on one line; once it holds a company, its children start
  // on new lines.
  EXPECT_EQ(xml({}, CompanyExportChoice{}), "<OV_RX></OV_RX>");
  EXPECT_EQ(xml({companyRow("A")}, CompanyExportChoice{}), "<OV_RX>\n  <COMP>\n    <INFO NAME=\"A\"/>\n  </COMP>\n</OV_RX>");
}

TEST(CustomerDataXml, FlagsChooseBuildingsAndPlaces) {
  const std::vector<GenericQueryResultDTO> rows = {companyRow("A", {copy("b1", "B", {place("p1", "P")})})};
  struct Case {
    bool buildings, places;
    std::size_t locs, placeElements;
  };
  // Places need their building: choosing places without buildings writes neither LOC nor PLACE.
  for (const Case& c : {Case{false, true, 0, 0}, Case{true, false, 1, 0}, Case{true, true, 1, 1}}) {
    CompanyExportChoice choice;
    choice.exportBuildings = c.buildings;
    choice.exportLocations = c.places;
    const std::string text = xml(rows, choice);
    EXPECT_EQ(count(text, "<LOC>"), c.locs) << c.buildings << c.places;
    EXPECT_EQ(count(text, "<PLACE "), c.placeElements) << c.buildings << c.places;
  }
}

TEST(CustomerDataXml, KeepsToTheDeviceLimits) {
  CompanyExportChoice choice;
  choice.exportBuildings = choice.exportLocations = true;
  auto numbered = [](const char* prefix, int i) {
    char name[16];
    // The names are zero-padded to four digits, so a name such as C0063 is not part of any other
    // name and count finds it exactly once.
    std::snprintf(name, sizeof name, "%s%04d", prefix, i);
    return std::string(name);
  };

  std::vector<GenericQueryResultDTO> companies;
  // The 70 companies are cut to the first 64 in row order, so C0063 is the last one written.
  for (int i = 0; i < 70; ++i) companies.push_back(companyRow(numbered("C", i)));
  const std::string manyCompanies = xml(companies, choice);
  EXPECT_EQ(count(manyCompanies, "<COMP>"), 64u);
  EXPECT_EQ(count(manyCompanies, "C0063"), 1u);
  EXPECT_EQ(count(manyCompanies, "C0064"), 0u);

  // 300 buildings of 4 places each: 256 buildings with their 1,024 places.
  std::vector<Location> buildings;
  for (int b = 0; b < 300; ++b)
    for (int p = 0; p < 4; ++p) buildings.push_back(copy(numbered("b", b), numbered("B", b), {place(numbered("p", b * 4 + p), "P")}));
  const std::string manyBuildings = xml({companyRow("A", buildings)}, choice);
  EXPECT_EQ(count(manyBuildings, "<LOC>"), 256u);
  EXPECT_EQ(count(manyBuildings, "<PLACE "), 1024u);

  // Places are counted across buildings: the second building gets what the first left.
  std::vector<Location> crowded;
  for (int p = 0; p < 1000; ++p) crowded.push_back(copy("b1", "B1", {place(numbered("p", p), "P")}));
  for (int p = 1000; p < 1100; ++p) crowded.push_back(copy("b2", "B2", {place(numbered("p", p), "P")}));
  const std::string crowdedText = xml({companyRow("A", crowded)}, choice);
  EXPECT_EQ(count(crowdedText, "<LOC>"), 2u);
  // b1 takes 1,000 of the 1,024 places, so b2 is written with only 24 of its 100.
  EXPECT_EQ(count(crowdedText, "<PLACE "), 1024u);
}

TEST(DeviceText, KeepsTheDeviceCharacterSetAndAtMost32Characters) {
  struct Case {
    std::string in, out;
  };
  // Umlauts and Cyrillic letters stay, while controls, the no-break space, the escaped signs and
  // letters, and broken byte sequences are dropped; the bytes around them stay. The cap counts
  // characters, not bytes: 36 two-byte letters become 32.
  const Case cases[] = {
      {"Ärger über Öl", "Ärger über Öl"},
      {"tab\there\r\nnew line", "tabherenew line"},
      {"\xC2\xA0nbsp \xC3\x97 times \xC3\xB7 \xC3\x90\xC3\xB0\xC3\x9E\xC3\xBE", "nbsp  times  "},
      {"Ёлка Москва ё", "Ёлка Москва ё"},
      {"bad \xFF\xC3( \xED\xA0\x80 bytes \xE2\x82", "bad (  bytes "},  // invalid, surrogate, cut short
      {std::string(40, 'x'), std::string(32, 'x')},
      {"ДДДДДДДДДДДДДДДДДДДДДДДДДДДДДДДДДДДД", "ДДДДДДДДДДДДДДДДДДДДДДДДДДДДДДДД"},
      {"\u20AC \u2116 \u2126 \u2153 \u25BA \u25C4 \u2026 \u2030 \u2019 \u03A9", "\u20AC \u2116 \u2126 \u2153 \u25BA \u25C4 \u2026 \u2030 \u2019 "},  // Greek omega is not the ohm sign
  };
  for (const Case& c : cases) EXPECT_EQ(TransformTextForExport(c.in), c.out) << c.in;
}

TEST(DeviceText, TheCharacterSetHas301CodePoints) {
  std::size_t kept = 0;
  // Every Unicode scalar value is tried on its own; surrogates are skipped because they have no
  // UTF-8 form.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string one;
    support::text::appendUtf8(one, c);
    if (!conversation::RemoveRXUnsupportedCharacters(one).empty()) ++kept;
  }
  EXPECT_EQ(kept, 301u);
}

}  // namespace
