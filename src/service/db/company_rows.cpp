#include "service/db/company_rows.h"

#include <algorithm>
#include <array>
#include <deque>
#include <cstdint>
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

// The element as a streamed row sends it under `name`: the value's type, the name, the value.
void appendElement(std::string& key, std::string_view name, const bson_iter_t* value) {
  key.push_back(static_cast<char>(value->raw[value->off]));
  key.append(name).push_back('\0');
  key.append(reinterpret_cast<const char*>(value->raw + value->d1), value->next_off - value->d1);
}

// The company key of a company copy's id: "" for none or null.
std::string companyKeyOf(const bson_iter_t* id) {
  std::string key;
  if (id && !BSON_ITER_HOLDS_NULL(id)) appendElement(key, "company", id);
  return key;
}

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

// ---- the companies, from the first pipeline --------------------------------------------------

struct Company {
  Row row;
  std::string key;
  std::vector<std::string> projectKeys;  // of row.Projects, in order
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

// A key no streamed row makes: of a project the companies' read gives without its group.
constexpr std::string_view kNoRows = "\xff";

// The key joining a project to its rows, from the group its rows made.
std::string projectKeyOf(const bson_iter_t* project) {
  std::array<Found, 1> group;
  if (BSON_ITER_HOLDS_DOCUMENT(project)) findFields(project, std::array<std::string_view, 1>{"group"}, group);
  if (!group[0] || !BSON_ITER_HOLDS_DOCUMENT(&*group[0])) return std::string(kNoRows);
  std::array<Found, 2> ids;
  findFields(&*group[0], std::array<std::string_view, 2>{"companyId", "projectId"}, ids);
  std::string key;
  if (ids[0]) appendElement(key, "company", &*ids[0]);
  if (ids[1]) appendElement(key, "project", &*ids[1]);
  return key;
}

Company decodeCompany(mm::Bson sent, const mm::LeftOut& unread) {
  Company company;
  // A row with a problem is checked part by part, to tell where its problems lie.
  const bool checkParts = mm::FromBson(sent.get(), company.row, unread).has_value();
  bson_iter_t it;
  if (bson_iter_init(&it, sent.get())) {
    while (bson_iter_next(&it)) {
      const std::string_view key = bson_iter_key(&it);
      if (key == "company" && BSON_ITER_HOLDS_DOCUMENT(&it)) {
        std::array<Found, 1> id;
        findFields(&it, std::array<std::string_view, 1>{"id"}, id);
        company.key = companyKeyOf(at(id, 0));
        mm::Company checked;
        if (checkParts) company.companyProblem = decodePart(&it, checked, unread, "company");
      } else if (key == "projects" && BSON_ITER_HOLDS_ARRAY(&it)) {
        bson_iter_t project;
        if (!bson_iter_recurse(&it, &project)) continue;
        // As the decoder does, a null entry makes no project.
        while (bson_iter_next(&project)) {
          if (BSON_ITER_HOLDS_NULL(&project)) continue;
          company.projectKeys.push_back(projectKeyOf(&project));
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

// ---- the rows, from the second pipeline ------------------------------------------------------

// One matched row as sent, kept whole until the companies are read, with what places it: the
// keys of its company and project, whether it holds a leakage, and the sort key of its building
// copy (the lower-cased name) when the building is named.
struct RowPart {
  std::string_view sent;
  std::string_view company, project;  // in `sent`
  bool hasLeakage = false;
  std::optional<std::string_view> sortKey;  // in `sent`
  // Once the companies are read: the leakage's place in its project's list, when it has one,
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
  enum Part { kCompany, kProject, kLeakage, kBuilding, kLocation, kPlace, kFailure, kReplacement, kMeasure, kParts };
  std::array<Found, kParts> parts;

  explicit SentRow(std::string_view sent) {
    bson_iter_t it;
    if (!bson_iter_init_from_data(&it, reinterpret_cast<const std::uint8_t*>(sent.data()), sent.size())) return;
    findFieldsFrom(it,
                   std::array<std::string_view, kParts>{"company", "project", "leakage", "building", "location", "place",
                                                        "failure", "replacement", "measure"},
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
  part.hasLeakage = row[SentRow::kLeakage] && BSON_ITER_HOLDS_DOCUMENT(row[SentRow::kLeakage]);
  if (const bson_iter_t* sortKey = row[SentRow::kBuilding]; sortKey && BSON_ITER_HOLDS_UTF8(sortKey)) {
    std::uint32_t length = 0;
    const char* text = bson_iter_utf8(sortKey, &length);
    part.sortKey.emplace(text, length);
  }
}

// ---- putting them together ---------------------------------------------------------------------

struct GroupRows;

// What the rows of one company brought: the groups of its rows, one per project (and one for
// its rows without a project), in the order the rows first met them.
struct CompanyRows {
  std::vector<GroupRows*> groups;
};

// What the rows of one group brought, in row order: those holding a leakage, and those whose
// building is named (each gives the company a building copy).
struct GroupRows {
  std::vector<RowPart*> leakages;
  std::vector<RowPart*> named;
};

// Takes the rows as they arrive, in row order, and keeps them until the companies are read too.
// Then, company by company side by side on the shared pool, every leakage is put together and
// decoded straight into its project's list, every building copy joins its company's list, and a
// project lists a leakage once however many of its rows hold it alike.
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
    if (fresh) companies_[part.company].groups.push_back(&group);
    if (part.hasLeakage) group.leakages.push_back(&part);
    if (part.sortKey) group.named.push_back(&part);
  }

  // Joins the rows to each company, side by side on the shared pool, and hands each company on
  // to `finished` (when given) in the same task, while what it holds is at hand.
  void joinTo(std::vector<Company>& companies, const CompanyFinished& finished) const {
    const auto join = [&](std::size_t c) {
      joinTo(companies[c]);
      if (finished) finished(c, companies[c]);
    };
    for (const std::exception_ptr& failure : support::ThreadPool::shared().parallelFor(companies.size(), join))
      if (failure) std::rethrow_exception(failure);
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
  void joinTo(Company& company) const {
    std::vector<Decoding> decodings;
    listProjects(company, decodings);
    decodeLeakages(decodings);
    // The building copies are taken from the leakages before these move.
    if (auto rows = companies_.find(company.key); rows != companies_.end()) listBuildings(company, rows->second);
    for (const Decoding& decoding : decodings) dropRepeated(decoding);
    // A list holding an element that cannot be decoded wholly is dropped whole, as the decoder
    // drops it: so is a project's list of leakages (and a building copy's list of places).
    for (std::size_t p = 0; p < company.leakageProblems.size(); ++p)
      if (company.leakageProblems[p]) company.row.Projects[p].Leakages.reset();
  }

  // Every project answers a list of leakages, empty or not, of the size its rows need. A group
  // fills one project (the companies' read shows each once).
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
  std::unordered_map<std::string_view, GroupRows> groups_;
};

Pipeline behind(const Pipeline& matches, Pipeline stages) {
  Pipeline pipeline = matches;
  for (Bson& stage : stages) pipeline.push_back(std::move(stage));
  return pipeline;
}

// The two reads run side by side; the rows join the companies once both are in.
support::Result<std::vector<Company>> readCompanies(const DB& store, const Pipeline& matches, const mm::LeftOut& unread,
                                                    const std::function<void(std::size_t)>& sized = {},
                                                    const CompanyFinished& finished = {}) {
  std::vector<mm::Bson> sent;
  RowsOfCompanies rows(unread, !unread.leaves<mm::Location>("places"));
  std::array<Status, 2> read;
  const auto readOne = [&](std::size_t which) {
    if (which == 0) {
      read[0] = store.aggregate(DB::Store::Leakage, behind(matches, RowsOfCompaniesQuery()), static_cast<DB::RowSink&>(rows));
    } else {
      read[1] = store.aggregate(DB::Store::Leakage, behind(matches, CompaniesQuery()),
                                [&](const bson_t* row) { sent.emplace_back(bson_copy(row)); });
    }
  };
  for (const std::exception_ptr& failure : support::ThreadPool::shared().forkEach(read.size(), readOne))
    if (failure) std::rethrow_exception(failure);
  for (Status& status : read)
    if (!status) return status.error();

  std::vector<Company> companies;
  companies.reserve(sent.size());
  for (mm::Bson& row : sent) companies.push_back(decodeCompany(std::move(row), unread));
  if (sized) sized(companies.size());
  rows.joinTo(companies, finished);
  return companies;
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
  auto companies = readCompanies(store, matches, unread, sized, [&](std::size_t i, Company& company) {
    take(i, std::move(company.row));
  });
  if (!companies) return companies.error();
  for (const Company& company : *companies)
    if (Problem problem = company.firstProblem()) support::log::error(ListDecodeMessage<Row>::text, {{"error", *problem}});
  return {};
}

support::Result<mm::GenericQueryResultDTO> ReadCompany(const DB& store, const Pipeline& matches) {
  auto companies = readCompanies(store, matches, {});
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
