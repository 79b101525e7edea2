#include "service/db/company_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The type and the bytes of the value an iterator stands on: equal for equal ids (ids are texts).
void appendValue(std::string& key, const bson_iter_t* it) {
  key.push_back(static_cast<char>(bson_iter_type(it)));
  const std::uint32_t size = it->next_off - it->d1;
  key.append(reinterpret_cast<const char*>(&size), sizeof size);
  key.append(reinterpret_cast<const char*>(it->raw + it->d1), size);
}

// A company is grouped by its id, a row without one (or with null) joins the company of the
// rows without.
std::string companyKey(const bson_iter_t* id) {
  std::string key;
  if (id && bson_iter_type(id) != BSON_TYPE_NULL) appendValue(key, id);
  return key;
}

// A project's rows are grouped by company id and project id, where a missing id and null are
// told apart (a missing one is left out of the server's group key).
void appendKeyPart(std::string& key, const bson_iter_t* id) {
  key.push_back(id ? '\1' : '\0');
  if (id) appendValue(key, id);
}

// The key of the element an iterator stands on, read in place.
std::string_view keyOf(const bson_iter_t* it) {
  return {bson_iter_key_unsafe(it), static_cast<std::size_t>(it->d1 - it->key - 1)};
}

// The fields of a document, by name, from an iterator standing before its first; none for those
// it does not hold (of repeated names the first).
template <std::size_t N>
void findFieldsFrom(bson_iter_t& it, const std::array<std::string_view, N>& names,
                    std::array<std::optional<bson_iter_t>, N>& found) {
  while (mm::NextElement(&it)) {
    const std::string_view key = keyOf(&it);
    for (std::size_t i = 0; i < N; ++i)
      if (!found[i] && key == names[i]) found[i] = it;
  }
}

// The same in the document an iterator stands on.
template <std::size_t N>
void findFields(const bson_iter_t* document, const std::array<std::string_view, N>& names,
                std::array<std::optional<bson_iter_t>, N>& found) {
  bson_iter_t it;
  if (bson_iter_recurse(document, &it)) findFieldsFrom(it, names, found);
}

