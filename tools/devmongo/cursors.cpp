#include "cursors.h"

#include <atomic>
#include <random>
#include <stdexcept>

#include "bson_codec.h"
#include "errors.h"
#include "parallel.h"

namespace devmongo {

namespace {

constexpr auto kIdleTimeout = std::chrono::minutes(10);

// Encodes one result document.
std::string encodeResult(const Value& result) {
  if (!result.isDocument()) throw std::logic_error("a result that is not a document");
  return encodeDocument(result.doc());
}

// A result is encoded on the calling thread until this many bytes are written; what is left
// of a larger one is encoded side by side, where starting threads costs little in comparison.
constexpr size_t kSerialEncodeBytes = 256 * 1024;

}  // namespace

EncodedResults encodeResults(std::vector<Value> results) {
  size_t n = results.size();
  EncodedResults encoded(n);
  size_t first = 0;
  for (size_t written = 0; first < n && written < kSerialEncodeBytes; ++first) {
    encoded[first] = encodeResult(results[first]);
    written += encoded[first].size();
  }
  // Each thread takes the next document not yet taken, so that large and small documents
  // spread evenly; every document lands in its own place, keeping the order. The thread that
  // encoded a document frees it too: freeing a large result takes about as long as encoding.
  std::atomic<size_t> next{first};
  runSideBySide(usefulThreads(n - first), [&](size_t) {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) {
      encoded[i] = encodeResult(results[i]);
      results[i] = Value();
    }
  });
  return encoded;
}

Array takeBatch(EncodedResults& pending, int64_t batchSize, size_t& total) {
  Array batch;
  size_t bytes = 0;
  while (!pending.empty() && (batchSize <= 0 || static_cast<int64_t>(batch.size()) < batchSize)) {
    size_t size = pending.front().size();
    if (size > kMaxResultBytes)
      fail(code::BSONObjectTooLarge, "BSONObj size: " + std::to_string(size) +
                                         " is invalid. Size must be between 0 and 16793600(16MB)");
    if (!batch.empty() && bytes + size > kMaxBatchBytes) break;
    bytes += size;
    batch.emplace_back(Opaque{Type::Document, std::move(pending.front())});
    pending.pop_front();
  }
  total += bytes;
  return batch;
}

int64_t CursorRegistry::open(std::string ns, EncodedResults rest) {
  if (rest.empty()) return 0;
  std::lock_guard lock(mutex_);
  expireIdle();
  int64_t id = nextId_;
  nextId_ += 1 + static_cast<int64_t>(std::random_device{}() % 1000);
  cursors_[id] = Cursor{std::move(ns), std::move(rest), std::chrono::steady_clock::now()};
  return id;
}

std::optional<CursorRegistry::Batch> CursorRegistry::next(int64_t id, int64_t batchSize) {
  std::lock_guard lock(mutex_);
  auto it = cursors_.find(id);
  if (it == cursors_.end()) return std::nullopt;
  Batch batch;
  batch.ns = it->second.ns;
  try {
    batch.documents = takeBatch(it->second.rest, batchSize, batch.bytes);
  } catch (const CommandError&) {
    // A result that cannot be sent ends its cursor.
    cursors_.erase(it);
    throw;
  }
  it->second.lastUsed = std::chrono::steady_clock::now();
  if (it->second.rest.empty()) {
    cursors_.erase(it);
  } else {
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
  std::lock_guard lock(mutex_);
  return cursors_.erase(id) > 0;
}

void CursorRegistry::expireIdle() {
  auto now = std::chrono::steady_clock::now();
  for (auto it = cursors_.begin(); it != cursors_.end();)
    it = now - it->second.lastUsed > kIdleTimeout ? cursors_.erase(it) : std::next(it);
}

}  // namespace devmongo
