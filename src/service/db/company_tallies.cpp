// Company reads that let their rows pass (company_rows.h: TallyCompanies, StreamCompanies): the
// rows pass once, in the store's order, and leave behind no more than the companies, their
// projects with a record per kind of leakage or with the leakages they show, and the few building
// copies that folding all of them needs.
//
// A read that counts leakages has the store send the matched documents as stored and makes each
// one's row on the pool (rowOfStored), which spares the store the work of a row per document.
//
// A row's leakage is put together and decoded on the shared pool, batch by batch while the
// cursor reads (only for what the counts read, or only checked), and a digest of it is taken;
// then, in row order, the row joins its company and project group, its leakage is counted under
// its kind or kept in its project's list, and its building copy joins a reduced sequence (see
// Bucket).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "service/db/company_rows.h"
#include "service/db/queries_db.h"
#include "service/db/sent_rows.h"

namespace db {
namespace {

using namespace rows;

// ---- a leakage as the counts see it --------------------------------------------------------

// 128 bits of a leakage as the company row holds it. The whole read takes two leakages of a
// project as one when their bytes agree; a read that counts them when the digests of their
// elements do, one that keeps them when what it keeps and the digest of the rest do (keepLeakage).
// Reads pass many megabytes through it, so it takes the bytes 32 at a time with one wide
// multiplication per 16 of them, whose products the two halves gather apart, each also taking the
// other 16 bytes as they are (so that no multiplier that happens to be zero loses them), under
// multipliers that change with the stretch's position. The bytes may come in pieces: the digest
// is that of the pieces joined.
struct Digest {
  std::uint64_t first = 0, second = 0;
  friend auto operator<=>(const Digest&, const Digest&) = default;
};

class DigestOfBytes {
 public:
  void add(const char* bytes, std::size_t length) {
    total_ += length;
    if (waiting_ > 0) {
      const std::size_t taken = std::min(length, kStretch - waiting_);
      std::memcpy(stretch_ + waiting_, bytes, taken);
      waiting_ += taken;
      bytes += taken;
      length -= taken;
      if (waiting_ < kStretch) return;
      lanes_.take(stretch_);
      waiting_ = 0;
    }
    if (length >= kStretch) {
      // On copies of its own: the bytes read could be the digest's, as far as the compiler knows.
      Lanes lanes = lanes_;
      for (; length >= kStretch; bytes += kStretch, length -= kStretch) lanes.take(bytes);
      lanes_ = lanes;
    }
    std::memcpy(stretch_, bytes, length);
    waiting_ = length;
  }
  Digest finish() {
    if (waiting_ > 0) {
      std::memset(stretch_ + waiting_, 0, kStretch - waiting_);
      lanes_.take(stretch_);
    }
    const std::uint64_t first = lanes_.first + total_ * 0x87c37b91114253d5ULL, second = lanes_.second ^ total_;
    return {finished(first + foldedProduct(second ^ kKeys[0], first ^ kKeys[1])), finished(second ^ (first >> 29) ^ kStep)};
  }

 private:
  static constexpr std::size_t kStretch = 32;
  // Odd constants with their bits spread, one per word of a stretch; each stretch moves them on.
  static constexpr std::uint64_t kKeys[4] = {0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL, 0x165667b19e3779f9ULL,
                                             0xd6e8feb86659fd93ULL};
  static constexpr std::uint64_t kStep = 0xa0761d6478bd642fULL;

  static std::uint64_t finished(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ h >> 33;
  }
  // The high and low halves of the full product, folded together.
  static std::uint64_t foldedProduct(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
  }
  static std::uint64_t wordAt(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }
  struct Lanes {
    std::uint64_t first = 0x4cf5ad432745937fULL, second = 0x52dce729da3ed7b9ULL, shift = 0;
    void take(const char* at) {
      const std::uint64_t w0 = wordAt(at), w1 = wordAt(at + 8), w2 = wordAt(at + 16), w3 = wordAt(at + 24);
      first += foldedProduct(w0 ^ (kKeys[0] + shift), w1 ^ (kKeys[1] - shift));
      second += foldedProduct(w2 ^ (kKeys[2] + shift), w3 ^ (kKeys[3] - shift));
      first ^= w2 + w3;
      second ^= w0 + w1;
      shift += kStep;
    }
  };

