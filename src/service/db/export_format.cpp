/*
 * Writes the export records as compact JSON and gives the import decoder a field table for each,
 * both driven by one constexpr member table per record, so a change to a table changes the writer
 * and the reader together. appendRecord walks a record's table in order. appendMember decides,
 * member by member, whether an absent optional is skipped or written as null. appendValue picks
 * the JSON form from the member's type and recurses into lists and nested records through
 * AppendJson. The line-format helpers and FormatJsonReal are the text conversions used around
 * those records.
 */
#include "service/db/export_format.h"

#include <charconv>
#include <cmath>
#include <tuple>
#include <type_traits>

#include "support/text.h"

namespace db {
namespace {

namespace json = support::json;

// What an optional member does when it is absent.
enum class Absent { Omit, Null };

// Binds a JSON member name to a pointer to one data member of R; absent is only consulted when M
// is a std::optional.
template <class R, class M>
struct Member {
  std::string_view name;
  M R::*member;
  Absent absent;
};

template <class R, class M>
constexpr Member<R, M> omit(std::string_view name, M R::*member) {
  return {name, member, Absent::Omit};
}
template <class R, class M>
constexpr Member<R, M> null(std::string_view name, M R::*member) {
  return {name, member, Absent::Null};
}
// A member that is not optional; it is always written.
template <class R, class M>
constexpr Member<R, M> always(std::string_view name, M R::*member) {
  // The Absent::Null given here is never read, because appendMember only looks at absent for
  // std::optional members.
  return {name, member, Absent::Null};
}

// One member table per record, in the order the members are written.
template <class R>
struct Members;

template <>
struct Members<DeletedAt> {
  static constexpr auto list = std::tuple{always("$$date", &DeletedAt::Date)};
};

template <>
struct Members<Building> {
  using B = Building;
  // Both "_id" (the short id) and "id" (the UUID) are written; a leakage's buildingId refers to
  // "id".
  static constexpr auto list =
      std::tuple{always("name", &B::Name),   always("company", &B::Company), null("LocationId", &B::LocationId),
                 always("_id", &B::ShortId), always("id", &B::ID),           omit("_deleted_at", &B::DeletedAt)};
};

template <>
struct Members<Company> {
  using C = Company;
  static constexpr auto list =
      std::tuple{always("name", &C::Name),     omit("imageName", &C::ImageName),     null("contactId", &C::ContactId),
                 null("addressId", &C::AddressId), omit("_deleted_at", &C::DeletedAt), always("_id", &C::ShortId)};
};

template <>
struct Members<Address> {
  using A = Address;
  static constexpr auto list = std::tuple{null("street", &A::Street), null("number", &A::Number), null("zip", &A::Zip),
                                          null("city", &A::City), null("_id", &A::ShortId)};
};

template <>
struct Members<Contact> {
  using C = Contact;
  static constexpr auto list =
      std::tuple{null("prename", &C::Prename), null("surname", &C::Surname), null("phone", &C::Phone),
                 null("email", &C::Email),     null("role", &C::Role),       null("_id", &C::ShortId)};
};

template <>
struct Members<Project> {
  using P = Project;
  static constexpr auto list = std::tuple{
      always("name", &P::Name),           null("description", &P::Description), omit("costBase", &P::CostBase),
      omit("costTime", &P::CostTime),     omit("costUnit", &P::CostUnit),       omit("Co2Amount", &P::Co2Amount),
      omit("Co2Unit", &P::Co2Unit),       omit("unitV", &P::UnitV),             omit("energyAmount", &P::EnergyAmount),
      omit("energyUnit", &P::EnergyUnit), omit("energyCost", &P::EnergyCost),   null("company", &P::Company),
      omit("_deleted_at", &P::DeletedAt), always("_id", &P::ShortId),           omit("canEdit", &P::CanEdit),
      omit("elPr", &P::ElPr),             omit("spPw", &P::SpPw),               omit("uSpPw", &P::USpPw),
      omit("spPwId", &P::SpPwId),         omit("cMod", &P::CMod),               omit("sigE3", &P::SigE3)};
};

template <>
struct Members<Image> {
  using I = Image;
  static constexpr auto list = std::tuple{always("src", &I::Src), always("checked", &I::Checked),
                                          always("originalImage", &I::OriginalImage),
                                          always("LoadedFromFilename", &I::LoadedFromFilename)};
};

template <>
struct Members<Leakage> {
  using L = Leakage;
  // images is marked null rather than omit, so a leakage without pictures still carries the key
  // with null.
  static constexpr auto list = std::tuple{
      null("buildingId", &L::BuildingId), omit("place", &L::Place),         omit("leakTag", &L::LeakTag),
      omit("level", &L::Level),           omit("pressure", &L::Pressure),   omit("unitP", &L::UnitP),
      omit("distance", &L::Distance),     omit("unitD", &L::UnitD),         omit("costBase", &L::CostBase),
      omit("costUnit", &L::CostUnit),     omit("costTime", &L::CostTime),   omit("resLeakage", &L::ResLeakage),
      omit("resUnitL", &L::ResUnitL),     omit("lossCosts", &L::LossCosts), omit("date", &L::Date),
      omit("time", &L::Time),             omit("actions", &L::Actions),     omit("status", &L::Status),
      omit("priority", &L::Priority),     omit("comment", &L::Comment),     omit("solved_at", &L::SolvedAt),
      omit("solved_by", &L::SolvedBy),    null("projectId", &L::ProjectId), omit("unitV", &L::UnitV),
      omit("commR", &L::CommR),           omit("commM", &L::CommM),         omit("commF", &L::CommF),
      omit("commRup", &L::CommRup),       omit("note", &L::Note),           omit("_deleted_at", &L::DeletedAt),
      null("images", &L::Images),         always("_id", &L::ShortId),       omit("can_edit", &L::CanEdit)};
};

template <>
struct Members<CommX> {
  static constexpr auto list = std::tuple{always("text", &CommX::Text), always("_id", &CommX::ShortId)};
};

template <>
struct Members<User> {
  using U = User;
  static constexpr auto list = std::tuple{
      omit("street", &U::Street),     omit("number", &U::Number),     omit("zip", &U::Zip),
      omit("city", &U::City),         omit("email", &U::Email),       omit("phone", &U::Phone),
      omit("prename", &U::Prename),   omit("surname", &U::Surname),   omit("company", &U::Company),
      omit("language", &U::Language), omit("image", &U::Image)};
};

template <>
struct Members<UpdateInfo> {
  using U = UpdateInfo;
  static constexpr auto list = std::tuple{omit("sn", &U::Sn), omit("major", &U::Major), omit("minor", &U::Minor)};
};

template <>
struct Members<ExportEntry> {
  // filename must come right before contents: ExportFileWriter::finish searches the written file
  // for exactly "filename":"leakage.db","contents":" to splice in the leakages.
  static constexpr auto list =
      std::tuple{always("filename", &ExportEntry::Filename), always("contents", &ExportEntry::Contents)};
};

template <>
struct Members<Export> {
  // entries is the first member, so every written file begins with kExportFilePrefix.
  static constexpr auto list =
      std::tuple{always("entries", &Export::Entries), always("appVersion", &Export::AppVersion)};
};

// Detects std::optional members so appendMember can handle absence; a member of any other type is
// written unconditionally.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A real that JSON cannot carry (infinite, not a number) counts as absent.
template <class T>
bool writable(const T& value) {
  // Only floating types can be unwritable: NaN or an infinity makes an ExportReal count as absent,
  // so it is omitted or written as null according to its marker.
  if constexpr (std::is_floating_point_v<T>) return std::isfinite(value);
  return true;
}

// A text as a JSON string. A byte that is not part of valid UTF-8 is written as U+FFFD: the
// file must stay JSON that the import can read, whatever a stored text holds.
void appendText(std::string& out, const std::string& text) {
  // valid stays untouched while every sequence decodes; text with no bad byte is quoted directly
  // without a copy.
  std::string valid;  // made only once an invalid byte is met
  bool replaced = false;
  for (std::size_t at = 0; at < text.size();) {
    char32_t codePoint;
    const std::size_t length = support::text::decodeUtf8At(text, at, codePoint);
    // On the first invalid byte, valid receives the good prefix: for "a\xFFb", valid becomes "a",
    // then gets U+FFFD, then "b".
    if (length == 0 && !replaced) {
      valid.assign(text, 0, at);
      replaced = true;
    }
    if (replaced) {
      if (length == 0) valid += "\xEF\xBF\xBD";
      else valid.append(text, at, length);
    }
    // An invalid byte advances by one, so each bad byte gets its own U+FFFD and the loop always
    // makes progress.
    at += length == 0 ? 1 : length;
  }
  json::appendQuoted(out, replaced ? valid : text);
}

template <class T>
void appendValue(std::string& out, const T& value) {
  // Branch order matters: std::string has begin() and would otherwise become an array, and bool is
  // integral, so both are tested before the broader cases.
  if constexpr (std::is_same_v<T, std::string>) {
    appendText(out, value);
  } else if constexpr (std::is_same_v<T, conversation::StringOrNumber>) {
    // A StringOrNumber is always written as a JSON string of its text.
    appendText(out, value.text);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    out += FormatJsonReal(value);
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(value);
  } else if constexpr (std::is_same_v<T, json::Value>) {
    out += json::write(value);
  } else if constexpr (requires { value.begin(); }) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ',';
      first = false;
      appendValue(out, item);
    }
    out += ']';
  } else {
    // What remains are the export records themselves, written through the per-record AppendJson
    // that the macro below defines.
    AppendJson(out, value);
  }
}

