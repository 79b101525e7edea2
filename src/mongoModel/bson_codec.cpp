#include "mongoModel/bson_codec.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "mongoModel/bson_step.h"
#include "support/numtext.h"

namespace mongoModel {
namespace {

// What a field does when it is empty (an absent optional, or "" for a plain text):
// Omit leaves it out of the document, Always writes it anyway (an absent optional as null).
enum class WhenEmpty { Omit, Always };

template <class R, class M>
struct Field {
  const char* name;
  M R::*member;
  WhenEmpty whenEmpty;
};

template <class R, class M>
constexpr Field<R, M> field(const char* name, M R::*member, WhenEmpty whenEmpty = WhenEmpty::Omit) {
  return {name, member, whenEmpty};
}

// One field table per record: BSON name, member, empty rule, in the order they are written.
template <class R>
struct Table;

constexpr WhenEmpty kAlways = WhenEmpty::Always;

template <>
struct Table<Contact> {
  static constexpr auto fields =
      std::tuple{field("email", &Contact::Email), field("phone", &Contact::Phone),
                 field("prename", &Contact::Prename), field("surname", &Contact::Surname),
                 field("role", &Contact::Role)};
};

template <>
struct Table<Address> {
  static constexpr auto fields =
      std::tuple{field("street", &Address::Street), field("number", &Address::Number),
                 field("zip", &Address::Zip), field("city", &Address::City)};
};

template <>
struct Table<Company> {
  static constexpr auto fields =
      std::tuple{field("id", &Company::ID),           field("name", &Company::Name),
                 field("logo", &Company::Logo),       field("contact", &Company::Contact),
                 field("address", &Company::Address), field("deletedAt", &Company::DeletedAt)};
};

template <>
struct Table<Place> {
  static constexpr auto fields = std::tuple{field("id", &Place::ID), field("name", &Place::Name),
                                            field("deletedAt", &Place::DeletedAt)};
};

template <>
struct Table<Location> {
  static constexpr auto fields =
      std::tuple{field("id", &Location::ID), field("name", &Location::Name),
                 field("deletedAt", &Location::DeletedAt), field("places", &Location::Places)};
};

template <>
struct Table<CommX> {
  static constexpr auto fields = std::tuple{field("id", &CommX::ID), field("name", &CommX::Name),
                                            field("deletedAt", &CommX::DeletedAt)};
};

template <>
struct Table<Image> {
  static constexpr auto fields =
      std::tuple{field("src", &Image::Src), field("checked", &Image::Checked),
                 field("originalImage", &Image::OriginalImage)};
};

template <>
struct Table<Leakage> {
  using L = Leakage;
  static constexpr auto fields = std::tuple{
      field("id", &L::ID),
      field("place", &L::Place),
      field("location", &L::Location),
      field("leakTag", &L::LeakTag),
      field("level", &L::Level),
      field("pressure", &L::Pressure),
      field("unitP", &L::UnitP),
      field("distance", &L::Distance),
      field("unitD", &L::UnitD),
      field("costBase", &L::CostBase),
      field("costUnit", &L::CostUnit),
      field("date", &L::Date),
      field("time", &L::Time),
      field("costTime", &L::CostTime),
      field("resLeakage", &L::ResLeakage),
      field("resUnitL", &L::ResUnitL),
      field("lossCosts", &L::LossCosts),
      field("actions", &L::Actions),
      field("status", &L::Status),
      field("priority", &L::Priority),
      field("comment", &L::Comment),
      field("solvedAt", &L::SolvedAt),
      field("solvedBy", &L::SolvedBy),
      field("unitV", &L::UnitV),
      field("commR", &L::CommR),
      field("commM", &L::CommM),
      field("commF", &L::CommF),
      field("commRup", &L::CommRup),
      field("images", &L::Images),
      field("canEdit", &L::CanEdit),
      field("note", &L::Note),
      field("deletedAt", &L::DeletedAt),
      field("replacement", &L::Replacement),
      field("failure", &L::Failure),
      field("measure", &L::Measure),
      field("costRelevantAttributesEdited", &L::CostRelevantAttributesEdited),
      field("resolvableUnderPressure", &L::ResolvableUnderPressure),
      field("gain", &L::Gain),
      field("gasType", &L::GasType),
      field("resCost", &L::ResCost),
      field("resFlag", &L::ResFlag),
      field("sens2X", &L::Sens2x),
      field("sensivity", &L::Sensivity),
      field("sn", &L::Sn),
      field("sw", &L::Sw),
      field("threshold", &L::Threshold),
      field("unitC", &L::UnitC),
      field("version", &L::Version),
      field("elPr", &L::ElPr),
      field("spPw", &L::SpPw),
      field("uSpPw", &L::USpPw),
      field("spPwID", &L::SpPwID),
      field("cMod", &L::Cmod),
      field("sigE3", &L::SigE3),
  };
};

template <>
struct Table<Project> {
  using P = Project;
  static constexpr auto fields = std::tuple{
      field("id", &P::ID),
      field("name", &P::Name),
      field("description", &P::Description),
      field("co2Unit", &P::Co2Unit),
      field("co2Amount", &P::Co2Amount),
      field("costBase", &P::CostBase),
      field("costTime", &P::CostTime),
      field("costUnit", &P::CostUnit),
      field("unitV", &P::UnitV),
      field("energyAmount", &P::EnergyAmount),
      field("energyUnit", &P::EnergyUnit),
      field("energyCost", &P::EnergyCost),
      field("elPr", &P::ElPr),
      field("spPw", &P::SpPw),
      field("spPwID", &P::SpPwID),
      field("uSpPw", &P::USpPw),
      field("sigE3", &P::SigE3),
      field("cMod", &P::Cmod),
      field("deletedAt", &P::DeletedAt, kAlways),
      field("leakages", &P::Leakages, kAlways),
  };
};

template <>
struct Table<LeakageDocument> {
  using D = LeakageDocument;
  static constexpr auto fields = std::tuple{
      field("_id", &D::ID),           field("company", &D::Company),
      field("project", &D::Project),  field("leakage", &D::Leakage),
      field("place", &D::Place),      field("location", &D::Location),
      field("replacement", &D::Replacement), field("measure", &D::Measure),
      field("failure", &D::Failure),
  };
};

template <>
struct Table<MetaDataUser> {
  using U = MetaDataUser;
  static constexpr auto fields = std::tuple{
      field("type", &U::Type, kAlways),         field("street", &U::Street, kAlways),
      field("number", &U::Number, kAlways),     field("zip", &U::Zip, kAlways),
      field("city", &U::City, kAlways),         field("email", &U::Email, kAlways),
      field("phone", &U::Phone, kAlways),       field("prename", &U::Prename, kAlways),
      field("surname", &U::Surname, kAlways),   field("company", &U::Company, kAlways),
      field("language", &U::Language, kAlways), field("image", &U::Image, kAlways),
  };
};

template <>
struct Table<MetaDataLastExport> {
  static constexpr auto fields =
      std::tuple{field("type", &MetaDataLastExport::Type, kAlways),
                 field("lastExport", &MetaDataLastExport::LastExport, kAlways)};
};

template <>
struct Table<MetaDataMigration> {
  static constexpr auto fields = std::tuple{field("id", &MetaDataMigration::ID),
                                            field("status", &MetaDataMigration::Status)};
};

template <>
struct Table<GenericQueryResultDTO> {
  using G = GenericQueryResultDTO;
  static constexpr auto fields =
      std::tuple{field("company", &G::Company), field("projects", &G::Projects),
                 field("locations", &G::Locations), field("places", &G::Places)};
};

template <>
struct Table<GenericQuerySingleResultDTO> {
  using S = GenericQuerySingleResultDTO;
  static constexpr auto fields = std::tuple{
      field("company", &S::Company),   field("project", &S::Project),
      field("leakage", &S::Leakage),   field("location", &S::Location),
      field("place", &S::Place),       field("replacement", &S::Replacement),
      field("failure", &S::Failure),   field("measure", &S::Measure),
  };
};

template <>
struct Table<LeakageDescriptionDTO> {
  using C = LeakageDescriptionDTO;
  static constexpr auto fields =
      std::tuple{field("failures", &C::Failures), field("measures", &C::Measures),
                 field("replacements", &C::Replacements)};
};

template <>
struct Table<SerialnumberAndVersion> {
  static constexpr auto fields =
      std::tuple{field("serialNumber", &SerialnumberAndVersion::SerialNumber),
                 field("softwareVersion", &SerialnumberAndVersion::SoftwareVersion)};
};

template <class T>
concept Record = requires { Table<T>::fields; };

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---- encoding ----------------------------------------------------------------------------

template <Record R>
void appendFields(bson_t* out, const R& record);

void put(bson_t* out, const char* key, const std::string& value) {
  bson_append_utf8(out, key, -1, value.data(), static_cast<int>(value.size()));
}
void put(bson_t* out, const char* key, double value) { bson_append_double(out, key, -1, value); }
void put(bson_t* out, const char* key, bool value) { bson_append_bool(out, key, -1, value); }
void put(bson_t* out, const char* key, std::int64_t value) {
  if (value >= std::numeric_limits<std::int32_t>::min() &&
      value <= std::numeric_limits<std::int32_t>::max()) {
    bson_append_int32(out, key, -1, static_cast<std::int32_t>(value));
  } else {
    bson_append_int64(out, key, -1, value);
  }
}
void put(bson_t* out, const char* key, const ObjectId& value) {
  bson_oid_t oid;
  bson_oid_init_from_data(&oid, value.bytes.data());
  bson_append_oid(out, key, -1, &oid);
}

template <Record R>
void put(bson_t* out, const char* key, const R& record) {
  bson_t child;
  bson_append_document_begin(out, key, -1, &child);
  appendFields(&child, record);
  bson_append_document_end(out, &child);
}

template <class T>
void put(bson_t* out, const char* key, const std::vector<T>& list) {
  bson_t child;
  bson_append_array_begin(out, key, -1, &child);
  char indexBuffer[16];
  for (std::size_t i = 0; i < list.size(); ++i) {
    const char* indexKey = nullptr;
    bson_uint32_to_string(static_cast<uint32_t>(i), &indexKey, indexBuffer, sizeof indexBuffer);
    put(&child, indexKey, list[i]);
  }
  bson_append_array_end(out, &child);
}

template <class M>
void putField(bson_t* out, const char* key, const M& value, WhenEmpty whenEmpty) {
  if constexpr (IsOptional<M>::value) {
    if (value) {
      put(out, key, *value);
    } else if (whenEmpty == WhenEmpty::Always) {
      bson_append_null(out, key, -1);
    }
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (!value.empty() || whenEmpty == WhenEmpty::Always) put(out, key, value);
  } else {
    put(out, key, value);
  }
}

template <Record R>
void appendFields(bson_t* out, const R& record) {
  std::apply([&](const auto&... f) { (putField(out, f.name, record.*(f.member), f.whenEmpty), ...); },
             Table<R>::fields);
}

// ---- decoding ----------------------------------------------------------------------------

using Problem = std::optional<std::string>;

// The element an iterator stands on, read in place: bson_iter_next has checked its bounds
// before it stands on one, so a look needs no library call (a page reads millions of them).
bson_type_t typeOf(const bson_iter_t* it) { return bson_iter_type_unsafe(it); }
bool holds(const bson_iter_t* it, bson_type_t type) { return typeOf(it) == type; }
// Null and undefined carry no value: they empty a field.
bool holdsNothing(const bson_iter_t* it) { return holds(it, BSON_TYPE_NULL) || holds(it, BSON_TYPE_UNDEFINED); }
std::size_t keyLength(const bson_iter_t* it) { return it->d1 - it->key - 1; }
std::string_view textOf(const bson_iter_t* it) {
  std::size_t length = 0;
  const char* text = bson_iter_utf8_unsafe(it, &length);
  return {text, length};
}

const char* typeName(bson_type_t type) {
  switch (type) {
    case BSON_TYPE_DOUBLE: return "double";
    case BSON_TYPE_UTF8: return "string";
    case BSON_TYPE_DOCUMENT: return "document";
    case BSON_TYPE_ARRAY: return "array";
    case BSON_TYPE_BINARY: return "binary";
    case BSON_TYPE_OID: return "objectId";
    case BSON_TYPE_BOOL: return "bool";
    case BSON_TYPE_DATE_TIME: return "date";
    case BSON_TYPE_NULL: return "null";
    case BSON_TYPE_INT32: return "int32";
    case BSON_TYPE_INT64: return "int64";
    case BSON_TYPE_DECIMAL128: return "decimal128";
    default: return "other";
  }
}

std::string mismatch(const bson_iter_t* it, const char* wanted) {
  return std::string("cannot decode ") + typeName(typeOf(it)) + " into " + wanted;
}

// Reads any numeric BSON value as a double; false for other types.
bool numberOf(const bson_iter_t* it, double& out) {
  switch (typeOf(it)) {
    case BSON_TYPE_DOUBLE:
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
      out = bson_iter_as_double(it);
      return true;
    case BSON_TYPE_DECIMAL128: {
      bson_decimal128_t dec;
      bson_iter_decimal128(it, &dec);
      char text[BSON_DECIMAL128_STRING];
      bson_decimal128_to_string(&dec, text);
      // Read without the process locale; a value beyond the range of a real does not fit.
      const support::numtext::RealRead read = support::numtext::readReal(text);
      out = read.value;
      return read.ok();
    }
    default:
      return false;
  }
}

Problem get(const bson_iter_t* it, std::string& out) {
  if (!holds(it, BSON_TYPE_UTF8)) return mismatch(it, "text");
  out.assign(textOf(it));
  return std::nullopt;
}

Problem get(const bson_iter_t* it, double& out) {
  if (!numberOf(it, out)) return mismatch(it, "real");
  return std::nullopt;
}

Problem get(const bson_iter_t* it, std::int64_t& out) {
  switch (typeOf(it)) {
    case BSON_TYPE_INT32: out = bson_iter_int32_unsafe(it); return std::nullopt;
    case BSON_TYPE_INT64: out = bson_iter_int64_unsafe(it); return std::nullopt;
    default: break;
  }
  // A real counts only when it is a whole number in range, so nothing is silently cut off.
  double real = 0;
  if (numberOf(it, real) && std::trunc(real) == real && real >= -9.2233720368547758e18 &&
      real < 9.2233720368547758e18) {
    out = static_cast<std::int64_t>(real);
    return std::nullopt;
  }
  return mismatch(it, "whole number");
}

Problem get(const bson_iter_t* it, bool& out) {
  if (!holds(it, BSON_TYPE_BOOL)) return mismatch(it, "flag");
  out = bson_iter_bool(it);
  return std::nullopt;
}

Problem get(const bson_iter_t* it, ObjectId& out) {
  if (!holds(it, BSON_TYPE_OID)) return mismatch(it, "objectId");
  const bson_oid_t* oid = bson_iter_oid(it);
  std::copy(std::begin(oid->bytes), std::end(oid->bytes), out.bytes.begin());
  return std::nullopt;
}

// Where a field sits: one link per level, on the stack while decoding descends, written out
// as dotted text only for a problem.
struct FieldPath {
  const FieldPath* parent = nullptr;
  const char* key = nullptr;  // none for the document itself
  const LeftOut* leftOut = nullptr;  // the fields the reader does not keep, passed down

