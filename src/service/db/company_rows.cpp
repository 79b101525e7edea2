#include "service/db/company_rows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "mongoModel/bson_step.h"
#include "service/db/queries_db.h"
#include "support/thread_pool.h"

namespace db {
namespace {

namespace mm = mongoModel;
using Row = mm::GenericQueryResultDTO;
using Problem = std::optional<std::string>;

// ---- keys: which company and which project a streamed row joins ----------------------------
//
// A row joins its company by the company id and its project by the company and project ids, as
// the server groups them: equal ids as BSON values (ids are texts) are equal keys, a missing id
// and null are told apart for a project (a missing one is left out of the group's key) but not
// for a company. A key is written as the elements a streamed row sends for them ("company" and
// "project", type, name and value), so that a row's keys are views of what it sent.

// A field's iterator once found, or none. libbson gives bson_iter_t its alignment through an
// attribute of the typedef, which a template argument (Found) drops; a
// member declared through the typedef keeps it, and the class carries it into containers.
class Found {
 public:
  explicit operator bool() const { return found_; }
  const bson_iter_t& operator*() const { return it_; }
  Found& operator=(const bson_iter_t& it) {
    it_ = it;
    found_ = true;
    return *this;
  }

 private:
  bson_iter_t it_;
  bool found_ = false;
};

// The key of the element an iterator stands on, read in place.
std::string_view keyOf(const bson_iter_t* it) {
  return {bson_iter_key_unsafe(it), static_cast<std::size_t>(it->d1 - it->key - 1)};
}

// The fields of a document, by name, from an iterator standing before its first; none for those
// it does not hold (of repeated names the first).
// Documents the pipelines send hold their fields in the order asked for, so the name after the
// one found last is tried first.
template <std::size_t N>
void findFieldsFrom(bson_iter_t& it, const std::array<std::string_view, N>& names,
                    std::array<Found, N>& found) {
  std::size_t expected = 0;
  while (mm::NextElement(&it)) {
    const std::string_view key = keyOf(&it);
    std::size_t i = expected < N && key == names[expected] ? expected : 0;
    for (; i < N && key != names[i]; ++i) {
    }
    if (i == N || found[i]) continue;
    found[i] = it;
    expected = i + 1;
  }
}

// The same in the document an iterator stands on.
template <std::size_t N>
void findFields(const bson_iter_t* document, const std::array<std::string_view, N>& names,
                std::array<Found, N>& found) {
  bson_iter_t it;
  if (bson_iter_recurse(document, &it)) findFieldsFrom(it, names, found);
}

template <std::size_t N>
const bson_iter_t* at(const std::array<Found, N>& found, std::size_t i) {
  return found[i] ? &*found[i] : nullptr;
}

// A problem of a part decoded on its own, worded as decoding the whole company row words it:
// each level of the part's path ("projects.leakages") names itself before what lies below it.
Problem underPath(Problem problem, std::string_view path) {
  if (!problem) return problem;
  constexpr std::string_view kField = "field \"";
  std::string outer;
  for (std::size_t end = path.find('.');; end = path.find('.', end + 1)) {
    outer.append(kField).append(path.substr(0, end)).append("\": ");
    if (end == std::string_view::npos) break;
  }
  std::string inner = std::move(*problem);
  for (std::size_t at = inner.find(kField); at != std::string::npos; at = inner.find(kField, at + kField.size() + path.size()))
    inner.insert(at + kField.size(), std::string(path) + ".");
  return outer + inner;
}

// The document an iterator stands on, read in place; false for anything else.
bool documentOf(const bson_iter_t* it, bson_t* document) {
  if (!it || !BSON_ITER_HOLDS_DOCUMENT(it)) return false;
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;
  bson_iter_document(it, &length, &data);
  return bson_init_static(document, data, length);
}

// Decodes the document an iterator stands on; its problem as the company row's (see underPath).
template <class Record>
Problem decodePart(const bson_iter_t* it, Record& into, const mm::LeftOut& unread, std::string_view path) {
  if (!BSON_ITER_HOLDS_DOCUMENT(it)) return underPath(std::string("not a document"), path);
  bson_t document;
  if (!documentOf(it, &document)) return underPath(std::string("corrupt document"), path);
  return underPath(mm::FromBson(&document, into, unread), path);
}

// The first problem of the documents in the array an iterator stands on (nulls hold none).
template <class Record>
Problem firstProblemIn(const bson_iter_t* array, const mm::LeftOut& unread, std::string_view path) {
  bson_iter_t element;
  if (!bson_iter_recurse(array, &element)) return std::nullopt;
  while (bson_iter_next(&element)) {
    if (BSON_ITER_HOLDS_NULL(&element)) continue;
    Record checked;
    if (Problem problem = decodePart(&element, checked, unread, path)) return problem;
  }
  return std::nullopt;
}

// ---- the company rows, decoded --------------------------------------------------

struct Company {
  Row row;
  std::vector<std::string_view> projectKeys;  // of row.Projects, in order
  mm::Bson sent;  // the row as the server sent it
  // The first problem of each part of the row, in the order the parts come in it: the company
  // copy, each project (its own fields, then its leakages), the building copies, the places.
  Problem companyProblem;
  std::vector<Problem> projectProblems, leakageProblems;
  Problem buildingProblem, placesProblem;

