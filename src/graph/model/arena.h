#pragma once
// Owner of the API object graph of one response. Records refer to each other by plain
// pointers (a building lists its places and each place points back at its building), so
// they are owned here, all together, and released when the response is done. They are laid
// out one after the other in large blocks rather than each in a block of its own: a page of
// ten thousand leakages costs a few dozen allocations instead of ten thousand, and they are
// given back together.
#include <cstddef>
#include <memory_resource>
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
    for (const Destructor& made : destructors_) made.destroy(made.record);
  }

  // A new record that lives as long as the arena. Safe to call from several tasks at once
  // (root fields of one query are resolved concurrently); the record is made outside the lock.
  template <class T, class... Args>
  T* make(Args&&... args) {
    void* place = nullptr;
    {
      std::lock_guard lock(mutex_);
      place = memory_.allocate(sizeof(T), alignof(T));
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

  size_t size() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  struct Destructor {
    void* record;
    void (*destroy)(void*);
  };

  mutable std::mutex mutex_;
  std::pmr::monotonic_buffer_resource memory_;  // guarded by mutex_
  std::vector<Destructor> destructors_;         // in the order the records were made
  size_t count_ = 0;
};

}  // namespace model