  std::string text() const {
    if (!key) return "";
    std::string above = parent ? parent->text() : std::string();
    return above.empty() ? std::string(key) : above + "." + key;
  }
};

// Decodes the fields of the document `fields` stands before into `into`; without a record to
// fill, only checks them.
template <Record R>
Problem decodeFields(bson_iter_t& fields, R* into, const FieldPath& path);

template <Record R>
Problem walkRecord(const bson_iter_t* it, R* into, const FieldPath& path) {
  if (!holds(it, BSON_TYPE_DOCUMENT)) return mismatch(it, "document");
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  bson_iter_document(it, &length, &data);
  bson_iter_t fields;
  if (!bson_iter_init_from_data(&fields, data, length)) return std::string("corrupt document");
  return decodeFields(fields, into, path);
}

template <Record R>
Problem get(const bson_iter_t* it, R& out, const FieldPath& path) {
  return walkRecord(it, &out, path);
}

// Checks a value as decoding it into a T would, keeping nothing: texts and records are only
// looked at, other values are small enough to decode and drop.
template <class T>
Problem check(const bson_iter_t* it, const FieldPath& path) {
  if constexpr (std::is_same_v<T, std::string>) {
    return holds(it, BSON_TYPE_UTF8) ? Problem() : mismatch(it, "text");
  } else if constexpr (Record<T>) {
    return walkRecord<T>(it, nullptr, path);
  } else if constexpr (IsVector<T>::value) {
    if (!holds(it, BSON_TYPE_ARRAY)) return mismatch(it, "list");
    bson_iter_t items;
    if (!bson_iter_recurse(it, &items)) return std::string("corrupt list");
    Problem first;
    while (NextElement(&items)) {
      if (holds(&items, BSON_TYPE_NULL)) continue;
      Problem problem = check<typename T::value_type>(&items, path);
      if (problem && !first) first = problem;
    }
    return first;
  } else {
    T value{};
    return get(it, value);
  }
}

template <class M>
Problem checkMember(const bson_iter_t* it, const FieldPath& path) {
  if (holdsNothing(it)) return std::nullopt;
  if constexpr (IsOptional<M>::value) {
    return check<typename M::value_type>(it, path);
  } else {
    return check<M>(it, path);
  }
}

template <class T>
Problem get(const bson_iter_t* it, std::vector<T>& out, const FieldPath& path) {
  if (!holds(it, BSON_TYPE_ARRAY)) return mismatch(it, "list");
  bson_iter_t items;
  if (!bson_iter_recurse(it, &items)) return std::string("corrupt list");
  out.clear();
  // Counted first so that the elements, large records among them, are decoded in place and
  // never moved when the list grows.
  bson_iter_t counting = items;
  std::size_t count = 0;
  while (NextElement(&counting)) count += holds(&counting, BSON_TYPE_NULL) ? 0 : 1;
  out.reserve(count);
  Problem first;
  while (NextElement(&items)) {
    if (holds(&items, BSON_TYPE_NULL)) continue;  // a null entry carries nothing to keep
    T& element = out.emplace_back();
    Problem problem;
    if constexpr (Record<T>) {
      problem = get(&items, element, path);
    } else {
      problem = get(&items, element);
    }
    if (problem && !first) first = problem;
  }
  return first;
}

template <class T>
Problem getAny(const bson_iter_t* it, T& out, const FieldPath& path) {
  if constexpr (Record<T> || IsVector<T>::value) {
    return get(it, out, path);
  } else {
    return get(it, out);
  }
}

// Null empties a field (absent for optionals, "" or zero for plain values); otherwise an
// embedded record decodes into what is already there so that later documents only
// overwrite what they carry.
template <class M>
Problem decodeMember(const bson_iter_t* it, M& member, const FieldPath& path) {
  if (holdsNothing(it)) {
    member = M{};
    return std::nullopt;
  }
  if constexpr (IsOptional<M>::value && Record<typename M::value_type>) {
    // A record keeps what it holds and takes what it can read, also beside a problem.
    if (!member) member.emplace();
    return getAny(it, *member, path);
  } else if constexpr (std::is_same_v<M, Text>) {
    // The most common field: read straight into place, without a value in between.
    if (!holds(it, BSON_TYPE_UTF8)) return mismatch(it, "text");
    const std::string_view text = textOf(it);
    if (member) {
      member->assign(text);
    } else {
      member.emplace(text);
    }
    return std::nullopt;
  } else if constexpr (IsOptional<M>::value) {
    // Any other value is taken whole or not at all: a problem leaves the field as it was. Each
    // reader below sets the whole value when it succeeds, so it starts from an empty one.
    typename M::value_type value{};
    Problem problem = getAny(it, value, path);
    if (!problem) member = std::move(value);
    return problem;
  } else {
    return getAny(it, member, path);
  }
}

// The decoder of one field of a record: its BSON name and what reads it into the member (or
// only checks it, without a record).
template <Record R>
struct FieldDecoder {
  const char* name;
  std::size_t length;  // of the name, so that most names are told apart without comparing text
  Problem (*decode)(const bson_iter_t* it, R* into, const FieldPath& path);
};

template <Record R, std::size_t I>
Problem decodeField(const bson_iter_t* it, R* into, const FieldPath& path) {
  using Member = std::remove_reference_t<decltype(into->*(std::get<I>(Table<R>::fields).member))>;
  if (!into) return checkMember<Member>(it, path);
  return decodeMember(it, into->*(std::get<I>(Table<R>::fields).member), path);
}

// The record's fields as an array, so that a key is looked up by position.
template <Record R>
constexpr auto fieldDecoders() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<FieldDecoder<R>, sizeof...(I)>{
        FieldDecoder<R>{std::get<I>(Table<R>::fields).name,
                        std::char_traits<char>::length(std::get<I>(Table<R>::fields).name), &decodeField<R, I>}...};
  }(std::make_index_sequence<std::tuple_size_v<decltype(Table<R>::fields)>>{});
}

