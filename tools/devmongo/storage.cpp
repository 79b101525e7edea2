#include "storage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bson_codec.h"
#include "compare.h"
#include "errors.h"

namespace devmongo {

namespace {

constexpr const char* kJournalFile = "/journal.bin";
constexpr const char* kSnapshotFile = "/snapshot.bin";
constexpr const char* kLockFile = "/devmongo.lock";

// Journal and snapshot record kinds.
constexpr std::string_view kPut = "put";
constexpr std::string_view kDelete = "del";
constexpr std::string_view kCreate = "create";
constexpr std::string_view kDrop = "drop";
constexpr std::string_view kDropDatabase = "dropDatabase";

// A journal or snapshot record: {o: op, db, c: collection, s: sequence, d: the document}, the
// document's bytes copied as they are.
std::string record(std::string_view op, const std::string& db, const std::string& name, uint64_t seq = 0,
                   const SharedBytes& doc = {}) {
  Document d{{"o", Value(std::string(op))}, {"db", Value(db)}, {"c", Value(name)},
             {"s", Value(static_cast<int64_t>(seq))}};
  if (!doc.empty()) d.emplace_back("d", Value(doc));
  return encodeDocument(d);
}

// Stored documents may nest as deeply as any value (deeper than a client may send).
constexpr int kStoredDepth = Value::kMaxNesting + 10;

std::string_view textOf(const Element& element) {
  return element.type == Type::String ? element.value.substr(4, element.value.size() - 5) : std::string_view();
}

// The documents in order, shared; their counts lie all over the heap, so each is asked for a
// few documents ahead.
std::vector<SharedBytes> copiesOf(const std::vector<std::pair<uint64_t, const SharedBytes*>>& documents) {
  constexpr size_t kAhead = 8;
  std::vector<SharedBytes> out;
  out.reserve(documents.size());
  for (size_t i = 0; i < documents.size(); ++i) {
    if (i + kAhead < documents.size()) documents[i + kAhead].second->prefetch();
    out.push_back(*documents[i].second);
  }
  return out;
}

}  // namespace

std::string idKey(const Value& id) { return equalityKey(id); }

// --- CollectionData ----------------------------------------------------------------------

void Postings::add(uint64_t seq) {
  if (many_) {
    many_->emplace_hint(many_->end(), seq);  // documents mostly come in natural order
  } else if (one_ == kNone) {
    one_ = seq;
  } else if (one_ != seq) {
    many_ = std::make_unique<std::set<uint64_t>>(std::initializer_list<uint64_t>{one_, seq});
    one_ = kNone;
  }
}

void Postings::remove(uint64_t seq) {
  if (!many_) {
    if (one_ == seq) one_ = kNone;
    return;
  }
  many_->erase(seq);
  if (many_->size() == 1) {
    one_ = *many_->begin();
    many_.reset();
  }
}

void Postings::appendTo(std::vector<uint64_t>& seqs) const {
  if (many_)
    seqs.insert(seqs.end(), many_->begin(), many_->end());
  else if (one_ != kNone)
    seqs.push_back(one_);
}

PathIndex::PathIndex(const std::string& path) : parts(splitPath(path)) {}

namespace {

// What an index holds for a document: nothing (no value, or null), the key of its scalar,
// or "check it every time" when arrays or documents make the value ambiguous.
struct IndexEntry {
  enum class Kind { None, Key, Unindexable } kind = Kind::None;
  std::string key;
  bool operator==(const IndexEntry&) const = default;
};

// Walks the document's bytes along the path, decoding nothing but the scalar at its end.
IndexEntry indexEntryOf(const SharedBytes& document, const std::vector<std::string>& parts) {
  const char* at = document.data();
  Element element;
  for (size_t i = 0; i < parts.size(); ++i) {
    element = findElement(at, parts[i]);
    if (element.type == Type::Missing) return {};
    if (i + 1 == parts.size()) break;
    if (element.type == Type::Array) return {IndexEntry::Kind::Unindexable, {}};
    if (element.type != Type::Document) return {};
    at = element.value.data();
  }
  Value value = Value::ofElement(document, element.at);
  if (value.isNullish()) return {};
  if (!isIndexableScalar(value)) return {IndexEntry::Kind::Unindexable, {}};
  return {IndexEntry::Kind::Key, idKey(value)};
}

void addEntry(PathIndex& index, IndexEntry entry, uint64_t seq) {
  if (entry.kind == IndexEntry::Kind::Unindexable) index.unindexed.insert(seq);
  if (entry.kind == IndexEntry::Kind::Key) index.entries[std::move(entry.key)].add(seq);
}

void removeEntry(PathIndex& index, const IndexEntry& entry, uint64_t seq) {
  if (entry.kind == IndexEntry::Kind::Unindexable) index.unindexed.erase(seq);
  if (entry.kind != IndexEntry::Kind::Key) return;
  auto found = index.entries.find(entry.key);
  if (found == index.entries.end()) return;
  found->second.remove(seq);
  if (found->second.empty()) index.entries.erase(found);
}

// The key of a stored document's _id, which leads it.
std::string idKeyOf(const SharedBytes& document) { return idKey(Value::ofElement(document, document.data() + 4)); }

}  // namespace

void CollectionData::put(uint64_t seq, SharedBytes document) {
  auto existing = documents.find(seq);
  if (existing == documents.end()) {
    ids[idKeyOf(document)] = seq;
    for (auto& [path, index] : indexes) addEntry(index, indexEntryOf(document, index.parts), seq);
    documents.emplace(seq, std::move(document));
    inOrderKept_ = false;
    return;
  }
  // A replacement changes only the entries of the keys it changes: an update of fields that
  // no index covers, such as a soft delete's mark, leaves every index as it is.
  std::string before = idKeyOf(existing->second), after = idKeyOf(document);
  if (before != after) {
    ids.erase(before);
    ids[after] = seq;
  }
  for (auto& [path, index] : indexes) {
    IndexEntry was = indexEntryOf(existing->second, index.parts), is = indexEntryOf(document, index.parts);
    if (was == is) continue;
    removeEntry(index, was, seq);
    addEntry(index, std::move(is), seq);
  }
  // Replaced where it stands, so that the natural order kept still points at it.
  existing->second = std::move(document);
}

const std::vector<std::pair<uint64_t, const SharedBytes*>>& CollectionData::naturalOrder() {
  if (inOrderKept_) return inOrder_;
  inOrder_.clear();
  inOrder_.reserve(documents.size());
  for (const auto& [seq, document] : documents) inOrder_.emplace_back(seq, &document);
  inOrderKept_ = true;
  return inOrder_;
}

void CollectionData::remove(uint64_t seq) {
  auto it = documents.find(seq);
  if (it == documents.end()) return;
  ids.erase(idKeyOf(it->second));
  for (auto& [path, index] : indexes) removeEntry(index, indexEntryOf(it->second, index.parts), seq);
  documents.erase(it);
  inOrderKept_ = false;
}

PathIndex& CollectionData::indexOn(const std::string& path) {
  auto [slot, created] = indexes.try_emplace(path, path);
  PathIndex& index = slot->second;
  if (created)
    for (const auto& [seq, doc] : documents) addEntry(index, indexEntryOf(doc, index.parts), seq);
  return index;
}

const Postings* CollectionData::onlyPostings(const IndexableEquality& equality) {
  static const Postings kNoDocuments;
  if (equality.values.size() != 1) return nullptr;
  const PathIndex& index = indexOn(equality.path);
  if (!index.unindexed.empty()) return nullptr;
  auto found = index.entries.find(idKey(equality.values.front()));
  return found == index.entries.end() ? &kNoDocuments : &found->second;
}

std::vector<uint64_t> CollectionData::indexedCandidates(const IndexableEquality& equality) {
  PathIndex& index = indexOn(equality.path);
  std::vector<uint64_t> seqs;
  for (const Value& value : equality.values) {
    auto found = index.entries.find(idKey(value));
    if (found != index.entries.end()) found->second.appendTo(seqs);
  }
  seqs.insert(seqs.end(), index.unindexed.begin(), index.unindexed.end());
  std::sort(seqs.begin(), seqs.end());
  seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
  return seqs;
}

// --- LockedCollection --------------------------------------------------------------------

LockedCollection::LockedCollection(Store& store, std::string db, std::string name,
                                   std::shared_ptr<CollectionData> data, bool created)
    : store_(store),
      db_(std::move(db)),
      name_(std::move(name)),
      data_(std::move(data)),
      stateLock_(store.stateMutex_),
      lock_(data_->mutex),
      created_(created) {}

LockedCollection::~LockedCollection() {
  // Changes that were never committed are not kept.
  if (lock_.owns_lock() && !changes_.empty()) rollback();
}

bool LockedCollection::insert(SharedBytes document) {
  if (data_->ids.count(idKeyOf(document))) return false;
  uint64_t seq = store_.nextSeq_++;
  data_->put(seq, document);
  changes_.push_back({seq, SharedBytes(), std::move(document)});
  return true;
}

void LockedCollection::replace(uint64_t seq, SharedBytes document) {
  changes_.push_back({seq, data_->documents.at(seq), document});
  data_->put(seq, std::move(document));
}

void LockedCollection::erase(uint64_t seq) {
  changes_.push_back({seq, data_->documents.at(seq), SharedBytes()});
  data_->remove(seq);
}

std::vector<uint64_t> LockedCollection::matching(const Matcher& matcher, bool firstOnly) {
  std::vector<uint64_t> matched;
  data_->forEachCandidate(matcher, [&](uint64_t seq, const SharedBytes& document) {
    if (!matcher.matches(Value(document))) return true;
    matched.push_back(seq);
    return !firstOnly;
  });
  return matched;
}

void LockedCollection::rollback() {
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
    if (it->before.empty())
      data_->remove(it->seq);
    else
      data_->put(it->seq, it->before);
  }
  changes_.clear();
}