  Problem firstProblem() const {
    if (companyProblem) return companyProblem;
    for (std::size_t p = 0; p < projectProblems.size(); ++p) {
      if (projectProblems[p]) return projectProblems[p];
      if (p < leakageProblems.size() && leakageProblems[p]) return leakageProblems[p];
    }
    return buildingProblem ? buildingProblem : placesProblem;
  }
};

Company decodeCompany(mm::Bson sent, std::vector<std::string_view> projectKeys, const mm::LeftOut& unread) {
  Company company;
  company.projectKeys = std::move(projectKeys);
  // A row with a problem is checked part by part, to tell where its problems lie.
  const bool checkParts = mm::FromBson(sent.get(), company.row, unread).has_value();
  bson_iter_t it;
  if (bson_iter_init(&it, sent.get())) {
    while (bson_iter_next(&it)) {
      const std::string_view key = bson_iter_key(&it);
      if (key == "company" && BSON_ITER_HOLDS_DOCUMENT(&it)) {
        mm::Company checked;
        if (checkParts) company.companyProblem = decodePart(&it, checked, unread, "company");
      } else if (key == "projects" && BSON_ITER_HOLDS_ARRAY(&it)) {
        bson_iter_t project;
        if (!bson_iter_recurse(&it, &project)) continue;
        // As the decoder does, a null entry makes no project.
        while (bson_iter_next(&project)) {
          if (BSON_ITER_HOLDS_NULL(&project)) continue;
          mm::Project checked;
          company.projectProblems.push_back(checkParts ? decodePart(&project, checked, unread, "projects") : Problem());
        }
      } else if (key == "places" && BSON_ITER_HOLDS_ARRAY(&it) && checkParts) {
        company.placesProblem = firstProblemIn<mm::Place>(&it, unread, "places");
      }
    }
  }
  company.leakageProblems.resize(company.projectProblems.size());
  company.sent = std::move(sent);
  return company;
}

// What is done with each company once its rows are joined to it: its position and the company.
using CompanyFinished = std::function<void(std::size_t, Company&)>;

// ---- the rows, from the pipeline ------------------------------------------------------------

// One matched row as sent, kept whole until the last has come, with what places it: the keys of
// its company and project, its place, whether it holds a leakage, and the sort key of its
// building copy (the lower-cased name) when the building is named.
struct RowPart {
  std::string_view sent;
  std::string_view company, project;  // in `sent`
  std::string_view place;  // the element as sent, or none
  bool hasLeakage = false;
  std::optional<std::string_view> sortKey;  // in `sent`
  // Once the companies are put together: the leakage's place in its project's list, when it has one,
  // and whether it could not be decoded wholly there.
  mm::Leakage* decoded = nullptr;
  bool broken = false;
};

// The bytes of the rows as sent, kept in large blocks that never move, so that views into them
// stay valid while more are added.
class SentBytes {
 public:
  std::string_view keep(const bson_t* row) {
    const std::size_t length = row->len;
    if (blocks_.empty() || blocks_.back().size() + length > blocks_.back().capacity()) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(kBlockBytes, length));
    }
    std::vector<char>& block = blocks_.back();
    const std::size_t at = block.size();
    const auto* data = reinterpret_cast<const char*>(bson_get_data(row));
    block.insert(block.end(), data, data + length);
    return {block.data() + at, length};
  }

 private:
  static constexpr std::size_t kBlockBytes = 1 << 20;
  std::vector<std::vector<char>> blocks_;
};

// The parts of a row as sent.
struct SentRow {
  enum Part {
    kCompany,
    kProject,
    kCompanyCopy,
    kSortname,
    kProjectCopy,
    kLeakage,
    kBuilding,
    kLocation,
    kPlace,
    kFailure,
    kReplacement,
    kMeasure,
    kParts
  };
  std::array<Found, kParts> parts;

  explicit SentRow(std::string_view sent) {
    bson_iter_t it;
    if (!bson_iter_init_from_data(&it, reinterpret_cast<const std::uint8_t*>(sent.data()), sent.size())) return;
    findFieldsFrom(it,
                   std::array<std::string_view, kParts>{"company", "project", "companyCopy", "sortname", "projectCopy",
                                                        "leakage", "building", "location", "place", "failure",
                                                        "replacement", "measure"},
                   parts);
  }
  const bson_iter_t* operator[](Part part) const { return at(parts, part); }
};

// What the company row sets on a row's leakage, in this order: the row's building and place
// (documents always: a row without one gives an empty one, as the copies that carry the sort
// keys are made), its descriptions, and their names.
struct Setting {
  enum Kind { kCopy, kValue, kName };
  const char* key;
  Kind kind;
  SentRow::Part part;
};
constexpr std::array<Setting, 8> kSettings = {{
    {"location", Setting::kCopy, SentRow::kLocation},
    {"place", Setting::kCopy, SentRow::kPlace},
    {"failure", Setting::kValue, SentRow::kFailure},
    {"commF", Setting::kName, SentRow::kFailure},
    {"replacement", Setting::kValue, SentRow::kReplacement},
    {"commR", Setting::kName, SentRow::kReplacement},
    {"measure", Setting::kValue, SentRow::kMeasure},
    {"commM", Setting::kName, SentRow::kMeasure},
}};

