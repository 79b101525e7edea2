#include "conversation/company_export.h"

#include <re2/re2.h>

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "conversation/conversation_helpers.h"
#include "support/text.h"
#include "xmltree/xmltree.h"

namespace conversation {
namespace {

using mongoModel::CommX;

// The code points the leak detector can show, as inclusive ranges.
struct Range {
  char32_t first, last;
};
constexpr Range kDeviceCharacters[] = {
    {0x0020, 0x007E}, {0x00A1, 0x00A1}, {0x00A3, 0x00A3}, {0x00A5, 0x00A5}, {0x00A9, 0x00AB}, {0x00B0, 0x00B3},
    {0x00B5, 0x00B5}, {0x00B9, 0x00CF}, {0x00D1, 0x00D6}, {0x00D8, 0x00DD}, {0x00DF, 0x00EF}, {0x00F1, 0x00F6},
    {0x00F8, 0x00FD}, {0x00FF, 0x00FF}, {0x0102, 0x0107}, {0x010C, 0x010F}, {0x0118, 0x011B}, {0x011E, 0x011F},
    {0x0130, 0x0131}, {0x0141, 0x0144}, {0x0147, 0x0148}, {0x0152, 0x0153}, {0x0158, 0x015B}, {0x015E, 0x0165},
    {0x016E, 0x016F}, {0x0178, 0x017E}, {0x0219, 0x0219}, {0x021B, 0x021B}, {0x0394, 0x0394}, {0x0401, 0x0401},
    {0x0410, 0x044F}, {0x0451, 0x0451}, {0x2019, 0x2019}, {0x2026, 0x2026}, {0x2030, 0x2030}, {0x20AC, 0x20AC},
    {0x2116, 0x2116}, {0x2126, 0x2126}, {0x2153, 0x2154}, {0x215B, 0x215E}, {0x25BA, 0x25BA}, {0x25C4, 0x25C4},
};

bool isDeviceCharacter(char32_t c) {
  const Range* end = std::end(kDeviceCharacters);
  const Range* range =
      std::upper_bound(std::begin(kDeviceCharacters), end, c, [](char32_t value, const Range& r) { return value < r.first; });
  return range != std::begin(kDeviceCharacters) && c <= std::prev(range)->last;
}

// Walks the text character by character; a byte that does not start a valid UTF-8 sequence
// counts as a character of its own that the device cannot show.
template <class OnCharacter>
void forEachCharacter(std::string_view text, OnCharacter onCharacter) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t codePoint = 0;
    std::size_t length = support::text::decodeUtf8At(text, at, codePoint);
    const bool valid = length != 0;
    if (!valid) length = 1;
    if (!onCharacter(text.substr(at, length), valid && isDeviceCharacter(codePoint))) return;
    at += length;
  }
}

const std::string& textOf(const mongoModel::Text& text) {
  static const std::string none;
  return text ? *text : none;
}

bool contains(const std::vector<std::string>& ids, const mongoModel::Text& id) {
  return id && std::find(ids.begin(), ids.end(), *id) != ids.end();
}

// The chosen descriptions of one kind, in stored order, as phrase elements. The stored lists
// may hold a description more than once (its own row and the rows of its leakages can carry
// differing copies); the device gets each id once, from its first copy.
template <class Phrase>
std::vector<Phrase> chosenPhrases(const std::vector<CommX>& stored, const std::vector<std::string>& ids) {
  std::vector<Phrase> phrases;
  std::unordered_set<std::string> written;
  for (const CommX& description : stored)
    if (contains(ids, description.ID) && written.insert(*description.ID).second)
      phrases.push_back(Phrase{TransformTextForExport(textOf(description.Name))});
  return phrases;
}

// Walks the companies, buildings and places with the device's limits. Counters run over the
// whole file: companies past the limit still use up buildings and places, and a building's
// places count before the building itself is tested against its limit.
class CompanyWalk {
 public:
  explicit CompanyWalk(const CompanyExportChoice& choice) : choice_(choice) {}

  std::vector<xmltree::CompanyXML> walk(const std::vector<mongoModel::GenericQueryResultDTO>& rows) {
    std::vector<xmltree::CompanyXML> companies;
    for (std::size_t position = 0; position < rows.size(); ++position) {
      const auto& row = rows[position];
      xmltree::CompanyXML company{{TransformTextForExport(row.Company ? textOf(row.Company->Name) : "")}, {}};
      if (choice_.exportBuildings) {
        for (const auto& building : MergeLocations(row.Locations, false, false, true)) addBuilding(company, building);
      }
      if (position < kMaxExportedCompanies) companies.push_back(std::move(company));
    }
    return companies;
  }

 private:
  void addBuilding(xmltree::CompanyXML& company, const mongoModel::Location& building) {
    std::string name = TransformTextForExport(textOf(building.Name));
    if (name.empty()) return;
    xmltree::Location location{{std::move(name)}, {}};
    if (choice_.exportLocations && building.Places) {
      for (const auto& place : *building.Places) {
        std::string placeName = TransformTextForExport(textOf(place.Name));
        if (placeName.empty()) continue;
        if (places_ < kMaxExportedPlaces) location.Places.push_back({std::move(placeName)});
        ++places_;
      }
    }
    if (buildings_ < kMaxExportedBuildings) company.Locations.push_back(std::move(location));
    ++buildings_;
  }

  const CompanyExportChoice& choice_;
  std::size_t buildings_ = 0;
  std::size_t places_ = 0;
};

}  // namespace

std::string RemoveRXUnsupportedCharacters(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  forEachCharacter(text, [&](std::string_view character, bool shown) {
    if (shown) kept += character;
    return true;
  });
  return kept;
}

std::string TransformTextForExport(std::string_view text) {
  const std::string kept = RemoveRXUnsupportedCharacters(text);
  std::string cut;
  std::size_t characters = 0;
  forEachCharacter(kept, [&](std::string_view character, bool) {
    if (characters++ == kMaxExportedNameLength) return false;
    cut += character;
    return true;
  });
  return cut;
}

std::string forceSelfClosingTags(std::string text) {
  static const RE2 emptyEndTag("></[[:alnum:]]*>");
  RE2::GlobalReplace(&text, emptyEndTag, "/>");
  return text;
}

support::Result<std::string> ConvertExportCompanyDataToXML(const std::vector<mongoModel::GenericQueryResultDTO>& rows,
                                                           const mongoModel::LeakageDescriptionDTO& descriptions,
                                                           const CompanyExportChoice& choice) {
  std::vector<xmltree::CompanyXML> companies = CompanyWalk(choice).walk(rows);
  xmltree::Phrases phrases{chosenPhrases<xmltree::Replacement>(descriptions.Replacements, choice.replacementIDs),
                           chosenPhrases<xmltree::Failure>(descriptions.Failures, choice.failureIDs),
                           chosenPhrases<xmltree::Measure>(descriptions.Measures, choice.measureIDs)};
  const bool hasPhrases = !phrases.Replacements.empty() || !phrases.Failures.empty() || !phrases.Measures.empty();
  const xmltree::Element root = hasPhrases ? xmltree::ToElement(xmltree::OVRX{std::move(companies), std::move(phrases)})
                                           : xmltree::ToElement(xmltree::OVRXNoPhrases{std::move(companies)});
  return forceSelfClosingTags(xmltree::EncodeIndented(root));
}

}  // namespace conversation
