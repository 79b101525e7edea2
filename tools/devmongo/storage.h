#pragma once
// The databases and collections of the server. Documents live in memory in insertion order,
// each as its BSON (about the size MongoDB's storage engine gives it), read lazily where a
// command looks at it; with a data folder every change is appended to the journal and flushed
// before the command answers, and the journal is folded into a snapshot once it outgrows it.
#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "journal.h"
#include "matcher.h"
#include "value.h"

namespace devmongo {

// The documents that hold one key of an index, in natural order. Taking one out or putting
// one in costs a logarithm of their number, however many share the key (a company's or a
// project's rows share its id by the hundred thousand). Most keys, such as a row's own id,
// belong to one document, which is held without a set of its own.
class Postings {
 public:
  void add(uint64_t seq);
  void remove(uint64_t seq);
  bool empty() const { return !many_ && one_ == kNone; }
  // Appends the documents, in natural order.
  void appendTo(std::vector<uint64_t>& seqs) const;
  // Calls visit(seq) for the documents in natural order until it returns false.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    if (!many_) {
      if (one_ != kNone) visit(one_);
      return;
    }
    for (uint64_t seq : *many_)
      if (!visit(seq)) return;
  }

 private:
  static constexpr uint64_t kNone = ~uint64_t{0};  // beyond any sequence
  uint64_t one_ = kNone;  // the only document, while there is no set
  std::unique_ptr<std::set<uint64_t>> many_;
};

// An equality index on one dotted path, built the first time a filter can use it: the
// documents by the scalar they hold there, and those whose value at the path it cannot
// hold (arrays on the way, documents at the end), which every lookup must check.
struct PathIndex {
  explicit PathIndex(const std::string& path);
  std::vector<std::string> parts;  // the path split at its dots
  std::unordered_map<std::string, Postings> entries;
  std::set<uint64_t> unindexed;
};

struct CollectionData {
  std::mutex mutex;
  std::map<uint64_t, SharedBytes> documents;  // by insertion sequence: the natural order; changed by put and remove only
  std::unordered_map<std::string, uint64_t> ids;  // unique _id index
  std::map<std::string, PathIndex> indexes;       // by dotted path
  bool dropped = false;

  // Inserts or replaces the document (its BSON, checked, _id first) at `seq`, keeping the
  // indexes in step.
  void put(uint64_t seq, SharedBytes document);
  void remove(uint64_t seq);
  // Calls visit(seq, document) for the documents (in natural order) that may satisfy the
  // filter, until it returns false: those an index finds for its equality, or all of them,
  // walked in order rather than looked up one by one; the caller still tests each one.
  template <typename Visit>
  void forEachCandidate(const Matcher& matcher, Visit&& visit) {
    if (!matcher.indexableEquality()) {
      for (const auto& [seq, document] : naturalOrder())
        if (!visit(seq, *document)) return;
      return;
    }
    const IndexableEquality& equality = *matcher.indexableEquality();
    // Walked where the index holds them, the documents of one key stop coming as soon as the
    // caller has what it wants: a look-up of the first row of a key that a hundred thousand
    // rows share takes one.
    if (const Postings* postings = onlyPostings(equality)) {
      postings->forEach([&](uint64_t seq) { return visit(seq, documents.at(seq)); });
      return;
    }
    for (uint64_t seq : indexedCandidates(equality))
      if (!visit(seq, documents.at(seq))) return;
  }
  // The documents in natural order, kept between changes: walking the map itself goes from
  // node to node all over the heap, several times slower than a read that takes them all.
  const std::vector<std::pair<uint64_t, const SharedBytes*>>& naturalOrder();

 private:
  // The index on the path, built when it is first asked for.
  PathIndex& indexOn(const std::string& path);
  // The documents of an equality of one value when the index on its path holds every candidate
  // (no document's value there escapes it); an empty list for a key no document holds; nullptr
  // when the equality has more values, or the index does not hold every candidate.
  const Postings* onlyPostings(const IndexableEquality& equality);
  std::vector<uint64_t> indexedCandidates(const IndexableEquality& equality);
  std::vector<std::pair<uint64_t, const SharedBytes*>> inOrder_;
  bool inOrderKept_ = false;
};

