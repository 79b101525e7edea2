#pragma once
// Open cursors of find, aggregate and listCollections: the rest of a result, handed out in
// batches by getMore. Cursors idle for longer than ten minutes are closed, as MongoDB does.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "value.h"

namespace devmongo {

// The most document bytes one reply batch carries. MongoDB lets a batch fill a 16 MiB reply;
// smaller batches are as valid (a client asks for more until the cursor is done), and the C
// driver reads a series of 1 MiB replies an order of magnitude faster than one of 16 MiB.
inline constexpr size_t kMaxBatchBytes = 1024 * 1024;

// The largest result document MongoDB returns (a little over the stored-document limit).
inline constexpr size_t kMaxResultBytes = 16 * 1024 * 1024 + 16 * 1024;

// The documents of a result, each held as its BSON (see DocumentPacker): a batch then knows its
// size without measuring the documents, and a reply copies their bytes (or sends them from
// where they lie). A document that passed a pipeline unchanged is held as the stored bytes it
// was read from, never copied. What a result held is counted as built once it is let go
// (memory.h), which the getMore that takes the last batch leaves until its reply is sent (see
// Batch::finished).
class EncodedResults {
 public:
  EncodedResults() = default;
  explicit EncodedResults(std::vector<Value> documents);
  EncodedResults(EncodedResults&& other) noexcept
      : documents_(std::move(other.documents_)), next_(other.next_), bytes_(std::exchange(other.bytes_, 0)) {}
  EncodedResults& operator=(EncodedResults&& other) noexcept {
    std::swap(documents_, other.documents_);
    std::swap(next_, other.next_);
    std::swap(bytes_, other.bytes_);
    return *this;
  }
  ~EncodedResults();

  // Whether every document has been taken.
  bool empty() const { return next_ >= documents_.size(); }
  // The BSON size of the next document not yet taken, to be taken with takeNext. Not for an
  // empty result.
  size_t peekNext() const;
  Value takeNext() { return std::move(documents_[next_++]); }

 private:
  std::vector<Value> documents_;
  size_t next_ = 0;
  size_t bytes_ = 0;
};

// Encodes a result, in order (see EncodedResults).
inline EncodedResults encodeResults(std::vector<Value> results) { return EncodedResults(std::move(results)); }

// Takes documents from the front of `pending` for one batch: at most `batchSize` (0 = no
// count limit) and not more bytes than a reply holds, but always at least one; `copied`
// grows by the encoded size of those that the reply copies (smaller than
// SplicedBytes::kSplicedBytes; the larger ones are sent from where they lie). A document
// larger than kMaxResultBytes fails with BSONObjectTooLarge. The batch holds each document as
// read from its bytes, not decoded.
Array takeBatch(EncodedResults& pending, int64_t batchSize, size_t& copied);

class CursorRegistry {
 public:
  // Stores the rest of a result; returns its cursor id (0 when nothing is left).
  int64_t open(std::string ns, EncodedResults rest);

  struct Batch {
    std::string ns;
    Array documents;
    size_t bytes = 0;      // their encoded size
    int64_t cursorId = 0;  // 0 once the cursor is exhausted
    // What is left of an exhausted cursor's result, to be let go once the reply is sent: the
    // client need not wait for a large result to be freed.
    std::shared_ptr<void> finished;
  };
  // The next batch of a cursor; nullopt when the id is unknown.
  std::optional<Batch> next(int64_t id, int64_t batchSize);
  std::optional<std::string> namespaceOf(int64_t id);
  bool kill(int64_t id);

 private:
  struct Cursor {
    std::string ns;
    // Taken from by a getMore outside the registry's lock, one getMore at a time.
    struct Rest {
      std::mutex mutex;
      EncodedResults results;
    };
    std::shared_ptr<Rest> rest;
    std::chrono::steady_clock::time_point lastUsed;
  };
  void expireIdle();

  std::mutex mutex_;
  std::unordered_map<int64_t, Cursor> cursors_;
  int64_t nextId_ = 1000;
};

}  // namespace devmongo