// The position of the setting of that name, or kSettings.size(): told by length and first
// letter first, as most of a leakage's names are none of them.
std::size_t settingNamed(std::string_view key) {
  for (std::size_t i = 0; i < kSettings.size(); ++i) {
    const std::string_view name = kSettings[i].key;
    if (key.size() == name.size() && key[0] == name[0] && key == name) return i;
  }
  return kSettings.size();
}

// A document's bytes written by hand: elements copied as they were sent, or made of a new name
// and a value as sent.
class RawDocument {
 public:
  void clear() { bytes_.assign(4, '\0'); }
  // The element an iterator stands on, as it is.
  void copy(const bson_iter_t* element) { append(element->raw + element->off, element->next_off - element->off); }
  // The value an iterator stands on under another name.
  void copy(const char* key, const bson_iter_t* value) {
    bytes_.push_back(static_cast<char>(value->raw[value->off]));
    bytes_.append(key, std::strlen(key) + 1);
    append(value->raw + value->d1, value->next_off - value->d1);
  }
  void emptyDocument(const char* key) {
    bytes_.push_back(static_cast<char>(BSON_TYPE_DOCUMENT));
    bytes_.append(key, std::strlen(key) + 1);
    bytes_.append("\x05\0\0\0\0", 5);
  }
  // The finished document, valid until the next clear().
  bool finish(bson_t* document) {
    bytes_.push_back('\0');
    const auto length = static_cast<std::uint32_t>(bytes_.size());
    const std::uint32_t little = BSON_UINT32_TO_LE(length);
    std::memcpy(bytes_.data(), &little, sizeof little);
    return bson_init_static(document, reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size());
  }

 private:
  void append(const std::uint8_t* data, std::size_t length) { bytes_.append(reinterpret_cast<const char*>(data), length); }
  std::string bytes_ = std::string(4, '\0');
};

// Writes the setting's field, or nothing when the row has no value for it.
void apply(const Setting& setting, const SentRow& row, RawDocument& out) {
  const bson_iter_t* stored = row[setting.part];
  switch (setting.kind) {
    case Setting::kCopy:
      if (stored && BSON_ITER_HOLDS_DOCUMENT(stored)) {
        out.copy(setting.key, stored);
      } else {
        out.emptyDocument(setting.key);
      }
      return;
    case Setting::kValue:
      if (stored) out.copy(setting.key, stored);
      return;
    case Setting::kName: {
      std::array<Found, 1> name;
      if (stored && BSON_ITER_HOLDS_DOCUMENT(stored)) findFields(stored, std::array<std::string_view, 1>{"name"}, name);
      if (name[0]) out.copy(setting.key, &*name[0]);
      return;
    }
  }
}

// The leakage as the company row holds it: the stored leakage with the settings above. A field
// the stored leakage holds already keeps its place, the others come last in that order; a
// description the row lacks takes away the leakage's field of its kind and its name.
bool assembleLeakage(const SentRow& row, RawDocument& out, bson_t* leakage) {
  out.clear();
  std::array<bool, kSettings.size()> done{};
  bson_iter_t stored;
  if (bson_iter_recurse(row[SentRow::kLeakage], &stored)) {
    while (mm::NextElement(&stored)) {
      const std::string_view key = keyOf(&stored);
      // Only the first of a name repeated within the leakage is set.
      const std::size_t setting = settingNamed(key);
      if (setting < kSettings.size() && !done[setting]) {
        done[setting] = true;
        apply(kSettings[setting], row, out);
      } else {
        out.copy(&stored);
      }
    }
  }
  for (std::size_t i = 0; i < kSettings.size(); ++i)
    if (!done[i]) apply(kSettings[i], row, out);
  return out.finish(leakage);
}

// A building copy as the company's list holds it: the row's building with the row's place as
// its places (unless they are left out, or the place cannot be decoded: a list holding an element
// that cannot be decoded is dropped whole, as the decoder drops it).
struct Copy {
  mm::Location building;
  Problem problem;
};

Copy copyOf(const SentRow& row, const mm::LeftOut& unread, bool withPlaces) {
  Copy copy;
  copy.problem = decodePart(row[SentRow::kLocation], copy.building, unread, "locations");
  mm::Place place;
  Problem placeProblem;
  if (const bson_iter_t* stored = row[SentRow::kPlace]; stored && BSON_ITER_HOLDS_DOCUMENT(stored))
    placeProblem = decodePart(stored, place, unread, "locations.places");
  if (!copy.problem) copy.problem = placeProblem;
  copy.building.Places.reset();
  if (withPlaces && !placeProblem) copy.building.Places.emplace(1, std::move(place));
  return copy;
}

