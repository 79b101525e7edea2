#pragma once
// Owner of the API object graph of one response. Records refer to each other by plain
// pointers (a building lists its places and each place points back at its building), so
// they are owned here, all together, and released when the response is done. They are laid
// out one after the other in blocks rather than each in an allocation of its own: a page of
// ten thousand leakages costs a few hundred allocations instead of ten thousand.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace model {

class Arena {
 public:
  Arena() = default;
  // An arena whose blocks hold `blockBytes`, for a few records made and dropped at once on one
  // thread (a leakage made while it is written). Its first block is one the thread keeps for such
  // arenas, unless an arena of the thread holds it already: a block of its own each time would be
  // an allocation too large for the allocator's quick lists, which it answers by consolidating
  // them, thousands of times a page.
  explicit Arena(size_t blockBytes) : blockSize_(blockBytes) {
    destructors_.reserve(kFewRecords);
    SpareBlock& spare = threadSpare();
    if (spare.lent || blockBytes > kBlockBytes) return;
    if (spare.size < blockBytes) {
      spare.bytes = std::make_unique_for_overwrite<std::byte[]>(blockBytes);
      spare.size = blockBytes;
    }
    spare.lent = true;
    borrowed_ = &spare;
    current_ = spare.bytes.get();
    blockBytes_ = spare.size;
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (const Destructor& made : destructors_) made.destroy(made.record);
    if (borrowed_) borrowed_->lent = false;
  }

  // A new record that lives as long as the arena. Safe to call from several tasks at once
  // (root fields of one query are resolved concurrently); the record is made outside the lock.
  template <class T, class... Args>
  T* make(Args&&... args) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "records need no more than new's alignment");
    void* place = nullptr;
    {
      std::lock_guard lock(mutex_);
      place = allocate(sizeof(T), alignof(T));
    }
    T* record = new (place) T{std::forward<Args>(args)...};  // a failure leaves only the room unused
    std::lock_guard lock(mutex_);
    try {
      if constexpr (!std::is_trivially_destructible_v<T>)
        destructors_.push_back({record, [](void* made) { static_cast<T*>(made)->~T(); }});
    } catch (...) {
      record->~T();
      throw;
    }
    ++count_;
    return record;
  }

  // What a read holds on its way to the records (the rows it took from the store) counts against
  // the operation's budget while it is held, through the counter the executor set: `held` true
  // when the bytes are taken, false when they are given back. Past the budget the counter
  // throws, which ends the read: the answer will be an error. Without a counter nothing counts.
  using HeldCounter = std::function<void(size_t bytes, bool held)>;
  void countHeldBy(HeldCounter counter) { counter_ = std::move(counter); }
  void hold(size_t bytes) const {
    if (counter_) counter_(bytes, true);
  }
  void release(size_t bytes) const {
    if (counter_) counter_(bytes, false);
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  struct Destructor {
    void* record;
    void (*destroy)(void*);
  };

  // Blocks of one size, small enough to be reused by the allocator from one response to the
  // next and to leave little unused at the end; a record larger than that gets one of its own.
  static constexpr size_t kBlockBytes = 64 * 1024;
  static constexpr size_t kFewRecords = 4;
  void* allocate(size_t bytes, size_t alignment) {
    size_t at = (used_ + alignment - 1) / alignment * alignment;
    if (!current_ || at + bytes > blockBytes_) {
      blockBytes_ = std::max(bytes, blockSize_);
      blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(blockBytes_));
      current_ = blocks_.back().get();
      at = 0;
    }
    used_ = at + bytes;
    return current_ + at;
  }

  // The block a thread keeps for its arenas of a few records.
  struct SpareBlock {
    std::unique_ptr<std::byte[]> bytes;
    size_t size = 0;
    bool lent = false;
  };
  static SpareBlock& threadSpare() {
    thread_local SpareBlock spare;
    return spare;
  }

  const size_t blockSize_ = kBlockBytes;
  HeldCounter counter_;
  mutable std::mutex mutex_;
  // Guarded by mutex_:
  std::vector<std::unique_ptr<std::byte[]>> blocks_;  // but the thread's spare block
  SpareBlock* borrowed_ = nullptr;  // the thread's, while this arena holds it
  std::byte* current_ = nullptr;    // the last block
  size_t blockBytes_ = 0;  // of the last block
  size_t used_ = 0;        // of the last block
  std::vector<Destructor> destructors_;  // in the order the records were made
  size_t count_ = 0;
};

}  // namespace model
