// The report request that the client sends as JSON, and its JSON forms.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace sheetwright::model {

// A JSON value held as text: a string as its decoded text, anything else (a number, true,
// false, null) as its JSON text exactly as written.
struct StringOrNumber {
  std::string text;
  bool operator==(const StringOrNumber&) const = default;
};
support::Status decodeJson(const support::json::Value& value, StringOrNumber& out, support::json::DecodeContext& context);

// One computed figure as the client formatted it.
struct Calc {
  float Result = 0;
  std::string ResultAsLocalFormat;
  std::string ResultAsFormattedString;
  std::string UnitAsEnum;
  std::string UnitAsLabel;
  std::string Text;
};
const support::json::RecordTable<Calc>& jsonRecord(const Calc*);

struct TotalSumsForLeakagesByUnit {
  Calc SumAmount;
  std::optional<Calc> SavedAmount;
  std::optional<Calc> SumAmountPercent;
  std::optional<Calc> SavedAmountPercent;
};
const support::json::RecordTable<TotalSumsForLeakagesByUnit>& jsonRecord(const TotalSumsForLeakagesByUnit*);

// New names of the sheets whose identifiers in the workbook are 1 to 4.
struct ReportTranslation {
  std::string Sheet1;
  std::string Sheet2;
  std::string Sheet3;
  std::string Sheet4;
};
const support::json::RecordTable<ReportTranslation>& jsonRecord(const ReportTranslation*);

// Placeholder key to text.
using ValueMap = std::map<std::string, std::string>;
// Row-template name to item field key to one value per item.
using MultiValueMap = std::map<std::string, std::map<std::string, std::vector<StringOrNumber>>>;

struct ReportRequestBody {
  std::optional<model::ValueMap> ValueMap;
  std::optional<model::MultiValueMap> MultiValueMap;
  std::optional<std::string> TemplateFile;
  std::vector<Calc> TotalCosts;
  std::vector<Calc> SavedCosts;
  std::vector<TotalSumsForLeakagesByUnit> TotalSumsForLeakage;
  ReportTranslation Translations;
};
const support::json::RecordTable<ReportRequestBody>& jsonRecord(const ReportRequestBody*);

// Decodes a request: member names matched without regard to case, unknown members ignored,
// null leaves a field empty, the first type error fails the whole decoding.
support::Result<ReportRequestBody> DecodeReportRequest(std::string_view json);

// JSON forms used when the engine reads figures back by member name.
support::json::Value ToJson(const Calc& calc);
support::json::Value ToJson(const TotalSumsForLeakagesByUnit& sums);
support::json::Value ToJson(const ReportTranslation& translation);
// The shortest text that reads back as the same 32-bit real; exponent form below 1e-6 and
// from 1e21 up (1e-7, 1e+21).
std::string FormatFloat32(float value);

}  // namespace sheetwright::model