template <std::size_t N>
const bson_iter_t* at(const std::array<std::optional<bson_iter_t>, N>& found, std::size_t i) {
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

// Decodes the document an iterator stands on; its problem as the company row's (see underPath).
template <class Record>
Problem decodePart(const bson_iter_t* it, Record& into, const mm::LeftOut& unread, std::string_view path) {
  if (!BSON_ITER_HOLDS_DOCUMENT(it)) return underPath(std::string("not a document"), path);
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;
  bson_iter_document(it, &length, &data);
  bson_t document;
  if (!bson_init_static(&document, data, length)) return underPath(std::string("corrupt document"), path);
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

// The key joining a project to its rows, from the group its rows made.
std::string projectKeyOf(const bson_iter_t* project) {
  std::string key;
  std::array<std::optional<bson_iter_t>, 1> group;
  if (BSON_ITER_HOLDS_DOCUMENT(project)) findFields(project, std::array<std::string_view, 1>{"group"}, group);
  if (!group[0] || !BSON_ITER_HOLDS_DOCUMENT(&*group[0])) return key;  // "" joins no row
  std::array<std::optional<bson_iter_t>, 2> ids;
  findFields(&*group[0], std::array<std::string_view, 2>{"companyId", "projectId"}, ids);
  appendKeyPart(key, at(ids, 0));
  appendKeyPart(key, at(ids, 1));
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
        std::array<std::optional<bson_iter_t>, 1> id;
        findFields(&it, std::array<std::string_view, 1>{"id"}, id);
        company.key = companyKey(at(id, 0));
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

// ---- the rows, from the second pipeline ------------------------------------------------------

// A building copy as the company's list holds it: the row's building with the row's place as
// its places.
struct Copy {
  mm::Location building;
  Problem problem;
};

// One matched row: the keys of its company and project, its leakage as sent (when it has one
// with an id: it is decoded once the companies are read, straight into its project's list), the
// sort key of its building copy (the lower-cased name, when the building is named) and, for a
// row without a leakage, that copy.
struct RowPart {
  std::string company;
  std::string project;
  std::string_view leakage;  // the document's bytes, in its batch
  std::optional<std::string> sortKey;
  std::optional<Copy> building;
  // Once the companies are read: the leakage's place in its project's list, when it has one,
  // and whether it could not be decoded wholly there.
  mm::Leakage* decoded = nullptr;
  bool broken = false;
};

// The rows of one batch, holding the bytes of their leakages.
struct DecodedParts final : DecodedRows {
  std::vector<char> bytes;  // reserved whole first, so that the views into it stay valid
  std::vector<RowPart> parts;

  std::string_view keep(const std::uint8_t* data, std::size_t length) {
    const std::size_t at = bytes.size();
    bytes.insert(bytes.end(), reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + length);
    return {bytes.data() + at, length};
  }
};

// The places of a building copy: the row's place, unless the places are left out or the place
// cannot be decoded (a list holding an element that cannot be decoded is dropped whole, as the
// decoder drops it).
void placeIn(mm::Location& building, std::optional<mm::Place> place, bool placeDecoded, bool withPlaces) {
  building.Places.reset();
  if (!withPlaces || !placeDecoded) return;
  building.Places.emplace();
  if (place) building.Places->push_back(std::move(*place));
}

// The building copy of a row from the building and place it sends (those of its leakage, or its
// own), as decoding them in the company row would give it.
Copy copyOf(const bson_iter_t* sentBuilding, const bson_iter_t* sentPlace, const mm::LeftOut& unread, bool withPlaces) {
  Copy copy;
  if (sentBuilding) copy.problem = decodePart(sentBuilding, copy.building, unread, "locations");
  std::optional<mm::Place> place;
  Problem placeProblem;
  if (sentPlace) placeProblem = decodePart(sentPlace, place.emplace(), unread, "locations.places");
  if (!copy.problem) copy.problem = placeProblem;
  placeIn(copy.building, std::move(place), !placeProblem, withPlaces);
  return copy;
}

void takeRow(const bson_t* sent, DecodedParts& batch, const mm::LeftOut& unread, bool withPlaces) {
  RowPart& part = batch.parts.emplace_back();
  bson_iter_t top;
  if (!sent || !bson_iter_init(&top, sent)) return;
  std::array<std::optional<bson_iter_t>, 6> fields;
  findFieldsFrom(top, std::array<std::string_view, 6>{"company", "project", "leakage", "building", "location", "place"},
                 fields);
  part.company = companyKey(at(fields, 0));
  appendKeyPart(part.project, at(fields, 0));
  appendKeyPart(part.project, at(fields, 1));
  if (const bson_iter_t* leakage = at(fields, 2); leakage && BSON_ITER_HOLDS_DOCUMENT(leakage)) {
    std::uint32_t length = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_document(leakage, &length, &data);
    part.leakage = batch.keep(data, length);
  }
  if (const bson_iter_t* sortKey = at(fields, 3); sortKey && BSON_ITER_HOLDS_UTF8(sortKey)) {
    std::uint32_t length = 0;
    const char* text = bson_iter_utf8(sortKey, &length);
    part.sortKey.emplace(text, length);
  }
  if (at(fields, 4)) part.building = copyOf(at(fields, 4), at(fields, 5), unread, withPlaces);
}

// ---- putting them together ---------------------------------------------------------------------

struct GroupRows;

// What the rows of one company brought: the groups of its rows, one per project (and one for
// its rows without a project), in the order the rows first met them.
struct CompanyRows {
  std::vector<GroupRows*> groups;
};

// What the rows of one group brought, in row order: their leakages, and the rows whose building
// is named (each gives the company a building copy).
struct GroupRows {
  std::vector<RowPart*> leakages;
  std::vector<RowPart*> named;
  bool shown = false;  // by a project of the companies' read
};

// Takes the rows as they arrive, in row order, and keeps them until the companies are read too.
// Then every leakage is decoded straight into its project's list, side by side on the shared
// pool; every building copy joins its company's list; and a project lists a leakage once,
// however many of its rows hold it alike.
class RowsOfCompanies final : public DB::DecodedSink {
 public:
  RowsOfCompanies(mm::LeftOut unread, bool withPlaces) : unread_(std::move(unread)), withPlaces_(withPlaces) {}

  void rows(DecodedRows& decoded) override {
    auto& batch = static_cast<DecodedParts&>(decoded);
    for (RowPart& part : batch.parts) take(part);
    batches_.push_back(std::move(batch));  // the bytes and the parts stay where they are
  }

  void joinTo(std::vector<Company>& companies) {
    std::vector<Decoding> decodings;
    for (Company& company : companies) listProjects(company, decodings);
    decodeLeakages(decodings);
    for (Company& company : companies)
      if (auto rows = companies_.find(company.key); rows != companies_.end()) listBuildings(company, rows->second);
    for (const Decoding& decoding : decodings) dropRepeated(decoding);
    // A list holding an element that cannot be decoded wholly is dropped whole, as the decoder
    // drops it: so is a project's list of leakages (and a building copy's list of places).
    for (Company& company : companies)
      for (std::size_t p = 0; p < company.leakageProblems.size(); ++p)
        if (company.leakageProblems[p]) company.row.Projects[p].Leakages.reset();
  }

 private:
  // The leakages of one project to decode, the rows that sent them, and the first problem among them.
  struct Decoding {
    std::vector<mm::Leakage>* into;
    const std::vector<RowPart*>* from;
    Problem* problem;
  };

  void take(RowPart& part) {
    auto [found, fresh] = groups_.try_emplace(part.project);
    GroupRows& group = found->second;
    if (fresh) companies_[part.company].groups.push_back(&group);
    if (!part.leakage.empty()) group.leakages.push_back(&part);
    if (part.sortKey) group.named.push_back(&part);
  }

  // Every project answers a list of leakages, empty or not, of the size its rows need.
  void listProjects(Company& company, std::vector<Decoding>& decodings) {
    std::vector<mm::Project>& projects = company.row.Projects;
    for (std::size_t p = 0; p < projects.size(); ++p) {
      std::vector<mm::Leakage>& leakages = projects[p].Leakages.emplace();
      auto group = groups_.find(company.projectKeys[p]);
      if (group == groups_.end() || group->second.shown) continue;
      group->second.shown = true;
      leakages.resize(group->second.leakages.size());
      for (std::size_t i = 0; i < leakages.size(); ++i) group->second.leakages[i]->decoded = &leakages[i];
      decodings.push_back({&leakages, &group->second.leakages, &company.leakageProblems[p]});
    }
  }

  // In runs of leakages; the first problem of each project is the first of its runs'.
  void decodeLeakages(const std::vector<Decoding>& decodings) {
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
      for (std::size_t i = run.begin; i < run.end; ++i) {
        RowPart& part = *(*decoding.from)[i];
        Problem problem = decodeSent(part.leakage, (*decoding.into)[i]);
        part.broken = problem.has_value();
        if (problem && !run.problem) run.problem = underPath(std::move(problem), "projects.leakages");
      }
    };
    for (const std::exception_ptr& failure : support::ThreadPool::shared().parallelFor(runs.size(), decodeRun))
      if (failure) std::rethrow_exception(failure);
    for (Run& run : runs)
      if (run.problem && !*decodings[run.decoding].problem) *decodings[run.decoding].problem = std::move(run.problem);
  }

  Problem decodeSent(std::string_view sent, mm::Leakage& into) const {
    bson_t document;
    if (!bson_init_static(&document, reinterpret_cast<const std::uint8_t*>(sent.data()), sent.size()))
      return std::string("corrupt document");
    return mm::FromBson(&document, into, unread_);
  }

  // The building copy a row with a leakage gives: from its decoded leakage, or decoded from what
  // it sent when the leakage was not decoded or could not be wholly (to learn the copy's own
  // problem).
  Copy copyOfLeakage(const RowPart& part) const {
    const mm::Leakage* leakage = part.decoded;
    if (!leakage || part.broken) {
      bson_iter_t sent;
      std::array<std::optional<bson_iter_t>, 2> copies;
      if (bson_iter_init_from_data(&sent, reinterpret_cast<const std::uint8_t*>(part.leakage.data()), part.leakage.size()))
        findFieldsFrom(sent, std::array<std::string_view, 2>{"location", "place"}, copies);
      return copyOf(at(copies, 0), at(copies, 1), unread_, withPlaces_);
    }
    Copy copy{leakage->Location.value_or(mm::Location{}), {}};
    placeIn(copy.building, leakage->Place, true, withPlaces_);
    return copy;
  }

  // The company's building copies in the order of its groups, stably sorted by lower-cased name.
  void listBuildings(Company& company, const CompanyRows& rows) const {
    std::vector<RowPart*> named;
    for (const GroupRows* group : rows.groups) named.insert(named.end(), group->named.begin(), group->named.end());
    std::stable_sort(named.begin(), named.end(), [](const RowPart* a, const RowPart* b) { return *a->sortKey < *b->sortKey; });
    std::vector<mm::Location>& locations = company.row.Locations;
    locations.clear();
    locations.reserve(named.size());
    for (RowPart* part : named) {
      Copy copy = part->building ? std::move(*part->building) : copyOfLeakage(*part);
      if (copy.problem && !company.buildingProblem) company.buildingProblem = std::move(copy.problem);
      locations.push_back(std::move(copy.building));
    }
  }

  // Drops each leakage sent byte for byte as one before it in the list (found by its id).
  static void dropRepeated(const Decoding& decoding) {
    std::vector<mm::Leakage>& leakages = *decoding.into;
    const std::vector<RowPart*>& sent = *decoding.from;
    std::unordered_multimap<std::string_view, std::size_t> byId;
    std::vector<bool> repeated(leakages.size());
    bool any = false;
    for (std::size_t i = 0; i < leakages.size(); ++i) {
      const std::string_view id = leakages[i].ID ? std::string_view(*leakages[i].ID) : std::string_view();
      auto [from, to] = byId.equal_range(id);
      repeated[i] = std::any_of(from, to, [&](const auto& earlier) { return sent[earlier.second]->leakage == sent[i]->leakage; });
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

  const mm::LeftOut unread_;
  const bool withPlaces_;
  std::unordered_map<std::string, CompanyRows> companies_;
  std::unordered_map<std::string, GroupRows> groups_;
  std::vector<DecodedParts> batches_;
};

Pipeline behind(const Pipeline& matches, Pipeline stages) {
  Pipeline pipeline = matches;
  for (Bson& stage : stages) pipeline.push_back(std::move(stage));
  return pipeline;
}

// The two reads run side by side; the rows join the companies once both are in.
support::Result<std::vector<Company>> readCompanies(const DB& store, const Pipeline& matches,
                                                    const mm::LeftOut& unread) {
  std::vector<mm::Bson> sent;
  const bool withPlaces = !unread.leaves<mm::Location>("places");
  RowsOfCompanies rows(unread, withPlaces);
  auto decode = [unread, withPlaces](const RowBatch& batch) -> std::unique_ptr<DecodedRows> {
    auto decoded = std::make_unique<DecodedParts>();
    decoded->bytes.reserve(batch.bytes());
    decoded->parts.reserve(batch.size());
    batch.each([&](std::size_t, const bson_t* row) { takeRow(row, *decoded, unread, withPlaces); });
    return decoded;
  };
  std::array<Status, 2> read;
  const auto readOne = [&](std::size_t which) {
    if (which == 0) {
      read[0] = store.aggregate(DB::Store::Leakage, behind(matches, RowsOfCompaniesQuery()), decode, rows);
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
  rows.joinTo(companies);
  return companies;
}

}  // namespace

support::Result<std::vector<mm::GenericQueryResultDTO>> ReadCompanies(const DB& store, const Pipeline& matches,
                                                                      const mm::LeftOut& unread) {
  auto companies = readCompanies(store, matches, unread);
  if (!companies) return companies.error();
  std::vector<Row> rows;
  rows.reserve(companies->size());
  for (Company& company : *companies) {
    if (Problem problem = company.firstProblem()) support::log::error(ListDecodeMessage<Row>::text, {{"error", *problem}});
    rows.push_back(std::move(company.row));
  }
  return rows;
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