// Field names are short: compared here a word at a time (the first and the last word of the
// name, which overlap for names shorter than two words) rather than through a library call.
template <class Word>
[[gnu::always_inline]] inline bool sameWords(const char* a, const char* b, std::size_t length) {
  Word first[2], last[2];
  std::memcpy(&first[0], a, sizeof(Word));
  std::memcpy(&first[1], b, sizeof(Word));
  std::memcpy(&last[0], a + length - sizeof(Word), sizeof(Word));
  std::memcpy(&last[1], b + length - sizeof(Word), sizeof(Word));
  return ((first[0] ^ first[1]) | (last[0] ^ last[1])) == 0;
}

[[gnu::always_inline]] inline bool sameText(const char* a, const char* b, std::size_t length) {
  if (length > 16) return std::memcmp(a, b, length) == 0;
  if (length >= 8) return sameWords<std::uint64_t>(a, b, length);
  if (length >= 4) return sameWords<std::uint32_t>(a, b, length);
  for (std::size_t i = 0; i < length; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A record's fields by name: an open-addressed table of their positions, hashed by the name's
// length and three of its letters, which tell almost all names of a record apart at once.
template <Record R>
struct FieldIndex {
  static constexpr std::size_t kCount = std::tuple_size_v<decltype(Table<R>::fields)>;
  static constexpr std::size_t kSlots = std::bit_ceil(4 * kCount);
  std::array<std::uint8_t, kSlots> positions{};  // one past the field's position; 0 for none

  static constexpr std::size_t slotOf(const char* key, std::size_t length) {
    if (length == 0) return 0;
    const auto letter = [key](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(key[i])); };
    return (length * 0x9e5 + letter(0) * 0x1f + letter(length - 1) * 0x7 + letter(length / 2)) & (kSlots - 1);
  }

  constexpr explicit FieldIndex(const std::array<FieldDecoder<R>, kCount>& fields) {
    static_assert(kCount < 255, "positions are held in a byte");
    for (std::size_t i = 0; i < kCount; ++i) {
      std::size_t slot = slotOf(fields[i].name, fields[i].length);
      while (positions[slot] != 0) slot = (slot + 1) & (kSlots - 1);
      positions[slot] = static_cast<std::uint8_t>(i + 1);
    }
  }
};

// The position of the field named `key`, or the table's size. Stored documents mostly hold their
// fields in table order, so the field at `expected` (the one after the field found last) is
// tried first.
template <Record R>
[[gnu::always_inline]] inline std::size_t findField(const std::array<FieldDecoder<R>, FieldIndex<R>::kCount>& fields,
                                                    const char* key, std::size_t keyLength, std::size_t expected) {
  static constexpr FieldIndex<R> index(fieldDecoders<R>());
  constexpr std::size_t kMask = FieldIndex<R>::kSlots - 1;
  const std::size_t n = fields.size();
  if (expected < n && fields[expected].length == keyLength && sameText(fields[expected].name, key, keyLength))
    return expected;
  for (std::size_t slot = FieldIndex<R>::slotOf(key, keyLength);; slot = (slot + 1) & kMask) {
    const std::size_t found = index.positions[slot];
    if (found == 0) return n;
    if (fields[found - 1].length == keyLength && sameText(fields[found - 1].name, key, keyLength)) return found - 1;
  }
}

// The field of `key`, or the table's size, after the field at `previous` (the table's size at
// the start of a document); `previous` moves on to the field found. Documents of one kind mostly
// hold their fields in one order (those the service writes in table order, those of other
// writers in theirs), so the field that followed the previous one in the last document read on
// this thread is tried first.
template <Record R>
[[gnu::always_inline]] inline std::size_t findFieldAfter(const char* key, std::size_t length, std::size_t& previous) {
  static constexpr auto fields = fieldDecoders<R>();
  constexpr std::size_t kCount = fields.size();
  thread_local std::array<std::uint8_t, kCount + 1> followers{};  // one past the field that followed; 0 for none yet
  std::uint8_t& follower = followers[previous];
  const std::size_t expected = follower != 0 ? follower - 1u : previous == kCount ? 0 : previous + 1;
  const std::size_t found = findField(fields, key, length, expected);
  if (found == kCount) return found;
  follower = static_cast<std::uint8_t>(found + 1);
  previous = found;
  return found;
}

template <Record R>
Problem decodeFields(bson_iter_t& it, R* into, const FieldPath& path) {
  static constexpr auto fields = fieldDecoders<R>();
  static_assert(fields.size() <= 64, "LeftOut holds a record's fields as the bits of 64");
  const std::uint64_t leftOut = into && path.leftOut ? path.leftOut->of<R>() : 0;
  Problem first;
  std::size_t previous = fields.size();
  while (NextElement(&it)) {
    const char* key = bson_iter_key_unsafe(&it);
    const std::size_t found = findFieldAfter<R>(key, keyLength(&it), previous);
    if (found == fields.size()) continue;  // a field the record does not declare
    const FieldPath fieldPath{&path, key, path.leftOut};
    R* target = (leftOut >> found & 1) != 0 ? nullptr : into;
    Problem problem = fields[found].decode(&it, target, fieldPath);
    if (problem && !first) first = "field \"" + fieldPath.text() + "\": " + *problem;
  }
  return first;
}

template <Record R>
Problem decodeDocument(const bson_t* document, R& into, const FieldPath& path) {
  bson_iter_t fields;
  if (!bson_iter_init(&fields, document)) return std::string("corrupt document");
  return decodeFields(fields, &into, path);
}

}  // namespace