// What a row sends, taken in as it comes: no more than is needed to place it.
void takeRow(const bson_t* sent, RowPart& part, SentBytes& bytes) {
  part.sent = bytes.keep(sent);
  const SentRow row(part.sent);
  // The keys as the elements sent: "company" then "project", side by side.
  const bson_iter_t* company = row[SentRow::kCompany];
  const bson_iter_t* project = row[SentRow::kProject];
  if (company && !BSON_ITER_HOLDS_NULL(company)) part.company = part.sent.substr(company->off, company->next_off - company->off);
  const bson_iter_t* first = company ? company : project;
  const bson_iter_t* last = project ? project : company;
  if (first) part.project = part.sent.substr(first->off, last->next_off - first->off);
  if (const bson_iter_t* place = row[SentRow::kPlace]) part.place = part.sent.substr(place->off, place->next_off - place->off);
  part.hasLeakage = row[SentRow::kLeakage] && BSON_ITER_HOLDS_DOCUMENT(row[SentRow::kLeakage]);
  if (const bson_iter_t* sortKey = row[SentRow::kBuilding]; sortKey && BSON_ITER_HOLDS_UTF8(sortKey)) {
    std::uint32_t length = 0;
    const char* text = bson_iter_utf8(sortKey, &length);
    part.sortKey.emplace(text, length);
  }
}

// ---- the companies, as the server groups the rows --------------------------------------------
//
// A company of the rows is what grouping them by company and project id, and those groups by
// company id, gives: the company copy of its first row; of each project group, in the order its
// rows first come, the first row's project copy with an empty list of leakages (the reader fills
// it), and its distinct places; the place lists of its groups, each list taken once, one after
// the other. Only projects and places with a name stay. The companies come sorted by the
// lower-cased name of their company copy, those of one name in the order their rows first come.

void appendLength(std::string& key, std::size_t length) {
  const auto size = static_cast<std::uint32_t>(length);
  key.append(reinterpret_cast<const char*>(&size), sizeof size);
}

void appendText(std::string& key, std::string_view text) {
  appendLength(key, text.size());
  key.append(text);
}

// A number as the server compares it, whatever its type: whole numbers as such, others as doubles.
void appendNumber(std::string& key, const bson_iter_t* value) {
  std::int64_t whole = 0;
  if (BSON_ITER_HOLDS_DOUBLE(value)) {
    double number = bson_iter_double(value);
    constexpr double kBound = 9223372036854775808.0;  // 2^63
    if (!(number >= -kBound && number < kBound && number == std::trunc(number))) {
      if (std::isnan(number)) number = std::numeric_limits<double>::quiet_NaN();
      key.push_back('d');
      key.append(reinterpret_cast<const char*>(&number), sizeof number);
      return;
    }
    whole = static_cast<std::int64_t>(number);
  } else {
    whole = bson_iter_as_int64(value);
  }
  key.push_back('i');
  key.append(reinterpret_cast<const char*>(&whole), sizeof whole);
}

// Bytes that are equal exactly when the server holds the values equal: numbers of any type by
// their value, texts and symbols alike, documents and arrays by their elements, null and
// undefined alike, other values by type and bytes. Every part is self-delimiting.
void appendEqualityKey(std::string& key, const bson_iter_t* value) {
  const bson_type_t type = bson_iter_type(value);
  switch (type) {
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED: key.push_back('n'); return;
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
    case BSON_TYPE_DOUBLE: appendNumber(key, value); return;
    case BSON_TYPE_UTF8:
    case BSON_TYPE_SYMBOL: {
      std::uint32_t length = 0;
      const char* text = type == BSON_TYPE_UTF8 ? bson_iter_utf8(value, &length) : bson_iter_symbol(value, &length);
      key.push_back('s');
      appendText(key, {text, length});
      return;
    }
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
      key.push_back(type == BSON_TYPE_DOCUMENT ? 'o' : 'a');
      bson_iter_t element;
      if (bson_iter_recurse(value, &element)) {
        while (bson_iter_next(&element)) {
          key.push_back('\1');
          if (type == BSON_TYPE_DOCUMENT) appendText(key, keyOf(&element));
          appendEqualityKey(key, &element);
        }
      }
      key.push_back('\0');
      return;
    }
    default:
      key.push_back('x');
      key.push_back(static_cast<char>(type));
      appendText(key, {reinterpret_cast<const char*>(value->raw + value->d1), value->next_off - value->d1});
  }
}

// The key of a place as the company's list takes it in: with its lower-cased name as its
// "sortname", where it holds one or else last; what is no document becomes one of that alone.
// The sort key follows from the name, which the other fields hold already.
std::string listedPlaceKey(const bson_iter_t* place) {
  constexpr std::string_view kSortname = "sortname";
  std::string key(1, 'o');
  bool sorted = false;
  bson_iter_t field;
  if (place && BSON_ITER_HOLDS_DOCUMENT(place) && bson_iter_recurse(place, &field)) {
    while (bson_iter_next(&field)) {
      const std::string_view name = keyOf(&field);
      key.push_back('\1');
      appendText(key, name);
      if (name == kSortname && !sorted) {
        sorted = true;
        key.push_back('-');
      } else {
        appendEqualityKey(key, &field);
      }
    }
  }
  if (!sorted) {
    key.push_back('\1');
    appendText(key, kSortname);
    key.push_back('-');
  }
  key.push_back('\0');
  return key;
}

