/*
 * Decodes the client's report request from JSON and turns its figures back into JSON objects.
 * DecodeReportRequest parses the text while keeping the source text of arrays and objects, then
 * decodes into ReportRequestBody through the static record tables of the jsonRecord overloads.
 * Those tables map member names to fields; "result" gets its own decoder with a float range check.
 * StringOrNumber's decoder keeps any value as text, and the ToJson overloads with FormatFloat32
 * build the objects read back by member name.
 */
#include "sheetwright/model/excelRequestModel.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace sheetwright::model {
namespace json = support::json;

support::Status decodeJson(const json::Value& value, StringOrNumber& out, json::DecodeContext& context) {
  switch (value.kind()) {
    case json::Kind::String:
    case json::Kind::Number:
      // Strings and numbers share one branch and both keep value.text(); no numeric conversion
      // happens here.
      out.text = value.text();
      return {};
    case json::Kind::Bool:
      // Booleans and null become their literal text, so a string "true" and the value true decode
      // alike.
      out.text = value.asBool() ? "true" : "false";
      return {};
    case json::Kind::Null:
      out.text = "null";
      return {};
    case json::Kind::Array:
    case json::Kind::Object: {
      // The text as the client wrote it, and only what survives being read back as a JSON
      // string: no quotation marks or control characters inside.
      const std::optional<std::string_view> written = context.sourceText(value);
      // When the parser kept no source text for this value, the value is written out again
      // instead.
      const std::string raw = written ? std::string(*written) : json::write(value);
      // [1,2] is kept as "[1,2]", but {"a":1} holds quotation marks and fails. An array written
      // across several lines fails too, because a line feed is below 0x20.
      bool plain = raw.find('"') == std::string::npos &&
                   std::none_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
      if (!plain) return context.typeError(value, "string");
      out.text = raw;
      return {};
    }
  }
  // A kind not listed above leaves `out` untouched and succeeds.
  return {};
}

namespace {

// "result" is a 32-bit real: a number beyond its range is a type error.
json::Field<Calc> ResultField() {
  return {"result", [](const json::Value& value, Calc& calc, json::DecodeContext& context) -> support::Status {
            // Null leaves Result at its current value, 0 by default.
            if (value.isNull()) return {};
            double wide = 0;
            // The number is decoded as a double first, so it can be range-checked before
            // narrowing: 3e38 passes and 1e39 fails with "float32".
            if (support::Status s = json::decodeValue(value, wide, context); !s) return s;
            if (std::fabs(wide) > std::numeric_limits<float>::max()) return context.typeError(value, "float32");
            calc.Result = static_cast<float>(wide);
            return {};
          }};
}

// The five text members are always written, even when empty.
void PutCalcTexts(json::Value& object, const Calc& calc) {
  object.set("resultAsLocalFormat", json::Value::string(calc.ResultAsLocalFormat));
  object.set("resultAsFormattedString", json::Value::string(calc.ResultAsFormattedString));
  object.set("unitAsEnum", json::Value::string(calc.UnitAsEnum));
  object.set("unitAsLabel", json::Value::string(calc.UnitAsLabel));
  object.set("text", json::Value::string(calc.Text));
}

// An empty optional becomes a default-constructed json::Value instead of an object.
json::Value OptionalCalc(const std::optional<Calc>& calc) { return calc ? ToJson(*calc) : json::Value(); }

}  // namespace

const json::RecordTable<Calc>& jsonRecord(const Calc*) {
  // The table is built once, on the first call, and every decode shares it. Only "result" has a
  // custom decoder; the five text members map directly to their string fields.
  static const json::RecordTable<Calc> table{"Calc",
                                             {ResultField(), json::field("resultAsLocalFormat", &Calc::ResultAsLocalFormat),
                                              json::field("resultAsFormattedString", &Calc::ResultAsFormattedString),
                                              json::field("unitAsEnum", &Calc::UnitAsEnum),
                                              json::field("unitAsLabel", &Calc::UnitAsLabel), json::field("text", &Calc::Text)}};
  return table;
}