// The records go to the journal as they are made, a piece at a time, so that a command that
// changes many documents does not hold their records all at once.
void LockedCollection::commit() {
  if (!store_.journal_) {
    created_ = false;
    changes_.clear();
    return;
  }
  try {
    std::lock_guard lock(store_.journalMutex_);
    Journal::Appender appender(*store_.journal_);
    if (created_) appender.add(record(kCreate, db_, name_));
    for (const Change& c : changes_)
      appender.add(c.after.empty() ? record(kDelete, db_, name_, c.seq) : record(kPut, db_, name_, c.seq, c.after));
    appender.commit();
  } catch (const std::exception& e) {
    rollback();
    fail(code::InternalError, std::string("the write could not be made durable: ") + e.what());
  }
  created_ = false;
  changes_.clear();
}

// --- Store -------------------------------------------------------------------------------

Store::Store(std::optional<std::string> folder, uint64_t compactionBytes)
    : folder_(std::move(folder)), compactionBytes_(compactionBytes) {
  if (!folder_) return;
  std::error_code error;
  std::filesystem::create_directories(*folder_, error);
  if (error) throw std::runtime_error("cannot create data folder " + *folder_ + ": " + error.message());
  lockFolder();
  recover();
  journal_ = std::make_unique<Journal>(*folder_ + kJournalFile);
  // A journal file just created must itself survive a crash, not only what is written to it.
  syncDirectory(*folder_);
  if (journal_->size() > 0) compact();
}