// The key of the unique _id index and of path indexes: equal for values MongoDB holds
// equal (1, 1L and 1.0, also inside documents and arrays).
std::string idKey(const Value& id);

class Store;

// One collection, locked for the length of a command. Changes are collected and made durable
// by commit(); a failed commit undoes them in memory.
class LockedCollection {
 public:
  LockedCollection(Store& store, std::string db, std::string name, std::shared_ptr<CollectionData> data,
                   bool created);
  LockedCollection(LockedCollection&&) = default;
  ~LockedCollection();

  const std::map<uint64_t, SharedBytes>& documents() const { return data_->documents; }
  // The documents that satisfy the filter, in natural order.
  std::vector<uint64_t> matching(const Matcher& matcher, bool firstOnly);
  // Inserts a document (its BSON, checked) whose _id leads; false when the _id is taken.
  bool insert(SharedBytes document);
  // Replaces a document by its updated form (whose _id updates never change).
  void replace(uint64_t seq, SharedBytes document);
  void erase(uint64_t seq);
  // Makes the changes durable; throws CommandError when they cannot be written.
  void commit();

 private:
  struct Change {
    uint64_t seq;
    SharedBytes before;  // empty for an insert
    SharedBytes after;   // empty for a delete
  };
  void rollback();

  Store& store_;
  std::string db_, name_;
  std::shared_ptr<CollectionData> data_;
  std::shared_lock<std::shared_mutex> stateLock_;
  std::unique_lock<std::mutex> lock_;
  bool created_;
  std::vector<Change> changes_;
};

class Store {
 public:
  // The journal size above which it is folded into a snapshot (when also larger than it).
  static constexpr uint64_t kDefaultCompactionBytes = 32ull * 1024 * 1024;

  // Without a folder the store keeps everything in memory only.
  explicit Store(std::optional<std::string> folder, uint64_t compactionBytes = kDefaultCompactionBytes);
  ~Store();

  // The collection locked for one command; nullopt when it does not exist and `create` is false.
  std::optional<LockedCollection> lock(const std::string& db, const std::string& name, bool create);
  // A collection's documents at one moment (none when it does not exist), shared with the
  // store rather than copied; with a filter only those that satisfy it, at most the first `most`.
  std::vector<SharedBytes> snapshot(const std::string& db, const std::string& name, const Matcher* filter = nullptr,
                                    size_t most = std::numeric_limits<size_t>::max());
  // The same, narrowed by the indexes that serve the filter but not tested against it: for a
  // caller that tests every document itself anyway (a pipeline's leading $match does, side by
  // side, where the test here would run on one thread while the collection is locked).
  std::vector<SharedBytes> candidates(const std::string& db, const std::string& name, const Matcher& filter);

  std::vector<std::string> databases();
  std::vector<std::string> collections(const std::string& db);
  bool dropCollection(const std::string& db, const std::string& name);
  bool dropDatabase(const std::string& db);

  // Folds the journal into a new snapshot when it has grown past the threshold; a failure
  // is reported on standard error and leaves the journal as it is.
  void compactIfNeeded();
  void compact();

 private:
  friend class LockedCollection;
  void lockFolder();
  std::shared_ptr<CollectionData> find(const std::string& db, const std::string& name);
  void journalChanges(const std::vector<std::string>& records);
  void recover();
  void applyRecord(std::string_view record);

  std::optional<std::string> folder_;
  std::unique_ptr<Journal> journal_;
  std::mutex journalMutex_;
  std::shared_mutex stateMutex_;  // shared by commands, exclusive while compacting
  std::mutex catalogMutex_;
  std::map<std::string, std::map<std::string, std::shared_ptr<CollectionData>>> catalog_;
  std::atomic<uint64_t> nextSeq_{1};
  std::atomic<uint64_t> snapshotBytes_{0};
  uint64_t compactionBytes_;
  std::atomic<uint64_t> nextCompactionAttempt_{0};
  int lockFd_ = -1;
};

}  // namespace devmongo