template <class R, class M>
void appendMember(std::string& out, bool& first, const R& record, const Member<R, M>& member) {
  const M& value = record.*member.member;
  // Writes the separator and the key only when a value follows. first is shared by one record's
  // members, so a comma goes before every written member but the first, even when earlier members
  // were omitted.
  const auto name = [&] {
    if (!first) out += ',';
    first = false;
    json::appendQuoted(out, member.name);
    out += ':';
  };
  if constexpr (IsOptional<M>::value) {
    if (!value || !writable(*value)) {
      // Omit leaves no trace of the member; Null writes its key with null.
      if (member.absent == Absent::Omit) return;
      name();
      out += "null";
      return;
    }
    name();
    appendValue(out, *value);
  } else {
    name();
    appendValue(out, value);
  }
}

template <class R>
void appendRecord(std::string& out, const R& record) {
  out += '{';
  bool first = true;
  // The comma fold calls appendMember once per member, left to right, so members come out in table
  // order.
  std::apply([&](const auto&... members) { (appendMember(out, first, record, members), ...); }, Members<R>::list);
  out += '}';
}

template <class R>
json::RecordTable<R> makeTable(std::string_view name) {
  // Each Member becomes a decoder field with the same name and member pointer, which keeps the
  // reader's table in step with what the writer emits.
  json::RecordTable<R> table{name, {}};
  std::apply([&](const auto&... members) { (table.fields.push_back(json::field(members.name, members.member)), ...); },
             Members<R>::list);
  return table;
}