Store::~Store() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

// One server per folder: the lock file is held for as long as the server runs. A folder in
// which the lock file cannot even be opened is a different fault from one another server
// holds, and is reported with the system's reason.
void Store::lockFolder() {
  std::string lockPath = *folder_ + kLockFile;
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd_ < 0) {
    int reason = errno;
    throw std::runtime_error("data folder " + *folder_ + " is not writable: cannot open " + lockPath + ": " +
                             std::strerror(reason));
  }
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    int reason = errno;
    if (reason == EWOULDBLOCK) throw std::runtime_error("data folder " + *folder_ + " is in use by another server");
    throw std::runtime_error("cannot lock data folder " + *folder_ + ": " + std::strerror(reason));
  }
}

void Store::applyRecord(std::string_view r) {
  validateDocument(reinterpret_cast<const uint8_t*>(r.data()), r.size(), kStoredDepth + 1);
  std::string_view op = textOf(findElement(r.data(), "o"));
  std::string db(textOf(findElement(r.data(), "db")));
  std::string name(textOf(findElement(r.data(), "c")));
  Element seqElement = findElement(r.data(), "s");
  uint64_t seq = seqElement.type == Type::Int64 ? static_cast<uint64_t>(bson::int64At(seqElement.value.data())) : 0;
  if (seq >= nextSeq_) nextSeq_ = seq + 1;
  if (op == kDropDatabase) {
    catalog_.erase(db);
    return;
  }
  if (op == kDrop) {
    auto it = catalog_.find(db);
    if (it != catalog_.end()) {
      it->second.erase(name);
      if (it->second.empty()) catalog_.erase(it);
    }
    return;
  }
  auto& slot = catalog_[db][name];
  if (!slot) slot = std::make_shared<CollectionData>();
  if (op == kCreate) return;
  if (op == kDelete) {
    slot->remove(seq);
    return;
  }
  if (op != kPut) throw std::runtime_error("journal record of unknown kind '" + std::string(op) + "'");
  Element doc = findElement(r.data(), "d");
  if (doc.type != Type::Document || findElement(doc.value.data(), "_id").type == Type::Missing)
    throw std::runtime_error("journal record without a document");
  uint16_t nesting = validateDocument(reinterpret_cast<const uint8_t*>(doc.value.data()), doc.value.size(), kStoredDepth);
  slot->put(seq, SharedBytes::copyOf(doc.value, nesting));
}