  Lanes lanes_;
  std::size_t total_ = 0;
  char stretch_[kStretch];
  std::size_t waiting_ = 0;
};

// The digest of a leakage put together: of its elements.
Digest digestOf(const bson_t* leakage) {
  DigestOfBytes digest;
  digest.add(reinterpret_cast<const char*>(bson_get_data(leakage)) + 4, leakage->len - 5);
  return digest.finish();
}

// The most the read conversions that only count read of a leakage (see conversation_building
// and conversation_company): its building copy's id, name and soft-delete mark, its place copy's
// id and its own soft-delete mark. The rest is checked, not kept.
const mm::LeftOut& countedOnly() {
  static const mm::LeftOut unread = mm::LeftOut()
                                        .fieldsBut<mm::Leakage>({"location", "place", "deletedAt"})
                                        .fields<mm::Location>({"places"})
                                        .fields<mm::Place>({"name", "deletedAt"});
  return unread;
}

void appendText(std::string& key, const mm::Text& text) {
  key.push_back(text ? '\1' : '\0');
  if (!text) return;
  const auto length = static_cast<std::uint32_t>(text->size());
  key.append(reinterpret_cast<const char*>(&length), sizeof length);
  key.append(*text);
}

bool absentOrEmpty(const mm::Text& text) { return !text || text->empty(); }

// What the counts of a read tell a leakage by (LeakageRecords), and the record that stands for
// the leakages of its kind, holding only that.
struct Counted {
  std::optional<mm::Location> building;
  std::optional<mm::Place> place;
  mm::Text deletedAt;