template <class Record>
Bson ToBson(const Record& record) {
  Bson out;
  appendFields(out.get(), record);
  return out;
}

template <class Record>
std::optional<std::string> FromBson(const bson_t* document, Record& into) {
  return decodeDocument(document, into, FieldPath{});
}

template <class Record>
std::optional<std::string> FromBson(const bson_t* document, Record& into, const LeftOut& leftOut) {
  return decodeDocument(document, into, FieldPath{nullptr, nullptr, &leftOut});
}

template <class Record>
std::optional<std::string> CheckKeepingRead(const bson_t* document, const LeftOut& leftOut, std::string& kept) {
  KeptRead<Record> read(leftOut, kept);
  bson_iter_t fields;
  if (!bson_iter_init(&fields, document)) {
    (void)read.finish();
    return std::string("corrupt document");
  }
  while (NextElement(&fields)) read.element(&fields);
  return read.finish();
}

template <class Record>
KeptRead<Record>::KeptRead(const LeftOut& leftOut, std::string& kept)
    : leftOut_(leftOut),
      leftOutFields_(leftOut.of<Record>()),
      kept_(kept),
      start_(kept.size()),
      previous_(fieldDecoders<Record>().size()) {
  kept_.append(4, '\0');  // the length, once known
}

// What decodeFields does with one element, without a record, appending it to the kept document
// unless its field is left out.
template <class Record>
bool KeptRead<Record>::element(const bson_iter_t* value, const char* key) {
  static constexpr auto fields = fieldDecoders<Record>();
  const char* name = key ? key : bson_iter_key_unsafe(value);
  const std::size_t length = key ? std::char_traits<char>::length(key) : keyLength(value);
  const std::size_t found = findFieldAfter<Record>(name, length, previous_);
  const bool kept = found == fields.size() || (leftOutFields_ >> found & 1) == 0;
  if (kept) {
    if (!key) {
      kept_.append(reinterpret_cast<const char*>(value->raw + value->off), value->next_off - value->off);
    } else {
      kept_.push_back(static_cast<char>(value->raw[value->off]));
      kept_.append(key, length + 1);
      kept_.append(reinterpret_cast<const char*>(value->raw + value->d1), value->next_off - value->d1);
    }
  }
  if (found == fields.size()) return kept;  // a field the record does not declare
  const FieldPath document{nullptr, nullptr, &leftOut_};
  const FieldPath fieldPath{&document, name, &leftOut_};
  Problem problem = fields[found].decode(value, nullptr, fieldPath);
  if (problem && !first_) first_ = "field \"" + fieldPath.text() + "\": " + *problem;
  return kept;
}

