#include "service/db/company_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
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
#include "service/db/sent_rows.h"
#include "support/thread_pool.h"

namespace db {
namespace {

using namespace rows;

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

// What a row sends, taken in as it comes: no more than is needed to place it.
void takeRow(const bson_t* sent, RowPart& part, SentBytes& bytes) {
  part.sent = bytes.keep(sent);
  placeRow(part);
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
  // shared pool.
  std::vector<Company> companies() const {
    std::vector<const CompanyRows*> sorted(order_.begin(), order_.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CompanyRows* a, const CompanyRows* b) { return sortnameOf(*a) < sortnameOf(*b); });
    std::vector<Company> companies(sorted.size());
    const auto join = [&](std::size_t c) {
      std::vector<std::string_view> projectKeys;
      mm::Bson sent = companyDocument(*sorted[c], projectKeys);
      companies[c] = decodeCompany(std::move(sent), std::move(projectKeys), unread_);
      joinTo(companies[c], *sorted[c]);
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

// One pipeline, so that the companies and their rows are what was stored at one moment.
support::Result<std::vector<Company>> readCompanies(const DB& store, const Pipeline& matches, const mm::LeftOut& unread,
                                                    WithLeakages leakages) {
  RowsOfCompanies rows(unread, !unread.leaves<mm::Location>("places"));
  const Pipeline pipeline =
      behind(matches, leakages == WithLeakages::kYes ? RowsOfCompaniesQuery() : PartsOfCompaniesQuery());
  if (Status read = store.aggregate(DB::Store::Leakage, pipeline, static_cast<DB::RowSink&>(rows)); !read)
    return read.error();
  return rows.companies();
}

}  // namespace

support::Result<std::vector<mm::GenericQueryResultDTO>> ReadCompanies(const DB& store, const Pipeline& matches,
                                                                      const mm::LeftOut& unread) {
  auto companies = readCompanies(store, matches, unread, WithLeakages::kYes);
  if (!companies) return companies.error();
  return listOf(*companies);
}

support::Result<mm::GenericQueryResultDTO> ReadCompany(const DB& store, const Pipeline& matches, WithLeakages leakages) {
  auto companies = readCompanies(store, matches, {}, leakages);
  if (!companies) return companies.error();
  return asOneRecord(*companies);
}

}  // namespace db