  Counted(mm::Leakage& leakage, LeakageRecords records) {
    if (records == LeakageRecords::kByBuilding) {
      building = std::move(leakage.Location);
      if (building) building->Places.reset();
      // Only whether it is live counts.
      if (!absentOrEmpty(leakage.DeletedAt)) deletedAt = std::move(leakage.DeletedAt);
    } else if (records == LeakageRecords::kByPlace) {
      if (leakage.Location) building = mm::Location{std::move(leakage.Location->ID), {}, {}, {}};
      if (leakage.Place) place = mm::Place{std::move(leakage.Place->ID), {}, {}};
    }
  }
  mm::Leakage record() const {
    mm::Leakage kind;
    kind.Location = building;
    kind.Place = place;
    kind.DeletedAt = deletedAt;
    kind.Represents = 0;
    return kind;
  }
  // The key of its kind.
  std::string kind() const {
    std::string key;
    key.push_back(building ? '\1' : '\0');
    if (building) {
      appendText(key, building->ID);
      appendText(key, building->Name);
      appendText(key, building->DeletedAt);
    }
    key.push_back(place ? '\1' : '\0');
    if (place) appendText(key, place->ID);
    appendText(key, deletedAt);
    return key;
  }
};

// ---- what one row tells, worked out on the pool -------------------------------------------------

// What a read does with the leakages: count them (`records`), or keep them (`kept`); and whether
// the store sends its documents as stored, each made into its row here (`fromStored`).
struct Reading {
  LeakageRecords records = LeakageRecords::kCounted;
  std::shared_ptr<const KeptLeakages> kept;
  bool fromStored = false;
};

// Whether the leakages of a project (as its copy as sent reads) are kept.
bool wanted(const KeptLeakages& kept, const bson_iter_t* projectCopy) {
  static const mm::LeftOut tested = mm::LeftOut().fieldsBut<mm::Project>({"id", "name", "deletedAt"});
  mm::Project project;
  bson_t document;
  if (!documentOf(projectCopy, &document)) return false;
  (void)mm::FromBson(&document, project, tested);
  return kept.wanted(project);
}

// A stretch of a batch's own text, placed once the text is whole (it moves while it grows).
struct Stretch {
  std::size_t at = 0, length = 0;
  std::string_view in(const std::string& text) const { return std::string_view(text).substr(at, length); }
};

// Looks texts up by views, so that a row's keys are found without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct TalliedRow {
  RowPart part;                 // views into the rows as sent
  std::string_view location;    // the building copy as sent
  std::string_view copyKey;     // its building and place copy as sent, for a row whose building is named
  std::size_t copyKeyHash = 0;  // TextHash of copyKey, taken on the pool
  // Of its leakage, when it holds one: the digest and the first problem decoding it; what the
  // counts read and the kind that tells, or what the read keeps of the leakage as the company row
  // holds it (the fields it reads).
  Digest digest;
  Problem problem;
  std::optional<Counted> counted;
  std::string kind;
  std::string_view kept;
  Stretch keyAt, keptAt;  // of copyKey and kept in the batch's text
};

// The rows of a batch as sent are views into the batch, which lives until they are delivered
// (DB::aggregate); rows made here of documents as stored, the rows' keys and what they keep of
// their leakages are held in texts of the batch's own, one for each, not one allocation per row.
struct TalliedBatch final : DecodedRows {
  std::string made;  // rows made of documents as stored
  std::string keys;  // the rows' copy keys
  std::string kept;  // what the rows keep of their leakages
  std::vector<TalliedRow> rows;
  bool storeRowsNeeded = false;  // a document as stored that only the store makes its row of
};

std::string_view elementOf(std::string_view sent, const bson_iter_t* element) {
  return element ? sent.substr(element->off, element->next_off - element->off) : std::string_view();
}

// Appends the key of a building copy's content: its building and place as sent.
void appendContentKey(std::string& key, std::string_view location, std::string_view place) {
  const auto length = static_cast<std::uint32_t>(location.size());
  key.append(reinterpret_cast<const char*>(&length), sizeof length).append(location).append(place);
}

// The row's leakage checked whole and what the read's answers read of it kept, in one pass over
// its elements where they lie in the row; its digest is that of the elements not kept, each with
// its place among them all, and of the beginning of what is kept. What is kept and that digest
// together tell the leakage, as its bytes do (see keptOf), and the digest need not read most of
// the bytes.
void keepLeakage(TalliedRow& tallied, TalliedBatch& batch, const SentRow& row, const KeptLeakages& kept) {
  struct Keeping final : LeakageElements {
    DigestOfBytes digest;
    mm::KeptRead<mm::Leakage> read;
    std::uint32_t index = 0;

    Keeping(const mm::LeftOut& unread, std::string& kept) : read(unread, kept) {}
    void element(const bson_iter_t* value, const char* key) override {
      const std::uint32_t at = index++;
      if (read.element(value, key)) return;
      digest.add(reinterpret_cast<const char*>(&at), sizeof at);
      const char* bytes = reinterpret_cast<const char*>(value->raw + value->off);
      if (!key) {
        digest.add(bytes, value->next_off - value->off);
        return;
      }
      digest.add(bytes, 1);  // its type
      digest.add(key, std::strlen(key) + 1);
      digest.add(reinterpret_cast<const char*>(value->raw + value->d1), value->next_off - value->d1);
    }
  };
  tallied.keptAt.at = batch.kept.size();
  Keeping keeping(kept.unread, batch.kept);
  eachLeakageElement(row, keeping);
  tallied.problem = keeping.read.finish();
  tallied.keptAt.length = batch.kept.size() - tallied.keptAt.at;
  // The beginning of what is kept (where a stored leakage holds its id) goes into the digest too,
  // so that leakages whose other elements agree (copies of one stored row) are told apart by
  // their digests, not by comparing what is kept of them.
  constexpr std::size_t kKeptDigested = 64;
  keeping.digest.add(batch.kept.data() + tallied.keptAt.at, std::min(tallied.keptAt.length, kKeptDigested));
  tallied.digest = keeping.digest.finish();
}

void tallyRow(TalliedRow& tallied, TalliedBatch& batch, const Reading& reading) {
  const SentRow row(tallied.part.sent);
  placeRow(tallied.part, row);
  if (!tallied.part.sortKey && !tallied.part.hasLeakage) return;
  tallied.location = elementOf(tallied.part.sent, row[SentRow::kLocation]);
  if (tallied.part.sortKey) {
    tallied.keyAt.at = batch.keys.size();
    appendContentKey(batch.keys, tallied.location, tallied.part.place);
    tallied.keyAt.length = batch.keys.size() - tallied.keyAt.at;
  }
  if (!tallied.part.hasLeakage) return;
  if (reading.kept) {
    keepLeakage(tallied, batch, row, *reading.kept);
    return;
  }
  thread_local RawDocument assembled;
  bson_t leakage;
  if (!assembleLeakage(row, assembled, &leakage)) {
    tallied.problem = "corrupt document";
    return;
  }
  tallied.digest = digestOf(&leakage);
  mm::Leakage counted;
  tallied.problem = mm::FromBson(&leakage, counted, countedOnly());
  tallied.kind = tallied.counted.emplace(counted, reading.records).kind();
}

std::unique_ptr<DecodedRows> tallyBatch(const RowBatch& batch, const Reading& reading) {
  auto tallied = std::make_unique<TalliedBatch>();
  // Of each row: where it lies in the batch, or in `made` (no place in the batch).
  struct Span {
    const char* sent;
    Stretch made;
  };
  std::vector<Span> spans;
  spans.reserve(batch.size());
  thread_local RawDocument made;
  const bool withLeakage = reading.records != LeakageRecords::kNone;
  batch.each([&](std::size_t, const bson_t* sent) {
    if (!sent || tallied->storeRowsNeeded) return;
    if (!reading.fromStored) {
      spans.push_back({reinterpret_cast<const char*>(bson_get_data(sent)), {0, sent->len}});
      return;
    }
    bson_t row;
    if (!rowOfStored(sent, withLeakage, made, &row)) {
      tallied->storeRowsNeeded = true;
      return;
    }
    spans.push_back({nullptr, {tallied->made.size(), row.len}});
    tallied->made.append(reinterpret_cast<const char*>(bson_get_data(&row)), row.len);
  });
  if (tallied->storeRowsNeeded) return tallied;
  tallied->rows.resize(spans.size());
  // What a row keeps of its leakage is never much larger than the row: room for all at once
  // spares the text its copies while it grows.
  if (reading.kept) tallied->kept.reserve(batch.bytes() + batch.bytes() / 8);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Span& span = spans[i];
    tallied->rows[i].part.sent =
        span.sent ? std::string_view(span.sent, span.made.length) : span.made.in(tallied->made);
  }
  for (TalliedRow& row : tallied->rows) tallyRow(row, *tallied, reading);
  for (TalliedRow& row : tallied->rows) {
    row.copyKey = row.keyAt.in(tallied->keys);
    if (row.part.sortKey) row.copyKeyHash = TextHash{}(row.copyKey);
    row.kept = row.keptAt.in(tallied->kept);
  }
  return tallied;
}