// Whether a copy passes the lists' name filter: a document whose name is present and neither ""
// nor null, false or 0.
bool named(const bson_iter_t* copy) {
  if (!copy || !BSON_ITER_HOLDS_DOCUMENT(copy)) return false;
  std::array<Found, 1> found;
  findFields(copy, std::array<std::string_view, 1>{"name"}, found);
  if (!found[0]) return false;
  const bson_iter_t* name = &*found[0];
  switch (bson_iter_type(name)) {
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED: return false;
    case BSON_TYPE_BOOL: return bson_iter_bool(name);
    case BSON_TYPE_INT32: return bson_iter_int32(name) != 0;
    case BSON_TYPE_INT64: return bson_iter_int64(name) != 0;
    case BSON_TYPE_DOUBLE: return bson_iter_double(name) != 0;
    case BSON_TYPE_UTF8:
    case BSON_TYPE_SYMBOL: return bson_iter_utf8_len_unsafe(name) != 0;
    default: return true;
  }
}

const char* indexKey(std::uint32_t index, char (&buffer)[16]) {
  const char* key = nullptr;
  bson_uint32_to_string(index, &key, buffer, sizeof buffer);
  return key;
}

// The project copy as the company lists it: its list of leakages empty, in its place or last.
void appendProject(bson_t* projects, std::uint32_t index, const bson_iter_t* stored) {
  char buffer[16];
  bson_t project, leakages;
  bson_append_document_begin(projects, indexKey(index, buffer), -1, &project);
  bool emptied = false;
  bson_iter_t field;
  if (bson_iter_recurse(stored, &field)) {
    while (bson_iter_next(&field)) {
      if (keyOf(&field) != "leakages") {
        bson_append_iter(&project, nullptr, 0, &field);
      } else if (!emptied) {
        emptied = true;
        bson_append_array_begin(&project, "leakages", -1, &leakages);
        bson_append_array_end(&project, &leakages);
      }
    }
  }
  if (!emptied) {
    bson_append_array_begin(&project, "leakages", -1, &leakages);
    bson_append_array_end(&project, &leakages);
  }
  bson_append_document_end(projects, &project);
}

struct GroupRows;

// What the rows of one company brought: its first row, and the groups of its rows, one per
// project (and one for its rows without a project), in the order the rows first met them.
struct CompanyRows {
  const RowPart* first = nullptr;
  std::vector<GroupRows*> groups;
};

// What the rows of one group brought, in row order: its first row, all of them, those holding a
// leakage, and those whose building is named (each gives the company a building copy).
struct GroupRows {
  const RowPart* first = nullptr;
  std::vector<const RowPart*> rows;
  std::vector<RowPart*> leakages;
  std::vector<RowPart*> named;
};

// The places of the company's list that the groups bring (see above).
void appendPlaces(bson_t* company, const CompanyRows& rows) {
  bson_t places;
  bson_append_array_begin(company, "places", -1, &places);
  std::uint32_t index = 0;
  char buffer[16];
  std::unordered_set<std::string> lists;
  for (const GroupRows* group : rows.groups) {
    // Places sent alike are alike; the others are told apart by their keys.
    std::unordered_set<std::string_view> sent;
    std::unordered_set<std::string> distinct;
    std::vector<const RowPart*> listed;
    std::string list;
    for (const RowPart* part : group->rows) {
      if (!sent.insert(part->place).second) continue;
      std::string key = listedPlaceKey(SentRow(part->sent)[SentRow::kPlace]);
      if (!distinct.insert(key).second) continue;
      listed.push_back(part);
      appendText(list, key);
    }
    if (!lists.insert(std::move(list)).second) continue;
    for (const RowPart* part : listed) {
      const SentRow row(part->sent);
      if (named(row[SentRow::kPlace])) bson_append_iter(&places, indexKey(index++, buffer), -1, row[SentRow::kPlace]);
    }
  }
  bson_append_array_end(company, &places);
}

// The company as the server's grouping gives it, and the keys of its listed projects in order.
mm::Bson companyDocument(const CompanyRows& rows, std::vector<std::string_view>& projectKeys) {
  bson_t* company = bson_new();
  bson_t part;
  if (documentOf(SentRow(rows.first->sent)[SentRow::kCompanyCopy], &part)) {
    bson_append_document(company, "company", -1, &part);
  } else {
    // What is no document becomes one holding only its sort key, which no reader reads.
    bson_append_document_begin(company, "company", -1, &part);
    bson_append_document_end(company, &part);
  }
  bson_t projects;
  bson_append_array_begin(company, "projects", -1, &projects);
  std::uint32_t index = 0;
  for (const GroupRows* group : rows.groups) {
    const SentRow first(group->first->sent);
    if (!named(first[SentRow::kProjectCopy])) continue;
    appendProject(&projects, index++, first[SentRow::kProjectCopy]);
    projectKeys.push_back(group->first->project);
  }
  bson_append_array_end(company, &projects);
  appendPlaces(company, rows);
  return mm::Bson(company);
}

// The lower-cased name of the company's first row, by which companies are sorted.
std::string_view sortnameOf(const CompanyRows& rows) {
  const bson_iter_t* sortname = SentRow(rows.first->sent)[SentRow::kSortname];
  std::uint32_t length = 0;
  const char* text = sortname && BSON_ITER_HOLDS_UTF8(sortname) ? bson_iter_utf8(sortname, &length) : "";
  return {text, length};
}