template <class Record>
std::optional<std::string> KeptRead<Record>::finish() {
  kept_.push_back('\0');
  const std::uint32_t little = BSON_UINT32_TO_LE(static_cast<std::uint32_t>(kept_.size() - start_));
  std::memcpy(kept_.data() + start_, &little, sizeof little);
  return std::move(first_);
}

template <class Record>
LeftOut& LeftOut::fields(std::initializer_list<const char*> names) {
  static constexpr auto decoders = fieldDecoders<Record>();
  std::uint64_t positions = of<Record>();
  for (const char* name : names) {
    const std::size_t found = findField(decoders, name, std::char_traits<char>::length(name), 0);
    if (found == decoders.size()) throw std::logic_error(std::string("no field \"") + name + "\" to leave out");
    positions |= std::uint64_t{1} << found;
  }
  std::erase_if(records_, [](const auto& entry) { return entry.first == &kTag<Record>; });
  records_.emplace_back(&kTag<Record>, positions);
  return *this;
}

template <class Record>
LeftOut& LeftOut::fieldsBut(std::initializer_list<const char*> kept) {
  static constexpr auto decoders = fieldDecoders<Record>();
  static_assert(decoders.size() <= 64, "a record's fields are told by the bits of one word");
  std::uint64_t positions = decoders.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << decoders.size()) - 1;
  for (const char* name : kept) {
    const std::size_t found = findField(decoders, name, std::char_traits<char>::length(name), 0);
    if (found == decoders.size()) throw std::logic_error(std::string("no field \"") + name + "\" to keep");
    positions &= ~(std::uint64_t{1} << found);
  }
  std::erase_if(records_, [](const auto& entry) { return entry.first == &kTag<Record>; });
  records_.emplace_back(&kTag<Record>, positions);
  return *this;
}