// ---- the companies, in row order --------------------------------------------------------------

// A row kept where views into it must outlive the batch that brought it: whole, or only its
// place (the element as sent in a document of its own), which is all the company's list of
// places reads of it.
struct KeptRow {
  std::string bytes;
  RowPart part;
  explicit KeptRow(std::string_view sent) : bytes(sent) {
    part.sent = bytes;
    placeRow(part);
  }
  static std::string_view placeOnly(std::string_view place, std::string& document) {
    const auto length = static_cast<std::uint32_t>(4 + place.size() + 1);
    const std::uint32_t little = BSON_UINT32_TO_LE(length);
    document.assign(reinterpret_cast<const char*>(&little), sizeof little).append(place).push_back('\0');
    return document;
  }
};

// The building copies of one project group whose buildings share one sort key, in row order: the
// stretch of the sorted copies the whole read folds. Of the copies of one content (building and
// place as sent), it keeps the first, the first after each building copy of the same id but
// another content first met here (where MergeLocations may start that building), and the last;
// what lies between changes neither what MergeLocations nor what MergePlaces gives, for any
// flags and whatever came before.
struct Bucket {
  struct Building {
    std::uint32_t starts = 0;  // building contents met so far
    std::unordered_set<std::uint32_t> contents;  // by the company's number of the content
  };
  struct Content {
    std::uint32_t keptAt = 0;  // the building's start when last kept, 0 for never
    std::uint64_t last = 0, lastKept = 0;
  };
  std::unordered_map<std::string_view, Building> buildings;  // by the copies' id
  std::unordered_map<std::uint32_t, Content> contents;        // by the company's copy number
  std::vector<std::pair<std::uint64_t, std::uint32_t>> kept;  // row number, copy number

  void take(std::uint64_t row, std::uint32_t copy, std::string_view building, std::uint32_t location) {
    Building& met = buildings[building];
    if (met.contents.insert(location).second) ++met.starts;
    Content& content = contents[copy];
    if (content.keptAt != met.starts) {
      kept.emplace_back(row, copy);
      content.keptAt = met.starts;
      content.lastKept = row;
    }
    content.last = row;
  }

  // The copies kept, in row order.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> sequence() && {
    for (const auto& [copy, content] : contents)
      if (content.last != content.lastKept) kept.emplace_back(content.last, copy);
    std::sort(kept.begin(), kept.end());
    return std::move(kept);
  }
};

