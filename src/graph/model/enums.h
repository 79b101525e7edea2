#pragma once
// The enums of the GraphQL API. Each is a text type: it holds the value's name, and it can
// hold any other text as well (a stored text is passed on unchecked), so membership is only
// tested where it matters, by IsValid and UnmarshalGQL.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "graphql/json_writer.h"
#include "graphql/response_buffer.h"

namespace model {

inline constexpr std::string_view kEnumsMustBeStrings = "enums must be strings";

template <class Traits>
class TextEnum {
 public:
  TextEnum() = default;
  explicit TextEnum(std::string text) : text_(std::move(text)) {}

  static constexpr std::string_view typeName() { return Traits::kName; }
  static constexpr const auto& values() { return Traits::kValues; }

  bool IsValid() const { return std::ranges::find(Traits::kValues, text_) != Traits::kValues.end(); }
  const std::string& String() const { return text_; }

  // Decodes a GraphQL input value: `text` is the value's text, or nullopt when the value
  // is not a text at all. Returns the error message, or nullopt on success. A text that is
  // not a value of the enum is kept in the target, as the error names it.
  std::optional<std::string> UnmarshalGQL(std::optional<std::string_view> text) {
    if (!text) return std::string(kEnumsMustBeStrings);
    text_ = std::string(*text);
    if (IsValid()) return std::nullopt;
    return text_ + " is not a valid " + std::string(Traits::kName);
  }

  // Written as a JSON string, unchecked: a stored text that is no value of the enum comes
  // out as it is, still as valid JSON. `out` is a std::string or a response buffer.
  template <class Out>
  void MarshalGQL(Out& out) const {
    graphql::appendJsonString(out, text_);
  }

  friend bool operator==(const TextEnum&, const TextEnum&) = default;

 private:
  std::string text_;
};

struct UnitTraits {
  static constexpr std::string_view kName = "Unit";
  static constexpr std::array<std::string_view, 17> kValues = {
      "LTR_MIN", "NM3",  "KHW_CF", "SCF",    "BAR",     "M",  "INCH", "EURO", "USD",
      "R",       "PSI",  "KWH_M3", "KWH_CF", "KG_KWH",  "LBS_KWH", "CF", "CFM"};
};
struct PriorityTraits {
  static constexpr std::string_view kName = "Priority";
  static constexpr std::array<std::string_view, 4> kValues = {"NONE", "HIGH", "MEDIUM", "LOW"};
};
struct RoleTraits {
  static constexpr std::string_view kName = "Role";
  static constexpr std::array<std::string_view, 1> kValues = {"CUSTOMER"};
};
struct MigrationStatusTraits {
  static constexpr std::string_view kName = "MigrationStatus";
  static constexpr std::array<std::string_view, 3> kValues = {"SUCCESS", "ERROR", "NOT_STARTED"};
};

using Unit = TextEnum<UnitTraits>;
using Priority = TextEnum<PriorityTraits>;
using Role = TextEnum<RoleTraits>;
using MigrationStatus = TextEnum<MigrationStatusTraits>;

// The values by name, for code that sets an enum ("KHW_CF" and "KWH_CF" are two values).
inline const Unit UnitLtrMin{"LTR_MIN"}, UnitNm3{"NM3"}, UnitKhwCf{"KHW_CF"}, UnitScf{"SCF"},
    UnitBar{"BAR"}, UnitM{"M"}, UnitInch{"INCH"}, UnitEuro{"EURO"}, UnitUsd{"USD"}, UnitR{"R"},
    UnitPsi{"PSI"}, UnitKwhM3{"KWH_M3"}, UnitKwhCf{"KWH_CF"}, UnitKgKwh{"KG_KWH"},
    UnitLbsKwh{"LBS_KWH"}, UnitCf{"CF"}, UnitCfm{"CFM"};
inline const Priority PriorityNone{"NONE"}, PriorityHigh{"HIGH"}, PriorityMedium{"MEDIUM"},
    PriorityLow{"LOW"};
inline const Role RoleCustomer{"CUSTOMER"};
inline const MigrationStatus MigrationStatusSuccess{"SUCCESS"}, MigrationStatusError{"ERROR"},
    MigrationStatusNotStarted{"NOT_STARTED"};

}  // namespace model