void Store::recover() {
  std::string snapshotPath = *folder_ + kSnapshotFile;
  // A snapshot is renamed into place only when complete, so damage is not a crash artefact:
  // refuse to start rather than lose data silently.
  bool snapshotDamaged = forEachRecord(snapshotPath, false, [&](std::string_view r) {
    snapshotBytes_ += r.size() + 8;
    applyRecord(r);
  });
  if (snapshotDamaged) throw std::runtime_error("snapshot " + snapshotPath + " is damaged");
  bool torn = forEachRecord(*folder_ + kJournalFile, true, [&](std::string_view r) { applyRecord(r); });
  if (torn) std::fprintf(stderr, "devmongo: dropped a torn record at the end of the journal\n");
}

void Store::journalChanges(const std::vector<std::string>& records) {
  if (!journal_) return;
  std::lock_guard lock(journalMutex_);
  journal_->append(records);
}

std::shared_ptr<CollectionData> Store::find(const std::string& db, const std::string& name) {
  std::lock_guard lock(catalogMutex_);
  auto d = catalog_.find(db);
  if (d == catalog_.end()) return nullptr;
  auto c = d->second.find(name);
  return c == d->second.end() ? nullptr : c->second;
}

std::optional<LockedCollection> Store::lock(const std::string& db, const std::string& name, bool create) {
  while (true) {
    std::shared_ptr<CollectionData> data;
    bool created = false;
    {
      std::lock_guard lock(catalogMutex_);
      auto& slot = catalog_[db][name];
      if (!slot) {
        if (!create) {
          catalog_[db].erase(name);
          if (catalog_[db].empty()) catalog_.erase(db);
          return std::nullopt;
        }
        slot = std::make_shared<CollectionData>();
        created = true;
      }
      data = slot;
    }
    LockedCollection locked(*this, db, name, data, created);
    if (!data->dropped) return locked;
    // Dropped while we waited for the lock: look it up again.
  }
}

std::vector<SharedBytes> Store::snapshot(const std::string& db, const std::string& name, const Matcher* filter,
                                         size_t most) {
  auto data = find(db, name);
  std::vector<SharedBytes> out;
  if (!data || most == 0) return out;
  std::lock_guard lock(data->mutex);
  if (!filter) return copiesOf(data->naturalOrder());
  data->forEachCandidate(*filter, [&](uint64_t, const SharedBytes& doc) {
    if (filter->matches(Value(doc))) out.push_back(doc);
    return out.size() < most;
  });
  return out;
}