// A text with its TextHash taken already (on the pool), to be looked up with.
struct HashedText {
  std::string_view text;
  std::size_t hash;
};
struct HashedTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return TextHash{}(text); }
  std::size_t operator()(const HashedText& text) const { return text.hash; }
};
struct HashedTextEqual {
  using is_transparent = void;
  static std::string_view textOf(std::string_view text) { return text; }
  static std::string_view textOf(const HashedText& text) { return text.text; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return textOf(a) == textOf(b);
  }
};

struct CompanyTally;

struct GroupTally {
  CompanyTally* company = nullptr;
  GroupRows rows;  // the first row, then the first row of each place sent
  std::size_t index = 0;  // among its company's groups
  bool listed = false;    // its project is named: its company lists it
  std::unordered_set<std::string_view> placesSent;  // views into the kept rows
  Problem leakageProblem;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> kindIds;
  std::vector<mm::Leakage> kinds;                       // in the order first met
  std::vector<std::pair<Digest, std::uint32_t>> met;    // every leakage and its kind
  std::unordered_map<std::string, Bucket*, TextHash, std::equal_to<>> buckets;  // of its building copies, by sort key
  bool wanted = false;                                  // its leakages are kept
  std::vector<Digest> keptDigests;                      // of each kept, in order
  std::shared_ptr<mm::Documents> kept;
};

struct CompanyTally {
  CompanyRows rows;
  // Every building copy content met (building and place as sent), its copy and its building's id.
  struct CopyContent {
    std::string location, place;
    Copy copy;
    std::string building;
    std::uint32_t locationId;  // of the building as sent, among the company's
  };
  std::unordered_map<std::string, std::uint32_t, HashedTextHash, HashedTextEqual> copyIds;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> locationIds;
  std::deque<CopyContent> copies;
  std::map<std::pair<std::string, std::size_t>, Bucket> buckets;  // by sort key, then group
};

// Where a building copy content's building id is told apart from no id.
std::string buildingKey(const mm::Location& building) { return building.ID ? "\1" + *building.ID : std::string(); }


class Tallies final : public DB::DecodedSink {
 public:
  explicit Tallies(std::shared_ptr<const KeptLeakages> kept) : kept_(std::move(kept)) {}

  void rows(DecodedRows& decoded) override {
    auto& batch = static_cast<TalliedBatch&>(decoded);
    storeRowsNeeded_ = storeRowsNeeded_ || batch.storeRowsNeeded;
    if (storeRowsNeeded_) return;
    for (TalliedRow& row : batch.rows) take(row);
  }

  // Whether a document came that only the store makes its row of: what was taken then is void.
  bool storeRowsNeeded() const { return storeRowsNeeded_; }