const json::RecordTable<TotalSumsForLeakagesByUnit>& jsonRecord(const TotalSumsForLeakagesByUnit*) {
  using T = TotalSumsForLeakagesByUnit;
  static const json::RecordTable<T> table{
      "TotalSumsForLeakagesByUnit",
      {json::field("sumAmount", &T::SumAmount), json::field("savedAmount", &T::SavedAmount),
       json::field("sumAmountPercent", &T::SumAmountPercent), json::field("savedAmountPercent", &T::SavedAmountPercent)}};
  return table;
}

const json::RecordTable<ReportTranslation>& jsonRecord(const ReportTranslation*) {
  using T = ReportTranslation;
  static const json::RecordTable<T> table{"ReportTranslation",
                                          {json::field("sheet1", &T::Sheet1), json::field("sheet2", &T::Sheet2),
                                           json::field("sheet3", &T::Sheet3), json::field("sheet4", &T::Sheet4)}};
  return table;
}

const json::RecordTable<ReportRequestBody>& jsonRecord(const ReportRequestBody*) {
  using T = ReportRequestBody;
  static const json::RecordTable<T> table{
      "ReportRequestBody",
      {json::field("valueMap", &T::ValueMap), json::field("multiValueMap", &T::MultiValueMap),
       json::field("templateFile", &T::TemplateFile), json::field("totalCosts", &T::TotalCosts),
       json::field("savedCosts", &T::SavedCosts), json::field("totalSumsForLeakage", &T::TotalSumsForLeakage),
       json::field("translations", &T::Translations)}};
  return table;
}

support::Result<ReportRequestBody> DecodeReportRequest(std::string_view text) {
  // Arrays and objects among the values of repeated rows are taken as written.
  support::Result<json::Value> parsed = json::parse(text, {.keepContainerText = true});
  if (!parsed) return parsed.error();
  ReportRequestBody request;
  // The context gets the same text the parser read, so its source slices refer to `text`.
  json::DecodeContext context(text);
  if (support::Status s = json::decodeValue(*parsed, request, context); !s) return s.error();
  return request;
}

std::string FormatFloat32(float value) {
  char buffer[64];
  float magnitude = std::fabs(value);
  // Zero stays in fixed form ("0"). 1e-7f and 1e21f switch to scientific form, while 0.5f stays
  // "0.5".
  bool exponent = magnitude != 0 && (magnitude < 1e-6f || magnitude >= 1e21f);
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 exponent ? std::chars_format::scientific : std::chars_format::fixed);
  // Fixed form is used only below 1e21, so the 64-character buffer holds its longest result.
  std::string text(buffer, end);
  // A two-digit negative exponent loses its leading zero (1e-07 -> 1e-7).
  auto e = text.find("e-0");
  // Scientific form writes at least two exponent digits. Only a leading zero after "e-" is
  // dropped: "1e-07" becomes "1e-7", and "1e-10" and "1e+21" stay as they are.
  if (e != std::string::npos) text.erase(e + 2, 1);
  return text;
}

json::Value ToJson(const Calc& calc) {
  json::Value object = json::Value::object();
  // A zero result, including -0, leaves out the "result" member entirely.
  if (calc.Result != 0) object.set("result", json::Value::number(FormatFloat32(calc.Result)));
  PutCalcTexts(object, calc);
  return object;
}

json::Value ToJson(const TotalSumsForLeakagesByUnit& sums) {
  json::Value object = json::Value::object();
  // SumAmount is always a full object, while the three optional figures go through OptionalCalc.
  object.set("sumAmount", ToJson(sums.SumAmount));
  object.set("savedAmount", OptionalCalc(sums.SavedAmount));
  object.set("sumAmountPercent", OptionalCalc(sums.SumAmountPercent));
  object.set("savedAmountPercent", OptionalCalc(sums.SavedAmountPercent));
  return object;
}

json::Value ToJson(const ReportTranslation& translation) {
  json::Value object = json::Value::object();
  object.set("sheet1", json::Value::string(translation.Sheet1));
  object.set("sheet2", json::Value::string(translation.Sheet2));
  object.set("sheet3", json::Value::string(translation.Sheet3));
  object.set("sheet4", json::Value::string(translation.Sheet4));
  return object;
}

}  // namespace sheetwright::model
