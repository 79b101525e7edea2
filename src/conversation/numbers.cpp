/*
 * Reads number text from stored rows and JSON into reals and whole numbers. Text the numtext
 * reader rejects is logged, and the reader gives 0 for it. normaliseSeparators prepares the
 * decimal-comma text that StringToFloat64 reads, and readError builds the log's error field for
 * both readers.
 */
#include "conversation/numbers.h"

#include <algorithm>

#include "support/log.h"

namespace conversation {
namespace {

constexpr std::string_view floatFailed = "failed to convert to float: ";
constexpr std::string_view intFailed = "failed to convert to int: ";
constexpr std::string_view stringOrNumberType = "string or number";

// The reader's complaint about a text, for the log's error field.
std::string readError(std::string_view text, support::numtext::ReadError error) {
  // For the text 1x this gives parsing "1x": followed by numtext's description of the error.
  return "parsing \"" + std::string(text) + "\": " + std::string(support::numtext::describe(error));
}

// The first "," read as a decimal point; of several points only the last one stays.
std::string normaliseSeparators(std::string_view text) {
  std::string s(text);
  // Only the first comma changes, and a second one is kept as it is: 1,2,3 becomes 1.2,3.
  if (std::size_t comma = s.find(','); comma != std::string::npos) s[comma] = '.';
  // Points before the last one are dropped: 1.234,5 first becomes 1.234.5 and then 1234.5.
  std::size_t last = s.rfind('.');
  if (last == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] != '.' || i == last) out += s[i];
  return out;
}

}  // namespace

support::Status decodeJson(const support::json::Value& value, StringOrNumber& out,
                           support::json::DecodeContext& context) {
  // Strings and numbers keep their text; true, false and null are stored as their JSON spelling
  // through json::write.
  switch (value.kind()) {
    case support::json::Kind::String:
    case support::json::Kind::Number:
      out.text = value.text();
      return {};
    case support::json::Kind::Bool:
    case support::json::Kind::Null:
      out.text = support::json::write(value);
      return {};
    default:
      return context.typeError(value, stringOrNumberType);
  }
}

support::Status UnmarshalJSON(std::string_view jsonText, StringOrNumber& out) {
  support::Result<support::json::Value> parsed = support::json::parse(jsonText);
  // A syntax error is returned before any decoding, and out is then left untouched.
  if (!parsed) return parsed.error();
  support::json::DecodeContext context;
  return decodeJson(*parsed, out, context);
}

double StringToFloat64(std::string_view text) {
  std::string normal = normaliseSeparators(text);
  support::numtext::RealRead read = support::numtext::readReal(normal);
  if (read.ok()) return read.value;
  support::log::error(std::string(floatFailed) + normal, {{"error", readError(normal, read.error)}});
  return 0;
}

std::int64_t StringToInt(std::string_view text) {
  std::string digits(text);
  // Every point goes, not only separators between thousands: 2.5 becomes 25, not 2.
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  support::numtext::IntRead read = support::numtext::readInt(digits);
  if (read.ok()) return read.value;
  support::log::error(std::string(intFailed) + digits, {{"error", readError(digits, read.error)}});
  return 0;
}

std::optional<double> ToFloat(std::string_view text) {
  support::numtext::RealRead read = support::numtext::readReal(text);
  // Never nullopt here: a range failure passes on the reader's value, and any other failure
  // becomes 0.0 without logging, unlike StringToFloat64.
  if (read.ok() || read.error == support::numtext::ReadError::Range) return read.value;
  return 0.0;
}

std::optional<std::string> GetEmptyStringFromNullableFloat(const std::optional<double>& value) {
  if (!value) return std::string();
  return support::numtext::fixed6(*value);
}

}  // namespace conversation
