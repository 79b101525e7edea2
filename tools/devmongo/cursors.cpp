#include "cursors.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <random>
#include <stdexcept>

#include "bson_codec.h"
#include "errors.h"
#include "memory.h"
#include "parallel.h"

namespace devmongo {

namespace {

constexpr auto kIdleTimeout = std::chrono::minutes(10);

// Encodes one result document.
std::string encodeResult(const Value& result) {
  if (!result.isDocument()) throw std::logic_error("a result that is not a document");
  return encodeDocument(result);
}

// A result is encoded when it is made until this many bytes are written; what is left of a
// larger one is encoded in the background, where starting threads costs little in comparison.
constexpr size_t kSerialEncodeBytes = 256 * 1024;

}  // namespace

// The documents of a result and their encoded bytes. Threads take the next document not yet
// taken by any thread (large and small documents spread evenly) and put its bytes in its own
// place, keeping the order.
struct EncodedResults::State {
  explicit State(std::vector<Value> docs)
      : count(docs.size()),
        documents(std::move(docs)),
        encoded(documents.size()),
        failures(documents.size()),
        ready(std::make_unique<std::atomic<bool>[]>(documents.size())) {}

  // What the result held is let go with it.
  ~State() { noteBuilt(bytes.load(std::memory_order_relaxed)); }

  const size_t count;
  std::vector<Value> documents;
  std::vector<std::string> encoded;
  std::vector<std::exception_ptr> failures;
  std::unique_ptr<std::atomic<bool>[]> ready;
  std::atomic<size_t> nextToEncode{0};
  std::atomic<size_t> bytes{0};  // encoded so far
  // Set once nobody will take the rest: the background threads stop encoding.
  std::atomic<bool> abandoned{false};
  std::mutex mutex;
  std::condition_variable encodedOne;

  size_t size() const { return count; }

  void encode(size_t i) {
    try {
      encoded[i] = encodeResult(documents[i]);
      bytes.fetch_add(encoded[i].size(), std::memory_order_relaxed);
    } catch (...) {
      failures[i] = std::current_exception();
    }
    ready[i].store(true, std::memory_order_release);
    { std::lock_guard lock(mutex); }  // a waiter has either seen `ready` or waits already
    encodedOne.notify_all();
  }

  // The next document that no thread has taken; false once none is left.
  bool claim(size_t& i) {
    i = nextToEncode.fetch_add(1, std::memory_order_relaxed);
    return i < size();
  }

  // What a background thread does: encode documents while any are left.
  void work() {
    for (size_t i; !abandoned.load(std::memory_order_relaxed) && claim(i);) encode(i);
  }

  // Waits until document i is encoded, helping with the documents no thread has taken.
  const std::string& await(size_t i) {
    for (size_t mine; !ready[i].load(std::memory_order_acquire);) {
      if (claim(mine)) {
        encode(mine);
        continue;
      }
      std::unique_lock lock(mutex);
      encodedOne.wait(lock, [&] { return ready[i].load(std::memory_order_acquire); });
    }
    if (failures[i]) std::rethrow_exception(failures[i]);
    return encoded[i];
  }
};

EncodedResults::EncodedResults(std::vector<Value> documents)
    : state_(std::make_shared<State>(std::move(documents))) {
  State& state = *state_;
  size_t n = state.size();
  size_t written = 0;
  for (size_t i; written < kSerialEncodeBytes && state.claim(i);) {
    state.encode(i);
    if (!state.failures[i]) written += state.encoded[i].size();
    state.documents[i] = Value();
  }
  size_t left = n - std::min(n, state.nextToEncode.load(std::memory_order_relaxed));
  for (unsigned t = usefulThreads(left); t > 0; --t) runInBackground([state = state_] { state->work(); });
}

EncodedResults& EncodedResults::operator=(EncodedResults&& other) noexcept {
  if (this != &other) {
    abandon();
    state_ = std::move(other.state_);
    next_ = other.next_;
  }
  return *this;
}

EncodedResults::~EncodedResults() { abandon(); }

void EncodedResults::abandon() noexcept {
  if (!state_) return;
  state_->abandoned.store(true, std::memory_order_relaxed);
  { std::lock_guard lock(state_->mutex); }
  state_->encodedOne.notify_all();
  state_.reset();
}

bool EncodedResults::empty() const { return !state_ || next_ >= state_->size(); }

const std::string& EncodedResults::peekNext() { return state_->await(next_); }

std::string EncodedResults::takeNext() {
  std::string bytes = std::move(state_->encoded[next_]);
  ++next_;
  return bytes;
}

Array takeBatch(EncodedResults& pending, int64_t batchSize, size_t& copied) {
  Array batch;
  size_t bytes = 0;
  while (!pending.empty() && (batchSize <= 0 || static_cast<int64_t>(batch.size()) < batchSize)) {
    size_t size = pending.peekNext().size();
    if (size > kMaxResultBytes)
      fail(code::BSONObjectTooLarge, "BSONObj size: " + std::to_string(size) +
                                         " is invalid. Size must be between 0 and 16793600(16MB)");
    if (!batch.empty() && bytes + size > kMaxBatchBytes) break;
    bytes += size;
    if (size < SplicedBytes::kSplicedBytes) copied += size;
    batch.emplace_back(Opaque{Type::Document, pending.takeNext()});
  }
  return batch;
}

int64_t CursorRegistry::open(std::string ns, EncodedResults rest) {
  if (rest.empty()) return 0;
  std::lock_guard lock(mutex_);
  expireIdle();
  int64_t id = nextId_;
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