// ---- putting them together ---------------------------------------------------------------------

// Takes the rows as they arrive, in row order. Then, company by company side by side on the
// shared pool, the company is put together, every leakage is put together and decoded straight
// into its project's list, every building copy joins its company's list, and a project lists a
// leakage once however many of its rows hold it alike.
class RowsOfCompanies final : public DB::RowSink {
 public:
  RowsOfCompanies(mm::LeftOut unread, bool withPlaces)
      : unread_(std::move(unread)), withPlaces_(withPlaces), kept_(keptOf(unread_)) {}

  // Taken on the store thread as the cursor brings them: little work each, so that no row waits
  // for another thread.
  void row(const bson_t* sent) override {
    RowPart& part = parts_.emplace_back();  // stays where it is while more are added
    takeRow(sent, part, bytes_);
    auto [found, fresh] = groups_.try_emplace(part.project);
    GroupRows& group = found->second;
    if (fresh) {
      group.first = &part;
      auto [company, met] = companies_.try_emplace(part.company);
      if (met) {
        company->second.first = &part;
        order_.push_back(&company->second);
      }
      company->second.groups.push_back(&group);
    }
    group.rows.push_back(&part);
    if (part.hasLeakage) group.leakages.push_back(&part);
    if (part.sortKey) group.named.push_back(&part);
  }

