#pragma once
// Conversions between the numbers of the API and the import formats and the text in which
// stored projects and leakages keep most numbers. Failures never reach the caller: the text
// readers log and give 0.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/json.h"
#include "support/numtext.h"

namespace conversation {

// A JSON value that may be a string or a number, held as text: a string as its decoded text,
// a number, true, false or null as its JSON text exactly as written (12.50 stays 12.50).
struct StringOrNumber {
  std::string text;

  // The text read as a real (no decimal comma), with the reader's error.
  support::numtext::RealRead ToFloat() const { return support::numtext::readReal(text); }
  const std::string& ToString() const { return text; }
  friend bool operator==(const StringOrNumber&, const StringOrNumber&) = default;
};

// Decoding rule for the JSON record decoder: objects and arrays fail the decoding.
support::Status decodeJson(const support::json::Value& value, StringOrNumber& out,
                           support::json::DecodeContext& context);
// The same rule for the raw text of one JSON value.
support::Status UnmarshalJSON(std::string_view jsonText, StringOrNumber& out);

// Reads stored number text: the first "," becomes a point and every point but the last is
// dropped (12,5 and 1.2,5 give 12.5). Text that does not read, or a value beyond the range of
// a real, is logged and gives 0.
double StringToFloat64(std::string_view text);
// Every "." removed (1.000 gives 1000), then a decimal whole number with optional sign; text
// that does not read is logged and gives 0.
std::int64_t StringToInt(std::string_view text);

// Text of a value: text unchanged, a real in its shortest form (1e+06, 0.0001), a whole number
// in decimal; an absent value and anything else "".
inline std::string ToString(std::string_view text) { return std::string(text); }
inline std::string ToString(const char* text) { return text ? text : ""; }
inline std::string ToString(const std::string& text) { return text; }
inline std::string ToString(const StringOrNumber& value) { return value.text; }
template <class T>
std::string ToString(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return "";
  } else if constexpr (std::is_floating_point_v<T>) {
    return support::numtext::shortest(static_cast<double>(value));
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else {
    return "";
  }
}
template <class T>
std::string ToString(const std::optional<T>& value) {
  return value ? ToString(*value) : std::string();
}

// A real from a value: a real as it is; text or a StringOrNumber read plainly (no decimal
// comma; text that does not read gives 0, a value beyond the range of a real gives plus or
// minus infinity); absent for an absent value or reference and for any other type.
std::optional<double> ToFloat(std::string_view text);
inline std::optional<double> ToFloat(const std::string& text) { return ToFloat(std::string_view(text)); }
inline std::optional<double> ToFloat(const char* text) {
  return text ? ToFloat(std::string_view(text)) : std::nullopt;
}
inline std::optional<double> ToFloat(const StringOrNumber& value) { return ToFloat(std::string_view(value.text)); }
template <class T>
std::optional<double> ToFloat(const T& value) {
  if constexpr (std::is_same_v<T, double>) {
    return value;
  } else {
    return std::nullopt;
  }
}
template <class T>
std::optional<double> ToFloat(T* value) {
  return value ? ToFloat(*value) : std::nullopt;
}
template <class T>
std::optional<double> ToFloat(const std::optional<T>& value) {
  return value ? ToFloat(*value) : std::nullopt;
}

// Always present: "" for an absent real, otherwise six digits after the point (4.010000).
std::optional<std::string> GetEmptyStringFromNullableFloat(const std::optional<double>& value);

}  // namespace conversation
