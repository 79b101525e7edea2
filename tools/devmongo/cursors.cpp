#include "cursors.h"

#include <random>

#include "bson_codec.h"
#include "errors.h"

namespace devmongo {

namespace {
constexpr auto kIdleTimeout = std::chrono::minutes(10);
}

Array takeBatch(std::deque<Value>& pending, int64_t batchSize, size_t& total) {
  Array batch;
  size_t bytes = 0;
  while (!pending.empty() && (batchSize <= 0 || static_cast<int64_t>(batch.size()) < batchSize)) {
    size_t size = pending.front().isDocument() ? encodedSize(pending.front().doc()) : 16;
    if (size > kMaxResultBytes)
      fail(code::BSONObjectTooLarge, "BSONObj size: " + std::to_string(size) +
                                         " is invalid. Size must be between 0 and 16793600(16MB)");
    if (!batch.empty() && bytes + size > kMaxBatchBytes) break;
    bytes += size;
    batch.push_back(std::move(pending.front()));
    pending.pop_front();
  }
  total += bytes;
  return batch;
}

int64_t CursorRegistry::open(std::string ns, std::deque<Value> rest) {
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