  // The companies in their order, each put together and joined to its rows side by side on the
  // shared pool, and handed on to `finished` (when given) in the same task, while what it holds
  // is at hand; `sized` learns their number first.
  std::vector<Company> companies(const std::function<void(std::size_t)>& sized, const CompanyFinished& finished) const {
    std::vector<const CompanyRows*> sorted(order_.begin(), order_.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CompanyRows* a, const CompanyRows* b) { return sortnameOf(*a) < sortnameOf(*b); });
    if (sized) sized(sorted.size());
    std::vector<Company> companies(sorted.size());
    const auto join = [&](std::size_t c) {
      std::vector<std::string_view> projectKeys;
      mm::Bson sent = companyDocument(*sorted[c], projectKeys);
      companies[c] = decodeCompany(std::move(sent), std::move(projectKeys), unread_);
      joinTo(companies[c], *sorted[c]);
      if (finished) finished(c, companies[c]);
    };
    for (const std::exception_ptr& failure : support::ThreadPool::shared().parallelFor(sorted.size(), join))
      if (failure) std::rethrow_exception(failure);
    return companies;
  }

 private:
  // The leakages of one project to decode, the rows that sent them, and the first problem among them.
  struct Decoding {
    std::vector<mm::Leakage>* into;
    const std::vector<RowPart*>* from;
    Problem* problem;
  };

  // The rows of each group belong to one company: joining companies side by side touches no row
  // twice.
  void joinTo(Company& company, const CompanyRows& rows) const {
    std::vector<Decoding> decodings;
    listProjects(company, decodings);
    decodeLeakages(decodings);
    // The building copies are taken from the leakages before these move.
    listBuildings(company, rows);
    for (const Decoding& decoding : decodings) dropRepeated(decoding);
    // A list holding an element that cannot be decoded wholly is dropped whole, as the decoder
    // drops it: so is a project's list of leakages (and a building copy's list of places).
    for (std::size_t p = 0; p < company.leakageProblems.size(); ++p)
      if (company.leakageProblems[p]) company.row.Projects[p].Leakages.reset();
  }

  // Every project answers a list of leakages, empty or not, of the size its rows need. A group
  // fills one project (a company lists each of its groups once).
  void listProjects(Company& company, std::vector<Decoding>& decodings) const {
    std::vector<mm::Project>& projects = company.row.Projects;
    std::unordered_set<std::string_view> filled;
    for (std::size_t p = 0; p < projects.size(); ++p) {
      std::vector<mm::Leakage>& leakages = projects[p].Leakages.emplace();
      auto group = groups_.find(company.projectKeys[p]);
      if (group == groups_.end() || !filled.insert(company.projectKeys[p]).second) continue;
      leakages.resize(group->second.leakages.size());
      for (std::size_t i = 0; i < leakages.size(); ++i) group->second.leakages[i]->decoded = &leakages[i];
      decodings.push_back({&leakages, &group->second.leakages, &company.leakageProblems[p]});
    }
  }

  // In runs of leakages (side by side when there are several); the first problem of a project is
  // the first of its runs'.
  void decodeLeakages(const std::vector<Decoding>& decodings) const {
    constexpr std::size_t kRun = 256;
    struct Run {
      std::size_t decoding, begin, end;
      Problem problem;
    };
    std::vector<Run> runs;
    for (std::size_t d = 0; d < decodings.size(); ++d)
      for (std::size_t begin = 0; begin < decodings[d].from->size(); begin += kRun)
        runs.push_back({d, begin, std::min(begin + kRun, decodings[d].from->size()), {}});
    const auto decodeRun = [&](std::size_t r) {
      Run& run = runs[r];
      const Decoding& decoding = decodings[run.decoding];
      RawDocument assembled;
      for (std::size_t i = run.begin; i < run.end; ++i) {
        RowPart& part = *(*decoding.from)[i];
        const SentRow row(part.sent);
        mm::Leakage& leakage = (*decoding.into)[i];
        if (decodeAsStored(row, leakage)) continue;
        // Put together and decoded whole, for what the leakage holds to be as the company
        // row's, and its problem worded alike.
        leakage = mm::Leakage{};
        bson_t whole;
        Problem problem = assembleLeakage(row, assembled, &whole) ? mm::FromBson(&whole, leakage, unread_)
                                                                  : Problem("corrupt document");
        part.broken = problem.has_value();
        if (problem && !run.problem) run.problem = underPath(std::move(problem), "projects.leakages");
      }
    };
    if (runs.size() == 1) {
      decodeRun(0);
    } else {
      for (const std::exception_ptr& failure : support::ThreadPool::shared().parallelFor(runs.size(), decodeRun))
        if (failure) std::rethrow_exception(failure);
    }
    for (Run& run : runs)
      if (run.problem && !*decodings[run.decoding].problem) *decodings[run.decoding].problem = std::move(run.problem);
  }

  // The leakage decoded as stored, then the row's copies on their own, which gives what the
  // company row holds as long as nothing has a problem and the stored leakage holds none of the
  // fields the row sets (a stored one that is null is taken away or replaced alike). False
  // otherwise, with the leakage to be decoded anew.
  bool decodeAsStored(const SentRow& row, mm::Leakage& leakage) const {
    bson_t stored;
    if (!documentOf(row[SentRow::kLeakage], &stored) || mm::FromBson(&stored, leakage, unread_)) return false;
    if (leakage.Location || leakage.Place || leakage.Failure || leakage.Replacement || leakage.Measure ||
        leakage.CommF || leakage.CommR || leakage.CommM)
      return false;
    return copyOn(row[SentRow::kLocation], leakage.Location.emplace()) &&
           copyOn(row[SentRow::kPlace], leakage.Place.emplace()) &&
           descriptionOn(row[SentRow::kFailure], kept_[0], leakage.Failure, leakage.CommF) &&
           descriptionOn(row[SentRow::kReplacement], kept_[1], leakage.Replacement, leakage.CommR) &&
           descriptionOn(row[SentRow::kMeasure], kept_[2], leakage.Measure, leakage.CommM);
  }

  // Which of a leakage's descriptions and their names the reader keeps (each is checked all the
  // same), for failure, replacement and measure.
  struct Kept {
    bool description, name;
  };
  static std::array<Kept, 3> keptOf(const mm::LeftOut& unread) {
    std::array<Kept, 3> kept;
    constexpr std::array<std::pair<const char*, const char*>, 3> kNames = {
        {{"failure", "commF"}, {"replacement", "commR"}, {"measure", "commM"}}};
    for (std::size_t i = 0; i < kept.size(); ++i)
      kept[i] = {!unread.leaves<mm::Leakage>(kNames[i].first), !unread.leaves<mm::Leakage>(kNames[i].second)};
    return kept;
  }

  // A building or place copy: the row's, or none (an empty one) for a row without one.
  template <class Record>
  bool copyOn(const bson_iter_t* sent, Record& into) const {
    bson_t document;
    if (!sent || !BSON_ITER_HOLDS_DOCUMENT(sent)) return true;
    return documentOf(sent, &document) && !mm::FromBson(&document, into, unread_);
  }

  // A description and its name; a row without one leaves both absent.
  bool descriptionOn(const bson_iter_t* sent, Kept kept, std::optional<mm::CommX>& description, mm::Text& name) const {
    if (!sent || BSON_ITER_HOLDS_NULL(sent)) return true;
    bson_t document;
    mm::CommX checked;
    if (!documentOf(sent, &document) || mm::FromBson(&document, kept.description ? description.emplace() : checked, unread_))
      return false;
    std::array<Found, 1> sentName;
    findFields(sent, std::array<std::string_view, 1>{"name"}, sentName);
    if (!sentName[0] || BSON_ITER_HOLDS_NULL(&*sentName[0])) return true;
    if (!BSON_ITER_HOLDS_UTF8(&*sentName[0])) return false;
    std::uint32_t length = 0;
    const char* text = bson_iter_utf8(&*sentName[0], &length);
    if (kept.name) name.emplace(text, length);
    return true;
  }

  // A row's building copy: that of its leakage as decoded, unless the leakage was not decoded or
  // not wholly; then decoded from what the row sent, to learn its own problem.
  Copy copyOfRow(const RowPart& part) const {
    if (!part.decoded || part.broken) return copyOf(SentRow(part.sent), unread_, withPlaces_);
    Copy copy{part.decoded->Location.value_or(mm::Location{}), {}};
    copy.building.Places.reset();
    if (withPlaces_) copy.building.Places.emplace(1, part.decoded->Place.value_or(mm::Place{}));
    return copy;
  }

  // The company's building copies in the order of its groups, stably sorted by lower-cased name.
  void listBuildings(Company& company, const CompanyRows& rows) const {
    std::vector<const RowPart*> named;
    for (const GroupRows* group : rows.groups) named.insert(named.end(), group->named.begin(), group->named.end());
    std::stable_sort(named.begin(), named.end(),
                     [](const RowPart* a, const RowPart* b) { return *a->sortKey < *b->sortKey; });
    std::vector<mm::Location>& locations = company.row.Locations;
    locations.clear();
    locations.reserve(named.size());
    for (const RowPart* part : named) {
      Copy copy = copyOfRow(*part);
      if (copy.problem && !company.buildingProblem) company.buildingProblem = std::move(copy.problem);
      locations.push_back(std::move(copy.building));
    }
  }

  // Drops each leakage put together byte for byte as one before it in the list (found by its id).
  static void dropRepeated(const Decoding& decoding) {
    std::vector<mm::Leakage>& leakages = *decoding.into;
    const std::vector<RowPart*>& rows = *decoding.from;
    std::unordered_multimap<std::string_view, std::size_t> byId;
    std::vector<bool> repeated(leakages.size());
    bool any = false;
    for (std::size_t i = 0; i < leakages.size(); ++i) {
      const std::string_view id = leakages[i].ID ? std::string_view(*leakages[i].ID) : std::string_view();
      auto [from, to] = byId.equal_range(id);
      repeated[i] = std::any_of(from, to, [&](const auto& earlier) { return sameLeakage(*rows[earlier.second], *rows[i]); });
      if (repeated[i]) any = true;
      else byId.emplace(id, i);
    }
    if (!any) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < leakages.size(); ++i) {
      if (repeated[i]) continue;
      if (kept != i) leakages[kept] = std::move(leakages[i]);
      ++kept;
    }
    leakages.resize(kept);
  }

  static bool sameLeakage(const RowPart& a, const RowPart& b) {
    RawDocument firstBytes, secondBytes;
    bson_t first, second;
    return assembleLeakage(SentRow(a.sent), firstBytes, &first) && assembleLeakage(SentRow(b.sent), secondBytes, &second) &&
           bson_equal(&first, &second);
  }

  const mm::LeftOut unread_;
  const bool withPlaces_;
  const std::array<Kept, 3> kept_;
  std::deque<RowPart> parts_;
  SentBytes bytes_;
  std::unordered_map<std::string_view, CompanyRows> companies_;  // keys in the rows sent
  std::vector<const CompanyRows*> order_;                        // as their rows first come
  std::unordered_map<std::string_view, GroupRows> groups_;
};

