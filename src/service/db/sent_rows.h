#pragma once
// The rows of a company read as the store sends them (queries_db.h: RowsOfCompaniesQuery), and
// what they make of a company: the keys that place a row, the leakage a row holds as the company
// row holds it, a row's building copy, and the company with its projects and places as the
// server's grouping gives it. Shared by the reads that keep every row until the companies are put
// together (company_rows.cpp) and those that tally the rows as they pass (company_tallies.cpp).
#include <bson/bson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mongoModel/bson_codec.h"
#include "mongoModel/bson_step.h"
#include "service/db/db.h"

namespace db::rows {

namespace mm = mongoModel;
using Problem = std::optional<std::string>;
using Row = mm::GenericQueryResultDTO;

// The caller's "$match" stages followed by a read's own.
inline Pipeline behind(const Pipeline& matches, Pipeline stages) {
  Pipeline pipeline = matches;
  for (Bson& stage : stages) pipeline.push_back(std::move(stage));
  return pipeline;
}

// ---- fields found in a row as sent ----------------------------------------------------------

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
inline std::string_view keyOf(const bson_iter_t* it) {
  return {bson_iter_key_unsafe(it), static_cast<std::size_t>(it->d1 - it->key - 1)};
}

// The fields of a document, by name, from an iterator standing before its first; none for those
// it does not hold (of repeated names the first).
// Documents the pipelines send hold their fields in the order asked for, so the name after the
// one found last is tried first.
template <std::size_t N>
void findFieldsFrom(bson_iter_t& it, const std::array<std::string_view, N>& names,
                    std::array<Found, N>& found) {
  std::size_t expected = 0, left = N;
  while (left > 0 && mm::NextElement(&it)) {
    const std::string_view key = keyOf(&it);
    std::size_t i = expected < N && key == names[expected] ? expected : 0;
    for (; i < N && key != names[i]; ++i) {
    }
    if (i == N || found[i]) continue;
    found[i] = it;
    expected = i + 1;
    --left;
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
Problem underPath(Problem problem, std::string_view path);

// The document an iterator stands on, read in place; false for anything else.
bool documentOf(const bson_iter_t* it, bson_t* document);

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
  // Of a read that keeps the leakages of the projects it shows: those of each project.
  ProjectLeakages kept;

  Problem firstProblem() const {
    if (companyProblem) return companyProblem;
    for (std::size_t p = 0; p < projectProblems.size(); ++p) {
      if (projectProblems[p]) return projectProblems[p];
      if (p < leakageProblems.size() && leakageProblems[p]) return leakageProblems[p];
    }
    return buildingProblem ? buildingProblem : placesProblem;
  }
};

// The company document decoded, with the problems of each part (the leakages' are the reader's).
Company decodeCompany(mm::Bson sent, std::vector<std::string_view> projectKeys, const mm::LeftOut& unread);

// Logs the first problem of each company at level error with `message`, in their order.
void logProblems(const std::vector<Company>& companies, const char* message);

// The companies as one record, as a single-record read of the store fills it: each company in
// turn overwrites what it carries, so the last one's projects, buildings and places stay; no
// company leaves the record empty. Their problems are logged first.
Row asOneRecord(std::vector<Company>& companies);
// The companies' rows in their order, once their decoding problems are logged as a list's are.
std::vector<Row> listOf(std::vector<Company>& companies);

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
  // A text under a name, its ASCII letters lower-cased as the store's "$toLower" does.
  void lowerCasedText(const char* key, std::string_view text) {
    bytes_.push_back(static_cast<char>(BSON_TYPE_UTF8));
    bytes_.append(key, std::strlen(key) + 1);
    const std::uint32_t little = BSON_UINT32_TO_LE(static_cast<std::uint32_t>(text.size() + 1));
    bytes_.append(reinterpret_cast<const char*>(&little), sizeof little);
    for (const char c : text) bytes_.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
    bytes_.push_back('\0');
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

// The row that RowsOfCompaniesQuery (`withLeakage`) or BuildingCopiesOfCompaniesQuery makes of a
// stored document, made here from the document as stored, element for element as the store
// makes it, so that the store need not work out a row for every document it sends. False for a
// document whose parts are of kinds the service never writes (a company or project copy that is
// no document, an id or name that is no text, a leakage or building copy that is neither a
// document nor null, a part stored twice): what the store makes of those is for the store to say.
bool rowOfStored(const bson_t* stored, bool withLeakage, RawDocument& out, bson_t* row);

// The leakage as the company row holds it: the stored leakage with the row's building and place
// (documents always: a row without one gives an empty one), its descriptions and their names
// (commF, commR, commM). A field the stored leakage holds already keeps its place, the others
// come last in that order; a description the row lacks takes away the leakage's field of its
// kind and its name.
bool assembleLeakage(const SentRow& row, RawDocument& out, bson_t* leakage);

// The elements of that leakage, in its order, without putting it together: each given as
// `element(value, key)`, `value` standing on it where it lies in the row (an empty document of
// our own where the row has no building or place) and `key` the name it takes in the leakage
// when that is not its own.
class LeakageElements {
 public:
  virtual void element(const bson_iter_t* value, const char* key) = 0;

 protected:
  ~LeakageElements() = default;
};
void eachLeakageElement(const SentRow& row, LeakageElements& take);

// A building copy as the company's list holds it: the row's building with the row's place as
// its places (unless they are left out, or the place cannot be decoded: a list holding an element
// that cannot be decoded is dropped whole, as the decoder drops it).
struct Copy {
  mm::Location building;
  Problem problem;
};

Copy copyOf(const SentRow& row, const mm::LeftOut& unread, bool withPlaces);

// What places a row as sent (its keys, its place, whether it holds a leakage, its building's sort
// key), read from the bytes `part.sent` views.
void placeRow(RowPart& part);
// The same with the parts of `part.sent` found already.
void placeRow(RowPart& part, const SentRow& row);

// ---- the companies, as the server groups the rows --------------------------------------------
//
// A company of the rows is what grouping them by company and project id, and those groups by
// company id, gives: the company copy of its first row; of each project group, in the order its
// rows first come, the first row's project copy with an empty list of leakages (the reader fills
// it), and its distinct places; the place lists of its groups, each list taken once, one after
// the other. Only projects and places with a name stay. The companies come sorted by the
// lower-cased name of their company copy, those of one name in the order their rows first come.

// Whether a copy passes the lists' name filter: a document whose name is present and neither ""
// nor null, false or 0.
bool named(const bson_iter_t* copy);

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
void appendPlaces(bson_t* company, const CompanyRows& rows);

// The company as the server's grouping gives it, and the keys of its listed projects in order.
mm::Bson companyDocument(const CompanyRows& rows, std::vector<std::string_view>& projectKeys);

// The lower-cased name of the company's first row, by which companies are sorted.
std::string_view sortnameOf(const CompanyRows& rows);

}  // namespace db::rows
