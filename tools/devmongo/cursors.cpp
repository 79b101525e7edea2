/*
 * Packs each result document once when a result is encoded, then hands it out in byte-limited
 * batches through a registry of cursors keyed by id. open stores what is left of a result under a
 * fresh id, next takes one batch with takeBatch, and kill or idle expiry drops the entry. The
 * registry mutex guards only the map and the id counter; each cursor's own mutex serializes
 * getMores on that cursor, so taking a large batch does not hold up other cursors.
 */
#include "cursors.h"

#include <random>
#include <stdexcept>

#include "bson_codec.h"
#include "errors.h"
#include "memory.h"

namespace devmongo {

namespace {

// Checked only when a cursor is opened (open calls expireIdle), so an idle cursor lingers past
// this until the next open.
constexpr auto kIdleTimeout = std::chrono::minutes(10);

}  // namespace

EncodedResults::EncodedResults(std::vector<Value> documents) : documents_(std::move(documents)) {
  DocumentPacker packer;
  for (Value& document : documents_) {
    if (!document.isDocument()) throw std::logic_error("a result that is not a document");
    // Each document is replaced by its packed form; bytes_ sums their sizes, and the destructor
    // reports that total once through noteBuilt.
    document = packer.pack(std::move(document));
    bytes_ += valueBytes(document);
  }
}

size_t EncodedResults::peekNext() const { return valueBytes(documents_[next_]); }

// What the result held is let go with it.
EncodedResults::~EncodedResults() { noteBuilt(bytes_); }

Array takeBatch(EncodedResults& pending, int64_t batchSize, size_t& copied) {
  Array batch;
  size_t bytes = 0;
  // A batchSize of 0 or below sets no count limit. With batchSize 2 and five documents left, two
  // are taken and three stay.
  while (!pending.empty() && (batchSize <= 0 || static_cast<int64_t>(batch.size()) < batchSize)) {
    size_t size = pending.peekNext();
    if (size > kMaxResultBytes)
      fail(code::BSONObjectTooLarge, "BSONObj size: " + std::to_string(size) +
                                         " is invalid. Size must be between 0 and 16793600(16MB)");
    // The first document always goes in, so a batch never comes back empty. With 700 KiB
    // documents, the second would bring the batch to 1400 KiB, over 1024 KiB, so each batch holds
    // one.
    if (!batch.empty() && bytes + size > kMaxBatchBytes) break;
    bytes += size;
    // Only documents below the splice size are counted, since only those are copied into the
    // reply.
    if (size < SplicedBytes::kSplicedBytes) copied += size;
    batch.emplace_back(pending.takeNext());
  }
  return batch;
}

int64_t CursorRegistry::open(std::string ns, EncodedResults rest) {
  if (rest.empty()) return 0;
  std::lock_guard lock(mutex_);
  expireIdle();
  int64_t id = nextId_;
  // Ids start at 1000 and grow by a step of 1 to 1000, so no id is ever 0, the value that means no
  // cursor. From 1000, a draw giving step 42 makes the next id 1042.
  nextId_ += 1 + static_cast<int64_t>(std::random_device{}() % 1000);
  auto held = std::make_shared<Cursor::Rest>();
  held->results = std::move(rest);
  cursors_[id] = Cursor{std::move(ns), std::move(held), std::chrono::steady_clock::now()};
  return id;
}

std::optional<CursorRegistry::Batch> CursorRegistry::next(int64_t id, int64_t batchSize) {
  std::shared_ptr<Cursor::Rest> rest;
  Batch batch;
  {
    std::lock_guard lock(mutex_);
    auto it = cursors_.find(id);
    if (it == cursors_.end()) return std::nullopt;
    batch.ns = it->second.ns;
    // The Rest is shared out and the registry lock is dropped before taking, so other cursors
    // proceed during a slow batch.
    rest = it->second.rest;
  }
  bool done = false;
  {
    std::lock_guard taking(rest->mutex);
    try {
      batch.documents = takeBatch(rest->results, batchSize, batch.bytes);
    } catch (const CommandError&) {
      // A result that cannot be sent ends its cursor.
      kill(id);
      throw;
    }
    done = rest->results.empty();
  }
  // A cursor killed meanwhile keeps its id in the reply: the next getMore finds it gone.
  std::lock_guard lock(mutex_);
  auto it = cursors_.find(id);
  if (done) {
    // The batch keeps the emptied Rest alive, so freeing it and its noteBuilt report wait until
    // the reply is sent.
    batch.finished = std::move(rest);
    if (it != cursors_.end()) cursors_.erase(it);
  } else {
    if (it != cursors_.end()) it->second.lastUsed = std::chrono::steady_clock::now();
    batch.cursorId = id;
  }
  return batch;
}

std::optional<std::string> CursorRegistry::namespaceOf(int64_t id) {
  std::lock_guard lock(mutex_);
  auto it = cursors_.find(id);
  if (it == cursors_.end()) return std::nullopt;
  return it->second.ns;
}

bool CursorRegistry::kill(int64_t id) {
  std::shared_ptr<Cursor::Rest> rest;  // freed once the registry is unlocked
  std::lock_guard lock(mutex_);
  auto it = cursors_.find(id);
  if (it == cursors_.end()) return false;
  // A getMore that already holds this Rest keeps it alive; it is freed only by its last owner.
  rest = std::move(it->second.rest);
  cursors_.erase(it);
  return true;
}

void CursorRegistry::expireIdle() {
  auto now = std::chrono::steady_clock::now();
  for (auto it = cursors_.begin(); it != cursors_.end();)
    it = now - it->second.lastUsed > kIdleTimeout ? cursors_.erase(it) : std::next(it);
}

}  // namespace devmongo
