#include "service/db/sent_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>

#include "service/db/db.h"
#include "support/log.h"

namespace db::rows {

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

bool documentOf(const bson_iter_t* it, bson_t* document) {
  if (!it || !BSON_ITER_HOLDS_DOCUMENT(it)) return false;
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;
  bson_iter_document(it, &length, &data);
  return bson_init_static(document, data, length);
}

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

void logProblems(const std::vector<Company>& companies, const char* message) {
  for (const Company& company : companies)
    if (Problem problem = company.firstProblem()) support::log::error(message, {{"error", *problem}});
}

std::vector<Row> listOf(std::vector<Company>& companies) {
  logProblems(companies, ListDecodeMessage<Row>::text);
  std::vector<Row> rows;
  rows.reserve(companies.size());
  for (Company& company : companies) rows.push_back(std::move(company.row));
  return rows;
}

Row asOneRecord(std::vector<Company>& companies) {
  logProblems(companies, kDecodeItemMessage);
  Row merged;
  // The company copies merge as the decoder merges documents; the lists are the last row's.
  if (companies.size() > 1)
    for (const Company& company : companies) (void)mm::FromBson(company.sent.get(), merged);
  if (companies.empty()) return merged;
  Row& last = companies.back().row;
  if (companies.size() == 1) return std::move(last);
  merged.Projects = std::move(last.Projects);
  merged.Locations = std::move(last.Locations);
  merged.Places = std::move(last.Places);
  return merged;
}

namespace {

// What the company row sets on a row's leakage, in this order: the row's building and place
// (documents always: a row without one gives an empty one, as the copies that carry the sort
// keys are made), its descriptions, and their names.
struct Setting {
  enum Kind { kCopy, kValue, kName };
  std::string_view name;  // of a literal: its data() ends with a null
  Kind kind;
  SentRow::Part part;
  const char* key() const { return name.data(); }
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

// The position of the setting of that name, or kSettings.size().
constexpr std::size_t settingAt(std::string_view name) {
  for (std::size_t i = 0; i < kSettings.size(); ++i)
    if (kSettings[i].name == name) return i;
  return kSettings.size();
}

// The same for a name of a stored leakage. Most of its names are none of them: told by length and
// first letter first.
std::size_t settingNamed(std::string_view key) {
  const auto named = [key](std::string_view name) { return key == name ? settingAt(name) : kSettings.size(); };
  switch (key.size()) {
    case 5:
      if (key[0] == 'p') return named("place");
      if (key[0] != 'c') return kSettings.size();
      return key[4] == 'F' ? named("commF") : key[4] == 'R' ? named("commR") : named("commM");
    case 7:
      return key[0] == 'f' ? named("failure") : key[0] == 'm' ? named("measure") : kSettings.size();
    case 8:
      return key[0] == 'l' ? named("location") : kSettings.size();
    case 11:
      return key[0] == 'r' ? named("replacement") : kSettings.size();
    default:
      return kSettings.size();
  }
}
static_assert(settingAt("place") < kSettings.size() && settingAt("commF") < kSettings.size() &&
                  settingAt("commR") < kSettings.size() && settingAt("commM") < kSettings.size() &&
                  settingAt("failure") < kSettings.size() && settingAt("measure") < kSettings.size() &&
                  settingAt("location") < kSettings.size() && settingAt("replacement") < kSettings.size(),
              "settingNamed tells every setting");

// A value standing on an empty document, for a setting whose row holds no document.
const bson_iter_t* emptyDocumentValue() {
  static const std::uint8_t bytes[] = {13, 0, 0, 0, BSON_TYPE_DOCUMENT, 'e', 0, 5, 0, 0, 0, 0, 0};  // {"e": {}}
  static const bson_iter_t value = [] {
    bson_iter_t it;
    if (!bson_iter_init_from_data(&it, bytes, sizeof bytes) || !bson_iter_next(&it)) std::abort();
    return it;
  }();
  return &value;
}

// Gives the setting's field, or nothing when the row has no value for it.
void apply(const Setting& setting, const SentRow& row, LeakageElements& take) {
  const bson_iter_t* stored = row[setting.part];
  switch (setting.kind) {
    case Setting::kCopy:
      take.element(stored && BSON_ITER_HOLDS_DOCUMENT(stored) ? stored : emptyDocumentValue(), setting.key());
      return;
    case Setting::kValue:
      if (stored) take.element(stored, setting.key());
      return;
    case Setting::kName: {
      std::array<Found, 1> name;
      if (stored && BSON_ITER_HOLDS_DOCUMENT(stored)) findFields(stored, std::array<std::string_view, 1>{"name"}, name);
      if (name[0]) take.element(&*name[0], setting.key());
      return;
    }
  }
}

}  // namespace

void eachLeakageElement(const SentRow& row, LeakageElements& take) {
  std::array<bool, kSettings.size()> done{};
  bson_iter_t stored;
  if (bson_iter_recurse(row[SentRow::kLeakage], &stored)) {
    while (mm::NextElement(&stored)) {
      const std::string_view key = keyOf(&stored);
      // Only the first of a name repeated within the leakage is set.
      const std::size_t setting = settingNamed(key);
      if (setting < kSettings.size() && !done[setting]) {
        done[setting] = true;
        apply(kSettings[setting], row, take);
      } else {
        take.element(&stored, nullptr);
      }
    }
  }
  for (std::size_t i = 0; i < kSettings.size(); ++i)
    if (!done[i]) apply(kSettings[i], row, take);
}

bool assembleLeakage(const SentRow& row, RawDocument& out, bson_t* leakage) {
  struct Copying final : LeakageElements {
    RawDocument& out;
    explicit Copying(RawDocument& out) : out(out) {}
    void element(const bson_iter_t* value, const char* key) override { key ? out.copy(key, value) : out.copy(value); }
  } copying(out);
  out.clear();
  eachLeakageElement(row, copying);
  return out.finish(leakage);
}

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

namespace {

// The parts of a stored document a company row is made of, in the order the row takes them.
enum StoredPart { kStoredCompany, kStoredProject, kStoredLeakage, kStoredLocation, kStoredPlace, kStoredFailure,
                  kStoredReplacement, kStoredMeasure, kStoredParts };
constexpr std::array<std::string_view, kStoredParts> kStoredNames = {
    "company", "project", "leakage", "location", "place", "failure", "replacement", "measure"};

// A text field of a copy, as the row's expressions read it: absent, null or text. False for any
// other kind, which the store converts or refuses by rules of its own.
bool textField(const bson_iter_t* copy, std::string_view name, std::optional<Found>& field) {
  field.reset();
  if (!copy) return true;
  std::array<Found, 1> found;
  findFields(copy, std::array<std::string_view, 1>{name}, found);
  if (!found[0]) return true;
  if (BSON_ITER_HOLDS_NULL(&*found[0])) {
    field = found[0];
    return true;
  }
  if (!BSON_ITER_HOLDS_UTF8(&*found[0])) return false;
  field = found[0];
  return true;
}

std::string_view textOf(const std::optional<Found>& field) {
  if (!field || !BSON_ITER_HOLDS_UTF8(&**field)) return {};
  std::uint32_t length = 0;
  const char* text = bson_iter_utf8(&**field, &length);
  return {text, length};
}

// Present and a text that is not "": the test of an id or a name the row's expressions make
// ("$ne" "" and "$ifNull" false).
bool heldText(const std::optional<Found>& field) { return field && BSON_ITER_HOLDS_UTF8(&**field) && !textOf(field).empty(); }

}  // namespace

bool rowOfStored(const bson_t* stored, bool withLeakage, RawDocument& out, bson_t* row) {
  std::array<Found, kStoredParts> parts;
  bson_iter_t it;
  if (!bson_iter_init(&it, stored)) return false;
  while (mm::NextElement(&it)) {
    const std::string_view key = keyOf(&it);
    const auto named = std::find(kStoredNames.begin(), kStoredNames.end(), key);
    if (named == kStoredNames.end()) continue;
    Found& part = parts[static_cast<std::size_t>(named - kStoredNames.begin())];
    if (part) return false;
    part = it;
  }
  const auto found = [&](StoredPart part) { return at(parts, part); };
  // A company or project copy is a document; the others are documents or null.
  for (const StoredPart part : {kStoredCompany, kStoredProject})
    if (found(part) && !BSON_ITER_HOLDS_DOCUMENT(found(part))) return false;
  for (std::size_t part = kStoredLeakage; part < kStoredParts; ++part) {
    const bson_iter_t* value = at(parts, part);
    if (value && !BSON_ITER_HOLDS_DOCUMENT(value) && !BSON_ITER_HOLDS_NULL(value)) return false;
  }
  const auto document = [&](StoredPart part) {
    const bson_iter_t* value = found(part);
    return value && BSON_ITER_HOLDS_DOCUMENT(value) ? value : nullptr;
  };
  std::optional<Found> companyId, companyName, projectId, leakageId, buildingName;
  if (!textField(document(kStoredCompany), "id", companyId) || !textField(document(kStoredCompany), "name", companyName) ||
      !textField(document(kStoredProject), "id", projectId) || !textField(document(kStoredLeakage), "id", leakageId) ||
      !textField(document(kStoredLocation), "name", buildingName))
    return false;

  out.clear();
  if (companyId) out.copy("company", &**companyId);
  if (projectId) out.copy("project", &**projectId);
  if (found(kStoredCompany)) out.copy("companyCopy", found(kStoredCompany));
  out.lowerCasedText("sortname", textOf(companyName));
  if (withLeakage && found(kStoredProject)) out.copy("projectCopy", found(kStoredProject));
  if (withLeakage && document(kStoredLeakage) && heldText(leakageId)) out.copy("leakage", found(kStoredLeakage));
  if (document(kStoredLocation) && heldText(buildingName)) out.lowerCasedText("building", textOf(buildingName));
  if (found(kStoredLocation)) out.copy("location", found(kStoredLocation));
  if (found(kStoredPlace)) out.copy("place", found(kStoredPlace));
  if (withLeakage)
    for (const StoredPart part : {kStoredFailure, kStoredReplacement, kStoredMeasure})
      if (found(part)) out.copy(kStoredNames[part].data(), found(part));
  return out.finish(row);
}

void placeRow(RowPart& part) { placeRow(part, SentRow(part.sent)); }

void placeRow(RowPart& part, const SentRow& row) {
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

namespace {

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
// their value, texts and symbols alike, documents and arrays by their elements, other values by
// type and bytes (null and undefined apart: the server ranks them as different types). Every
// part is self-delimiting.
void appendEqualityKey(std::string& key, const bson_iter_t* value) {
  const bson_type_t type = bson_iter_type(value);
  switch (type) {
    case BSON_TYPE_NULL: key.push_back('n'); return;
    case BSON_TYPE_UNDEFINED: key.push_back('u'); return;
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

}  // namespace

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

namespace {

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

}  // namespace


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

std::string_view sortnameOf(const CompanyRows& rows) {
  const bson_iter_t* sortname = SentRow(rows.first->sent)[SentRow::kSortname];
  std::uint32_t length = 0;
  const char* text = sortname && BSON_ITER_HOLDS_UTF8(sortname) ? bson_iter_utf8(sortname, &length) : "";
  return {text, length};
}

}  // namespace db::rows