template <class Record>
bool LeftOut::leaves(const char* name) const {
  static constexpr auto decoders = fieldDecoders<Record>();
  const std::size_t found = findField(decoders, name, std::char_traits<char>::length(name), 0);
  if (found == decoders.size()) throw std::logic_error(std::string("no field \"") + name + "\" to ask about");
  return (of<Record>() >> found & 1) != 0;
}

#define OV_STORED_RECORD(R)                                                          \
  template Bson ToBson<R>(const R&);                                                 \
  template std::optional<std::string> FromBson<R>(const bson_t*, R&);                \
  template std::optional<std::string> FromBson<R>(const bson_t*, R&, const LeftOut&); \
  template LeftOut& LeftOut::fields<R>(std::initializer_list<const char*>);          \
  template LeftOut& LeftOut::fieldsBut<R>(std::initializer_list<const char*>);       \
  template bool LeftOut::leaves<R>(const char*) const;
OV_STORED_RECORD(Contact)
OV_STORED_RECORD(Address)
OV_STORED_RECORD(Company)
OV_STORED_RECORD(Place)
OV_STORED_RECORD(Location)
OV_STORED_RECORD(CommX)
OV_STORED_RECORD(Image)
OV_STORED_RECORD(Leakage)
OV_STORED_RECORD(Project)
OV_STORED_RECORD(LeakageDocument)
OV_STORED_RECORD(MetaDataUser)
template std::optional<std::string> CheckKeepingRead<Leakage>(const bson_t*, const LeftOut&, std::string&);
template class KeptRead<Leakage>;
OV_STORED_RECORD(MetaDataLastExport)
OV_STORED_RECORD(MetaDataMigration)
OV_STORED_RECORD(GenericQueryResultDTO)
OV_STORED_RECORD(GenericQuerySingleResultDTO)
OV_STORED_RECORD(LeakageDescriptionDTO)
OV_STORED_RECORD(SerialnumberAndVersion)
#undef OV_STORED_RECORD

}  // namespace mongoModel
