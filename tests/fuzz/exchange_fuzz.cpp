// Names as clients store them (any bytes) through the two files the service writes from them:
// the leak detector's customer-data XML must stay well-formed with names the device can show,
// and the export file must stay JSON whose tables the import can read back.
#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "conversation/company_export.h"
#include "service/db/export_format.h"
#include "service/db/export_writer.h"
#include "support/text.h"

namespace {

namespace mm = mongoModel;

// The input split at NUL bytes into texts; missing ones are "".
std::vector<std::string> texts(const std::uint8_t* data, std::size_t size, std::size_t count) {
  // The list starts with one empty text so that bytes before the first NUL land in the first text;
  // "ab\0c" gives {"ab", "c"}, and empty input gives {""}.
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) out.emplace_back();
    else out.back() += static_cast<char>(data[i]);
  }
  // Pads with "" when the input has fewer than count texts and drops any past count; with count 6,
  // "ab\0c" becomes {"ab", "c", "", "", "", ""}.
  out.resize(count);
  return out;
}

// Counts code points into characters while decoding and returns false at the first place
// decodeUtf8At reports length 0. Characters then holds the count so far. An empty text is valid
// with 0 characters.
bool isValidUtf8(const std::string& text, std::size_t& characters) {
  characters = 0;
  for (std::size_t at = 0; at < text.size(); ++characters) {
    char32_t codePoint;
    const std::size_t length = support::text::decodeUtf8At(text, at, codePoint);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// Aborting is what makes the fuzzer keep the input as a crash.
void require(bool condition) {
  if (!condition) std::abort();
}

// Only whether the table's NeDB contents, turned into a JSON array, decode into Record rows
// matters; the rows are dropped.
template <class Record>
void requireTable(const db::ExportEntry& entry) {
  std::vector<Record> records;
  require(support::json::decode(db::transformNeDbContentsToJsonArray(entry.Contents), records).ok());
}

}  // namespace

// Each text reaches several places: t[1] is the contact and the location, t[2] the place on both
// location and leakage, t[3] the comment and the measure, t[4] the project and the first image,
// t[5] the company's third field and the second image.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto t = texts(data, size, 6);
  mm::GenericQueryResultDTO row;
  row.Company = mm::Company{"c1", t[0], t[5], mm::Contact{t[1], {}, {}, {}, {}}, std::nullopt, ""};
  row.Locations = {mm::Location{"b1", t[1], "", std::vector<mm::Place>{mm::Place{"p1", t[2], ""}}}};
  mm::Leakage leakage;
  leakage.ID = "l1";
  leakage.Comment = t[3];
  leakage.Place = mm::Place{"p1", t[2], ""};
  leakage.Images = std::vector<mm::Image>{{t[4], true, {}}, {t[5], {}, {}}};
  mm::Project project;
  project.ID = "pr1";
  project.Name = t[4];
  project.Leakages = std::vector<mm::Leakage>{leakage};
  row.Projects = {project};
  mm::LeakageDescriptionDTO descriptions;
  descriptions.Measures = {mm::CommX{"m1", t[3], ""}};

  conversation::CompanyExportChoice choice;
  choice.exportBuildings = choice.exportLocations = true;
  // "m1" is the measure's ID in descriptions, so the measure is chosen for the XML.
  choice.measureIDs = {"m1"};
  auto xml = conversation::ConvertExportCompanyDataToXML({row}, descriptions, choice);
  require(xml.ok());
  pugi::xml_document document;
  require(document.load_string(xml->c_str()));
  // Every element carrying NAME must hold valid UTF-8 of at most kMaxExportedNameLength code
  // points, and RemoveRXUnsupportedCharacters must leave it unchanged.
  for (const auto& node : document.select_nodes("//*[@NAME]")) {
    const std::string name = node.node().attribute("NAME").value();
    std::size_t characters = 0;
    require(isValidUtf8(name, characters) && characters <= conversation::kMaxExportedNameLength);
    require(conversation::RemoveRXUnsupportedCharacters(name) == name);
  }

  db::Export file;
  require(support::json::decode(db::generateExportFile({row}, {mm::MetaDataUser{}}, descriptions), file).ok());
  // Exactly ten tables are required; entries 2 and 7 to 9 are counted but not decoded.
  require(file.Entries.size() == 10);
  requireTable<db::Building>(file.Entries[0]);
  requireTable<db::Company>(file.Entries[1]);
  requireTable<db::Contact>(file.Entries[3]);
  requireTable<db::Project>(file.Entries[4]);
  std::vector<db::Leakage> leakages;
  require(support::json::decode(db::transformNeDbContentsToJsonArray(file.Entries[5].Contents), leakages).ok());
  std::size_t characters = 0;
  // The comment must survive unchanged only when its input was valid UTF-8; for other bytes only
  // the one leakage row is required.
  require(leakages.size() == 1 && (!isValidUtf8(t[3], characters) || leakages[0].Comment == t[3]));
  requireTable<db::CommX>(file.Entries[6]);
  return 0;
}
