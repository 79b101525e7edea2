#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <string>

#include "service/db/db.h"
#include "service/db/mongo_call.h"
#include "support/thread_pool.h"

namespace db {
namespace {

Bson asArray(const Pipeline& pipeline) {
  Bson array;
  char indexBuffer[16];
  for (std::size_t i = 0; i < pipeline.size(); ++i) {
    const char* key = nullptr;
    bson_uint32_to_string(static_cast<uint32_t>(i), &key, indexBuffer, sizeof indexBuffer);
    bson_append_document(array.get(), key, -1, pipeline[i].get());
  }
  return array;
}

// A batch that reaches this size is handed to the shared pool, and the rows after it start a
// new one: large enough that the hop to a worker (a wake-up of a sleeping thread, as often as
// not) costs little beside the decoding, about a millisecond of it for a company read, small
// enough that the decoding keeps pace with the transfer. (At 64 KiB, the company page's 21 MB
// of rows made 320 hops, and the service spent a tenth more CPU on the page.)
constexpr std::size_t kBatchBytes = 512 * 1024;
// The batches that may wait for a worker at once: past them the store thread decodes the oldest
// itself before it reads on, so that a busy pool holds up the transfer rather than letting the
// rows pile up (a read passes over every row of a large site): 2 MiB of rows at the most.
constexpr std::size_t kBatchesWaiting = 4;

// One batch on its way: decoded by whichever thread claims it first, a worker of the shared
// pool or the store thread once it needs the result (so no batch ever waits on a busy pool).
// It owns all it uses, so a worker may finish it after the call ended; its rows stay until it is
// delivered, so that what is decoded may refer to them rather than copy them.
struct BatchDecoding {
  enum Stage : int { kQueued, kRunning, kDone };

  BatchDecoding(RowBatch rows, DB::DecodeRows decode) : rows(std::move(rows)), decode(std::move(decode)) {}

  void runIfQueued() {
    int queued = kQueued;
    if (!stage.compare_exchange_strong(queued, kRunning)) return;
    try {
      decoded = decode(rows);
    } catch (...) {
      failure = std::current_exception();
    }
    stage.store(kDone);
    stage.notify_all();
  }
  bool done() const { return stage.load() == kDone; }
  // Decodes here unless a worker already does, then waits until the result is there.
  void finish() {
    runIfQueued();
    for (int now = stage.load(); now != kDone; now = stage.load()) stage.wait(now);
  }

  RowBatch rows;
  const DB::DecodeRows decode;
  std::unique_ptr<DecodedRows> decoded;
  std::exception_ptr failure;
  std::atomic<int> stage{kQueued};
};

// The rows of one walk, batched, decoded and handed to the caller's sink in row order.
class OrderedDecoding {
 public:
  OrderedDecoding(StoreCall& call, DB::DecodeRows decode, DB::DecodedSink& sink)
      : call_(call), decode_(std::move(decode)), sink_(sink) {}

  // Copies the row (valid only until the cursor moves on), hands the batch to the pool once it
  // is full (not only when the next row comes: that may take a round trip to the server) and
  // passes on what is decoded by now. False once the caller stopped waiting.
  bool add(const bson_t* row) {
    open_.add(row);
    if (open_.bytes() >= kBatchBytes) submit();
    while (!pending_.empty() && (pending_.front()->done() || pending_.size() > kBatchesWaiting)) {
      pending_.front()->finish();
      if (!deliverFront()) return false;
    }
    return true;
  }

  // Decodes the open batch here while the workers finish theirs, then passes on every batch.
  // False once the caller stopped waiting.
  bool finish() {
    if (open_.size() > 0) {
      pending_.push_back(std::make_shared<BatchDecoding>(std::exchange(open_, RowBatch{}), decode_));
      pending_.back()->runIfQueued();
    }
    while (!pending_.empty()) {
      pending_.front()->finish();
      if (!deliverFront()) return false;
    }
    return true;
  }

 private:
  void submit() {
    auto batch = std::make_shared<BatchDecoding>(std::exchange(open_, RowBatch{}), decode_);
    pending_.push_back(batch);
    support::ThreadPool::shared().post([batch] { batch->runIfQueued(); });
  }

  bool deliverFront() {
    const std::shared_ptr<BatchDecoding> batch = std::move(pending_.front());
    pending_.pop_front();
    if (batch->failure) std::rethrow_exception(batch->failure);
    return call_.withCaller([&] { sink_.rows(*batch->decoded); });
  }

  StoreCall& call_;
  const DB::DecodeRows decode_;
  DB::DecodedSink& sink_;
  RowBatch open_;
  std::deque<std::shared_ptr<BatchDecoding>> pending_;
};

}  // namespace

void RowBatch::add(const bson_t* row) {
  const std::uint8_t* data = bson_get_data(row);
  // A batch past its first rows takes room for all of them at once, not by doubling (each
  // doubling copies what it holds); a small read keeps a small batch.
  constexpr std::size_t kSmallBatchBytes = 16 * 1024;
  if (data_.size() + row->len > data_.capacity() && data_.size() >= kSmallBatchBytes && data_.capacity() < kBatchBytes)
    data_.reserve(kBatchBytes + kSmallBatchBytes + row->len);
  data_.insert(data_.end(), data, data + row->len);
  ends_.push_back(data_.size());
}

Status DB::aggregate(Store store, const Pipeline& pipeline, DecodeRows decode, DecodedSink& sink) const {
  return call(settings_.storeDeadline,
              [store, stages = asArray(pipeline), decode = std::move(decode), &sink](StoreCall& call) -> Status {
    const Bson options = call.deadlineOptions();
    // Owned, so that a decoding failure thrown out of the walk still closes it.
    std::unique_ptr<mongoc_cursor_t, decltype(&mongoc_cursor_destroy)> cursor(
        mongoc_collection_aggregate(call.collection(store), MONGOC_QUERY_NONE, stages.get(), options.get(), nullptr),
        &mongoc_cursor_destroy);
    OrderedDecoding decoding(call, decode, sink);
    bool callerWaits = true;
    const bson_t* row = nullptr;
    while (callerWaits && mongoc_cursor_next(cursor.get(), &row)) callerWaits = decoding.add(row);
    bson_error_t error;
    const bool failed = mongoc_cursor_error(cursor.get(), &error);
    cursor.reset();
    // The rows read before a failure still reach the caller, as in the row walk.
    if (callerWaits) decoding.finish();
    if (failed) return storeError(error);
    return {};
  });
}

Status DB::aggregate(Store store, const Pipeline& pipeline, RowSink& sink) const {
  return call(settings_.storeDeadline, [store, stages = asArray(pipeline), &sink](StoreCall& call) -> Status {
    const Bson options = call.deadlineOptions();
    mongoc_cursor_t* cursor =
        mongoc_collection_aggregate(call.collection(store), MONGOC_QUERY_NONE, stages.get(), options.get(), nullptr);
    const bson_t* row = nullptr;
    // The rows go to the caller's sink only while the caller waits for them.
    while (mongoc_cursor_next(cursor, &row))
      if (!call.withCaller([&] { sink.row(row); })) break;
    bson_error_t error;
    const bool failed = mongoc_cursor_error(cursor, &error);
    mongoc_cursor_destroy(cursor);
    if (failed) return storeError(error);
    return {};
  });
}

}  // namespace db