std::vector<SharedBytes> Store::candidates(const std::string& db, const std::string& name, const Matcher& filter) {
  auto data = find(db, name);
  std::vector<SharedBytes> out;
  if (!data) return out;
  std::lock_guard lock(data->mutex);
  if (!filter.indexableEquality()) return copiesOf(data->naturalOrder());
  data->forEachCandidate(filter, [&](uint64_t, const SharedBytes& doc) {
    out.push_back(doc);
    return true;
  });
  return out;
}

std::vector<std::string> Store::databases() {
  std::lock_guard lock(catalogMutex_);
  std::vector<std::string> out;
  for (const auto& [name, collections] : catalog_) out.push_back(name);
  return out;
}

std::vector<std::string> Store::collections(const std::string& db) {
  std::lock_guard lock(catalogMutex_);
  std::vector<std::string> out;
  auto it = catalog_.find(db);
  if (it != catalog_.end())
    for (const auto& [name, data] : it->second) out.push_back(name);
  return out;
}

bool Store::dropCollection(const std::string& db, const std::string& name) {
  std::shared_lock state(stateMutex_);
  std::shared_ptr<CollectionData> data;
  {
    std::lock_guard lock(catalogMutex_);
    auto d = catalog_.find(db);
    if (d == catalog_.end() || !d->second.count(name)) return false;
    data = d->second[name];
    std::lock_guard collectionLock(data->mutex);
    // Journalled first: a drop that cannot be made durable changes nothing.
    journalChanges({record(kDrop, db, name)});
    data->dropped = true;
    d->second.erase(name);
    if (d->second.empty()) catalog_.erase(d);
  }
  return true;
}

bool Store::dropDatabase(const std::string& db) {
  std::shared_lock state(stateMutex_);
  std::lock_guard lock(catalogMutex_);
  auto d = catalog_.find(db);
  if (d == catalog_.end()) return false;
  // Every collection stays locked from before the record is journalled until it is marked
  // dropped, so that no write to it lands behind the record (and comes back at recovery).
  // Commands hold one collection lock at a time, so taking them all cannot deadlock.
  std::vector<std::shared_ptr<CollectionData>> collections;  // outlive their locks below
  for (auto& [name, data] : d->second) collections.push_back(data);
  std::vector<std::unique_lock<std::mutex>> collectionLocks;
  for (auto& data : collections) collectionLocks.emplace_back(data->mutex);
  journalChanges({record(kDropDatabase, db, "")});
  for (auto& data : collections) data->dropped = true;
  catalog_.erase(d);
  return true;
}

void Store::compactIfNeeded() {
  if (!journal_) return;
  uint64_t size;
  {
    std::lock_guard lock(journalMutex_);
    size = journal_->size();
  }
  if (size <= compactionBytes_ || size <= snapshotBytes_ || size < nextCompactionAttempt_) return;
  try {
    compact();
    nextCompactionAttempt_ = 0;
  } catch (const std::exception& e) {
    // Nothing is lost: the journal still holds every write. Try again once it has grown by
    // another threshold, rather than on every command.
    nextCompactionAttempt_ = size + compactionBytes_;
    std::fprintf(stderr, "devmongo: the journal could not be folded into a snapshot: %s\n", e.what());
  }
}

// Written record by record as the documents are walked: the snapshot is never held whole.
void Store::compact() {
  if (!journal_) return;
  std::unique_lock state(stateMutex_);
  // The collections as they stand; reads that look them up in the catalog go on while the
  // snapshot is written, and the exclusive state keeps every writer out until it is done.
  std::vector<std::tuple<std::string, std::string, std::shared_ptr<CollectionData>>> collections;
  {
    std::lock_guard lock(catalogMutex_);
    for (const auto& [db, named] : catalog_)
      for (const auto& [name, data] : named) collections.emplace_back(db, name, data);
  }
  RecordFile snapshot(*folder_ + kSnapshotFile);
  for (const auto& [db, name, data] : collections) {
    snapshot.add(record(kCreate, db, name));
    for (const auto& [seq, doc] : data->documents) snapshot.add(record(kPut, db, name, seq, doc));
  }
  snapshot.finish();
  std::lock_guard lock(journalMutex_);
  journal_->reset();
  snapshotBytes_ = snapshot.size();
}

}  // namespace devmongo
