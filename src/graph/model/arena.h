#pragma once
// Owner of the API object graph of one response. Records refer to each other by plain
// pointers (a building lists its places and each place points back at its building), so
// they are owned here, all together, and released when the response is done.
//
// A large answer makes tens of thousands of records, so they are placed side by side in
// blocks of growing size rather than allocated one by one, and the blocks are released
// whole; the records that own memory of their own are chained so that their destructors run.
#include <algorithm>
#include <cstddef>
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
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (Drop* drop = drops_; drop; drop = drop->previous) drop->destroy(drop + 1);
  }

  // A new record that lives as long as the arena. Safe to call from several tasks at once
  // (root fields of one query are resolved concurrently).
  template <class T, class... Args>
  T* make(Args&&... args) {
    static_assert(alignof(T) <= alignof(std::max_align_t), "the blocks align to max_align_t");
    constexpr bool dropped = !std::is_trivially_destructible_v<T>;
    constexpr std::size_t header = dropped ? sizeof(Drop) : 0;
    static_assert(sizeof(Drop) % alignof(std::max_align_t) == 0, "a record after its header stays aligned");
    std::lock_guard lock(mutex_);
    std::byte* place = allocate(header + sizeof(T), dropped ? alignof(Drop) : alignof(T));
    T* record = ::new (place + header) T{std::forward<Args>(args)...};
    if constexpr (dropped) {
      // Chained only once it stands, so that a constructor that throws leaves nothing to drop.
      drops_ = ::new (place) Drop{drops_, [](void* value) { static_cast<T*>(value)->~T(); }};
    }
    ++count_;
    return record;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  // Placed right before a record whose destructor must run.
  struct alignas(std::max_align_t) Drop {
    Drop* previous;
    void (*destroy)(void* record);
  };
  static constexpr std::size_t kFirstBlock = 1024;
  static constexpr std::size_t kLargestBlock = 32 * 1024;

  std::byte* allocate(std::size_t size, std::size_t alignment) {
    std::size_t start = (used_ + alignment - 1) & ~(alignment - 1);
    if (blocks_.empty() || start + size > capacity_) {
      capacity_ = std::max(size, std::min(kLargestBlock, capacity_ == 0 ? kFirstBlock : capacity_ * 2));
      blocks_.push_back(std::make_unique_for_overwrite<Block[]>((capacity_ + sizeof(Block) - 1) / sizeof(Block)));
      start = 0;
    }
    used_ = start + size;
    return reinterpret_cast<std::byte*>(blocks_.back().get()) + start;
  }

  struct alignas(std::max_align_t) Block {
    std::byte bytes[alignof(std::max_align_t)];
  };

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Block[]>> blocks_;
  std::size_t capacity_ = 0;  // of the last block
  std::size_t used_ = 0;      // of the last block
  std::size_t count_ = 0;
  Drop* drops_ = nullptr;
};

}  // namespace model