Pipeline behind(const Pipeline& matches, Pipeline stages) {
  Pipeline pipeline = matches;
  for (Bson& stage : stages) pipeline.push_back(std::move(stage));
  return pipeline;
}

// One pipeline, so that the companies and their rows are what was stored at one moment.
support::Result<std::vector<Company>> readCompanies(const DB& store, const Pipeline& matches, const mm::LeftOut& unread,
                                                    WithLeakages leakages,
                                                    const std::function<void(std::size_t)>& sized = {},
                                                    const CompanyFinished& finished = {}) {
  RowsOfCompanies rows(unread, !unread.leaves<mm::Location>("places"));
  const Pipeline pipeline =
      behind(matches, leakages == WithLeakages::kYes ? RowsOfCompaniesQuery() : PartsOfCompaniesQuery());
  if (Status read = store.aggregate(DB::Store::Leakage, pipeline, static_cast<DB::RowSink&>(rows)); !read)
    return read.error();
  return rows.companies(sized, finished);
}

}  // namespace

support::Result<std::vector<mm::GenericQueryResultDTO>> ReadCompanies(const DB& store, const Pipeline& matches,
                                                                      const mm::LeftOut& unread) {
  std::vector<Row> rows;
  Status read = ReadEachCompany(
      store, matches, unread, [&](std::size_t count) { rows.resize(count); },
      [&](std::size_t i, Row&& row) { rows[i] = std::move(row); });
  if (!read) return read.error();
  return rows;
}

support::Status ReadEachCompany(const DB& store, const Pipeline& matches, const mm::LeftOut& unread,
                                const std::function<void(std::size_t)>& sized,
                                const std::function<void(std::size_t, Row&&)>& take) {
  auto companies = readCompanies(store, matches, unread, WithLeakages::kYes, sized, [&](std::size_t i, Company& company) {
    take(i, std::move(company.row));
  });
  if (!companies) return companies.error();
  for (const Company& company : *companies)
    if (Problem problem = company.firstProblem()) support::log::error(ListDecodeMessage<Row>::text, {{"error", *problem}});
  return {};
}

support::Result<mm::GenericQueryResultDTO> ReadCompany(const DB& store, const Pipeline& matches, WithLeakages leakages) {
  auto companies = readCompanies(store, matches, {}, leakages);
  if (!companies) return companies.error();
  Row merged;
  for (Company& company : *companies) {
    if (Problem problem = company.firstProblem()) support::log::error(kDecodeItemMessage, {{"error", *problem}});
    // The company copies merge as the decoder merges documents; the lists are the last row's.
    if (companies->size() > 1) (void)mm::FromBson(company.sent.get(), merged);
  }
  if (companies->empty()) return merged;
  Row& last = companies->back().row;
  if (companies->size() == 1) return std::move(last);
  merged.Projects = std::move(last.Projects);
  merged.Locations = std::move(last.Locations);
  merged.Places = std::move(last.Places);
  return merged;
}

}  // namespace db