// Builds the result in a fresh string, copying the text between matches, so inserted text is never
// searched again; matches are found left to right without overlap.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size()) {
    out.append(text, at, found - at);
    out += to;
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

}  // namespace

// For each record in OV_EXPORT_RECORDS, defines the decoder's table and the writer's AppendJson.
// The table is built once, on first use, as a function-local static and is named after the type,
// for example "Building". The pointer parameter only selects the overload.
#define OV_DEFINE_EXPORT_RECORD(Record)                                          \
  const json::RecordTable<Record>& jsonRecord(const Record*) {                   \
    static const json::RecordTable<Record> table = makeTable<Record>(#Record);   \
    return table;                                                                \
  }                                                                              \
  void AppendJson(std::string& out, const Record& record) { appendRecord(out, record); }
OV_EXPORT_RECORDS(OV_DEFINE_EXPORT_RECORD)
#undef OV_DEFINE_EXPORT_RECORD

std::string transformJsonContentsForNeDb(std::string_view arrayText) {
  // Strips every leading "[" and trailing "]": [{"a":1},{"a":2}] becomes {"a":1}, a line feed, and
  // {"a":2}. For "[]", first is 1 and last is 0, so the substring is empty. Text that is empty or
  // holds only "[" returns "".
  const std::size_t first = arrayText.find_first_not_of('[');
  if (first == std::string_view::npos) return "";
  const std::size_t last = arrayText.find_last_not_of(']');
  std::string contents(arrayText.substr(first, last - first + 1));
  replaceAll(contents, "},{", "}\n{");
  return contents;
}

std::string transformNeDbContentsToJsonArray(std::string_view contents) {
  std::string array(contents);
  replaceAll(array, "}\n{", "},{");
  // Reverses the line format: line feeds between objects go back to commas and the brackets are
  // put back, so empty contents become "[]".
  return "[" + array + "]";
}

std::string FormatJsonReal(double value) {
  char buffer[64];
  const double magnitude = std::fabs(value);
  // Zero is excluded so it prints as "0" in fixed form; other magnitudes below 1e-6 or at least
  // 1e21 switch to scientific.
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  // to_chars without a precision gives the shortest text that reads back as the same double in the
  // chosen notation.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buffer, end);
  // A two-digit negative exponent loses its leading zero (1e-07 -> 1e-7).
  if (auto e = text.find("e-0"); e != std::string::npos) text.erase(e + 2, 1);
  return text;
}

}  // namespace db
