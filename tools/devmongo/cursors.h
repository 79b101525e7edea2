#pragma once
// Open cursors of find, aggregate and listCollections: the rest of a result, handed out in
// batches by getMore. Cursors idle for longer than ten minutes are closed, as MongoDB does.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "value.h"

namespace devmongo {

// The most document bytes one reply batch carries. MongoDB lets a batch fill a 16 MiB reply;
// smaller batches are as valid (a client asks for more until the cursor is done), and the C
// driver reads a series of 1 MiB replies an order of magnitude faster than one of 16 MiB.
inline constexpr size_t kMaxBatchBytes = 1024 * 1024;

// The largest result document MongoDB returns (a little over the stored-document limit).
inline constexpr size_t kMaxResultBytes = 16 * 1024 * 1024 + 16 * 1024;

// The documents of a result, each encoded as BSON once, when the result is made: a batch
// then knows its size without measuring the documents, and a reply copies their bytes.
using EncodedResults = std::deque<std::string>;

// Encodes a result in order. A large result is encoded side by side on a few threads (the
// documents are independent).
EncodedResults encodeResults(std::vector<Value> results);

// Takes documents from the front of `pending` for one batch: at most `batchSize` (0 = no
// count limit) and not more bytes than a reply holds, but always at least one; `bytes` grows
// by their encoded size. A document larger than kMaxResultBytes fails with BSONObjectTooLarge.
// The batch holds each document as its encoded bytes (a value of type document that only a
// reply's encoder reads).
Array takeBatch(EncodedResults& pending, int64_t batchSize, size_t& bytes);

class CursorRegistry {
 public:
  // Stores the rest of a result; returns its cursor id (0 when nothing is left).
  int64_t open(std::string ns, EncodedResults rest);

  struct Batch {
    std::string ns;
    Array documents;
    size_t bytes = 0;      // their encoded size
    int64_t cursorId = 0;  // 0 once the cursor is exhausted
  };
  // The next batch of a cursor; nullopt when the id is unknown.
  std::optional<Batch> next(int64_t id, int64_t batchSize);
  std::optional<std::string> namespaceOf(int64_t id);
  bool kill(int64_t id);

 private:
  struct Cursor {
    std::string ns;
    EncodedResults rest;
    std::chrono::steady_clock::time_point lastUsed;
  };
  void expireIdle();

  std::mutex mutex_;
  std::unordered_map<int64_t, Cursor> cursors_;
  int64_t nextId_ = 1000;
};

}  // namespace devmongo