  // The companies in their order, each put together from what its rows left.
  std::vector<Company> companies() {
    std::vector<CompanyTally*> sorted(order_.begin(), order_.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const CompanyTally* a, const CompanyTally* b) {
      return sortnameOf(a->rows) < sortnameOf(b->rows);
    });
    std::vector<Company> companies;
    companies.reserve(sorted.size());
    for (CompanyTally* tally : sorted) companies.push_back(companyOf(*tally));
    return companies;
  }

 private:
  const KeptRow& keep(std::string_view sent) { return *keptRows_.emplace_back(std::make_unique<KeptRow>(sent)); }
  const KeptRow& keepPlace(std::string_view place) {
    std::string document;
    return keep(KeptRow::placeOnly(place, document));
  }

  void take(TalliedRow& row) {
    const std::uint64_t number = ++rowsTaken_;
    auto found = groups_.find(row.part.project);
    if (found == groups_.end()) found = groups_.emplace(std::string(row.part.project), startGroup(row)).first;
    GroupTally& group = *found->second;
    CompanyTally& company = *group.company;
    if (!group.placesSent.contains(row.part.place)) {
      const RowPart* kept = group.rows.rows.empty() ? group.rows.first : &keepPlace(row.part.place).part;
      group.rows.rows.push_back(kept);
      group.placesSent.insert(kept->place);
    }
    if (row.part.hasLeakage && group.listed) kept_ ? keepLeakage(group, row) : count(group, row);
    if (row.part.sortKey) takeCopy(company, group, number, row);
  }

  std::unique_ptr<GroupTally> startGroup(const TalliedRow& row) {
    auto group = std::make_unique<GroupTally>();
    const KeptRow& first = keep(row.part.sent);
    group->rows.first = &first.part;
    group->listed = named(SentRow(first.part.sent)[SentRow::kProjectCopy]);
    group->wanted = kept_ && wanted(*kept_, SentRow(first.part.sent)[SentRow::kProjectCopy]);
    auto [found, fresh] = companies_.try_emplace(std::string(row.part.company));
    CompanyTally& company = found->second;
    if (fresh) {
      company.rows.first = &first.part;
      order_.push_back(&company);
    }
    group->index = company.rows.groups.size();
    company.rows.groups.push_back(&group->rows);
    group->company = &company;
    return group;
  }

  static void count(GroupTally& group, TalliedRow& row) {
    if (row.problem && !group.leakageProblem) group.leakageProblem = underPath(std::move(row.problem), "projects.leakages");
    if (!row.counted) return;
    auto kind = group.kindIds.find(row.kind);
    if (kind == group.kindIds.end()) {
      kind = group.kindIds.emplace(std::move(row.kind), static_cast<std::uint32_t>(group.kinds.size())).first;
      group.kinds.push_back(row.counted->record());
    }
    ++group.kinds[kind->second].Represents;
    group.met.emplace_back(row.digest, kind->second);
  }

  // The leakage kept in its project's list (those alike one before it go once the list is done:
  // keptOf); none is once one cannot be decoded.
  static void keepLeakage(GroupTally& group, TalliedRow& row) {
    if (row.problem && !group.leakageProblem) group.leakageProblem = underPath(std::move(row.problem), "projects.leakages");
    if (!group.wanted || group.leakageProblem) return;
    if (!group.kept) group.kept = std::make_shared<mm::Documents>();
    group.kept->add(row.kept);
    group.keptDigests.push_back(row.digest);
  }

  void takeCopy(CompanyTally& company, GroupTally& group, std::uint64_t number, TalliedRow& row) {
    auto id = company.copyIds.find(HashedText{row.copyKey, row.copyKeyHash});
    if (id == company.copyIds.end()) {
      id = company.copyIds.emplace(std::string(row.copyKey), static_cast<std::uint32_t>(company.copies.size())).first;
      Copy copy = copyOf(SentRow(row.part.sent), {}, true);
      std::string building = buildingKey(copy.building);
      const auto location =
          company.locationIds.try_emplace(std::string(row.location), static_cast<std::uint32_t>(company.locationIds.size()))
              .first->second;
      company.copies.push_back(
          {std::string(row.location), std::string(row.part.place), std::move(copy), std::move(building), location});
    }
    const CompanyTally::CopyContent& content = company.copies[id->second];
    auto bucket = group.buckets.find(*row.part.sortKey);
    if (bucket == group.buckets.end()) {
      Bucket& made = company.buckets[{std::string(*row.part.sortKey), group.index}];
      bucket = group.buckets.emplace(std::string(*row.part.sortKey), &made).first;
    }
    bucket->second->take(number, id->second, content.building, content.locationId);
  }

  Company companyOf(CompanyTally& tally) const {
    std::vector<std::string_view> projectKeys;
    mm::Bson sent = companyDocument(tally.rows, projectKeys);
    Company company = decodeCompany(std::move(sent), std::move(projectKeys), kept_ ? kept_->unread : mm::LeftOut());
    std::vector<mm::Project>& projects = company.row.Projects;
    if (kept_) company.kept.resize(projects.size());
    for (std::size_t p = 0; p < projects.size(); ++p) {
      auto group = groups_.find(company.projectKeys[p]);
      projects[p].Leakages.emplace();
      if (group == groups_.end()) continue;
      company.leakageProblems[p] = group->second->leakageProblem;
      if (kept_)
        company.kept[p] = keptOf(*group->second);
      else
        projects[p].Leakages = leakagesOf(*group->second);
    }
    listBuildings(company, tally);
    return company;
  }

  // The kinds of a group's leakages, each counting its distinct leakages; none when one of them
  // cannot be decoded (the whole read then drops the list whole).
  static mm::List<mm::Leakage> leakagesOf(GroupTally& group) {
    if (group.leakageProblem) return std::nullopt;
    std::sort(group.met.begin(), group.met.end());
    for (std::size_t i = 1; i < group.met.size(); ++i)
      if (group.met[i].first == group.met[i - 1].first) --group.kinds[group.met[i].second].Represents;
    return std::move(group.kinds);
  }

  // A group's kept leakages, of those alike the first; none when one of them cannot be decoded or
  // the group's are not wanted. Two are alike when what is kept of them and the digests of the
  // rest agree (keepLeakage).
  static std::shared_ptr<const mm::Documents> keptOf(GroupTally& group) {
    if (group.leakageProblem || !group.wanted) return nullptr;
    const std::vector<Digest> digests = std::exchange(group.keptDigests, {});
    if (!group.kept) return std::make_shared<mm::Documents>();
    const mm::Documents& kept = *group.kept;
    const auto alike = [&](std::uint32_t a, std::uint32_t b) {
      return digests[a] == digests[b] && kept.bytes(a) == kept.bytes(b);
    };
    // Leakages alike are rare (the same row sent twice): looked for in a sorted order, in which
    // the first of those alike comes first.
    std::vector<std::uint32_t> order(digests.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (digests[a] != digests[b]) return digests[a] < digests[b];
      const int bytes = kept.bytes(a).compare(kept.bytes(b));
      return bytes != 0 ? bytes < 0 : a < b;
    });
    std::vector<bool> repeated(order.size());
    bool anyRepeated = false;
    for (std::size_t i = 1; i < order.size(); ++i)
      if (alike(order[i - 1], order[i])) anyRepeated = repeated[order[i]] = true;
    if (!anyRepeated) return std::move(group.kept);
    auto unique = std::make_shared<mm::Documents>();
    for (std::size_t i = 0; i < order.size(); ++i)
      if (!repeated[i]) unique->add(kept.bytes(i));
    group.kept.reset();
    return unique;
  }

  void listBuildings(Company& company, CompanyTally& tally) const {
    std::vector<mm::Location>& locations = company.row.Locations;
    for (auto& [where, bucket] : tally.buckets) {
      for (const auto& [row, copy] : std::move(bucket).sequence()) {
        const Copy& kept = tally.copies[copy].copy;
        if (kept.problem && !company.buildingProblem) company.buildingProblem = kept.problem;
        locations.push_back(kept.building);
        if (!withPlaces()) locations.back().Places.reset();
      }
    }
  }

  // Whether the building copies hold their places (as copyOf makes them), unless the read leaves them out.
  bool withPlaces() const { return !kept_ || !kept_->unread.leaves<mm::Location>("places"); }

  const std::shared_ptr<const KeptLeakages> kept_;
  bool storeRowsNeeded_ = false;
  std::uint64_t rowsTaken_ = 0;
  std::deque<std::unique_ptr<KeptRow>> keptRows_;
  std::unordered_map<std::string, std::unique_ptr<GroupTally>, TextHash, std::equal_to<>> groups_;  // by key as sent
  std::unordered_map<std::string, CompanyTally> companies_;
  std::vector<CompanyTally*> order_;  // as their rows first come
};

