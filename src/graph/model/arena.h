#pragma once
// Owner of the API object graph of one response. Records refer to each other by plain
// pointers (a building lists its places and each place points back at its building), so
// they are owned here, all together, and released when the response is done.
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace model {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // A new record that lives as long as the arena. Safe to call from several tasks at once
  // (root fields of one query are resolved concurrently).
  template <class T, class... Args>
  T* make(Args&&... args) {
    auto holder = std::make_unique<Holder<T>>(std::forward<Args>(args)...);
    T* record = &holder->value;
    std::lock_guard lock(mutex_);
    owned_.push_back(std::move(holder));
    return record;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return owned_.size();
  }

 private:
  struct Node {
    virtual ~Node() = default;
  };
  template <class T>
  struct Holder final : Node {
    template <class... Args>
    explicit Holder(Args&&... args) : value{std::forward<Args>(args)...} {}
    T value;
  };

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Node>> owned_;
};

}  // namespace model
