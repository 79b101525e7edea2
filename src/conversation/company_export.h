#pragma once
// The leak detector's customer-data file: chosen companies with their live buildings and
// places, and chosen measure, failure and replacement texts, as the XML the device reads.
//
// The device holds at most 64 companies, 256 buildings and 1,024 places in one file, and
// names of at most 32 characters from its own character set.
#include <string>
#include <string_view>
#include <vector>

#include "mongoModel/leakage_document.h"
#include "support/result.h"

namespace conversation {

inline constexpr std::size_t kMaxExportedCompanies = 64;
inline constexpr std::size_t kMaxExportedBuildings = 256;
inline constexpr std::size_t kMaxExportedPlaces = 1024;
inline constexpr std::size_t kMaxExportedNameLength = 32;  // characters (code points)

// What goes into the file besides the company rows.
struct CompanyExportChoice {
  std::vector<std::string> companyIDs, replacementIDs, failureIDs, measureIDs;
  bool exportLocations = false;  // places of the buildings
  bool exportBuildings = false;
};

// The XML text for the rows (in the order given) and the chosen descriptions (in the stored
// order). Buildings and places whose names keep no character are left out and not counted;
// a company is written even with an empty name.
support::Result<std::string> ConvertExportCompanyDataToXML(const std::vector<mongoModel::GenericQueryResultDTO>& rows,
                                                           const mongoModel::LeakageDescriptionDTO& descriptions,
                                                           const CompanyExportChoice& choice);

// Rewrites every end tag made only of letters and digits that directly follows the end of its
// start tag into the end of a self-closing tag: <INFO NAME="a"></INFO> becomes <INFO NAME="a"/>.
std::string forceSelfClosingTags(std::string text);

// The text the device can show: the characters of its set, at most the first 32 of them.
std::string TransformTextForExport(std::string_view text);

// Removes every character outside the device's set, and every byte that is not part of a
// valid UTF-8 sequence.
std::string RemoveRXUnsupportedCharacters(std::string_view text);

}  // namespace conversation