support::Result<std::vector<Company>> tallyCompanies(const DB& store, const Pipeline& matches, const Reading& reading) {
  Tallies tallies(reading.kept);
  const Pipeline pipeline =
      reading.fromStored ? matches
                         : behind(matches, reading.records == LeakageRecords::kNone ? BuildingCopiesOfCompaniesQuery()
                                                                                   : RowsOfCompaniesQuery());
  // A copy: a worker may still decode a batch after a caller that stopped waiting left.
  const auto tally = [reading](const RowBatch& batch) { return tallyBatch(batch, reading); };
  if (Status read = store.aggregate(DB::Store::Leakage, pipeline, tally, tallies); !read) return read.error();
  if (tallies.storeRowsNeeded()) {
    Reading again = reading;
    again.fromStored = false;
    return tallyCompanies(store, matches, again);
  }
  return tallies.companies();
}

// A read that only counts the leakages makes the rows of the documents as stored: the store then
// only finds and sends them. One that keeps leakages to show them has the store make its rows, and
// so does one that reads no leakage at all: a stored document would bring its leakage along.
support::Result<std::vector<Company>> countCompanies(const DB& store, const Pipeline& matches, LeakageRecords records) {
  return tallyCompanies(store, matches, {records, nullptr, records != LeakageRecords::kNone});
}

// The companies of the rows as they first come, each with its sort name, its id and how many
// rows it has.
class CompanyOrder final : public DB::RowSink {
 public:
  void row(const bson_t* sent) override {
    bson_iter_t it;
    std::array<Found, 2> found;
    if (!bson_iter_init(&it, sent)) return;
    findFieldsFrom(it, std::array<std::string_view, 2>{"company", "sortname"}, found);
    const bson_iter_t* id = at(found, 0);
    const bool none = !id || BSON_ITER_HOLDS_NULL(id);
    const std::string key = none ? std::string() : std::string(reinterpret_cast<const char*>(id->raw + id->off), id->next_off - id->off);
    auto [known, fresh] = indexOf_.try_emplace(key, companies_.size());
    if (!fresh) {
      ++companies_[known->second].rows;
      return;
    }
    std::uint32_t length = 0;
    const bson_iter_t* sortname = at(found, 1);
    const char* text = sortname && BSON_ITER_HOLDS_UTF8(sortname) ? bson_iter_utf8(sortname, &length) : "";
    Bson value;  // {"0": the id}, or null
    if (none)
      bson_append_null(value.get(), "0", 1);
    else
      bson_append_iter(value.get(), "0", 1, id);
    companies_.push_back({std::string(text, length), std::move(value), 1});
  }

  // The "$match" stages of the companies in their order, those next to each other together while
  // their rows are few.
  std::vector<Bson> matches(std::size_t rowsPerRead) && {
    std::stable_sort(companies_.begin(), companies_.end(),
                     [](const Listed& a, const Listed& b) { return a.sortname < b.sortname; });
    std::vector<Bson> matches;
    for (std::size_t first = 0; first < companies_.size();) {
      std::size_t last = first + 1, rows = companies_[first].rows;
      while (last < companies_.size() && rows + companies_[last].rows <= rowsPerRead) rows += companies_[last++].rows;
      matches.push_back(matchOf(first, last));
      first = last;
    }
    return matches;
  }

 private:
  struct Listed {
    std::string sortname;
    Bson id;
    std::size_t rows;
  };
  // {"$match": {"company.id": {"$in": [ids]}}}, null standing for the rows without a company id
  // (a missing one and null alike, as the company read groups them).
  Bson matchOf(std::size_t first, std::size_t last) const {
    bson_t* match = bson_new();
    bson_t test, in, values;
    bson_append_document_begin(match, "$match", -1, &test);
    bson_append_document_begin(&test, "company.id", -1, &in);
    bson_append_array_begin(&in, "$in", -1, &values);
    char buffer[16];
    for (std::size_t i = first; i < last; ++i) {
      bson_iter_t id;
      const char* index = nullptr;
      bson_uint32_to_string(static_cast<std::uint32_t>(i - first), &index, buffer, sizeof buffer);
      if (bson_iter_init(&id, companies_[i].id.get()) && bson_iter_next(&id)) bson_append_iter(&values, index, -1, &id);
    }
    bson_append_array_end(&in, &values);
    bson_append_document_end(&test, &in);
    bson_append_document_end(match, &test);
    return Bson(match);
  }

  std::unordered_map<std::string, std::size_t> indexOf_;
  std::vector<Listed> companies_;
};

}  // namespace

support::Result<std::vector<Bson>> EachCompanyMatch(const DB& store, const Pipeline& matches, std::size_t rowsPerRead) {
  CompanyOrder order;
  if (Status read =
          store.aggregate(DB::Store::Leakage, behind(matches, CompanyIdsAndSortnamesQuery()), static_cast<DB::RowSink&>(order));
      !read)
    return read.error();
  return std::move(order).matches(rowsPerRead);
}

support::Result<std::vector<mm::GenericQueryResultDTO>> TallyCompanies(const DB& store, const Pipeline& matches,
                                                                       LeakageRecords records) {
  auto companies = countCompanies(store, matches, records);
  if (!companies) return companies.error();
  return listOf(*companies);
}

support::Result<mm::GenericQueryResultDTO> TallyCompany(const DB& store, const Pipeline& matches,
                                                       LeakageRecords records) {
  auto companies = countCompanies(store, matches, records);
  if (!companies) return companies.error();
  return asOneRecord(*companies);
}

support::Status StreamCompanies(const DB& store, const Pipeline& matches, std::shared_ptr<const KeptLeakages> leakages,
                                const std::function<void(Row&&, ProjectLeakages&&)>& take) {
  auto companies = tallyCompanies(store, matches, {LeakageRecords::kEach, std::move(leakages), false});
  if (!companies) return companies.error();
  for (Company& company : *companies) take(std::move(company.row), std::move(company.kept));
  logProblems(*companies, ListDecodeMessage<Row>::text);
  return {};
}

}  // namespace db
